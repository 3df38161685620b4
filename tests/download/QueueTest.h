/*
 * Builds a real download manager on a throwaway store and settings, and records what it tells so
 * that tests can check it afterwards. SetUp makes the store, settings and observers; a test then
 * adjusts settings, calls makeManager() and start(), and waits on the state held in the store.
 * Meanwhile the observers fill the event records, which share one lock. What the server saw is
 * read separately, through requests().
 */
#pragma once
// A download queue of its own for a test: its store and settings in a temporary folder,
// the tests' HTTP server, the state changes (with their reasons) and the largest total
// each download told, and the server's log read per path.

#include "download/HWDownloadManager.h"
#include "download/HWNetworkReachabilityManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "support/Eventually.h"
#include "support/MainLoopTest.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

namespace testing_support {

class QueueTest : public testing_support::MainLoopTest {
protected:
    // Declared before the store and settings, so it is destroyed after them and their files stay
    // in place while they are open.
    TempDir dir;
    TestHttpServer server;
    std::unique_ptr<HWDataBaseManager> store;
    std::unique_ptr<foundation::UserDefaults> defaults;
    // Empty until makeManager() is called. It is given plain pointers to the store and defaults,
    // so it must go before they do.
    std::shared_ptr<HWDownloadManager> manager;
    // Guards events, reasons and largestTotal, which the observers write while a test may be
    // reading them.
    std::mutex eventLock;
    std::vector<std::pair<std::string, std::int64_t>> events; // state changes, in order
    std::map<std::string, std::string> reasons;
    std::map<std::string, std::int64_t> largestTotal; // the largest total progress told
    std::vector<foundation::NotificationCenter::Token> tokens;
    // Filled by the test, by server path. A path without an entry is never counted as whole.
    std::map<std::string, std::int64_t> sizes; // what a request must send to count as whole

    void SetUp() override {
        MainLoopTest::SetUp();
        ui::Application::shared().resetForTesting();
        store = std::make_unique<HWDataBaseManager>(dir.file("db.sqlite"));
        defaults = std::make_unique<foundation::UserDefaults>(dir.file("defaults.plist"));
        defaults->setInteger(2, HWDownloadMaxConcurrentCountKey);
        defaults->setBool(true, HWDownloadAllowsCellularAccessKey);
        // Set by hand so that the result does not depend on this machine's network. The manager is
        // shared by the whole process, which is why TearDown sets the status again.
        HWNetworkReachabilityManager::shareManager().setNetworkReachabilityStatus(HWNetworkStatusViaWiFi);
        auto& center = foundation::NotificationCenter::defaultCenter();
        tokens.push_back(center.addObserver(HWDownloadStateChangeNotification, {},
                                            [this](const foundation::Notification& n) {
                                                if (auto m = n.object.objectAs<HWDownloadModel>()) {
                                                    std::lock_guard g(eventLock);
                                                    events.emplace_back(m->vid(), m->state());
                                                    // An empty reason does not overwrite an earlier one,
                                                    // so the reason for a failure can still be read
                                                    // after later state changes.
                                                    if (!m->failureReason().empty())
                                                        reasons[m->vid()] = m->failureReason();
                                                }
                                            }));
        tokens.push_back(
            center.addObserver(HWDownloadProgressNotification, {}, [this](const foundation::Notification& n) {
                if (auto m = n.object.objectAs<HWDownloadModel>()) {
                    std::lock_guard g(eventLock);
                    // A new key starts at 0 and the value only grows: totals told as 100, 300 and
                    // 200 leave 300.
                    auto& total = largestTotal[m->vid()];
                    total = std::max<std::int64_t>(total, static_cast<std::int64_t>(m->totalFileSize()));
                }
            }));
        std::filesystem::create_directories(dir.file("videos"));
    }
    void TearDown() override {
        // The observers hold a pointer to this fixture, so they are removed first; what the
        // manager tells while closing then reaches nobody here.
        for (auto& t : tokens)
            foundation::NotificationCenter::defaultCenter().removeObserver(t);
        manager.reset();
        HWNetworkReachabilityManager::shareManager().setNetworkReachabilityStatus(
            HWNetworkStatusNotReachable);
        ui::Application::shared().resetForTesting();
        MainLoopTest::TearDown();
    }
    // Separate from SetUp so that a test can change settings or server faults before the manager
    // exists.
    void makeManager() {
        HWDownloadManager::Environment env;
        env.store = store.get();
        env.defaults = defaults.get();
        env.session.directory = dir.file("session");
        env.session.timeoutIntervalForRequest = 10;
        manager = HWDownloadManager::create(env);
    }
    std::string extension = ".m3u8";
    std::string folderName = "videos";
    std::string dest(const std::string& key) { return dir.file(folderName + "/" + key + extension); }
    void start(const std::string& key, const std::string& path) {
        manager->startDownloadTask(std::make_shared<HWDownloadModel>(server.url(path), dest(key), key));
    }
    std::int64_t stateOf(const std::string& key) {
        auto m = store->getModelWithKey(key);
        // A key the store does not know gives -1, so waitState simply keeps waiting until the row
        // appears.
        return m ? m->state() : -1;
    }
    bool waitState(const std::string& key, std::int64_t state, double seconds = 30) {
        // The description is left empty because the failure below says more: it names the state
        // the download is in now. The bool lets a test stop through ASSERT_TRUE.
        if (eventually([&] { return stateOf(key) == state; }, seconds, ""))
            return true;
        ADD_FAILURE() << key << " never reached state " << state << " (now " << stateOf(key) << ")";
        return false;
    }
    std::vector<std::int64_t> statesOf(const std::string& key) {
        std::lock_guard g(eventLock);
        std::vector<std::int64_t> out;
        for (auto& [k, s] : events)
            if (k == key)
                out.push_back(s);
        return out;
    }
    // The server's log once it has settled: a request is logged when its answer ends, and
    // a throttled answer ends a little after its last bytes reached us.
    std::vector<TestHttpServer::LogEntry> settledLog() {
        auto log = server.log();
        // Settled means five looks in a row, 40 ms apart, with no new entry, so about 200 ms of
        // quiet. A new entry sets the count back to 0, and 100 looks, about four seconds, are the
        // limit.
        for (int still = 0, i = 0; still < 5 && i < 100; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            auto now = server.log();
            still = now.size() == log.size() ? still + 1 : 0;
            log = std::move(now);
        }
        return log;
    }
    // Requests per path, or only those that sent a made lesson's file whole.
    std::map<std::string, int> requests(bool wholeOnly) {
        std::map<std::string, int> out;
        // An answer counts as whole when its status is 200 and it sent as many bytes as the file
        // has. A 206, a 404 or a transfer broken off by a pause is left out.
        for (const auto& e : settledLog()) {
            if (!wholeOnly)
                ++out[e.path];
            else if (e.status == 200 && sizes.count(e.path) && e.sent == sizes[e.path])
                ++out[e.path];
        }
        return out;
    }
};

} // namespace testing_support
