/*
 * Runs real downloads against a local HTTP server and checks what the delegate hears and what ends
 * up on disk. Callbacks arrive on a delegate queue and are stored under a lock, while the test
 * thread sleeps on a condition variable until the completion or byte count it wants is there.
 * Tasks are told apart by a text key set as their description, which also names the arrived file.
 * A test that runs one key twice must clear the old completion first, or the second wait returns
 * at once with the first result.
 */
#include "platform/net/URLSession.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Sha256.h"
#include "support/Eventually.h"
#include "support/Files.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

using namespace net;
using foundation::Bytes;
using foundation::Dictionary;
using testing_support::TempDir;
using testing_support::TestHttpServer;

namespace {

// Records every report; moves arrived files to `destination/<description>`.
class Recorder : public URLSessionDelegate {
public:
    // Left empty, it makes the recorder leave arrived files where the session put them.
    std::string destination;
    struct Progress {
        // The bytes since the last report, the running total and the size of the whole file, in
        // the order the callback passes them.
        std::int64_t delta, written, expected;
    };
    // Guards the maps, the order and the background counter, which the delegate queue fills while
    // the test thread reads them.
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, std::vector<Progress>> progress;
    // A key with an empty value means success; a missing key means the task has not ended yet. The
    // waits rely on that difference.
    std::map<std::string, std::optional<URLError>> completions;
    std::vector<std::string> order; // "progress:k", "file:k", "done:k"
    int backgroundEventsFinished = 0;
    bool queueWasSerial = true;
    // How many progress callbacks are running at this moment; more than one means the queue let
    // them overlap.
    std::atomic<int> inside{0};

    void didWriteData(URLSession&, URLSessionDownloadTask& t, std::int64_t d, std::int64_t w,
                      std::int64_t e) override {
        // Comes before the lock is taken. Inside it, the mutex itself would line the calls up and
        // an overlap could not show.
        enter();
        {
            std::lock_guard g(lock);
            progress[t.taskDescription()].push_back({d, w, e});
            // Reports in a row for one task make a single entry, so the order shows the phases
            // whatever the speed: ten reports, the file and the end still give three entries.
            if (order.empty() || order.back() != "progress:" + t.taskDescription())
                order.push_back("progress:" + t.taskDescription());
        }
        changed.notify_all();
        leave();
    }
    // The move has to happen inside this callback, since a file still in place afterwards is
    // removed by the session. A rename works only within one file system, which holds here as both
    // folders are in the same temporary one. Nobody is woken, because the waits look only at
    // progress, completions and background events.
    void didFinishDownloadingToURL(URLSession&, URLSessionDownloadTask& t,
                                   const std::string& location) override {
        std::lock_guard g(lock);
        order.push_back("file:" + t.taskDescription());
        if (!destination.empty())
            std::filesystem::rename(location, destination + "/" + t.taskDescription());
    }
    void didCompleteWithError(URLSession&, URLSessionDownloadTask& t,
                              const std::optional<URLError>& e) override {
        {
            std::lock_guard g(lock);
            order.push_back("done:" + t.taskDescription());
            completions[t.taskDescription()] = e;
        }
        // Signalled after the lock is released, so the woken thread can take it straight away.
        changed.notify_all();
    }
    void didFinishEventsForBackgroundURLSession(URLSession&) override {
        {
            std::lock_guard g(lock);
            ++backgroundEventsFinished;
        }
        changed.notify_all();
    }
    // Until `key` has written at least `bytes` (a transfer well under way).
    bool waitForBytes(const std::string& key, std::int64_t bytes, double seconds = 20) {
        std::unique_lock g(lock);
        // The condition is tested before the first sleep too, so a report that came in before this
        // call is not missed. It looks keys up with find, because indexing would add an empty
        // entry for a task that has not reported.
        return changed.wait_for(g, std::chrono::duration<double>(seconds), [&] {
            auto found = progress.find(key);
            return found != progress.end() && !found->second.empty() && found->second.back().written >= bytes;
        });
    }
    // Returns an empty value when the task succeeded. A timeout is recorded as a test failure and
    // gives an error with code 0, so callers that read the code or description directly do not
    // dereference an empty value.
    std::optional<URLError> waitFor(const std::string& key, double seconds = 20) {
        std::unique_lock g(lock);
        bool ok = changed.wait_for(g, std::chrono::duration<double>(seconds),
                                   [&] { return completions.count(key) > 0; });
        if (!ok)
            ADD_FAILURE() << "no completion for " << key;
        return ok ? completions[key] : std::optional<URLError>(URLError{0, "timed out waiting", {}});
    }

private:
    void enter() {
        // fetch_add returns the count before the addition: 0 for a call that is alone, 1 when
        // another is still inside.
        if (inside.fetch_add(1) != 0)
            queueWasSerial = false;
    }
    void leave() { inside.fetch_sub(1); }
};

// Members are destroyed in reverse order, so the session is let go first, while the recorder, the
// server and the folder it works with still exist. Keep it declared last.
class URLSessionTest : public ::testing::Test {
protected:
    TempDir dir;
    TestHttpServer server;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<URLSession> session;

