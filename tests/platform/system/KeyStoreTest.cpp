// The key store's two backends. The file store always runs; the Secret Service runs
// when the test is started inside a session with a keyring (with-secret-service.sh),
// where it must answer.

#include "platform/system/KeyStore.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace {

void exerciseStore(sys::KeyStore& store) {
    const sys::KeyStoreItem item{"genp", "kelvo", "qvplayer2", "AlwaysThisDeviceOnly"};
    const sys::KeyStoreItem other{"genp", "kelvo", "someone-else", "AlwaysThisDeviceOnly"};
    store.remove(item);
    store.remove(other);
    EXPECT_FALSE(store.read(item)) << store.name();
    EXPECT_TRUE(store.add(item, "6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    EXPECT_EQ(store.read(item).value_or("none"), "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    EXPECT_FALSE(store.read(other));
    EXPECT_FALSE(store.add(item, "second")); // one item per class, service and account
    EXPECT_TRUE(store.remove(item));
    EXPECT_FALSE(store.remove(item));
    EXPECT_FALSE(store.read(item));
    EXPECT_TRUE(store.add(item, "学员 ünïcode"));
    EXPECT_EQ(store.read(item).value_or("none"), "学员 ünïcode");
    EXPECT_TRUE(store.remove(item));
}

TEST(KeyStoreTest, FileStoreKeepsItemsPrivate) {
    testing_support::TempDir dir;
    const std::string folder = dir.file("data/keystore");
    auto store = sys::KeyStore::fileStore(folder);
    exerciseStore(*store);
    ASSERT_TRUE(store->add({"genp", "kelvo", "qvplayer2", "AlwaysThisDeviceOnly"}, "secret"));
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    int files = 0;
    for (auto& entry : std::filesystem::directory_iterator(folder)) {
        ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
        // Names are derived, so an account such as "../x" cannot leave the folder.
        EXPECT_EQ(entry.path().filename().string().size(), 64u + 6);
        ++files;
    }
    EXPECT_EQ(files, 1);
    EXPECT_TRUE(store->add({"genp", "../..", "../x", ""}, "y"));
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 2);
    // A second store on the same folder (the next launch) reads what the first wrote.
    EXPECT_EQ(sys::KeyStore::fileStore(folder)->read({"genp", "kelvo", "qvplayer2", ""}).value_or(""),
              "secret");
}

TEST(KeyStoreTest, WithoutASessionBusTheFileStoreTakesOverAtOnce) {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string saved = bus ? bus : "";
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_FALSE(sys::KeyStore::secretService());
    if (!saved.empty())
        setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
}

TEST(SecretServiceTest, TheLoginKeyringStoresItems) {
    if (!std::getenv("QV_EXPECT_SECRET_SERVICE"))
        GTEST_SKIP() << "runs inside with-secret-service.sh";
    auto store = sys::KeyStore::secretService();
    ASSERT_TRUE(store) << "no Secret Service answered";
    exerciseStore(*store);
}

} // namespace
