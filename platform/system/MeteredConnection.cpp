/*
 * Follows NetworkManager's Metered property on the system bus and passes each value received to a
 * handler as yes or no. watch() first makes sure there is a bus, then on the bus thread subscribes
 * to property changes and asks for the present value; both answers go through State::tell(). State
 * is shared by the watcher and the callbacks, so it can outlast the watcher. The destructor posts
 * the end of the watching to the bus thread as well.
 */
#include "platform/system/MeteredConnection.h"

#include "platform/foundation/Log.h"
#include "platform/system/SessionBus.h"

#include <gio/gio.h>

#include <cstdlib>

namespace sys {

namespace {

const char* const kName = "org.freedesktop.NetworkManager";
const char* const kPath = "/org/freedesktop/NetworkManager";

} // namespace

struct MeteredConnection::State {
    Handler handler;
    guint subscription = 0;
    GCancellable* cancellable = g_cancellable_new();
    ~State() { g_object_unref(cancellable); }

    // Accepts null and values of another type by doing nothing, so the callers need not check what
    // they found. The handler is told each value that arrives, even when yes or no is the same as
    // before.
    void tell(GVariant* value) {
        if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
            handler(isMetered(g_variant_get_uint32(value)));
    }
};

std::shared_ptr<MeteredConnection> MeteredConnection::watch(Handler handler, const std::string& busAddress) {
    std::string address = busAddress;
    if (address.empty()) {
        const char* env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        address = env && *env ? env : "unix:path=/run/dbus/system_bus_socket";
    }
    // No socket, no system bus (a container, a build machine): said once, quietly.
    const std::string socketPrefix = "unix:path=";
    // Only an address with one plain socket path is tested: the 10 characters of the prefix are
    // cut off and the rest is taken as a file name. An address with a comma carries more than a
    // path, so it goes straight to connect().
    if (address.rfind(socketPrefix, 0) == 0 && address.find(',') == std::string::npos &&
        !g_file_test(address.substr(socketPrefix.size()).c_str(), G_FILE_TEST_EXISTS)) {
        foundation::log(foundation::LogLevel::Info, "network: no system bus at ", address,
                        "; a metered connection is not noticed");
        return nullptr;
    }
    auto bus = SessionBus::connect(address);
    if (!bus) {
        foundation::log(foundation::LogLevel::Info,
                        "network: no system bus; a metered connection is not noticed");
        return nullptr;
    }
    std::shared_ptr<MeteredConnection> watcher(new MeteredConnection());
    watcher->m_bus = bus;
    watcher->m_state = std::make_shared<State>();
    watcher->m_state->handler = std::move(handler);
    // The state lives as long as a callback may use it: the bus thread holds a reference
    // for the subscription (freed by its destroy notify) and one for the pending call.
    bus->post([bus, state = watcher->m_state] {
        GDBusConnection* connection = bus->connection();
        // Subscribed before the present value is asked for, so that a change between the two steps
        // is not missed.
        state->subscription = g_dbus_connection_signal_subscribe(
            connection, kName, "org.freedesktop.DBus.Properties", "PropertiesChanged", kPath, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer data) {
                const gchar* interface = nullptr;
                GVariant* changed = nullptr;
                // The interface name is borrowed from the message, while changed is a reference of
                // its own and is released below. The list of invalidated names is skipped.
                g_variant_get(parameters, "(&s@a{sv}as)", &interface, &changed, nullptr);
                if (g_strcmp0(interface, kName) == 0) {
                    // Null when the signal is about other properties; tell() then does nothing.
                    GVariant* metered = g_variant_lookup_value(changed, "Metered", G_VARIANT_TYPE_UINT32);
                    static_cast<std::shared_ptr<State>*>(data)->get()->tell(metered);
                    if (metered)
                        g_variant_unref(metered);
                }
                g_variant_unref(changed);
            },
            new std::shared_ptr<State>(state),
            [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
        // The first value comes from this call, since the signal reports only later changes.
        // NO_AUTO_START keeps the question from starting NetworkManager where it is not running.
        g_dbus_connection_call(
            connection, kName, kPath, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", kName, "Metered"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
            5000, state->cancellable,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* held = static_cast<std::shared_ptr<State>*>(data);
                GError* error = nullptr;
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                if (reply) {
                    GVariant* value = nullptr;
                    g_variant_get(reply, "(v)", &value);
                    (*held)->tell(value);
                    g_variant_unref(value);
                    g_variant_unref(reply);
                } else {
                    foundation::log(foundation::LogLevel::Info, "network: NetworkManager does not answer (",
                                    error ? error->message : "", "); a metered connection is not noticed");
                    g_clear_error(&error);
                }
                // A call has no destroy notify as the subscription has, so its callback must free
                // the reference on success and on failure alike.
                delete held;
            },
            new std::shared_ptr<State>(state));
    });
    return watcher;
}

MeteredConnection::~MeteredConnection() {
    if (!m_bus)
        return;
    // The closure holds the bus and the state, so both are still there when it runs after this
    // object is gone.
    m_bus->post([bus = m_bus, state = m_state] {
        // A cancelled call still ends in its callback, with an error, and so its reference is
        // freed there.
        g_cancellable_cancel(state->cancellable);
        if (state->subscription)
            g_dbus_connection_signal_unsubscribe(bus->connection(), state->subscription);
        state->handler = [](bool) {}; // a call still finishing tells no one
    });
}

} // namespace sys
