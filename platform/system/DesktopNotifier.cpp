/*
 * Shows desktop notifications over the session bus and runs a callback when one is clicked. Each
 * public call posts a job to the bus, where a shared State holds the connection and the waiting
 * callbacks. notify() sends the request, onShown() files the callback under the id the server
 * gave, and onSignal() finds it by that id on a click and drops it on closing. Jobs, pending calls
 * and subscriptions each hold the State, so it can outlive the notifier; a cleared connection
 * tells later jobs to do nothing.
 */
#include "platform/system/DesktopNotifier.h"
#include "platform/foundation/Language.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/system/SessionBus.h"

#include <gio/gio.h>

#include <map>
#include <mutex>

namespace sys {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kDefaultAction = "default";

// Guards only the pointer below; a notifier's own state is kept to the bus thread instead.
std::mutex g_sharedLock;
std::shared_ptr<DesktopNotifier> g_shared; // under g_sharedLock

// D-Bus strings must be valid UTF-8, so bad bytes are replaced before the text goes into a
// message. Good text is returned as it is.
std::string valid(const std::string& text) {
    if (g_utf8_validate(text.data(), gssize(text.size()), nullptr))
        return text;
    gchar* fixed = g_utf8_make_valid(text.data(), gssize(text.size()));
    std::string out(fixed);
    g_free(fixed);
    return out;
}

} // namespace

// After the constructor has set the identity, this is used from jobs and callbacks on the bus, so
// it needs no lock.
struct DesktopNotifier::State {
    GDBusConnection* connection = nullptr;
    DesktopNotifier::Identity identity;
    std::map<guint32, std::function<void()>> clicks; // shown notifications with an action
    guint invoked = 0, closed = 0;                   // signal subscriptions
    // Keeps a missing server from logging a line for each notification.
    bool failedOnce = false;
};

namespace {

using Holder = std::shared_ptr<DesktopNotifier::State>;

void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
              GVariant* parameters, gpointer data) {
    auto& state = *static_cast<Holder*>(data);
    guint32 id = 0;
    if (g_str_equal(signal, "ActionInvoked") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        const gchar* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        auto found = state->clicks.find(id);
        // The signals also tell of other applications' notifications, whose ids are not in the
        // map. Actions other than the default one are ignored.
        if (found == state->clicks.end() || !g_str_equal(action, kDefaultAction))
            return;
        // Hands over a copy for the main queue; the entry itself stays until the notification is
        // closed.
        foundation::DispatchQueue::main()->async(found->second);
    } else if (g_str_equal(signal, "NotificationClosed") &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        // A server tells of the action (if any) before it closes the notification.
        state->clicks.erase(id);
    }
}

// GDBus calls this when it is done with a subscription, which releases that subscription's hold on
// the State.
void freeHolder(gpointer data) {
    delete static_cast<Holder*>(data);
}

// What one Notify call carries to its answer: the State to file the callback in, and the callback,
// which may be empty.
struct Pending {
    Holder state;
    std::function<void()> clicked;
};

void onShown(GObject* source, GAsyncResult* result, gpointer data) {
    // Owns the data from here on, so it is freed on failure as well, and the callback with it.
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
        // No notification server (a bare session, a test's bus): one line, then quiet.
        if (!pending->state->failedOnce)
            foundation::log(foundation::LogLevel::Info, "notifications: ", error->message);
        pending->state->failedOnce = true;
        g_clear_error(&error);
        return;
    }
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    // The id is known only now, so this is the earliest a click can be matched. Without a callback
    // nothing is kept.
    if (pending->clicked)
        pending->state->clicks[id] = std::move(pending->clicked);
}

} // namespace

std::shared_ptr<DesktopNotifier> DesktopNotifier::create(std::shared_ptr<SessionBus> bus, Identity identity) {
    if (!bus)
        return nullptr;
    std::shared_ptr<DesktopNotifier> notifier(new DesktopNotifier(std::move(bus), std::move(identity)));
    // `bus` has been moved from by now, hence the way through notifier->m_bus. The connection is
    // fetched inside the job, on the bus thread.
    notifier->m_bus->post([state = notifier->m_state, bus = notifier->m_bus.get()] {
        state->connection = bus->connection();
        for (const char* signal : {"ActionInvoked", "NotificationClosed"}) {
            guint id = g_dbus_connection_signal_subscribe(state->connection, kService, kService, signal,
                                                          kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onSignal,
                                                          new Holder(state), freeHolder);
            (g_str_equal(signal, "ActionInvoked") ? state->invoked : state->closed) = id;
        }
    });
    return notifier;
}

DesktopNotifier::DesktopNotifier(std::shared_ptr<SessionBus> bus, Identity identity)
    : m_bus(std::move(bus))
    , m_state(std::make_shared<State>()) {
    m_state->identity = std::move(identity);
}

DesktopNotifier::~DesktopNotifier() {
    // The job holds the State and not the notifier, which is gone by the time it runs. Clearing
    // the connection makes a notify() job that runs later return early.
    m_bus->post([state = m_state] {
        if (state->invoked)
            g_dbus_connection_signal_unsubscribe(state->connection, state->invoked);
        if (state->closed)
            g_dbus_connection_signal_unsubscribe(state->connection, state->closed);
        state->connection = nullptr;
    });
}

void DesktopNotifier::notify(const std::string& summary, const std::string& body,
                             std::function<void()> clicked) {
    // The texts are repaired on the calling thread, before the job is posted, so the job has
    // copies of its own.
    m_bus->post(
        [state = m_state, summary = valid(summary), body = valid(body), clicked = std::move(clicked)] {
            if (!state->connection)
                return;
            GVariantBuilder actions;
            g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
            // Actions are a flat list of pairs, id and then label: "default", "Open". Without a
            // callback the list stays empty and the server has no action to offer.
            if (clicked) {
                g_variant_builder_add(&actions, "s", kDefaultAction);
                g_variant_builder_add(&actions, "s", foundation::tr("Open").c_str());
            }
            GVariantBuilder hints;
            g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                                  g_variant_new_string(state->identity.desktopEntry.c_str()));
            const auto& id = state->identity;
            // The 0 asks for a new notification instead of replacing one, and -1 leaves the time
            // on screen to the server. g_variant_new() uses up both builders, so they need no
            // clearing.
            g_dbus_connection_call(state->connection, kService, kPath, kService, "Notify",
                                   g_variant_new("(susssasa{sv}i)", id.appName.c_str(), guint32(0),
                                                 id.icon.c_str(), summary.c_str(), body.c_str(), &actions,
                                                 &hints, gint32(-1)),
                                   G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, onShown,
                                   new Pending{state, clicked});
        });
}

// Returns its own reference, so the notifier stays alive for the caller even if setShared()
// replaces it meanwhile. Null until one has been set.
std::shared_ptr<DesktopNotifier> DesktopNotifier::shared() {
    std::lock_guard guard(g_sharedLock);
    return g_shared;
}

void DesktopNotifier::setShared(std::shared_ptr<DesktopNotifier> notifier) {
    std::lock_guard guard(g_sharedLock);
    g_shared = std::move(notifier);
}

} // namespace sys
