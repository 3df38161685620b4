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
#include <fstream>
#include <map>
#include <random>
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
    if (sqlite3_open_v2((home + "/caches/Qv_DownloadVideoCaches.sqlite").c_str(), &db, SQLITE_OPEN_READONLY,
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
    ASSERT_EQ(sqlite3_open((home + "/caches/Qv_DownloadVideoCaches.sqlite").c_str(), &db), SQLITE_OK);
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

} // namespace