    void SetUp() override {
        std::filesystem::create_directories(dir.file("out"));
        recorder->destination = dir.file("out");
        session = makeSession();
    }
    // Identifier and folder are the same on each call, which is what lets a later session find the
    // transfers an earlier one left behind.
    std::shared_ptr<URLSession> makeSession(double timeout = 10) {
        auto config = URLSessionConfiguration::backgroundSessionConfigurationWithIdentifier("test");
        config.directory = dir.file("session");
        config.timeoutIntervalForRequest = timeout;
        return URLSession::create(config, recorder, foundation::DispatchQueue::create("test.delegate"));
    }
    // The content follows from size and seed alone, so the returned resource is enough to work out
    // the expected hash later.
    TestHttpServer::Resource add(const std::string& path, std::int64_t size, std::uint32_t seed = 3) {
        TestHttpServer::Resource r = TestHttpServer::generatedResource(size, seed);
        server.addResource(path, r);
        return r;
    }
    std::shared_ptr<URLSessionDownloadTask> start(const std::string& key, const std::string& path) {
        auto task = session->downloadTaskWithRequest(foundation::URLRequest::withURL(server.url(path)));
        // Set before resume, because the recorder files its reports under the description; one
        // arriving earlier would be stored under another key.
        task->setTaskDescription(key);
        task->resume();
        return task;
    }
    std::shared_ptr<URLSessionDownloadTask> resumeFrom(const std::string& key, const Bytes& data) {
        auto task = session->downloadTaskWithResumeData(data);
        task->setTaskDescription(key);
        task->resume();
        return task;
    }
    std::string arrived(const std::string& key) {
        return testing_support::readWholeFile(dir.file("out/" + key));
    }
    // Success and an error without resume data both give empty bytes, so callers check for empty
    // before resuming.
    static Bytes resumeDataOf(const std::optional<URLError>& e) {
        if (!e)
            return {};
        auto found = e->userInfo.find(kURLSessionDownloadTaskResumeData);
        return found == e->userInfo.end() ? Bytes{} : found->second.bytes();
    }
    // Starts `key` from `path`, which the server cuts off after 300,000 bytes once: the
    // connection lost, and its resume data (empty when it did not end so).
    Bytes cutAfter300KB(const std::string& key, const std::string& path) {
        TestHttpServer::Fault reset;
        reset.resetAfter = 300000;
        // The fault is used up by this first request, so the resumed one for the same path is
        // served in full.
        reset.times = 1;
        server.setFault(path, reset);
        start(key, path);
        auto error = recorder->waitFor(key);
        EXPECT_TRUE(error && error->code == URLErrorNetworkConnectionLost)
            << (error ? error->description : "none");
        return resumeDataOf(error);
    }
    std::size_t sessionFiles() {
        std::size_t n = 0;
        for (auto& f : std::filesystem::directory_iterator(dir.file("session")))
            n += f.path().filename() != "tasks.plist";
        return n;
    }
};

TEST_F(URLSessionTest, DownloadsWithCoalescedProgressThenTheFileThenCompletion) {
    auto r = add("/a.mp4", 3 * 1024 * 1024 + 17);
    server.setThrottle(6 * 1024 * 1024); // about half a second
    auto began = std::chrono::steady_clock::now();
    start("a", "/a.mp4");
    auto error = recorder->waitFor("a");
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_FALSE(error) << error->description;
    EXPECT_EQ(foundation::sha256Hex(arrived("a")), TestHttpServer::sha256Of(r));

    std::lock_guard g(recorder->lock);
    auto& reports = recorder->progress["a"];
    ASSERT_GE(reports.size(), 3u);
    // The bound follows the measured time, so a slow machine does not break it: half a second
    // allows 0.5 / 0.05 + 2 = 12 reports.
    EXPECT_LE(static_cast<double>(reports.size()),
              elapsed / 0.05 + 2); // at most one per 50 ms, and the final one
    std::int64_t sum = 0;
    for (auto& p : reports) {
        sum += p.delta;
        // Each total must equal the sum of the steps so far, which shows a byte that was counted
        // twice or left out.
        EXPECT_EQ(p.written, sum);
        EXPECT_EQ(p.expected, r.size);
    }
    EXPECT_EQ(reports.back().written, r.size);
    EXPECT_EQ(recorder->order, (std::vector<std::string>{"progress:a", "file:a", "done:a"}));
    EXPECT_TRUE(recorder->queueWasSerial);
}

TEST_F(URLSessionTest, ArrivedFileIsRemovedUnlessMovedAndRedirectsAreFollowed) {
    add("/real.mp4", 5000);
    recorder->destination.clear(); // the delegate leaves the file where it is
    TestHttpServer::Fault redirect;
    redirect.redirectTo = "/real.mp4";
    server.setFault("/moved.mp4", redirect);
    start("r", "/moved.mp4");
    EXPECT_FALSE(recorder->waitFor("r"));
    // Read as soon as the completion is in, so the file must already be gone when the task reports
    // its end.
    EXPECT_EQ(sessionFiles(), 0u);
    auto log = server.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].status, 302);
    EXPECT_EQ(log[1].status, 200);
}

