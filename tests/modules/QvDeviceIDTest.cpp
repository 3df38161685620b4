// QvDeviceID: the device identifier is stored once and read back ever after.

#include "modules/ModulesTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using foundation::Value;
using modules_test::ModulesTest;
using testing_support::ProbeLog;
using testing_support::TestHttpServer;

namespace {

TEST(DeviceIdentifierTest, StoredOnceAndReadBackEverAfter) {
    testing_support::TempDir home;
    foundation::Paths::setHome(home.path());
    unsetenv("DBUS_SESSION_BUS_ADDRESS"); // the file store
    const std::string first = QvDeviceID::getUUID();
    EXPECT_EQ(first, ui::Device::currentDevice().identifierForVendor());
    EXPECT_EQ(first.size(), 36u);
    const sys::KeyStoreItem item{"genp", "kelvo", "qvplayer2", ""};
    auto store = sys::KeyStore::shared();
    EXPECT_EQ(store->read(item).value_or(""), first);
    // What is stored is answered as stored, whatever its form.
    store->remove(item);
    store->add(item, "stored-by-an-earlier-version");
    EXPECT_EQ(QvDeviceID::getUUID(), "stored-by-an-earlier-version");
    // Empty data counts as no item: replaced by a new identifier.
    store->remove(item);
    store->add(item, "");
    EXPECT_EQ(QvDeviceID::getUUID(), first);
    EXPECT_EQ(store->read(item).value_or(""), first);
}

} // namespace
