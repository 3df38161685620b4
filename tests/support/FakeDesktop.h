/*
 * Plays the desktop side of three D-Bus services so that a test can see what a client asked for
 * and trigger events in return. start() posts exportAll() to the bus thread, which registers three
 * objects and then claims the bus names. From then on each incoming method call lands in onCall(),
 * which records it under m_lock and replies. The test reads copies of those records through the
 * getters, and sends signals the other way with setSetting() and click(), both posted to the bus
 * thread and then flushed.
 */
#pragma once
// FakeDesktop: the desktop's notification server, screen saver and settings portal (its
// appearance settings), as a test's own small
// services on the session bus the test runs in (dbus-run-session): it records what it is
// asked, answers as the real ones do, and can click a notification.
//
// Thread: made and read on the test's thread; its bus callbacks run on its own bus thread;
// what it records is under m_lock.

#include "platform/system/SessionBus.h"

#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

class FakeDesktop {
public:
    // What one Notify call carried, with the id it was given in reply. desktopEntry comes from the
    // "desktop-entry" hint and stays empty when the hint is absent or is not a string.
    struct Shown {
        std::uint32_t id;
        std::string app, icon, summary, body, desktopEntry;
        std::vector<std::string> actions;
    };

    // None without a session bus (the test then skips).
    static std::unique_ptr<FakeDesktop> start() {
        auto bus = sys::SessionBus::connect();
        if (!bus)
            return nullptr;
        // Plain new, because the constructor is private and std::make_unique could not reach it.
        std::unique_ptr<FakeDesktop> desktop(new FakeDesktop(std::move(bus)));
        desktop->m_bus->post([d = desktop.get()] { d->exportAll(); });
        // The posted work must be done before the object is handed out, or a test's first call
        // could find neither the objects nor the names.
        desktop->m_bus->flush();
        return desktop;
    }
    ~FakeDesktop() {
        // Unregistering goes through the bus thread because m_registrations belongs to it. The
        // registrations hold a bare pointer to this object, so they must be gone before it is.
        m_bus->post([this] {
            for (guint id : m_registrations)
                g_dbus_connection_unregister_object(m_bus->connection(), id);
        });
        // Must come before the releases below: the posted work uses this object, and a late Read
        // would still look in m_settings.
        m_bus->flush();
        if (m_node)
            g_dbus_node_info_unref(m_node);
        for (auto& [name, value] : m_settings)
            g_variant_unref(value);
    }

    // Returns a copy, so the test can walk it while the bus thread goes on appending.
    std::vector<Shown> shown() {
        std::lock_guard guard(m_lock);
        return m_shown;
    }
    // "Inhibit APP REASON" and "UnInhibit COOKIE", in the order asked.
    std::vector<std::string> screenSaverCalls() {
        std::lock_guard guard(m_lock);
        return m_calls;
    }
    // Inhibitors taken and not yet given back: two Inhibit calls and one UnInhibit with a valid
    // cookie leave 1.
    std::size_t inhibitorsHeld() {
        std::lock_guard guard(m_lock);
        return m_held.size();
    }
    // The desktop's setting changes (the settings portal tells it as the real one does).
    void setSetting(const std::string& space, const std::string& key, GVariant* value) {
        // Takes a reference for the posted signal, absorbing a floating one, so a caller may pass
        // a fresh g_variant_new_... result. The lambda drops it after emitting.
        g_variant_ref_sink(value);
        {
            // The lock ends with this block, before the flush: onCall() needs the same lock on the
            // bus thread, so holding it while waiting for that thread could deadlock.
            std::lock_guard guard(m_lock);
            if (auto old = m_settings.find(space + "/" + key); old != m_settings.end())
                g_variant_unref(old->second);
            // A second reference, owned by the map until the setting is replaced or the object
            // destroyed. It is stored before the signal goes out, so a client that answers the
            // signal with Read gets the new value.
            m_settings[space + "/" + key] = g_variant_ref(value);
        }
        m_bus->post([this, space, key, value] {
            g_dbus_connection_emit_signal(
                m_bus->connection(), nullptr, kPortalPath, kSettings, "SettingChanged",
                g_variant_new("(ss@v)", space.c_str(), key.c_str(), g_variant_new_variant(value)), nullptr);
            g_variant_unref(value);
        });
        m_bus->flush();
    }
    // The learner clicks notification `id` (its default action), then it closes.
    void click(std::uint32_t id) {
        // Only signals are sent: `id` is not checked against m_shown, and the notification stays
        // in shown() afterwards.
        m_bus->post([this, id] {
            GDBusConnection* c = m_bus->connection();
            g_dbus_connection_emit_signal(c, nullptr, kNotifyPath, kNotify, "ActionInvoked",
                                          g_variant_new("(us)", id, "default"), nullptr);
            g_dbus_connection_emit_signal(c, nullptr, kNotifyPath, kNotify, "NotificationClosed",
                                          g_variant_new("(uu)", id, 2u), nullptr);
        });
        m_bus->flush();
    }

private:
    static constexpr const char* kNotify = "org.freedesktop.Notifications";
    static constexpr const char* kNotifyPath = "/org/freedesktop/Notifications";
    static constexpr const char* kSaver = "org.freedesktop.ScreenSaver";
    static constexpr const char* kSaverPath = "/org/freedesktop/ScreenSaver";
    static constexpr const char* kSettings = "org.freedesktop.portal.Settings";
    static constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

    explicit FakeDesktop(std::shared_ptr<sys::SessionBus> bus)
        : m_bus(std::move(bus)) {}