TEST_F(URLSessionTest, PauseAndResumeFetchesEachByteOnce) {
    auto r = add("/big.mp4", 4 * 1024 * 1024);
    // At 2 MiB a second the 4 MiB need about two seconds, so a cancel after 512 KiB finds the
    // transfer still running.
    server.setThrottle(2 * 1024 * 1024);
    auto task = start("big", "/big.mp4");
    ASSERT_TRUE(recorder->waitForBytes("big", 512 * 1024));
    std::promise<std::optional<Bytes>> produced;
    // The callback holds a reference to the promise on this stack frame; the get below keeps the
    // frame in place until it has been called.
    task->cancelByProducingResumeData([&](std::optional<Bytes> data) { produced.set_value(data); });
    auto data = produced.get_future().get();
    ASSERT_TRUE(data);
    EXPECT_EQ(recorder->waitFor("big")->description, "cancelled");
    {
        std::lock_guard g(recorder->lock);
        // The cancelled run used the same key. Left in, its entry would end the next wait before
        // the resumed transfer had done anything.
        recorder->completions.clear();
    }
    server.setThrottle(0);
    resumeFrom("big", *data);
    EXPECT_FALSE(recorder->waitFor("big"));
    EXPECT_EQ(foundation::sha256Hex(arrived("big")), TestHttpServer::sha256Of(r));

    // The server logs a request when its connection closes, so find them by kind.
    auto log = server.log();
    ASSERT_EQ(log.size(), 2u);
    // Only the resumed request carries If-Range, so it tells the two apart whatever order they
    // were logged in.
    const auto& resumed = log[0].ifRange ? log[0] : log[1];
    const auto& first = log[0].ifRange ? log[1] : log[0];
    EXPECT_EQ(resumed.status, 206);
    EXPECT_GT(resumed.first, 0);
    EXPECT_LE(resumed.first, first.sent);              // nothing skipped
    EXPECT_GE(resumed.first, first.sent - 512 * 1024); // at most what was in flight is fetched again
    std::lock_guard g(recorder->lock);
    // After a resume the total goes on from the bytes already held, so it ends at the full 4 MiB
    // and not at the size of the second part.
    EXPECT_EQ(recorder->progress["big"].back().written, r.size);
}

