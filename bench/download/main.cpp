// bench-download: the download stack against the reference tools, in one run.
//  1. A large file over 127.0.0.1 through the whole stack (manager, store, session,
//     notifications) versus the curl program fetching the same file to the same disk.
//  2. The store's progress path (read by key, update with option 8) versus the same two
//     statements on raw prepared SQLite.
//  3. An HLS lesson (2 minutes of 720p in 4-s segments, made by FFmpeg) kept whole through
//     the stack, from a server that waits 30 ms before each answer, versus `ffmpeg -c copy`
//     of the same playlist (goal: 3x faster) and versus its bound: the rounds of answers
//     it must wait for with 8 connections (the media playlist, then ceil(segments / 8))
//     times 30 ms, plus the bytes at the link's rate, which the curl program fetching the
//     same bytes as one file measures (goal: within 1.3x); once with the link's speed
//     alone, once with each connection held to what one TCP connection over a distant link
//     carries (--link MIB/s, 8).
// Each prints its figure, the reference figure and the ratio.
//
//   bench-download [--size MIB] [--updates N] [--hls-seconds S] [--link MIBPS]

#include "bench/BenchTable.h"
#include "download/HWDataBaseManager.h"
#include "download/HWDownloadManager.h"
#include "download/HWNetworkReachabilityManager.h"
#include "download/HlsDownload.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

using Clock = std::chrono::steady_clock;

