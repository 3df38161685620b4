/*
 * Checks how a network status gets from net::Reachability through the shared
 * HWNetworkReachabilityManager to observers of its change notification. The fixture collects each
 * posted number in a vector, which the tests compare with the statuses they reported. Because the
 * manager and the QV_NETWORK_STATUS variable belong to the whole process, teardown puts both back
 * for the next test.
 */
#include "platform/net/Reachability.h"
#include "download/HWDownloadConstants.h"
#include "download/HWNetworkReachabilityManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/MainLoopTest.h"

#include <cstdlib>
#include <vector>

using foundation::Notification;
using foundation::NotificationCenter;

namespace {

class ReachabilityTest : public testing_support::MainLoopTest {
protected:
    std::vector<std::int64_t> posted;
    NotificationCenter::Token token;
    void SetUp() override {
        MainLoopTest::SetUp();
        // The reset comes before the subscription, so a change it may post does not land in the
        // vector.
        HWNetworkReachabilityManager::shareManager().setNetworkReachabilityStatus(
            HWNetworkStatusNotReachable);
        token = NotificationCenter::defaultCenter().addObserver(
            HWNetworkingReachabilityDidChangeNotification, {},
            [this](const Notification& n) { posted.push_back(n.object.integerValue()); });
    }
    void TearDown() override {
        // The observer captures this fixture, so it goes before the reset below can post to it and
        // before the fixture is destroyed.
        NotificationCenter::defaultCenter().removeObserver(token);
        unsetenv("QV_NETWORK_STATUS");
        HWNetworkReachabilityManager::shareManager().setNetworkReachabilityStatus(
            HWNetworkStatusNotReachable);
        MainLoopTest::TearDown();
    }
};

TEST_F(ReachabilityTest, OnlyChangesArePosted) {
    auto& manager = HWNetworkReachabilityManager::shareManager();
    manager.report(HWNetworkStatusNotReachable); // the status it holds from the start
    EXPECT_TRUE(posted.empty());
    manager.report(HWNetworkStatusViaWiFi);
    manager.report(HWNetworkStatusViaCellular);
    manager.report(HWNetworkStatusViaCellular);
    manager.report(HWNetworkStatusUnknown);
    // Five reports give three posts: the first equals the status already held and the second
    // cellular one repeats the status before it.
    EXPECT_EQ(posted, (std::vector<std::int64_t>{2, 1, -1}));
    EXPECT_EQ(manager.networkReachabilityStatus(), HWNetworkStatusUnknown);
}

TEST_F(ReachabilityTest, RoutesAndInterfacesGiveTheStatus) {
    EXPECT_EQ(net::Reachability::statusForInterface("wwan0"), 1);
    // A name that matches no interface gives 2, the number WiFi posts, and not 0.
    EXPECT_EQ(net::Reachability::statusForInterface("lo-does-not-exist"), 2);
    int now = net::Reachability::currentStatus();
    // The real network of the machine decides this one, so only the range is checked.
    EXPECT_TRUE(now == 0 || now == 1 || now == 2);
    setenv("QV_NETWORK_STATUS", "1", 1); // a tethered phone counted as cellular
    EXPECT_EQ(net::Reachability::currentStatus(), 1);
    setenv("QV_NETWORK_STATUS", "7", 1); // not a status: ignored
    EXPECT_EQ(net::Reachability::overrideStatus(), std::nullopt);
}

TEST_F(ReachabilityTest, MonitoringReportsOnceAtStartOnTheMainQueue) {
    setenv("QV_NETWORK_STATUS", "2", 1);
    HWNetworkReachabilityManager::shareManager().monitorNetworkStatus();
    ASSERT_TRUE(loop().runUntil([&] { return !posted.empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(posted, (std::vector<std::int64_t>{2}));
    EXPECT_EQ(HWNetworkReachabilityManager::shareManager().networkReachabilityStatus(), 2);
}

} // namespace
