// The crash reporter through real child processes: each way of ending leaves its report
// and nothing else, a killed run is reported at the next start, a blocked main thread is
// reported once, and pending reports are sent to a server and removed.

#include "support/Files.h"
#include "support/Spawn.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <thread>

using testing_support::TempDir;

namespace {

struct Outcome {
    bool signalled = false;
    int code = -1; // exit status or signal number
    std::string output;
};

// Each test gets a new fixture and so an empty home of its own. Runs within one test share that
// home, which is how a later start can find what an earlier run left behind.
class CrashReporterTest : public ::testing::Test {
protected:
    TempDir home;
    static void SetUpTestSuite() {
        // In a sanitizer build the sanitizer would catch the children's fatal signals
        // itself; they are the reporter's to catch here.
        const char* asan = std::getenv("ASAN_OPTIONS");
        // Appended to the options already set, which are kept. It runs once, before the suite's
        // first test, so it is in place before any child is started.
        setenv("ASAN_OPTIONS",
               (std::string(asan ? asan : "") +
                ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:"
                "detect_leaks=0")
                   .c_str(),
               1);
    }

    // Runs the child to its end and returns how it ended and what it printed. The child gets the
    // home first and then the caller's words: {"upload", url} becomes program, home, "upload",
    // url.
    Outcome run(std::vector<std::string> args) {
        args.insert(args.begin(), {CRASH_CHILD_PATH, home.path()});
        // Numbered per run, so a second child in the same test does not write over the first one's
        // output.
        const std::string out = home.file("child-" + std::to_string(++m_runs) + ".out");
        pid_t pid = testing_support::spawnProgram(args, out);
        EXPECT_GT(pid, 0);
        int status = 0;
        ::waitpid(pid, &status, 0);
        Outcome o;
        o.signalled = WIFSIGNALED(status);
        // The status holds either a signal number or an exit code, and each macro is meaningful
        // only for its own case, so `signalled` has to be read along with `code`.
        o.code = o.signalled ? WTERMSIG(status) : WEXITSTATUS(status);
        o.output = testing_support::readWholeFile(out);
        return o;
    }
    // Returns the texts of the reports now on disk, read afresh on each call. With the error code,
    // a missing directory yields an empty list instead of an exception, so tests can ask before
    // any report exists.
    std::vector<std::string> reports() {
        std::vector<std::string> texts;
        std::error_code ec;
        std::vector<std::filesystem::path> paths;
        for (auto& e : std::filesystem::directory_iterator(home.path() + "/state/crashes", ec))
            if (e.path().filename().string().rfind("crash-", 0) == 0)
                paths.push_back(e.path());
        // Directory order is unspecified; sorting by path makes the result repeatable.
        std::sort(paths.begin(), paths.end());
        for (auto& p : paths)
            texts.push_back(testing_support::readWholeFile(p.string()));
        return texts;
    }
    static bool has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

private:
    int m_runs = 0;
};

struct SignalCase {
    const char* mode;
    int signal;
    // The signal's name as the report prints it, in brackets.
    const char* name;
};

TEST_F(CrashReporterTest, FatalSignalsWriteOneReportAndEndWithTheirSignal) {
    for (SignalCase c : {SignalCase{"segv", SIGSEGV, "SIGSEGV"}, SignalCase{"abort", SIGABRT, "SIGABRT"}}) {
        // Both cases share one home, so the first one's report must go or the second would count
        // two.
        std::filesystem::remove_all(home.path() + "/state");
        Outcome o = run({c.mode});
        EXPECT_TRUE(o.signalled) << c.mode;
        EXPECT_EQ(o.code, c.signal) << c.mode;
        auto texts = reports();
        ASSERT_EQ(texts.size(), 1u) << c.mode;
        const std::string& r = texts[0];
        EXPECT_TRUE(has(r, "kind: signal\n")) << r;
        EXPECT_TRUE(has(r, std::string("(") + c.name + ")")) << r;
        EXPECT_TRUE(has(r, ", main)")) << r;
        EXPECT_TRUE(has(r, "application: ABCDEF0123\n")) << r;
        EXPECT_TRUE(has(r, "channel: release\n")) << r;
        EXPECT_TRUE(has(r, "version: 1.2.3\n")) << r;
        EXPECT_TRUE(has(r, "time: ")) << r;
        EXPECT_TRUE(has(r, "backtrace:\n") && has(r, "crash-child")) << r;
        // qvcrash lists and prints it.
        const std::string listing = home.file(std::string("list-") + c.mode);
        // The listing goes to a file of its own in the home, outside the state directory, so it
        // cannot be counted as a report.
        pid_t lister = testing_support::spawnProgram({QVCRASH_PATH, "--home", home.path(), "list"}, listing);
        ::waitpid(lister, nullptr, 0);
        EXPECT_TRUE(
            has(testing_support::readWholeFile(listing), std::string("1  ")) &&
            has(testing_support::readWholeFile(listing), std::string("signal ") + std::to_string(c.signal)))
            << testing_support::readWholeFile(listing);
        // The next start finds the report: nothing more to say.
        Outcome next = run({"clean"});
        EXPECT_EQ(next.code, 0);
        EXPECT_EQ(reports().size(), 1u) << c.mode;
    }
}

TEST_F(CrashReporterTest, AnUncaughtExceptionReachesTheFatalCallableThenEndsTheProcess) {
    Outcome o = run({"throw"});
    EXPECT_FALSE(o.signalled);
    // An exit code and no signal: the process ends by itself after the fatal callable has run.
    EXPECT_EQ(o.code, 70);
    EXPECT_TRUE(has(o.output, "fatal: uncaught exception | ")) << o.output;
    EXPECT_TRUE(has(o.output, "boom in a task")) << o.output;
    auto texts = reports();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(has(texts[0], "kind: uncaught exception\n")) << texts[0];
    EXPECT_TRUE(has(texts[0], "boom in a task")) << texts[0];
    // A start after this kind of end must not add an "unexpected termination" report for a run
    // that already has one.
    run({"clean"});
    EXPECT_EQ(reports().size(), 1u);
}

TEST_F(CrashReporterTest, TheFatalAlertsHoldIsNoBlockAndASecondFailureEndsAtOnce) {
    // Held past the watchdog's timeout, the loop still turns: one report, no block.
    auto start = std::chrono::steady_clock::now();
    Outcome held = run({"throw-hold"});
    EXPECT_EQ(held.code, 70);
    // Shows that the hold really lasted; without this, a child that ended early would also leave
    // just one report and pass.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
    auto texts = reports();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(has(texts[0], "kind: uncaught exception\n")) << texts[0];
    // Removes the reports alone and leaves the rest of the state, so the second half counts from
    // zero.
    for (const auto& f : std::filesystem::directory_iterator(home.path() + "/state/crashes"))
        std::filesystem::remove(f.path());

    // A second failure while the first holds: its report too, and the end, not a hang.
    start = std::chrono::steady_clock::now();
    Outcome twice = run({"throw-twice"});
    EXPECT_EQ(twice.code, 70);
    // The bound that the held run had to reach must not be reached here, which shows that the
    // second failure cut the hold short.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
    texts = reports();
    ASSERT_EQ(texts.size(), 2u);
    // The texts are joined because the test does not rely on which of the two reports sorts first.
    EXPECT_TRUE(has(texts[0] + texts[1], "a second boom while holding"));
}

TEST_F(CrashReporterTest, AKilledRunIsReportedAtTheNextStart) {
    const std::string out = home.file("sleeper.out");
    pid_t pid = testing_support::spawnProgram({CRASH_CHILD_PATH, home.path(), "sleep"}, out);
    ASSERT_GT(pid, 0);
    // Waits up to 500 * 10 ms = 5 seconds for the child to say it is running. Killed sooner, it
    // might not have left anything for the next start to find.
    for (int i = 0; i < 500 && testing_support::readWholeFile(out).find("ready") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // SIGKILL cannot be caught, so the dying process writes nothing; the report has to come from
    // the next start.
    EXPECT_TRUE(reports().empty());
    run({"clean"});
    auto texts = reports();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(has(texts[0], "kind: unexpected termination\n")) << texts[0];
    // The id is that of the killed process, not of the later run that wrote the report.
    EXPECT_TRUE(has(texts[0], "process " + std::to_string(pid))) << texts[0];
    run({"clean"}); // that run ended cleanly: nothing new
    EXPECT_EQ(reports().size(), 1u);
}

// A second start on the same home while the first still runs reports nothing of it; once
// the first is killed, the next start reports it, once.
TEST_F(CrashReporterTest, ARunThatIsStillGoingIsNoCrash) {
    const std::string out = home.file("first.out");
    pid_t first = testing_support::spawnProgram({CRASH_CHILD_PATH, home.path(), "sleep"}, out);
    ASSERT_GT(first, 0);
    for (int i = 0; i < 500 && testing_support::readWholeFile(out).find("ready") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    run({"clean"});
    // The second run checks that the first one's start and clean end did not make the live process
    // look dead. The report expected after the kill shows that they did not erase its trace
    // either.
    run({"clean"});
    EXPECT_TRUE(reports().empty()) << "a report about a run that is still going";
    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);
    run({"clean"});
    auto texts = reports();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(has(texts[0], "process " + std::to_string(first))) << texts[0];
    run({"clean"});
    EXPECT_EQ(reports().size(), 1u);
}

TEST_F(CrashReporterTest, ABlockedMainThreadIsReportedOnceWithItsStack) {
    Outcome o = run({"block"});
    // The child gets past the block and ends normally, so the report comes from a process that did
    // not crash.
    EXPECT_EQ(o.code, 0);
    auto texts = reports();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(has(texts[0], "kind: main thread blocked\n")) << texts[0];
    EXPECT_TRUE(has(texts[0], "its stack:\n  ")) << texts[0];
    EXPECT_TRUE(has(texts[0], "nanosleep") || has(texts[0], "sleep")) << texts[0];
}

TEST_F(CrashReporterTest, PendingReportsAreSentAndRemovedOnlyWhenAccepted) {
    run({"abort"});
    run({"segv"});
    // Exactly two: the second start adds no report of its own about the first run, which ended by
    // a signal but had already been reported.
    ASSERT_EQ(reports().size(), 2u);
    testing_support::TestHttpServer server;
    Outcome refused = run({"upload", server.url("/reports")}); // 404: kept
    EXPECT_TRUE(has(refused.output, "sent 0")) << refused.output;
    EXPECT_EQ(reports().size(), 2u);
    auto endpoint = testing_support::TestHttpServer::contentResource("thanks");
    // Lets the resource take a posted body, which each upload carries.
    endpoint.acceptsBody = true;
    server.addResource("/reports", endpoint);
    Outcome sent = run({"upload", server.url("/reports")});
    EXPECT_TRUE(has(sent.output, "sent 2")) << sent.output;
    EXPECT_TRUE(reports().empty());
    int posts = 0;
    // The log also holds the refused attempts from the first upload, so only posts answered with
    // 200 count: one for each report.
    for (const auto& entry : server.log())
        if (entry.method == "POST" && entry.status == 200) {
            ++posts;
            EXPECT_TRUE(has(entry.body, "kind: signal\n")) << entry.body;
        }
    EXPECT_EQ(posts, 2);
}

// Both targets would accept the report, so a refusal can only come from the redirect itself. The
// report kept after the first upload is the one sent by the second.
TEST_F(CrashReporterTest, ReportsFollowRedirectsOnlyToTheSameHost) {
    run({"abort"});
    testing_support::TestHttpServer server;
    auto endpoint = testing_support::TestHttpServer::contentResource("thanks");
    endpoint.acceptsBody = true;
    server.addResource("/elsewhere", endpoint);
    server.addResource("/moved", endpoint);
    // "localhost" names this machine too, but it is not the host the report was sent to.
    testing_support::TestHttpServer::Fault away;
    // Same port and a working path, so the host name is all that differs from the address first
    // used.
    away.redirectTo = "http://localhost:" + std::to_string(server.port()) + "/elsewhere";
    server.setFault("/reports", away);
    EXPECT_TRUE(has(run({"upload", server.url("/reports")}).output, "sent 0"));
    EXPECT_EQ(reports().size(), 1u);
    testing_support::TestHttpServer::Fault near;
    near.redirectTo = server.url("/moved");
    server.setFault("/reports", near);
    EXPECT_TRUE(has(run({"upload", server.url("/reports")}).output, "sent 1"));
    EXPECT_TRUE(reports().empty());
    // "sent 0" alone could also mean that the report went out and its answer was ignored; the log
    // shows that the other host name was never asked.
    for (const auto& entry : server.log())
        EXPECT_NE(entry.path, "/elsewhere");
}

} // namespace
