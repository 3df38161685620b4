#include "download/HWDownloadManager.h"
#include "download/HWNetworkReachabilityManager.h"
#include "download/QueueTest.h"
#include "modules/DownloadViewHost.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Sha256.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/WallClock.h"
#include "platform/ui/Application.h"
#include "platform/ui/ApplicationDelegate.h"
#include "support/Files.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"
#include "util/HWProgressHUD.h"
#include "util/HWToolBox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

using foundation::Notification;
using foundation::NotificationCenter;
using foundation::Value;
using testing_support::eventually;
using testing_support::TempDir;
using testing_support::TestHttpServer;

namespace {

class ManagerTest : public testing_support::QueueTest {
protected:
    void SetUp() override {
        QueueTest::SetUp();
        download_view_host::install(); // messages in the HUD, as in the application
        extension = ".mp4";
    }
    void TearDown() override {
        QueueTest::TearDown();
        foundation::WallClock::setNowForTesting(nullptr);
    }
    TestHttpServer::Resource add(const std::string& key, std::int64_t size) {
        TestHttpServer::Resource r = TestHttpServer::generatedResource(
            size, static_cast<std::uint32_t>(std::hash<std::string>{}(key)));
        server.addResource("/" + key, r);
        return r;
    }
    using QueueTest::start;
    void start(const std::string& key) { start(key, "/" + key); }
    bool waitState(const std::string& key, std::int64_t state, double seconds = 20) {
        return QueueTest::waitState(key, state, seconds);
    }
    // Until `key` has written at least `bytes` (a transfer well under way).
    bool waitBytes(const std::string& key, std::uint64_t bytes, double seconds = 20) {
        return eventually(
            [&] {
                auto m = store->getModelWithKey(key);
                return m && m->tmpFileSize() >= bytes;
            },
            seconds, key + " writes " + std::to_string(bytes) + " bytes");
    }
    std::vector<std::string> startOrder() {
        std::lock_guard g(eventLock);
        std::vector<std::string> out;
        for (auto& [k, s] : events)
            if (s == HWDownloadStateDownloading)
                out.push_back(k);
        return out;
    }
};

TEST_F(ManagerTest, LimitKeepsOthersWaitingAndSlotsFillOldestFirst) {
    server.setThrottle(1024 * 1024);
    std::map<std::string, TestHttpServer::Resource> files;
    for (const char* key : {"a", "b", "c", "d"})
        files[key] = add(key, 300 * 1024);
    makeManager();
    for (const char* key : {"a", "b", "c", "d"}) {
        start(key);
        foundation::WallClock::setNowForTesting(nullptr);
    }
    EXPECT_EQ(stateOf("a"), HWDownloadStateDownloading);
    EXPECT_EQ(stateOf("b"), HWDownloadStateDownloading);
    EXPECT_EQ(stateOf("c"), HWDownloadStateWaiting);
    EXPECT_EQ(stateOf("d"), HWDownloadStateWaiting);
    EXPECT_EQ(manager->currentCount(), 2);

    // Starting a downloading key again changes nothing and posts nothing.
    auto before = statesOf("a");
    start("a");
    EXPECT_EQ(statesOf("a"), before);

    for (const char* key : {"a", "b", "c", "d"})
        ASSERT_TRUE(waitState(key, HWDownloadStateFinished));
    EXPECT_EQ(startOrder(), (std::vector<std::string>{"a", "b", "c", "d"}));
    for (auto& [key, r] : files)
        EXPECT_EQ(foundation::sha256Hex(testing_support::readWholeFile(dest(key))),
                  TestHttpServer::sha256Of(r))
            << key;
    EXPECT_EQ(statesOf("c"), (std::vector<std::int64_t>{HWDownloadStateWaiting, HWDownloadStateDownloading,
                                                        HWDownloadStateFinished}));
    manager->waitUntilIdle();
    EXPECT_EQ(manager->currentCount(), 0);
    EXPECT_EQ(manager->taskCount(), 0u);
}

TEST_F(ManagerTest, PauseKeepsResumeDataAndAStartResumesFromIt) {
    auto r = add("lesson", 2 * 1024 * 1024);
    server.setThrottle(1024 * 1024);
    makeManager();
    start("lesson");
    ASSERT_TRUE(waitBytes("lesson", 256 * 1024));
    manager->pauseDownloadTaskByKey("lesson");
    EXPECT_EQ(stateOf("lesson"), HWDownloadStatePaused); // at once
    manager->waitUntilIdle();
    ASSERT_TRUE(eventually([&] { return store->getModelWithKey("lesson")->resumeData().has_value(); }, 2,
                           "the paused record keeps resume data"));
    EXPECT_EQ(manager->currentCount(), 0);

    server.setThrottle(0);
    start("lesson");
    ASSERT_TRUE(waitState("lesson", HWDownloadStateFinished));
    EXPECT_EQ(statesOf("lesson"),
              (std::vector<std::int64_t>{HWDownloadStateWaiting, HWDownloadStateDownloading,
                                         HWDownloadStatePaused, HWDownloadStateWaiting,
                                         HWDownloadStateDownloading, HWDownloadStateFinished}));
    EXPECT_EQ(foundation::sha256Hex(testing_support::readWholeFile(dest("lesson"))),
              TestHttpServer::sha256Of(r));
    // The server logs a request when its connection closes, so find them by kind.
    auto log = server.log();
    ASSERT_EQ(log.size(), 2u);
    const auto& resumed = log[0].ifRange ? log[0] : log[1];
    const auto& first = log[0].ifRange ? log[1] : log[0];
    EXPECT_EQ(resumed.status, 206);
    EXPECT_GT(resumed.first, 0);
    EXPECT_LE(resumed.first, first.sent);

    // A pause for a key without a row changes nothing.
    manager->pauseDownloadTaskByKey("never-started");
    EXPECT_FALSE(store->getModelWithKey("never-started"));
}

TEST_F(ManagerTest, APauseFollowedAtOnceByAStartResumesWhereItStopped) {
    auto r = add("quick", 2 * 1024 * 1024);
    server.setThrottle(1024 * 1024);
    makeManager();
    start("quick");
    ASSERT_TRUE(waitBytes("quick", 256 * 1024));
    manager->pauseDownloadTaskByKey("quick");
    start("quick"); // before the stopped transfer has called back
    server.setThrottle(0);
    ASSERT_TRUE(waitState("quick", HWDownloadStateFinished));
    EXPECT_EQ(foundation::sha256Hex(testing_support::readWholeFile(dest("quick"))),
              TestHttpServer::sha256Of(r));
    auto log = server.log();
    ASSERT_EQ(log.size(), 2u);
    const auto& resumed = log[0].ifRange ? log[0] : log[1];
    EXPECT_EQ(resumed.status, 206); // no restart from zero
    EXPECT_GT(resumed.first, 0);
    // No partial file is left behind in the session's folder.
    std::size_t leftovers = 0;
    for (auto& f : std::filesystem::recursive_directory_iterator(dir.file("session")))
        leftovers += f.is_regular_file() && f.path().extension() == ".tmp";
    EXPECT_EQ(leftovers, 0u);
}

// Whether the session still lists a transfer for `key` in its task table.
// Whether the session's task table lists `key`; `unwritten` when there is no table yet.
bool sessionRuns(const std::string& directory, const std::string& key, bool unwritten = true) {
    auto data = testing_support::readWholeFile(directory + "/tasks.plist");
    auto table = foundation::PropertyListSerialization::propertyListWithData(
        foundation::Bytes(data.begin(), data.end()));
    if (!table || !table->isDictionary())
        return unwritten;
    for (const auto& [id, entry] : (*table)["tasks"].dictionary())
        if (entry["description"].isText() && entry["description"].text() == key)
            return true;
    return false;
}

TEST_F(ManagerTest, AStopThatArrivesAfterTheTransferEndedCountsItOnceAndKeepsItsResumeData) {
    add("steady", 4 * 1024 * 1024);
    add("ends", 2 * 1024 * 1024);
    TestHttpServer::Fault reset;
    reset.resetAfter = 300 * 1024;
    reset.times = 1;
    server.setFault("/ends", reset);
    server.setThrottle(512 * 1024);
    makeManager();
    start("steady");
    start("ends");
    ASSERT_EQ(manager->currentCount(), 2);
    // Its transfer runs (the reset is hundreds of kilobytes away) before the queue is held.
    ASSERT_TRUE(eventually([&] { return sessionRuns(dir.file("session"), "ends", false); }, 20,
                           "the transfer starts"));

    // The manager's queue is held; a pause of "ends" waits in it, and the end of the transfer
    // (the reset) then queues its report behind the pause.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    manager->delegateQueue()->async([released] { released.wait(); });
    manager->delegateQueue()->async([this] { manager->pauseDownloadTaskByKey("ends"); });
    const bool ended = eventually([&] { return !sessionRuns(dir.file("session"), "ends"); }, 20, "");
    release.set_value();
    ASSERT_TRUE(ended) << "the transfer never ended";

    // The session hears of a new start after the stop, so once that download is done the
    // stop's own report has been handled too.
    add("probe", 1000);
    start("probe");
    ASSERT_TRUE(waitState("probe", HWDownloadStateFinished));
    manager->waitUntilIdle();

    // The pause reached a transfer that had ended: its failure stands, with the resume data
    // it brought, and it left its slot once.
    EXPECT_EQ(stateOf("ends"), HWDownloadStateFailed);
    EXPECT_TRUE(store->getModelWithKey("ends")->resumeData());
    EXPECT_EQ(stateOf("steady"), HWDownloadStateDownloading);
    EXPECT_EQ(manager->currentCount(), 1);
}

TEST_F(ManagerTest, DeletingRemovesTheFileAndThePartialFileButNeverAFolder) {
    add("del", 2 * 1024 * 1024);
    server.setThrottle(512 * 1024);
    makeManager();
    start("del");
    ASSERT_TRUE(waitBytes("del", 128 * 1024));
    manager->deleteTaskAndCache(*store->getModelWithKey("del"));
    EXPECT_TRUE(eventually([&] { return !store->getModelWithKey("del"); }, 3, "the record goes"));
    manager->waitUntilIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::size_t partials = 0;
    for (auto& f : std::filesystem::recursive_directory_iterator(dir.file("session")))
        partials += f.is_regular_file() && f.path().extension() == ".tmp";
    EXPECT_EQ(partials, 0u);

    // A record whose destination names a folder: the folder and what it holds stay.
    std::filesystem::create_directories(dir.file("precious/inside"));
    std::ofstream(dir.file("precious/inside/notes.txt")) << "keep";
    HWDownloadModel odd(server.url("/del"), dir.file("precious"), "odd");
    odd.setState(HWDownloadStatePaused);
    store->insertModel(odd);
    manager->deleteTaskAndCache(odd);
    EXPECT_TRUE(eventually([&] { return !store->getModelWithKey("odd"); }, 3, "the odd record goes"));
    EXPECT_TRUE(std::filesystem::exists(dir.file("precious/inside/notes.txt")));
}

TEST_F(ManagerTest, NetworkPolicyPutsTransfersBackAndRestartsThemWhenItAllows) {
    server.setThrottle(256 * 1024);
    for (const char* key : {"x", "y", "z"})
        add(key, 2 * 1024 * 1024);
    defaults->setInteger(3, HWDownloadMaxConcurrentCountKey);
    makeManager();
    for (const char* key : {"x", "y", "z"})
        start(key);
    EXPECT_EQ(manager->currentCount(), 3);

    // Lowering the limit to 1 puts back the two started by the newest requests.
    NotificationCenter::defaultCenter().post(HWDownloadMaxConcurrentCountChangeNotification, Value(1));
    EXPECT_EQ(stateOf("x"), HWDownloadStateDownloading);
    EXPECT_EQ(stateOf("y"), HWDownloadStateWaiting);
    EXPECT_EQ(stateOf("z"), HWDownloadStateWaiting);

    // Losing the network puts every running transfer back; getting it back fills the free
    // slots again, oldest request first.
    HWNetworkReachabilityManager::shareManager().report(HWNetworkStatusNotReachable);
    EXPECT_EQ(stateOf("x"), HWDownloadStateWaiting);
    // The stopped transfers call back (and would refill free slots were the network there).
    EXPECT_TRUE(eventually([&] { return manager->currentCount() == 0; }, 5, "every slot frees"));
    EXPECT_EQ(store->getAllDownloadingData().size(), 0u);
    HWNetworkReachabilityManager::shareManager().report(HWNetworkStatusViaWiFi);
    manager->waitUntilIdle();
    EXPECT_EQ(stateOf("x"), HWDownloadStateDownloading);
    EXPECT_EQ(stateOf("y"), HWDownloadStateWaiting);
    EXPECT_EQ(manager->currentCount(), 1);

    // A higher limit fills a slot: cellular data without permission then stops both, with a message.
    NotificationCenter::defaultCenter().post(HWDownloadMaxConcurrentCountChangeNotification, Value(2));
    EXPECT_EQ(store->getAllDownloadingData().size(), 2u);
    HWNetworkReachabilityManager::shareManager().report(HWNetworkStatusViaCellular);
    EXPECT_EQ(store->getAllDownloadingData().size(), 2u); // permission is on
    NotificationCenter::defaultCenter().post(HWDownloadAllowsCellularAccessChangeNotification, Value(false));
    EXPECT_EQ(store->getAllDownloadingData().size(), 0u);
    loop().runUntilIdle();
    loop().advance(foundation::seconds(0.01));
    EXPECT_EQ(HWProgressHUD::shared()->currentMessage(), "当前为蜂窝网络，已停止下载任务，可在设置中开启");
    loop().advance(foundation::seconds(5));
    EXPECT_FALSE(HWProgressHUD::shared()->box());

    // With nothing running no message is shown, and nothing starts on cellular.
    NotificationCenter::defaultCenter().post(HWDownloadAllowsCellularAccessChangeNotification, Value(false));
    loop().runUntilIdle();
    loop().advance(foundation::seconds(0.01));
    EXPECT_FALSE(HWProgressHUD::shared()->box());
    start("x");
    EXPECT_EQ(stateOf("x"), HWDownloadStateWaiting);
}

TEST_F(ManagerTest, ARecordADeadProcessLeftRunningWaitsAgainWhenTheManagerStarts) {
    HWDownloadModel left(server.url("/left"), dest("left"), "left");
    left.setState(HWDownloadStateDownloading);
    store->insertModel(left);
    HWNetworkReachabilityManager::shareManager().setNetworkReachabilityStatus(HWNetworkStatusNotReachable);
    makeManager();
    manager->waitUntilIdle();
    EXPECT_EQ(stateOf("left"), HWDownloadStateWaiting);
    EXPECT_EQ(manager->currentCount(), 0);
}

TEST_F(ManagerTest, NoNetworkAtStartLeavesRequestsWaitingUntilTheNetworkComes) {
    add("w", 1000);
    HWNetworkReachabilityManager::shareManager().setNetworkReachabilityStatus(HWNetworkStatusNotReachable);
    makeManager();
    start("w");
    EXPECT_EQ(stateOf("w"), HWDownloadStateWaiting);
    EXPECT_EQ(manager->currentCount(), 0);
    // The monitor's first report brings the network: the waiting request starts by itself.
    HWNetworkReachabilityManager::shareManager().report(HWNetworkStatusViaWiFi);
    manager->waitUntilIdle();
    EXPECT_NE(stateOf("w"), HWDownloadStateWaiting);
    EXPECT_TRUE(waitState("w", HWDownloadStateFinished));
}

// Transfer events driven directly, with task objects of a real session.
class TransferEventsTest : public ManagerTest {
protected:
    std::shared_ptr<net::URLSession> other;
    std::shared_ptr<net::URLSessionDownloadTask> taskFor(const std::string& key) {
        if (!other) {
            auto config =
                net::URLSessionConfiguration::backgroundSessionConfigurationWithIdentifier("events");
            config.directory = dir.file("events");
            other = net::URLSession::create(config, {}, nullptr);
        }
        auto task =
            other->downloadTaskWithRequest(foundation::URLRequest::withURL("http://127.0.0.1:1/" + key));
        task->setTaskDescription(key);
        return task;
    }
    void onQueue(const std::function<void()>& f) { manager->delegateQueue()->sync(f); }
    void insert(const std::string& key, std::int64_t state) {
        HWDownloadModel m(server.url("/" + key), dest(key), key);
        m.setState(state);
        store->insertModel(m);
    }
};

TEST_F(TransferEventsTest, ProgressSpeedWindowsAndUnknownTotals) {
    makeManager();
    insert("s", HWDownloadStateDownloading);
    auto task = taskFor("s");
    std::vector<std::uint64_t> speeds;
    auto token = NotificationCenter::defaultCenter().addObserver(
        HWDownloadProgressNotification, {}, [&](const Notification& n) {
            if (auto m = n.object.objectAs<HWDownloadModel>())
                speeds.push_back(m->speed());
        });
    double now = 1765000000.0;
    foundation::WallClock::setNowForTesting([&now] { return foundation::Date{now}; });
    std::int64_t written = 0;
    for (int i = 0; i < 6; ++i) { // 100 000 bytes every 0.25 s
        written += 100000;
        onQueue([&] { manager->didWriteData(*other, *task, 100000, written, 1000000); });
        now += 0.25;
    }
    NotificationCenter::defaultCenter().removeObserver(token);
    // The first report opens the window with speed 0; the report one whole second later
    // (the fifth) closes it with the window's bytes, its own included.
    ASSERT_EQ(speeds.size(), 6u);
    EXPECT_EQ(speeds[0], 0u);
    EXPECT_EQ(speeds[4], 400000u);
    auto m = store->getModelWithKey("s");
    EXPECT_EQ(m->tmpFileSize(), 600000u);
    EXPECT_DOUBLE_EQ(m->progress(), static_cast<double>(static_cast<float>(0.6)));
    EXPECT_EQ(m->intervalFileSize(), 100000u);

    onQueue([&] { manager->didWriteData(*other, *task, 1, 600001, -1); });
    m = store->getModelWithKey("s");
    EXPECT_EQ(m->totalFileSize(), 18446744073709551615ull);
    EXPECT_LT(m->progress(), 1e-9);
}

TEST_F(TransferEventsTest, CompletionsCancellationsAndMissingRows) {
    server.setThrottle(64 * 1024);
    add("busy", 4 * 1024 * 1024);
    add("queued", 1000);
    defaults->setInteger(1, HWDownloadMaxConcurrentCountKey);
    makeManager();
    start("busy");
    start("queued");
    ASSERT_EQ(manager->currentCount(), 1);

    // A "cancelled" completion changes nothing.
    net::URLError cancelled{net::URLErrorCancelled, "cancelled", {}};
    onQueue([&] { manager->didCompleteWithError(*other, *taskFor("busy"), cancelled); });
    EXPECT_EQ(manager->currentCount(), 1);
    EXPECT_EQ(stateOf("busy"), HWDownloadStateDownloading);
    // A failure whose words happen to be "cancelled" (a server's) is a failure, by its kind.
    insert("worded", HWDownloadStateDownloading);
    net::URLError worded{net::URLErrorBadServerResponse, "cancelled", {}};
    onQueue([&] { manager->didCompleteWithError(*other, *taskFor("worded"), worded); });
    EXPECT_EQ(stateOf("worded"), HWDownloadStateFailed);

    // A completion for a transfer this manager did not start posts nothing and frees no
    // slot: "busy" still runs, so "queued" still waits.
    onQueue([&] { manager->didCompleteWithError(*other, *taskFor("ghost"), std::nullopt); });
    EXPECT_TRUE(statesOf("ghost").empty());
    EXPECT_EQ(manager->currentCount(), 1);
    EXPECT_EQ(stateOf("queued"), HWDownloadStateWaiting);
    // The slot "busy" frees when it stops is filled.
    manager->pauseDownloadTaskByKey("busy");
    ASSERT_TRUE(waitState("queued", HWDownloadStateFinished));

    // The system's background cancel sets waiting, keeps resume data and starts nothing.
    insert("bg", HWDownloadStateDownloading);
    net::URLError background{net::URLErrorCancelled, "background", {}};
    background.userInfo[net::kURLErrorBackgroundTaskCancelledReasonKey] = Value(0);
    background.userInfo[net::kURLSessionDownloadTaskResumeData] = Value(foundation::Bytes{7, 7});
    auto count = manager->currentCount();
    onQueue([&] { manager->didCompleteWithError(*other, *taskFor("bg"), background); });
    EXPECT_EQ(stateOf("bg"), HWDownloadStateWaiting);
    EXPECT_EQ(store->getModelWithKey("bg")->resumeData(), (foundation::Bytes{7, 7}));
    EXPECT_EQ(manager->currentCount(), count);

    // Any other error fails the record with its resume data.
    insert("bad", HWDownloadStateDownloading);
    net::URLError lost{net::URLErrorNetworkConnectionLost, "lost", {}};
    lost.userInfo[net::kURLSessionDownloadTaskResumeData] = Value(foundation::Bytes{1});
    onQueue([&] { manager->didCompleteWithError(*other, *taskFor("bad"), lost); });
    EXPECT_EQ(stateOf("bad"), HWDownloadStateFailed);
    EXPECT_EQ(store->getModelWithKey("bad")->resumeData(), foundation::Bytes{1});
}

TEST_F(TransferEventsTest, AFileThatCannotBePlacedFailsTheRecordSoItCanBeRetried) {
    add("nofolder", 5000);
    makeManager();
    manager->startDownloadTask(std::make_shared<HWDownloadModel>(
        server.url("/nofolder"), dir.file("missing/folder/x.mp4"), "nofolder"));
    ASSERT_TRUE(waitState("nofolder", HWDownloadStateFailed));
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing/folder/x.mp4")));
    EXPECT_EQ(manager->currentCount(), 0);
    // With the folder there, a new start downloads it and finishes.
    std::filesystem::create_directories(dir.file("missing/folder"));
    manager->startDownloadTask(std::make_shared<HWDownloadModel>(
        server.url("/nofolder"), dir.file("missing/folder/x.mp4"), "nofolder"));
    ASSERT_TRUE(waitState("nofolder", HWDownloadStateFinished));
    EXPECT_EQ(std::filesystem::file_size(dir.file("missing/folder/x.mp4")), 5000u);
}

TEST_F(TransferEventsTest, BackgroundEventsCallTheStoredHandlerOnce) {
    struct Delegate : ui::ApplicationDelegate {
        std::function<void()> handler;
        std::function<void()> backgroundSessionCompletionHandler() const override { return handler; }
        void setBackgroundSessionCompletionHandler(std::function<void()> h) override {
            handler = std::move(h);
        }
    };
    auto delegate = std::make_shared<Delegate>();
    ui::Application::shared().setDelegate(delegate);
    makeManager();
    taskFor("session"); // makes the session the reports name
    onQueue(
        [&] { manager->didFinishEventsForBackgroundURLSession(*other); }); // nothing stored: nothing happens
    loop().runUntilIdle();
    int calls = 0;
    delegate->handler = [&] { ++calls; };
    onQueue([&] { manager->didFinishEventsForBackgroundURLSession(*other); });
    onQueue([&] { manager->didFinishEventsForBackgroundURLSession(*other); });
    loop().runUntil([&] { return calls > 0; });
    loop().runUntilIdle();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(delegate->handler);
}

} // namespace
