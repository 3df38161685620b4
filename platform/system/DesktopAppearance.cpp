/*
 * Follows the desktop's look through the settings portal and hands it to the application's
 * appearance. start() posts a job to the bus thread that subscribes to changes and then asks for
 * the three settings once; answers and signals both pass through Reader::take(), which updates one
 * shared state, and tell() sends a copy of it to the main thread. The Reader belongs to the bus
 * thread after that, and callbacks hold it weakly so that a late answer finds it gone. The
 * destructor takes the subscription back on the bus thread.
 */
#include "platform/system/DesktopAppearance.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/system/SessionBus.h"
#include "platform/ui/Appearance.h"

#include <gio/gio.h>

#include <string>

namespace sys {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";

// Read answers a variant in a variant (ReadOne, of newer portals, only one): unwrapped.
GVariant* unwrap(GVariant* value) {
    // Takes over the caller's reference: each layer is released once its content is held, and the
    // caller must unref what comes back. A null value passes through.
    while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(value);
        g_variant_unref(value);
        value = inner;
    }
    return value;
}

} // namespace

struct DesktopAppearance::Reader : std::enable_shared_from_this<Reader> {
    // The bus thread.
    ui::AppearanceState state;
    // 0 means no subscription; set and cleared on the bus thread.
    guint subscription = 0;

    // One setting as the portal gives it; false when it is not one of ours.
    bool take(const std::string& space, const std::string& key, GVariant* value) {
        // The type is tested before the value is read, as the g_variant getters require the exact
        // type. A known key with another type counts as not ours.
        if (space == "org.freedesktop.appearance" && key == "color-scheme" &&
            g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
            state.dark = g_variant_get_uint32(value) == 1; // 1: prefers dark; 0, 2: light
        else if (space == "org.freedesktop.appearance" && key == "contrast" &&
                 g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
            state.highContrast = g_variant_get_uint32(value) == 1;
        else if (space == "org.gnome.desktop.interface" && key == "enable-animations" &&
                 g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
            state.reducedMotion = !g_variant_get_boolean(value);
        else
            return false;
        return true;
    }
    void tell() {
        // Captures a copy, so the bus thread can go on changing its own state while the main
        // thread applies this one.
        foundation::RunLoop::main().post([state = state] { ui::Appearance::shared().setFromDesktop(state); });
    }
    void read(GDBusConnection* connection, const char* space, const char* key) {
        // Asynchronous, with a limit of 5000 ms, and the flag keeps the call from starting a
        // portal that isn't running. The weak reference and "space/key" travel as user data,
        // because the reply doesn't say which setting it answers.
        g_dbus_connection_call(
            connection, kPortal, kPortalPath, kSettings, "Read", g_variant_new("(ss)", space, key),
            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                // Takes ownership at once, so the request's data is freed on the early return too.
                std::unique_ptr<std::pair<std::weak_ptr<Reader>, std::string>> asked(
                    static_cast<std::pair<std::weak_ptr<Reader>, std::string>*>(data));
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                auto reader = asked->first.lock();
                if (!reply || !reader) {
                    if (reply)
                        g_variant_unref(reply);
                    return; // no portal, or not this setting: the look stays as it is
                }
                // The child comes with a reference of its own, which unwrap() takes over; `value`
                // and `reply` are therefore released separately.
                GVariant* value = unwrap(g_variant_get_child_value(reply, 0));
                // "org.freedesktop.appearance/contrast" is split at its only slash into space and
                // key.
                const auto slash = asked->second.find('/');
                if (value &&
                    reader->take(asked->second.substr(0, slash), asked->second.substr(slash + 1), value))
                    reader->tell();
                if (value)
                    g_variant_unref(value);
                g_variant_unref(reply);
            },
            new std::pair<std::weak_ptr<Reader>, std::string>(weak_from_this(),
                                                              std::string(space) + "/" + key));
    }
};

std::shared_ptr<DesktopAppearance> DesktopAppearance::start(std::shared_ptr<SessionBus> bus) {
    foundation::RunLoop::assertOnMainThread("DesktopAppearance::start");
    if (!bus)
        return nullptr;
    std::shared_ptr<DesktopAppearance> appearance(new DesktopAppearance());
    appearance->m_bus = bus;
    appearance->m_reader = std::make_shared<Reader>();
    // Subscribing has to happen on the bus thread, since GDBus delivers signals in the context of
    // the thread that subscribed. The bus is captured as a plain pointer; the destructor's flush()
    // belongs to that.
    bus->post([weak = std::weak_ptr<Reader>(appearance->m_reader), raw = bus.get()] {
        auto reader = weak.lock();
        if (!reader)
            return;
        GDBusConnection* connection = raw->connection();
        reader->subscription = g_dbus_connection_signal_subscribe(
            connection, nullptr, kSettings, "SettingChanged", kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer data) {
                auto reader = static_cast<std::weak_ptr<Reader>*>(data)->lock();
                if (!reader || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)")))
                    return;
                const gchar *space = nullptr, *key = nullptr;
                GVariant* value = nullptr;
                // "&s" lends the two strings from `parameters`, while "v" gives a new reference
                // that must be released below.
                g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
                value = unwrap(value);
                if (value && reader->take(space, key, value)) {
                    foundation::log(foundation::LogLevel::Debug, "appearance: the desktop changed ", space,
                                    " ", key);
                    reader->tell();
                }
                if (value)
                    g_variant_unref(value);
            },
            new std::weak_ptr<Reader>(reader),
            [](gpointer data) { delete static_cast<std::weak_ptr<Reader>*>(data); });
        // Asked after subscribing, so that a change made in between arrives as a signal and isn't
        // missed.
        reader->read(connection, "org.freedesktop.appearance", "color-scheme");
        reader->read(connection, "org.freedesktop.appearance", "contrast");
        reader->read(connection, "org.gnome.desktop.interface", "enable-animations");
    });
    return appearance;
}

DesktopAppearance::~DesktopAppearance() {
    // Holds the Reader strongly, so that it lives until its subscription is removed.
    m_bus->post([reader = m_reader, raw = m_bus.get()] {
        if (reader->subscription)
            g_dbus_connection_signal_unsubscribe(raw->connection(), reader->subscription);
        reader->subscription = 0;
    });
    // The job above has only a plain pointer to the bus, so it must have run before m_bus is
    // released.
    m_bus->flush();
}

} // namespace sys