namespace {

// Reads the steady clock, so a change of the system's wall time during a run cannot distort a
// figure.
double seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// Bytes kept: a file, or a playlist's folder of segments.
std::int64_t keptBytes(const std::string& out) {
    // With an error code the iterator ends at once when the folder is missing, so a playlist
    // without its folder counts as 0 bytes instead of throwing.
    std::error_code ec;
    // The playlist's own path picks the folder: "x/ours.m3u8" is counted in "x/ours.hls". The
    // length test keeps the compare's start offset from going below zero on short names.
    if (out.size() > 5 && out.compare(out.size() - 5, 5, ".m3u8") == 0) {
        std::int64_t total = 0;
        for (const auto& e : std::filesystem::directory_iterator(out.substr(0, out.size() - 5) + ".hls", ec))
            if (e.path().extension() == ".ts")
                total += static_cast<std::int64_t>(e.file_size());
        // The .ts filter leaves out whatever else lies in the folder, so the sum can be compared
        // with the joined segments that main serves to curl.
        return total;
    }
    // On failure file_size answers the largest unsigned value, which becomes -1 here and so cannot
    // match an expected size.
    return static_cast<std::int64_t>(std::filesystem::file_size(out, ec));
}

// Runs one download in a directory of its own, blocks until it ends and answers bytes per second.
// `size` is the exact count of bytes that must be on disk afterwards; a failed download or another
// count ends the whole program with status 1.
double throughputOfStack(testing_support::TestHttpServer& server, const std::string& dir, std::int64_t size,
                         const std::string& path = "/big") {
    std::filesystem::create_directories(dir);
    HWDataBaseManager store(dir + "/db.sqlite");
    foundation::UserDefaults defaults(dir + "/defaults.plist");
    defaults.setInteger(2, HWDownloadMaxConcurrentCountKey);
    defaults.setBool(true, HWDownloadAllowsCellularAccessKey);
    HWNetworkReachabilityManager::shareManager().setNetworkReachabilityStatus(HWNetworkStatusViaWiFi);
    HWDownloadManager::Environment env;
    // The environment takes plain pointers to these locals. They are declared before the manager,
    // so on return the manager's handle is released before they are destroyed.
    env.store = &store;
    env.defaults = &defaults;
    env.session.directory = dir + "/session";
    auto manager = HWDownloadManager::create(env);

    std::mutex lock;
    std::condition_variable done;
    // 0 means that no end has been seen yet. This works as long as neither the finished nor the
    // failed state has the value 0, or the wait below would go on.
    std::int64_t finalState = 0;
    // Observing starts before the download does, so that even a very quick end is caught. The
    // handler doesn't check which model ended, so one run must start one download.
    auto token = foundation::NotificationCenter::defaultCenter().addObserver(
        HWDownloadStateChangeNotification, {}, [&](const foundation::Notification& n) {
            auto m = n.object.objectAs<HWDownloadModel>();
            if (m && (m->state() == HWDownloadStateFinished || m->state() == HWDownloadStateFailed)) {
                // The state is written under the mutex that the waiting thread holds while it
                // tests the state, so the wake-up cannot fall between that test and the sleep.
                std::lock_guard g(lock);
                finalState = m->state();
                done.notify_all();
            }
        });
    // The clock starts after the store, the settings and the manager are set up, so the figure
    // covers the download and not the cost of building them.
    auto start = Clock::now();
    // The kept file must end in .m3u8 for a playlist, because keptBytes decides from that ending
    // whether to count a folder or a file.
    const bool stream = path.size() > 5 && path.compare(path.size() - 5, 5, ".m3u8") == 0;
    const std::string out = dir + (stream ? "/ours.m3u8" : "/ours.bin");
    manager->startDownloadTask(std::make_shared<HWDownloadModel>(server.url(path), out, "big"));
    {
        std::unique_lock g(lock);
        // The predicate is tested before sleeping, so an end reported before this line is not
        // lost. There is no time limit: the run waits until one of the two final states arrives.
        done.wait(g, [&] { return finalState != 0; });
    }
    // Taken before the size check and the deletion below, so neither counts as download time.
    double elapsed = seconds(start);
    // The handler holds references to the mutex, the condition and the state on this stack frame,
    // so it has to be removed before they go away.
    foundation::NotificationCenter::defaultCenter().removeObserver(token);
    // Comparing the bytes as well as the state keeps a truncated download from being reported as a
    // fast one.
    if (finalState != HWDownloadStateFinished || keptBytes(out) != size) {
        std::fprintf(stderr, "bench-download: our download failed\n");
        std::exit(1);
    }
    std::filesystem::remove_all(dir);
    return static_cast<double>(size) / elapsed;
}

double throughputOfCurl(testing_support::TestHttpServer& server, const std::string& dir, std::int64_t size,
                        const std::string& path = "/big") {
    // -f turns an HTTP error into a failing exit code; without it curl would save the error page
    // and exit with 0.
    std::string command = "curl -s -f -o '" + dir + "/curl.bin' '" + server.url(path) + "'";
    // The time includes starting the shell and the curl process, a fixed cost that weighs more the
    // smaller the file is.
    auto start = Clock::now();
    int rc = std::system(command.c_str());
    double elapsed = seconds(start);
    // The exit code is tested first because this form of file_size throws when the file does not
    // exist.
    if (rc != 0 || std::filesystem::file_size(dir + "/curl.bin") != std::uintmax_t(size)) {
        std::fprintf(stderr, "bench-download: curl failed (is the curl program installed?)\n");
        std::exit(1);
    }
    std::filesystem::remove(dir + "/curl.bin");
    return static_cast<double>(size) / elapsed;
}

// Seconds `ffmpeg -c copy` takes to keep the playlist's stream as one file.
double secondsOfFfmpegCopy(testing_support::TestHttpServer& server, const std::string& dir,
                           const std::string& path) {
    const std::string out = dir + "/ffmpeg.ts";
    // -c copy repackages the streams without decoding them, and -y keeps ffmpeg from stopping to
    // ask about an existing file.
    const std::string command =
        "ffmpeg -v error -y -i '" + server.url(path) + "' -c copy -f mpegts '" + out + "'";
    auto start = Clock::now();
    const int rc = std::system(command.c_str());
    const double elapsed = seconds(start);
    // Existence is checked and not the size, since ffmpeg writes its own transport stream packets
    // and the count may differ from the segments' sum.
    if (rc != 0 || !std::filesystem::exists(out)) {
        std::fprintf(stderr, "bench-download: ffmpeg could not copy the playlist\n");
        std::exit(1);
    }
    std::filesystem::remove(out);
    return elapsed;
}

double storeProgressRate(const std::string& dir, int updates) {
    HWDataBaseManager store(dir + "/progress.sqlite");
    // Gives the table the same 50 keys that rawSqliteRate uses, before the clock starts. The timed
    // loop dereferences the row of "key25", so at least 26 rows are needed.
    for (int i = 0; i < 50; ++i) {
        HWDownloadModel m("http://h/" + std::to_string(i), "/v/" + std::to_string(i),
                          "key" + std::to_string(i));
        store.insertModel(m);
    }
    auto start = Clock::now();
    for (int i = 0; i < updates; ++i) {
        auto m = store.getModelWithKey("key25");
        // The size grows by 16 KiB a turn, so successive writes carry different values: turn 3
        // stores 49152.
        m->setTmpFileSize(static_cast<std::uint64_t>(i) * 16384);
        m->setTotalFileSize(1ull << 30);
        // Progress follows the loop and not the two sizes: turn 5000 of 20000 stores 0.25, though
        // its sizes stand at about 0.08.
        m->setProgress(static_cast<double>(i) / updates);
        store.updateWithModel(*m, HWDataBaseManager::UpdateProgress);
    }
    // The rate is worked out before the store is destroyed, so closing the database is not timed.
    return updates / seconds(start);
}

double rawSqliteRate(const std::string& dir, int updates) {
    sqlite3* db = nullptr;
    sqlite3_open((dir + "/raw.sqlite").c_str(), &db);
    // These settings shape the reference figure: in WAL mode with NORMAL, SQLite syncs at
    // checkpoints rather than at each commit, and the updates below each commit on their own.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    // The index on vid serves both timed statements; without it each would scan all 50 rows.
    sqlite3_exec(
        db,
        "CREATE TABLE t_qv_videoCaches (id integer PRIMARY KEY AUTOINCREMENT, vid text,  fileName text, url "
        "text, filePath text, resumeData blob, totalFileSize integer, tmpFileSize integer, state integer, "
        "progress float, lastSpeedTime integer, intervalFileSize integer, lastStateTime integer);"
        "CREATE INDEX t_vid ON t_qv_videoCaches (vid);",
        nullptr, nullptr, nullptr);
    for (int i = 0; i < 50; ++i) {
        std::string sql = "INSERT INTO t_qv_videoCaches (vid, fileName, url, filePath) VALUES ('key" +
                          std::to_string(i) + "', 'f', 'u', 'p')";
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_stmt* read = nullptr;
    sqlite3_stmt* write = nullptr;
    // Both statements are compiled once outside the clock, so the loop measures binding and
    // stepping and not SQL parsing.
    sqlite3_prepare_v2(db, "SELECT * FROM t_qv_videoCaches WHERE vid = ?", -1, &read, nullptr);
    sqlite3_prepare_v2(
        db,
        "UPDATE t_qv_videoCaches SET tmpFileSize = ?, totalFileSize = ?, progress = ?, lastSpeedTime "
        "= ?, intervalFileSize = ? WHERE vid = ?",
        -1, &write, nullptr);
    auto start = Clock::now();
    for (int i = 0; i < updates; ++i) {
        // SQLITE_STATIC tells SQLite not to copy the text, which is fine for a literal that
        // outlives the statement.
        sqlite3_bind_text(read, 1, "key25", -1, SQLITE_STATIC);
        // Steps until the rows run out, which is one row here as each key was inserted once, and
        // fetches every column without converting it.
        while (sqlite3_step(read) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(read); ++c)
                (void)sqlite3_column_value(read, c);
        }
        // A statement must be reset before it can be bound again. This also ends the read before
        // the update begins.
        sqlite3_reset(read);
        sqlite3_bind_int64(write, 1, static_cast<sqlite3_int64>(i) * 16384);
        sqlite3_bind_int64(write, 2, 1ll << 30);
        sqlite3_bind_double(write, 3, static_cast<double>(i) / updates);
        sqlite3_bind_int64(write, 4, 0);
        sqlite3_bind_int64(write, 5, 0);
        sqlite3_bind_text(write, 6, "key25", -1, SQLITE_STATIC);
        sqlite3_step(write);
        sqlite3_reset(write);
    }
    // Measured before closing, because closing the last connection to a WAL database can run a
    // checkpoint.
    double rate = updates / seconds(start);
    // Both statements are finalized first; sqlite3_close refuses with SQLITE_BUSY while any
    // remain.
    sqlite3_finalize(read);
    sqlite3_finalize(write);
    sqlite3_close(db);
    return rate;
}

} // namespace