TEST_F(URLSessionTest, ResumeAfterTheFileChangedStartsOverAndACompleteFileCompletes) {
    auto r = add("/v.mp4", 1024 * 1024);
    Bytes data = cutAfter300KB("v", "/v.mp4");
    ASSERT_FALSE(data.empty());

    server.changeValidator("/v.mp4"); // republished: the partial bytes no longer match
    {
        std::lock_guard g(recorder->lock);
        recorder->completions.clear();
    }
    resumeFrom("v", data);
    EXPECT_FALSE(recorder->waitFor("v"));
    TestHttpServer::Resource now = r;
    // The republished content has the seed 3 + 7919 = 7922. The hash matches only if the 300,000
    // old bytes were thrown away.
    now.seed += 7919;
    EXPECT_EQ(foundation::sha256Hex(arrived("v")), TestHttpServer::sha256Of(now));
    // With a validator that no longer matches, If-Range makes the server send the whole file as
    // 200 instead of a part as 206.
    EXPECT_EQ(server.log().back().status, 200);
}

TEST_F(URLSessionTest, APartOfAnotherVersionIsNeverSplicedOn) {
    // The server ignores If-Range: after the file was republished it answers the resume
    // with 206 and a part of the new version (another ETag, the same length).
    auto r = add("/s.mp4", 1024 * 1024);
    Bytes data = cutAfter300KB("s", "/s.mp4");
    ASSERT_FALSE(data.empty());
    server.changeValidator("/s.mp4");
    TestHttpServer::Fault careless;
    careless.ignoreIfRange = true;
    server.setFault("/s.mp4", careless);
    {
        std::lock_guard g(recorder->lock);
        recorder->completions.clear();
    }
    resumeFrom("s", data);
    EXPECT_FALSE(recorder->waitFor("s"));
    TestHttpServer::Resource now = r;
    now.seed += 7919;
    // Both versions have the same length, so a spliced file would pass a size check; the hash is
    // what tells them apart.
    EXPECT_EQ(foundation::sha256Hex(arrived("s")), TestHttpServer::sha256Of(now));
    std::vector<int> statuses;
    for (const auto& entry : server.log())
        statuses.push_back(entry.status);
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), 206), statuses.end()); // it was offered
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), 200), statuses.end()); // and the whole fetched
}

TEST_F(URLSessionTest, RangeBeyondTheEndOfACompleteFileCompletes) {
    auto r = add("/done.mp4", 200000);
    TestHttpServer::Fault truncate;
    truncate.truncateAfter = 200000 - 1; // all but one byte, then a clean close
    truncate.times = 1;
    server.setFault("/done.mp4", truncate);
    start("d", "/done.mp4");
    auto error = recorder->waitFor("d");
    ASSERT_TRUE(error); // a short body is a failure, with the bytes kept
    Bytes data = resumeDataOf(error);
    ASSERT_FALSE(data.empty());
    // Make the partial file whole by hand, as if the last byte had arrived just before the end.
    auto plist = foundation::PropertyListSerialization::propertyListWithData(data);
    // The resume data holds a bare file name, which is resolved against the session's folder.
    std::string partial = dir.file("session/" + (*plist)["NSURLSessionResumeInfoTempFileName"].text());
    std::string full = TestHttpServer::body(r);
    // The stream is a temporary, closed at the end of the statement, so the bytes are on disk
    // before the task resumes.
    std::ofstream(partial, std::ios::binary) << full;
    // The count must agree with the file just written. It makes the resumed range start at 200000
    // while the last byte is 199999, a range the server cannot satisfy.
    plist->mutableDictionary()["NSURLSessionResumeBytesReceived"] = foundation::Value(200000);
    data = *foundation::PropertyListSerialization::dataWithPropertyList(
        *plist, foundation::PropertyListSerialization::Format::Xml);
    {
        std::lock_guard g(recorder->lock);
        recorder->completions.clear();
    }
    resumeFrom("d", data);
    EXPECT_FALSE(recorder->waitFor("d"));
    // The server logs a request once it has answered it: the answer can reach the client
    // (and a late earlier request the log) first.
    EXPECT_TRUE(testing_support::eventually(
        [&] {
            const auto log = server.log();
            return std::any_of(log.begin(), log.end(), [](const auto& e) { return e.status == 416; });
        },
        5, "the server's 416 for the range past the end"));
    EXPECT_EQ(arrived("d"), full);
}

