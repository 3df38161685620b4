/*
 * Lets one run of the application answer on the session bus for its home, and lets a later start
 * pass its addresses to that run. nameFor() turns the home's path into the bus name that both
 * sides must use. create() registers the object and asks for the name on the bus thread, and each
 * Open call is passed from there to the main queue. handOver() works on a connection of its own
 * and repeats the call until it is answered or the attempts run out.
 */
#include "platform/system/InstanceService.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/system/SessionBus.h"

#include <gio/gio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace sys {

namespace {

constexpr const char* kPath = "/org/qvplayer/Instance";
constexpr const char* kInterface = "org.qvplayer.Instance";
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.qvplayer.Instance">
    <method name="Open"><arg direction="in" type="as"/></method>
  </interface>
</node>)xml";

} // namespace

struct InstanceService::Export {
    Open open;
    GDBusNodeInfo* node = nullptr;
    guint object = 0, owner = 0; // the bus thread's
    ~Export() {
        if (node)
            g_dbus_node_info_unref(node);
    }
};

// The bytes of the path decide the name, so /home/a and /home/a/ give two different names; both
// sides must spell the path alike.
std::string InstanceService::nameFor(const std::string& home) {
    // FNV-1a of the path: a bus name's element is letters and digits, not a path.
    std::uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : home) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    // The fixed text is 23 characters and the hash 16 hex digits, so with the closing null the
    // name fills the 40 bytes exactly; a longer prefix needs a larger buffer. The h stands before
    // the hash because an element of a bus name may not begin with a digit.
    char text[40];
    std::snprintf(text, sizeof text, "org.qvplayer.Instance.h%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::shared_ptr<InstanceService> InstanceService::create(std::shared_ptr<SessionBus> bus, std::string name,
                                                         Open open) {
    foundation::RunLoop::assertOnMainThread("InstanceService::create");
    if (!bus)
        return nullptr;
    std::shared_ptr<InstanceService> service(new InstanceService());
    service->m_bus = bus;
    service->m_export = std::make_shared<Export>();
    service->m_export->open = std::move(open);
    bus->post([ex = service->m_export, raw = bus.get(), name = std::move(name)] {
        GDBusConnection* connection = raw->connection();
        ex->node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer data) {
                std::vector<std::string> addresses;
                GVariantIter* iter = nullptr;
                const gchar* address = nullptr;
                g_variant_get(parameters, "(as)", &iter);
                while (g_variant_iter_loop(iter, "&s", &address))
                    addresses.emplace_back(address);
                g_variant_iter_free(iter);
                // A copy, so that the queued task needs neither the Export nor the message when it
                // runs.
                auto open = static_cast<Export*>(data)->open;
                foundation::RunLoop::main().post([open, addresses] { open(addresses); });
                // The reply goes out as soon as the task is queued: the caller learns that the
                // addresses arrived, not that open has run.
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            nullptr,
            nullptr,
            {nullptr}};
        // Registered before the name is asked for, so that a caller who finds the name also finds
        // the object. The registration holds a plain pointer to the Export, which must therefore
        // live until it is unregistered.
        ex->object = g_dbus_connection_register_object(
            connection, kPath, g_dbus_node_info_lookup_interface(ex->node, kInterface), &vtable, ex.get(),
            nullptr, nullptr);
        // Without queueing, a second process asking for a name already taken is refused instead of
        // waiting to inherit it.
        ex->owner =
            g_bus_own_name_on_connection(connection, name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                         nullptr, nullptr, nullptr, nullptr);
    });
    return service;
}

InstanceService::~InstanceService() {
    // The closure keeps the Export alive until the object is unregistered. An id of 0 means there
    // is nothing to undo.
    m_bus->post([ex = m_export, raw = m_bus.get()] {
        if (ex->owner)
            g_bus_unown_name(ex->owner);
        if (ex->object)
            g_dbus_connection_unregister_object(raw->connection(), ex->object);
        ex->owner = ex->object = 0;
    });
    m_bus->flush();
}

bool InstanceService::handOver(const std::string& name, const std::vector<std::string>& addresses) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address)
        return false;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!connection)
        return false;
    bool done = false;
    // The run holding the home may be starting: its name comes within a moment.
    for (int attempt = 0; attempt < 25 && !done; ++attempt) {
        // g_variant_new() consumes the builder, so each attempt has to fill a new one.
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
        for (const auto& a : addresses)
            g_variant_builder_add(&list, "s", a.c_str());
        GError* error = nullptr;
        // With NO_AUTO_START a name nobody owns comes back as an error, which counts as a failed
        // attempt.
        GVariant* reply = g_dbus_connection_call_sync(connection, name.c_str(), kPath, kInterface, "Open",
                                                      g_variant_new("(as)", &list), nullptr,
                                                      G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &error);
        done = reply != nullptr;
        if (reply)
            g_variant_unref(reply);
        if (error) {
            foundation::log(foundation::LogLevel::Debug, "instance: ", error->message);
            g_clear_error(&error);
        }
        // When the calls fail at once, 25 attempts with 0.2 s after each make about 5 s of
        // waiting.
        if (!done)
            g_usleep(200000);
    }
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    return done;
}

} // namespace sys