int main(int argc, char** argv) {
    std::int64_t mib = 1024;
    int updates = 20000;
    int hlsSeconds = 120;
    double linkMiB = 8;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option given last without its value fails the count test, falls through to the usage
        // text and exits with 2.
        if (a == "--size" && i + 1 < argc)
            mib = std::atoll(argv[++i]);
        else if (a == "--hls-seconds" && i + 1 < argc)
            hlsSeconds = std::atoi(argv[++i]);
        else if (a == "--link" && i + 1 < argc)
            linkMiB = std::atof(argv[++i]);
        else if (a == "--updates" && i + 1 < argc)
            updates = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr,
                         "usage: bench-download [--size MIB] [--updates N] [--hls-seconds S (0: none)] "
                         "[--link MIBPS]\n");
            return 2;
        }
    }
    testing_support::TempDir dir;
    testing_support::TestHttpServer server;
    if (hlsSeconds > 0) {
        // The lesson, and the same bytes as one file for curl.
        const std::string lesson = dir.file("lesson");
        std::filesystem::create_directories(lesson);
        // At 25 frames a second, -g 50 puts a key frame every 2 s, so segments can be cut at 4 s
        // exactly. The cd makes the relative output names land in the lesson folder.
        const std::string make = "cd '" + lesson +
                                 "' && ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25:"
                                 "duration=" +
                                 std::to_string(hlsSeconds) +
                                 " -f lavfi -i sine=duration=" + std::to_string(hlsSeconds) +
                                 " -c:v libx264 -preset ultrafast -pix_fmt yuv420p"
                                 " -b:v 3M -g 50 -c:a aac -f hls -hls_time 4 -hls_playlist_type vod v.m3u8";
        if (std::system(make.c_str()) != 0) {
            std::fprintf(stderr, "bench-download: FFmpeg could not make the lesson\n");
            return 1;
        }
        std::string whole;
        int segments = 0;
        // Counts up from v0.ts to the first missing number, which joins the segments in playing
        // order; a directory listing would promise no order.
        for (int i = 0;; ++i) {
            const std::string piece = lesson + "/v" + std::to_string(i) + ".ts";
            if (!std::filesystem::exists(piece))
                break;
            std::ifstream in(piece, std::ios::binary);
            whole.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            ++segments;
        }
        server.addDirectory("/hls/", lesson);
        server.addResource("/whole.ts", qvtools::HttpServer::contentResource(whole));
        // The delay holds for every client, so curl pays it too. The same 0.030 stands in kDelay
        // below and as "30 ms" in the printed text; the three must change together.
        server.setResponseDelay(0.030);
        const auto bytes = static_cast<std::int64_t>(whole.size());
        constexpr double kDelay = 0.030;
        // The cast keeps the division from rounding down before ceil. With 30 segments and 8
        // connections, 30 / 8 = 3.75 gives 4 rounds, plus one for the playlist: 5 rounds, or 0.15
        // s.
        const double rounds = 1 + std::ceil(segments / static_cast<double>(HlsDownload::kMaxParallel));
        for (double link : {0.0, linkMiB}) {
            // The throttle is set in bytes per second, so 8 MiB/s becomes 8388608; 0 stands for no
            // limit.
            server.setThrottle(link * 1048576);
            // c and o are rates, so the best is the largest; f is a time, so it starts huge and
            // the smallest is kept.
            double c = 0, o = 0, f = 1e9;
            for (int round = 0; round < 2; ++round) {
                c = std::max(c, throughputOfCurl(server, dir.path(), bytes, "/whole.ts"));
                o = std::max(o, throughputOfStack(server, dir.path() + "/h" + std::to_string(round), bytes,
                                                  "/hls/v.m3u8"));
                f = std::min(f, secondsOfFfmpegCopy(server, dir.path(), "/hls/v.m3u8"));
            }
            // Turns the best rates back into seconds, since bytes divided by bytes per second is
            // the elapsed time.
            const double ours = static_cast<double>(bytes) / o, curl = static_cast<double>(bytes) / c;
            // curl paid one delay before its bytes; with the link held per connection, 8
            // connections carry 8 times what it did.
            const double bytesTime =
                std::max(0.0, curl - kDelay) / (link > 0 ? HlsDownload::kMaxParallel : 1);
            // For example, 45 MiB at 8 MiB/s takes curl 5.655 s; less the delay and divided by 8
            // that is 0.703 s, and 5 rounds add 0.15 s, so the bound is 0.853 s and the goal
            // allows 1.109 s.
            const double bound = rounds * kDelay + bytesTime;
            // The text built for the link lives until the whole printf call ends, so its c_str()
            // stays valid while it is printed.
            std::printf(
                "HLS %d s of 720p, %d segments (%.1f MiB), 30 ms before each answer, %s:\n", hlsSeconds,
                segments, static_cast<double>(bytes) / 1048576,
                link > 0
                    ? ("each connection at most " + std::to_string(static_cast<int>(link)) + " MiB/s").c_str()
                    : "the link's speed");
            std::printf("  ours %.2f s, ffmpeg -c copy %.2f s: %.1fx faster (goal >= 3x: %s)\n", ours, f,
                        f / ours, f / ours >= 3 ? "met" : "missed");
            std::printf("  bound %.2f s (%.0f rounds x 30 ms + the bytes as curl fetched one file, %.2f s): "
                        "ours %.2fx the bound (goal <= 1.3x: %s)\n",
                        bound, rounds, curl, ours / bound, ours / bound <= 1.3 ? "met" : "missed");
            std::fflush(stdout);
            const std::string which = link > 0 ? "HLS, 8 MiB/s a connection" : "HLS, link speed";
            // This ratio puts the reference on top, so higher is better; in the next row our time
            // is on top and lower is better.
            bench::tableRow(which + ": ffmpeg -c copy / ours", bench::figure(ours, "s"),
                            bench::figure(f, "s (ffmpeg)"), f / ours, "goal >= 3");
            bench::tableRow(which + ": ours / bound", bench::figure(ours, "s"),
                            bench::figure(bound, "s (bound)"), ours / bound, "goal <= 1.3");
        }
        // Both limits are cleared because the same server carries the large file next, which would
        // otherwise be slowed and delayed.
        server.setThrottle(0);
        server.setResponseDelay(0);
    }
    // mib is 64-bit, so the product does not overflow an int from 2048 MiB up.
    const std::int64_t size = mib * 1024 * 1024;
    server.addResource("/big", qvtools::HttpServer::generatedResource(size, 42));

    // Alternate and keep the best of two each, so that neither side pays for the other's
    // dirty pages being written back.
    double curl = throughputOfCurl(server, dir.path(), size);
    double ours = throughputOfStack(server, dir.path() + "/1", size);
    curl = std::max(curl, throughputOfCurl(server, dir.path(), size));
    ours = std::max(ours, throughputOfStack(server, dir.path() + "/2", size));
    std::printf(
        "download %lld MiB over 127.0.0.1: ours %.1f MiB/s, curl %.1f MiB/s, ratio %.2f (goal >= 1.0)\n",
        static_cast<long long>(mib), ours / 1048576, curl / 1048576, ours / curl);
    bench::tableRow("download over 127.0.0.1 vs curl", bench::figure(ours / 1048576, "MiB/s", 1),
                    bench::figure(curl / 1048576, "MiB/s (curl)", 1), ours / curl, "goal >= 1.0");

    // Each side writes its own database file in the same directory, so both use the same disk.
    double raw = rawSqliteRate(dir.path(), updates);
    double store = storeProgressRate(dir.path(), updates);
    std::printf(
        "progress write (read by key + update): store %.0f/s, raw SQLite %.0f/s, ratio %.2f (goal >= 0.8)\n",
        store, raw, store / raw);
    bench::tableRow("progress write vs raw SQLite", bench::figure(store, "/s", 0),
                    bench::figure(raw, "/s (SQLite)", 0), store / raw, "goal >= 0.8");
    // _Exit does not flush stdio buffers, so without this the last lines could be lost when the
    // output goes to a pipe or a file.
    std::fflush(stdout);
    std::_Exit(0); // the manager's session thread needs no orderly end here
}