TEST_F(URLSessionTest, FailuresEndInAnErrorNeverAHang) {
    add("/err.mp4", 1000);
    TestHttpServer::Fault status;
    status.status = 500;
    server.setFault("/err.mp4", status);
    add("/stall.mp4", 100000);
    TestHttpServer::Fault stall;
    stall.stallSeconds = 30;
    server.setFault("/stall.mp4", stall);
    // The timeout is fixed when a session is made, so a shorter one takes a new session. One
    // second is far below the 30 the server stalls for.
    session = makeSession(1); // a second without data is a failure

    start("err", "/err.mp4");
    start("missing", "/nothing-here.mp4");
    start("stall", "/stall.mp4");
    // Creating and resuming this task is accepted; the unsupported scheme shows up as its
    // completion, like the other failures.
    auto bad = session->downloadTaskWithRequest(foundation::URLRequest::withURL("file:///etc/passwd"));
    bad->setTaskDescription("file");
    bad->resume();
    auto refused = session->downloadTaskWithRequest(foundation::URLRequest::withURL("http://127.0.0.1:1/x"));
    refused->setTaskDescription("refused");
    refused->resume();

    // The five tasks may end in any order. Completions are kept by key, so waiting for them one by
    // one loses none.
    EXPECT_EQ(recorder->waitFor("err")->code, URLErrorBadServerResponse);
    EXPECT_EQ(recorder->waitFor("missing")->code, URLErrorBadServerResponse);
    EXPECT_EQ(recorder->waitFor("stall", 5)->code,
              URLErrorTimedOut); // one idle second, not curl's averaging window
    EXPECT_EQ(recorder->waitFor("file")->code, URLErrorUnsupportedURL);
    EXPECT_EQ(recorder->waitFor("refused")->code, URLErrorCannotConnectToHost);
    // The stalled task had bytes and a validator: it can resume.
    EXPECT_FALSE(resumeDataOf(recorder->completions["stall"]).empty());
}

TEST_F(URLSessionTest, UnusableResumeDataFailsTheTaskAndCancelCallsBackOnce) {
    // Well formed apart from the file name, which would lead out of the session's folder, so that
    // name is what gets it refused.
    Dictionary escape{{"NSURLSessionDownloadURL", foundation::Value(server.url("/x"))},
                      {"NSURLSessionResumeBytesReceived", foundation::Value(10)},
                      {"NSURLSessionResumeInfoTempFileName", foundation::Value("../../etc/passwd")}};
    auto data = foundation::PropertyListSerialization::dataWithPropertyList(
        foundation::Value(escape), foundation::PropertyListSerialization::Format::Xml);
    resumeFrom("escape", *data);
    resumeFrom("junk", Bytes{'x'});
    EXPECT_EQ(recorder->waitFor("escape")->code, URLErrorCannotResumeDownload);
    EXPECT_EQ(recorder->waitFor("junk")->code, URLErrorCannotResumeDownload);

    add("/small.mp4", 10);
    // Runs to its end first, so the cancel meets a finished task: the callback must still come,
    // with no data, or a caller waiting for it would hang.
    auto task = start("small", "/small.mp4");
    EXPECT_FALSE(recorder->waitFor("small"));
    int calls = 0;
    std::promise<void> called;
    task->cancelByProducingResumeData([&](std::optional<Bytes> d) {
        ++calls;
        EXPECT_FALSE(d);
        called.set_value();
    });
    called.get_future().wait();
    // An empty block sent through the serial queue: a second callback queued before it would have
    // run by the time this returns, and the count would show it.
    session->delegateQueue()->sync([] {});
    EXPECT_EQ(calls, 1);
}

