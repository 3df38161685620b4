// The whole download stack from outside: qvdl is killed with SIGKILL at random moments,
// restarted with `qvdl resume`, and must end with every file complete and correct, no
// byte requested twice, and one stored row per download.

#include "platform/foundation/Sha256.h"
#include "support/Files.h"
#include "support/RandomSeed.h"
#include "support/Spawn.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>

using testing_support::spawnProgram;
using testing_support::TempDir;
using testing_support::TestHttpServer;

namespace {

// Waits up to `seconds`; answers the exit status, or -1 if it was still running (then killed).
int waitFor(pid_t pid, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

// Rows in the download store under `home` (0 while it does not exist yet).
int storedRows(const std::string& home) {
    sqlite3* db = nullptr;
    int rows = 0;
    if (sqlite3_open_v2((home + "/data/Qv_DownloadVideoCaches.sqlite").c_str(), &db, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM t_qv_videoCaches", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            rows = sqlite3_column_int(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return rows;
}

std::string sha256OfFile(const std::string& path) {
    return foundation::sha256Hex(testing_support::readWholeFile(path));
}

TEST(QvdlCrashTest, KilledAtRandomMomentsAndResumedEveryFileCompletesOnce) {
    TempDir dir;
    TestHttpServer server;
    server.setThrottle(768 * 1024);
    std::map<std::string, TestHttpServer::Resource> files;
    for (int i = 0; i < 3; ++i) {
        TestHttpServer::Resource r =
            TestHttpServer::generatedResource(1200 * 1024 + i * 4099, static_cast<std::uint32_t>(11 + i));
        files["/f" + std::to_string(i)] = r;
        server.addResource("/f" + std::to_string(i), r);
    }
    const std::string home = dir.file("home");
    const std::string out = dir.file("qvdl.out");
    std::vector<std::string> start = {QVDL_PATH, "--home", home, "start"};
    for (auto& [path, r] : files) {
        start.push_back(path.substr(1));
        start.push_back(server.url(path));
        start.push_back(dir.file(path.substr(1) + ".mp4"));
    }

    std::mt19937 rng(testing_support::randomSeed("QvdlCrashTest"));
    std::uniform_int_distribution<int> moment(150, 900);
    pid_t pid = spawnProgram(start, out);
    // The kills begin once the requests are stored: a start killed before that has asked
    // for nothing a resume could know of (a slow start, as under a sanitizer, met it).
    for (int i = 0; i < 3000 && storedRows(home) < static_cast<int>(files.size()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(storedRows(home), static_cast<int>(files.size())) << "qvdl start never stored its requests";
    for (int round = 0; round < 4; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(moment(rng)));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = spawnProgram({QVDL_PATH, "--home", home, "resume"}, out);
    }
    int status = waitFor(pid, 90);
    std::ifstream outFile(out);
    std::stringstream outText;
    outText << outFile.rdbuf();
    ASSERT_EQ(status, 0) << "qvdl resume did not finish cleanly:\n"
                         << outText.str().substr(outText.str().size() > 3000 ? outText.str().size() - 3000
                                                                             : 0);

    for (auto& [path, r] : files)
        EXPECT_EQ(sha256OfFile(dir.file(path.substr(1) + ".mp4")), TestHttpServer::sha256Of(r)) << path;

    // Each request continues at or after where the one before began, and never beyond
    // what that one delivered: no byte was asked for twice and none was skipped.
    auto log = server.log();
    std::sort(log.begin(), log.end(), [](auto& a, auto& b) { return a.sequence < b.sequence; });
    std::map<std::string, std::vector<TestHttpServer::LogEntry>> byPath;
    for (auto& e : log)
        byPath[e.path].push_back(e);
    for (auto& [path, requests] : byPath) {
        SCOPED_TRACE(path);
        for (std::size_t k = 1; k < requests.size(); ++k) {
            EXPECT_GE(requests[k].first, requests[k - 1].first);
            EXPECT_LE(requests[k].first, requests[k - 1].first + requests[k - 1].sent);
            EXPECT_TRUE(requests[k].first == 0 || requests[k].status == 206);
        }
    }

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((home + "/data/Qv_DownloadVideoCaches.sqlite").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT vid, COUNT(*), MAX(state) FROM t_qv_videoCaches GROUP BY vid", -1, &s,
                       nullptr);
    // Never two rows for a key; rows left are finished ones (each start request purges
    // the finished rows of earlier downloads).
    while (sqlite3_step(s) == SQLITE_ROW) {
        EXPECT_EQ(sqlite3_column_int(s, 1), 1) << sqlite3_column_text(s, 0);
        EXPECT_EQ(sqlite3_column_int(s, 2), 4) << sqlite3_column_text(s, 0);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
}

TEST(QvdlCrashTest, BadArgumentsAndFailuresHaveTheirExitStatus) {
    TempDir dir;
    TestHttpServer server;
    const std::string out = dir.file("out");
    EXPECT_EQ(waitFor(spawnProgram({QVDL_PATH, "start", "onlykey"}, out), 10), 2);
    EXPECT_EQ(waitFor(spawnProgram({QVDL_PATH, "--max", "0", "list"}, out), 10), 2);
    EXPECT_EQ(waitFor(spawnProgram({QVDL_PATH, "fly"}, out), 10), 2);
    // A missing file fails the download: exit 1, after printing its state.
    EXPECT_EQ(waitFor(spawnProgram({QVDL_PATH, "--home", dir.file("h"), "start", "k", server.url("/none"),
                                    dir.file("k.mp4")},
                                   out),
                      30),
              1);
    std::ifstream in(out);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_NE(s.str().find("st=5 key=k total=0 current=0 path=" + dir.file("k.mp4")), std::string::npos)
        << s.str();
}

TEST(QvdlCrashTest, AnHlsLessonKilledTenTimesKeepsEverySegmentAndFetchesNoneTwice) {
    TempDir dir;
    const std::string source = dir.file("source");
    std::filesystem::create_directories(source);
    const std::string make =
        "cd '" + source +
        "' && ffmpeg -v error -y -f lavfi -i testsrc2=size=320x180:rate=25:"
        "duration=20 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -f hls -hls_time 1"
        " -hls_playlist_type vod v.m3u8";
    ASSERT_EQ(std::system(make.c_str()), 0) << "FFmpeg could not make the lesson";
    TestHttpServer server;
    server.setThrottle(200 * 1024); // a segment in about half a second
    int segments = 0;
    for (const auto& entry : std::filesystem::directory_iterator(source)) {
        server.addResource("/hls/" + entry.path().filename().string(),
                           TestHttpServer::contentResource(testing_support::readWholeFile(entry.path())));
        segments += entry.path().extension() == ".ts";
    }
    ASSERT_GE(segments, 19);
    const std::string home = dir.file("home");
    const std::string out = dir.file("qvdl.out");
    const std::string playlist = dir.file("lesson.m3u8");
    const std::string folder = dir.file("lesson.hls");
    pid_t pid = spawnProgram(
        {QVDL_PATH, "--home", home, "start", "lesson", server.url("/hls/v.m3u8"), playlist}, out);
    for (int i = 0; i < 3000 && storedRows(home) < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(storedRows(home), 1) << "qvdl start never stored its request";

    // After each kill: the segments that were complete, and the last request the dead
    // process made. No later request may ask for one of them.
    struct Snapshot {
        std::uint64_t lastSequence = 0;
        std::set<std::string> complete;
    };
    std::vector<Snapshot> snapshots;
    std::mt19937 rng(testing_support::randomSeed("QvdlCrashTest.Hls"));
    std::uniform_int_distribution<int> moment(300, 800);
    for (int round = 0; round < 10; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(moment(rng)));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        // The server notices the dead connections within a chunk's time, and logs them.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Snapshot snapshot;
        for (const auto& e : server.log())
            snapshot.lastSequence = std::max(snapshot.lastSequence, e.sequence);
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("seg-", 0) == 0 && entry.path().extension() == ".ts")
                snapshot.complete.insert("/hls/v" + name.substr(4)); // seg-7.ts was v7.ts
        }
        snapshots.push_back(std::move(snapshot));
        pid = spawnProgram({QVDL_PATH, "--home", home, "resume"}, out);
    }
    server.setThrottle(0);
    ASSERT_EQ(waitFor(pid, 120), 0) << testing_support::readWholeFile(out);

    for (int i = 0; i < segments; ++i)
        EXPECT_EQ(testing_support::readWholeFile(folder + "/seg-" + std::to_string(i) + ".ts"),
                  testing_support::readWholeFile(source + "/v" + std::to_string(i) + ".ts"))
            << "segment " << i;
    EXPECT_TRUE(std::filesystem::exists(playlist));
    std::size_t kept = 0;
    for (const auto& snapshot : snapshots) {
        kept = std::max(kept, snapshot.complete.size());
        for (const auto& e : server.log())
            EXPECT_FALSE(e.sequence > snapshot.lastSequence && snapshot.complete.count(e.path))
                << e.path << " was complete and was fetched again";
    }
    EXPECT_GT(kept, 0u) << "no kill came after a segment arrived: the test proved nothing";
    EXPECT_LT(snapshots.front().complete.size(), static_cast<std::size_t>(segments))
        << "the first kill came after the end: the test proved little";
}

// Bytes of the partial files in a session folder under `home` (where a download runs).
std::int64_t partialBytes(const std::string& home) {
    std::int64_t total = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(home, ec))
        if (e.is_regular_file(ec) && e.path().filename().string().find("CFNetworkDownload") == 0)
            total += static_cast<std::int64_t>(e.file_size(ec));
    return total;
}

TEST(QvdlCrashTest, AResumeServedAtAnotherLengthUnderTheSameValidatorStartsAgainFromZero) {
    TempDir dir;
    TestHttpServer server;
    server.setThrottle(512 * 1024);
    // A careless server: one ETag whatever it serves, and the file republished at another
    // length while the download was killed.
    TestHttpServer::Fault careless;
    careless.etag = "\"same\"";
    const auto before = TestHttpServer::generatedResource(2000 * 1024, 3);
    const auto after = TestHttpServer::generatedResource(1500 * 1024, 4);
    server.addResource("/v", before);
    server.setFault("/v", careless);
    const std::string home = dir.file("home"), out = dir.file("qvdl.out"), file = dir.file("v.mp4");
    pid_t pid = spawnProgram({QVDL_PATH, "--home", home, "start", "v", server.url("/v"), file}, out);
    for (int i = 0; i < 3000 && partialBytes(home) < 400 * 1024; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(partialBytes(home), 400 * 1024) << testing_support::readWholeFile(out);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    server.addResource("/v", after);
    server.setFault("/v", careless);
    server.setThrottle(0);
    EXPECT_EQ(waitFor(spawnProgram({QVDL_PATH, "--home", home, "resume"}, out), 60), 0)
        << testing_support::readWholeFile(out);
    EXPECT_EQ(sha256OfFile(file), TestHttpServer::sha256Of(after)) << "two versions spliced into one file";
}

TEST(QvdlCrashTest, ADownloadListInTheCacheFolderOfAnEarlierVersionMovesToTheDataFolder) {
    TempDir dir;
    TestHttpServer server;
    server.addResource("/v", TestHttpServer::generatedResource(64 * 1024, 5));
    const std::string home = dir.file("home"), out = dir.file("qvdl.out"), file = dir.file("v.mp4");
    ASSERT_EQ(
        waitFor(spawnProgram({QVDL_PATH, "--home", home, "start", "v", server.url("/v"), file}, out), 30), 0)
        << testing_support::readWholeFile(out);
    // The earlier layout: the list (and its journal) in the cache folder.
    std::filesystem::create_directories(home + "/caches");
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const std::string name = std::string("/Qv_DownloadVideoCaches.sqlite") + suffix;
        if (std::filesystem::exists(home + "/data" + name))
            std::filesystem::rename(home + "/data" + name, home + "/caches" + name);
    }
    ASSERT_EQ(storedRows(home), 0);
    const std::string listed = dir.file("list.out");
    EXPECT_EQ(waitFor(spawnProgram({QVDL_PATH, "--home", home, "list"}, listed), 30), 0);
    EXPECT_NE(testing_support::readWholeFile(listed).find("v st=4 "), std::string::npos)
        << testing_support::readWholeFile(listed);
    EXPECT_EQ(storedRows(home), 1);
    EXPECT_FALSE(std::filesystem::exists(home + "/caches/Qv_DownloadVideoCaches.sqlite"));
}

} // namespace