    void exportAll() {
        // GDBus checks incoming arguments against these signatures before calling onCall(), which
        // therefore unpacks them unchecked. A change here needs the matching format string changed
        // there, and the reply's too.
        static const char* xml = R"(<node>
          <interface name="org.freedesktop.Notifications">
            <method name="Notify">
              <arg direction="in" type="s"/><arg direction="in" type="u"/><arg direction="in" type="s"/>
              <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="as"/>
              <arg direction="in" type="a{sv}"/><arg direction="in" type="i"/><arg direction="out" type="u"/>
            </method>
            <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
            <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
          </interface>
          <interface name="org.freedesktop.ScreenSaver">
            <method name="Inhibit">
              <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="out" type="u"/>
            </method>
            <method name="UnInhibit"><arg direction="in" type="u"/></method>
          </interface>
          <interface name="org.freedesktop.portal.Settings">
            <method name="Read">
              <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="out" type="v"/>
            </method>
            <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
          </interface>
        </node>)";
        m_node = g_dbus_node_info_new_for_xml(xml, nullptr);
        // One handler serves all three interfaces. The property handlers are null because the XML
        // declares no properties.
        static const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {nullptr}};
        GDBusConnection* c = m_bus->connection();
        m_registrations.push_back(g_dbus_connection_register_object(
            c, kNotifyPath, g_dbus_node_info_lookup_interface(m_node, kNotify), &vtable, this, nullptr,
            nullptr));
        m_registrations.push_back(g_dbus_connection_register_object(
            c, kSaverPath, g_dbus_node_info_lookup_interface(m_node, kSaver), &vtable, this, nullptr,
            nullptr));
        m_registrations.push_back(g_dbus_connection_register_object(
            c, kPortalPath, g_dbus_node_info_lookup_interface(m_node, kSettings), &vtable, this, nullptr,
            nullptr));
        // Names are claimed after the objects are registered, so a client that sees a name appear
        // finds its object in place. The settings interface is reached under the portal's bus
        // name, which differs from the interface name.
        for (const char* name : {kNotify, kSaver, "org.freedesktop.portal.Desktop"}) {
            GVariant* reply = g_dbus_connection_call_sync(
                c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", name, 4u /* do not queue */), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                nullptr, nullptr);
            // A failed call returns null, which must not be passed to g_variant_unref.
            if (reply)
                g_variant_unref(reply);
        }
    }

    static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeDesktop*>(data);
        // Held for the whole call, early returns included, so a record and its id or cookie change
        // together.
        std::lock_guard guard(self->m_lock);
        if (g_str_equal(method, "Notify")) {
            const gchar *app, *icon, *summary, *body;
            guint32 replaces;
            GVariantIter* actions;
            GVariant* hints;
            gint32 timeout;
            // The "&s" strings point into `parameters` and are not freed; Shown copies them. The
            // iterator and the hints are owned here and released below.
            g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                          &actions, &hints, &timeout);
            // The counter is raised before use, so ids start at 1 and 0 is never given out.
            Shown shown{++self->m_nextId, app, icon, summary, body, "", {}};
            const gchar* action;
            while (g_variant_iter_loop(actions, "&s", &action))
                shown.actions.push_back(action);
            g_variant_iter_free(actions);
            const gchar* entry = nullptr;
            // `entry` points into `hints`, so it is copied before the hints are released.
            if (g_variant_lookup(hints, "desktop-entry", "&s", &entry))
                shown.desktopEntry = entry;
            g_variant_unref(hints);
            self->m_shown.push_back(shown);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", shown.id));
        } else if (g_str_equal(method, "Inhibit")) {
            const gchar *app, *reason;
            g_variant_get(parameters, "(&s&s)", &app, &reason);
            // Cookies also start at 1 and are not reused, so a stale one cannot release a later
            // inhibitor.
            const guint32 cookie = ++self->m_nextCookie;
            self->m_held[cookie] = app;
            self->m_calls.push_back(std::string("Inhibit ") + app + " " + reason);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", cookie));
        } else if (g_str_equal(method, "Read")) {
            const gchar *space, *key;
            g_variant_get(parameters, "(&s&s)", &space, &key);
            // Same "namespace/key" form as setSetting() builds: space "a" and key "b" look up
            // "a/b".
            auto found = self->m_settings.find(std::string(space) + "/" + key);
            if (found == self->m_settings.end()) {
                g_dbus_method_invocation_return_dbus_error(
                    invocation, "org.freedesktop.portal.Error.NotFound", "no such setting");
                return;
            }
            // As the portal's Read does: the value in a variant of its own.
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(v)", g_variant_new_variant(found->second)));
        } else if (g_str_equal(method, "UnInhibit")) {
            guint32 cookie = 0;
            g_variant_get(parameters, "(u)", &cookie);
            // Recorded before the cookie is checked, so refused calls show up too. After one
            // Inhibit, a first UnInhibit 1 succeeds and a second is logged again but answered with
            // InvalidArgs.
            self->m_calls.push_back("UnInhibit " + std::to_string(cookie));
            if (!self->m_held.erase(cookie)) {
                g_dbus_method_invocation_return_dbus_error(
                    invocation, "org.freedesktop.DBus.Error.InvalidArgs", "no such cookie");
                return;
            }
            // A null value sends an empty reply, as UnInhibit has no out argument.
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    std::shared_ptr<sys::SessionBus> m_bus;
    // Owns the interface descriptions looked up in exportAll(); released in the destructor.
    GDBusNodeInfo* m_node = nullptr;
    std::vector<guint> m_registrations; // bus thread only
    // All the following fields are protected by m_lock.
    std::mutex m_lock;
    std::vector<Shown> m_shown;
    std::vector<std::string> m_calls;
    // Cookie to the app that asked, for inhibitors still in force.
    std::map<guint32, std::string> m_held;
    std::map<std::string, GVariant*> m_settings; // "namespace/key" → value (held)
    guint32 m_nextId = 0, m_nextCookie = 0;
};

} // namespace testing_support
