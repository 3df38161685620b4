// A metered connection pauses what may not use cellular data, and lets it go on after,
// told by a NetworkManager of the test's own on a private bus (run by dbus-run-session;
// the bus stands in for the system bus).
#include "download/QueueTest.h"
#include "platform/system/MeteredConnection.h"
#include "platform/system/SessionBus.h"

#include <gio/gio.h>

#include <atomic>
#include <cstdlib>

namespace {

using testing_support::eventually;
using testing_support::TestHttpServer;

// Speaks the part of NetworkManager's interface the watcher reads: the Metered property
// (Get, and PropertiesChanged when it changes).
class FakeNetworkManager {
public:
    // Gives null if the bus cannot be reached. The export is posted to the bus connection and
    // flushed before returning, so that a watcher made next finds the name and the property in
    // place.
    static std::unique_ptr<FakeNetworkManager> start(const std::string& address) {
        auto bus = sys::SessionBus::connect(address);
        if (!bus)
            return nullptr;
        std::unique_ptr<FakeNetworkManager> nm(new FakeNetworkManager(std::move(bus)));
        nm->m_bus->post([n = nm.get()] { n->exportObject(); });
        nm->m_bus->flush();
        return nm;
    }
    // The posted work uses this object and its registration, so flush must come before the members
    // go away. The node info is released last, after the object described by it is unregistered.
    ~FakeNetworkManager() {
        m_bus->post([this] { g_dbus_connection_unregister_object(m_bus->connection(), m_registration); });
        m_bus->flush();
        g_dbus_node_info_unref(m_node);
    }
    // The value is stored before the signal goes out, so a client that answers the signal by
    // reading the property gets the new value and not the old one.
    void setMetered(std::uint32_t value) {
        m_metered = value;
        m_bus->post([this, value] {
            // PropertiesChanged carries the interface name, a map of changed properties and a list
            // of invalidated ones. The null stands for an empty list, and g_variant_new uses up
            // the builder, so it needs no clearing.
            GVariantBuilder changed;
            g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&changed, "{sv}", "Metered", g_variant_new_uint32(value));
            g_dbus_connection_emit_signal(m_bus->connection(), nullptr, kPath,
                                          "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                          g_variant_new("(sa{sv}as)", kName, &changed, nullptr), nullptr);
        });
        m_bus->flush();
    }

private:
    static constexpr const char* kName = "org.freedesktop.NetworkManager";
    static constexpr const char* kPath = "/org/freedesktop/NetworkManager";
    explicit FakeNetworkManager(std::shared_ptr<sys::SessionBus> bus)
        : m_bus(std::move(bus)) {}

    // Registers the object first and claims the name second. In the other order a client could see
    // the name appear and read Metered before there was an object to answer.
    void exportObject() {
        m_node = g_dbus_node_info_new_for_xml(R"(<node><interface name="org.freedesktop.NetworkManager">
            <property name="Metered" type="u" access="read"/></interface></node>)",
                                              nullptr);
        // GDBus calls only the getter, as the property is read-only and there are no methods. The
        // object comes back through the user data pointer given at registration.
        static const GDBusInterfaceVTable vtable = {
            nullptr,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
               gpointer data) -> GVariant* {
                return g_strcmp0(property, "Metered") == 0
                           ? g_variant_new_uint32(static_cast<FakeNetworkManager*>(data)->m_metered.load())
                           : nullptr;
            },
            nullptr,
            {nullptr}};
        m_registration = g_dbus_connection_register_object(m_bus->connection(), kPath,
                                                           g_dbus_node_info_lookup_interface(m_node, kName),
                                                           &vtable, this, nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(m_bus->connection(), "org.freedesktop.DBus",
                                                      "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                      "RequestName", g_variant_new("(su)", kName, 4u),
                                                      nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        // A failed call gives a null reply, which leaves nothing to release.
        if (reply)
            g_variant_unref(reply);
    }

    std::shared_ptr<sys::SessionBus> m_bus;
    GDBusNodeInfo* m_node = nullptr;
    guint m_registration = 0;
    // Atomic because the test sets it while the D-Bus getter may be reading it.
    std::atomic<std::uint32_t> m_metered{4}; // guessed not metered
};

class MeteredNetworkTest : public testing_support::QueueTest {};

TEST_F(MeteredNetworkTest, AMeteredConnectionPausesDownloadsNotAllowedOnCellularAndTheyGoOnAfter) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address)
        GTEST_SKIP() << "no private bus (run under dbus-run-session)";
    auto nm = FakeNetworkManager::start(address);
    ASSERT_TRUE(nm);
    // Makes the destination a plain file instead of a playlist, since a single download is enough
    // here.
    extension = ".bin";
    const auto file = TestHttpServer::generatedResource(3 << 20, 5);
    server.addResource("/lesson", file);
    // 3 MiB at 1 MiB a second takes about three seconds, which leaves time to change the
    // connection while the download is running.
    server.setThrottle(1 << 20);
    // SetUp allows cellular data; without turning that off, the metered connection would pause
    // nothing.
    defaults->setBool(false, HWDownloadAllowsCellularAccessKey);
    makeManager();
    auto& reachability = HWNetworkReachabilityManager::shareManager();
    auto watcher = sys::MeteredConnection::watch([&](bool m) { reachability.setMetered(m); }, address);
    ASSERT_TRUE(watcher);
    start("lesson", "/lesson");
    ASSERT_TRUE(waitState("lesson", HWDownloadStateDownloading));

    const auto before = std::chrono::steady_clock::now();
    nm->setMetered(1);
    // The download must go back to Waiting and not to Paused, so that it can go on without being
    // started again.
    ASSERT_TRUE(waitState("lesson", HWDownloadStateWaiting, 5));
    // The wait allows five seconds, so the two-second limit on the reaction is checked separately.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    EXPECT_EQ(reachability.networkReachabilityStatus(), HWNetworkStatusViaCellular);

    // Nothing starts the lesson again after this: the change of connection alone has to bring it
    // to Finished.
    nm->setMetered(2);
    ASSERT_TRUE(waitState("lesson", HWDownloadStateFinished, 20));
    EXPECT_EQ(reachability.networkReachabilityStatus(), HWNetworkStatusViaWiFi);

    // A watcher that starts on a metered connection tells so at once (its first read).
    nm->setMetered(3);
    // The old watcher may already have told of the value 3. It is removed and the status set back
    // by hand, so that only the new watcher's first read can turn it to cellular.
    watcher.reset();
    reachability.setMetered(false);
    watcher = sys::MeteredConnection::watch([&](bool m) { reachability.setMetered(m); }, address);
    EXPECT_TRUE(
        eventually([&] { return reachability.networkReachabilityStatus() == HWNetworkStatusViaCellular; }, 3,
                   "the metered connection is told at the watcher's first read"));
}

TEST(MeteredConnectionTest, WithoutNetworkManagerNothingIsTold) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address)
        GTEST_SKIP() << "no private bus (run under dbus-run-session)";
    std::atomic<int> told{0};
    auto watcher = sys::MeteredConnection::watch([&](bool) { ++told; }, address);
    ASSERT_TRUE(watcher) << "the bus is there";
    // There is no event to wait for when nothing should happen, so a fixed time gives a wrong
    // report the chance to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(told.load(), 0);
    // A bus that cannot be reached gives no watcher at all, unlike a bus without NetworkManager,
    // which gives a silent one.
    EXPECT_FALSE(sys::MeteredConnection::watch([](bool) {}, "unix:path=/nonexistent/bus"));
}

} // namespace