TEST_F(URLSessionTest, ATaskWhoseFileCannotBeMadeFailsAndEnds) {
    // Resume data naming a partial file where a folder stands: the file cannot be opened.
    std::filesystem::create_directories(dir.file("session/blocked.part"));
    // The name is plain and an entity tag is there, so this data gets past the check that stops
    // the names leading elsewhere, and the failure comes from opening the file.
    Dictionary resume{{"NSURLSessionDownloadURL", foundation::Value(server.url("/x"))},
                      {"NSURLSessionResumeBytesReceived", foundation::Value(10)},
                      {"NSURLSessionResumeEntityTag", foundation::Value("\"v1\"")},
                      {"NSURLSessionResumeInfoTempFileName", foundation::Value("blocked.part")}};
    auto data = foundation::PropertyListSerialization::dataWithPropertyList(
        foundation::Value(resume), foundation::PropertyListSerialization::Format::Xml);
    auto task = resumeFrom("blocked", *data);
    auto error = recorder->waitFor("blocked");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, URLErrorCannotWriteToFile) << error->description;
    EXPECT_EQ(task->state(), URLSessionDownloadTask::State::Completed);
    // The folder is empty, so a simple remove of the partial path would delete it; cleaning up
    // after the failure must not.
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("session/blocked.part"))); // left alone
}

TEST_F(URLSessionTest, ANewSessionReportsTransfersTheOldOneLeftRunning) {
    auto r = add("/long.mp4", 3 * 1024 * 1024);
    server.setThrottle(1024 * 1024);
    start("long", "/long.mp4");
    ASSERT_TRUE(recorder->waitForBytes("long", 512 * 1024));
    // Released before the next session is made. A plain assignment would build the new one first,
    // while the old one was still running the transfer.
    session.reset();                                      // the process ends with the transfer running
    // Gives the server up to 200 * 10 ms = 2 seconds; the entry is needed for the number of bytes
    // it sent.
    for (int i = 0; i < 200 && server.log().empty(); ++i) // the server logs once the connection closes
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(server.log().empty());
    auto sent = server.log().back().sent;

    // A fresh recorder has heard nothing from the old session, so whatever it holds was reported
    // by the new one.
    auto later = std::make_shared<Recorder>();
    later->destination = dir.file("out");
    recorder = later;
    session = makeSession();
    auto error = later->waitFor("long");
    ASSERT_TRUE(error);
    // The caller never cancelled this task, so the error must differ from that of a cancel and
    // carry a reason in its user info.
    EXPECT_NE(error->description, "cancelled");
    EXPECT_TRUE(error->userInfo.count(kURLErrorBackgroundTaskCancelledReasonKey));
    Bytes data = resumeDataOf(error);
    ASSERT_FALSE(data.empty());
    {
        std::unique_lock g(later->lock);
        // The wait gives up the lock while it sleeps, so the callback can still get in to raise
        // the counter.
        later->changed.wait_for(g, std::chrono::seconds(5),
                                [&] { return later->backgroundEventsFinished == 1; });
        EXPECT_EQ(later->backgroundEventsFinished, 1);
        later->completions.clear();
    }
    server.setThrottle(0);
    resumeFrom("long", data);
    EXPECT_FALSE(later->waitFor("long"));
    EXPECT_EQ(foundation::sha256Hex(arrived("long")), TestHttpServer::sha256Of(r));
    auto log = server.log();
    EXPECT_GT(log.back().first, 0);
    // The resumed range may not start past what the server sent the first time, or there would be
    // a gap in the file.
    EXPECT_LE(log.back().first, sent);

    // Nothing is reported twice.
    auto third = std::make_shared<Recorder>();
    recorder = third;
    session = makeSession();
    // There is no event to wait for when nothing should happen, so the session gets a moment in
    // which a repeated report could show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard g(third->lock);
    EXPECT_TRUE(third->completions.empty());
    // The finished-events callback is due only when there were leftover transfers to report, so a
    // session that finds none stays silent.
    EXPECT_EQ(third->backgroundEventsFinished, 0);
}

} // namespace
