/*
 * Checks how a device identifier is derived from a machine id, when proximity changes are
 * announced, and how the major version is read from a version string. The identifier test works on
 * fixed input. The other two change the object behind Device::currentDevice(), so they switch
 * monitoring off and put the version back before they end.
 */
#include "support/UITest.h"

#include <cctype>

using namespace ui;
using testing_support::UITest;

namespace {

class DeviceTest : public UITest {};

TEST_F(DeviceTest, VendorIdentifierIsAStableUpperCaseUuidNotTheMachineId) {
    const std::string machine = "0123456789abcdef0123456789abcdef";
    std::string id = Device::identifierFromMachineId(machine);
    // Pinned: the identifier must never change for a machine, whatever computes the hash.
    EXPECT_EQ(id, "1BE31CDA-952C-8C4C-9E9E-D59A5EFF2F8A");
    ASSERT_EQ(id.size(), 36u);
    for (std::size_t i = 0; i < id.size(); ++i) {
        // The 36 characters are 32 hex digits in groups of 8, 4, 4, 4 and 12, which puts the
        // hyphens at 8, 13, 18 and 23.
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(id[i], '-');
        else
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(id[i])) &&
                        !std::islower(static_cast<unsigned char>(id[i])))
                << id;
    }
    EXPECT_EQ(Device::identifierFromMachineId(machine), id);
    EXPECT_NE(Device::identifierFromMachineId("fedcba9876543210fedcba9876543210"), id);
    std::string bare = id;
    std::erase(bare, '-');
    EXPECT_NE(bare, "0123456789ABCDEF0123456789ABCDEF"); // the machine's own id is not exposed
    EXPECT_EQ(Device::currentDevice().identifierForVendor(), Device::currentDevice().identifierForVendor());
}

TEST_F(DeviceTest, ProximityIsReportedOnlyWhileMonitored) {
    int reports = 0;
    auto token = foundation::NotificationCenter::defaultCenter().addObserver(
        kDeviceProximityStateDidChangeNotification, {}, [&](const foundation::Notification&) { ++reports; });
    Device& device = Device::currentDevice();
    device.setProximityMonitoringEnabled(false);
    device.setProximityState(true);
    EXPECT_EQ(reports, 0);
    // Back to false before monitoring starts, so that the next true is a real change and gets
    // reported.
    device.setProximityState(false);
    device.setProximityMonitoringEnabled(true);
    device.setProximityState(true);
    device.setProximityState(true); // no change, no report
    EXPECT_EQ(reports, 1);
    EXPECT_TRUE(device.proximityState());
    device.setProximityState(false);
    device.setProximityMonitoringEnabled(false);
    foundation::NotificationCenter::defaultCenter().removeObserver(token);
    // One report for the change to true and one for the change back; switching monitoring off adds
    // none.
    EXPECT_EQ(reports, 2);
}

TEST_F(DeviceTest, SystemVersionReadsItsLeadingNumber) {
    Device& device = Device::currentDevice();
    std::string saved = device.systemVersion();
    device.setSystemVersion("10.2.1");
    EXPECT_EQ(device.systemMajorVersion(), 10);
    device.setSystemVersion(saved);
}

} // namespace
