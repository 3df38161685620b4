/*
 * Shows the player to the desktop as an MPRIS object on the session bus and turns what the desktop
 * asks into MediaCommands. update() carries each new MediaStatus to the bus thread, where the
 * Export stores it, answers property reads from it and signals the differences. Method calls and
 * property writes come in through the vtable, are checked against the stored status and go to the
 * command handler on the main queue. They do not change the status themselves: the desktop sees an
 * effect only when the next update() reports it.
 */
#include "platform/system/MprisService.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/system/SessionBus.h"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>

namespace sys {

namespace {

constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
// The path MPRIS reserves for having no current track.
constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

// GDBus checks incoming calls against this text before the callbacks run, so the argument types
// here must agree with the formats read in call(), and the writable properties with those set()
// handles. A property added here needs a branch in property() too.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="readwrite"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

// MPRIS counts time in microseconds: 1.5 s becomes 1500000. Infinity and NaN become 0, since
// rounding them to an integer has no defined result.
gint64 micros(double seconds) {
    return std::isfinite(seconds) ? gint64(std::llround(seconds * 1e6)) : 0;
}

// Track 7 becomes /org/qvplayer/track/7. SetPosition compares the caller's path with this one, so
// a new track number makes requests for the earlier track stale.
std::string trackPath(const MediaStatus& s) {
    return s.present ? "/org/qvplayer/track/" + std::to_string(s.track) : kNoTrack;
}

const char* playbackText(const MediaStatus& s) {
    if (!s.present)
        return "Stopped";
    switch (s.playback) {
    case MediaStatus::Playback::Playing:
        return "Playing";
    case MediaStatus::Playback::Paused:
        return "Paused";
    case MediaStatus::Playback::Stopped:
        break;
    }
    return "Stopped";
}

// Where the media is now: as last read, moved on by the time since at the rate played.
double positionNow(const MediaStatus& s) {
    // With position 10, rate 1.5 and a reading 4 s old, the result is 16 while playing and 10
    // while paused; with a length of 15 the playing result is held at 15.
    if (!s.present)
        return 0;
    double at = s.position;
    if (s.playback == MediaStatus::Playback::Playing) {
        const double since =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - s.readAt).count();
        // A reading stamped later than now counts as no time passed, so the position does not step
        // back.
        at += std::max(0.0, since) * s.rate;
    }
    // A length of 0 means unknown, and then there is no upper limit.
    if (s.length > 0)
        at = std::min(at, s.length);
    return std::max(0.0, at);
}

// Builds the whole map anew each time and returns a floating reference for the caller to consume.
// The track id is there even without a player; the length and texts are left out while unknown or
// empty.
GVariant* metadata(const MediaStatus& s) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", "mpris:trackid", g_variant_new_object_path(trackPath(s).c_str()));
    if (s.present) {
        if (s.length > 0)
            g_variant_builder_add(&b, "{sv}", "mpris:length", g_variant_new_int64(micros(s.length)));
        // Texts from the script and addresses are not always UTF-8; D-Bus requires it.
        auto text = [&](const char* key, const std::string& value) {
            // A text that fails the check is left out with its key, and the rest of the map is
            // still sent.
            if (!value.empty() && g_utf8_validate(value.data(), gssize(value.size()), nullptr))
                g_variant_builder_add(&b, "{sv}", key, g_variant_new_string(value.c_str()));
        };
        text("xesam:title", s.title);
        text("xesam:album", s.album);
        text("mpris:artUrl", s.artUrl);
        text("xesam:url", s.url);
    }
    return g_variant_builder_end(&b);
}

} // namespace

// The bus side of the service. After the constructor has filled it, the tasks posted by start(),
// update() and the destructor work on it on the bus thread, which is why it has no lock. The
// registrations hold references to it, so it can outlive the service.
struct MprisService::Export {
    GDBusConnection* connection = nullptr; // the bus's, which outlives the registrations
    MprisService::Identity identity;
    std::function<void(const MediaCommand&)> commands;
    MediaStatus status; // what the bus was last told
    guint owner = 0;
    guint rootId = 0, playerId = 0;
    GDBusNodeInfo* node = nullptr;

    ~Export() {
        if (node)
            g_dbus_node_info_unref(node);
    }

    // Takes a copy of the handler, so the queued task does not need the Export to be alive when it
    // runs.
    void send(MediaCommand::Kind kind, double value = 0) {
        auto handler = commands;
        foundation::DispatchQueue::main()->async([handler, kind, value] { handler({kind, value}); });
    }

    // Gives the present value as a floating reference, or null for an unknown name. Both reads
    // from the bus and changed() use it, so a signal carries the same value a read would give.
    // Flags that depend on a player are false while none is present, whatever the status holds.
    GVariant* property(const char* name) const {
        const MediaStatus& s = status;
        if (!std::strcmp(name, "CanQuit") || !std::strcmp(name, "CanRaise") ||
            !std::strcmp(name, "CanControl"))
            return g_variant_new_boolean(TRUE);
        if (!std::strcmp(name, "HasTrackList"))
            return g_variant_new_boolean(FALSE);
        if (!std::strcmp(name, "Identity"))
            return g_variant_new_string(identity.identity.c_str());
        if (!std::strcmp(name, "DesktopEntry"))
            return g_variant_new_string(identity.desktopEntry.c_str());
        // Empty lists, in keeping with OpenUri, which is refused in call().
        if (!std::strcmp(name, "SupportedUriSchemes") || !std::strcmp(name, "SupportedMimeTypes"))
            return g_variant_new_strv(nullptr, 0);
        if (!std::strcmp(name, "PlaybackStatus"))
            return g_variant_new_string(playbackText(s));
        if (!std::strcmp(name, "Rate"))
            return g_variant_new_double(s.present ? s.rate : 1.0);
        if (!std::strcmp(name, "Metadata"))
            return metadata(s);
        if (!std::strcmp(name, "Volume"))
            return g_variant_new_double(s.volume);
        // Worked out at the moment of reading, so the position is current without an update() for
        // each step of playback.
        if (!std::strcmp(name, "Position"))
            return g_variant_new_int64(micros(positionNow(s)));
        if (!std::strcmp(name, "MinimumRate"))
            return g_variant_new_double(identity.minimumRate);
        if (!std::strcmp(name, "MaximumRate"))
            return g_variant_new_double(identity.maximumRate);
        if (!std::strcmp(name, "CanGoNext"))
            return g_variant_new_boolean(s.present && s.canGoNext);
        if (!std::strcmp(name, "CanGoPrevious"))
            return g_variant_new_boolean(s.present && s.canGoPrevious);
        if (!std::strcmp(name, "CanPlay") || !std::strcmp(name, "CanPause"))
            return g_variant_new_boolean(s.present);
        if (!std::strcmp(name, "CanSeek"))
            return g_variant_new_boolean(s.present && s.canSeek);
        return nullptr;
    }

    // Each path must answer the invocation exactly once, because answering also gives it up. A
    // request that is ignored is still answered with success and no values.
    void call(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
        using K = MediaCommand::Kind;
        // Methods without arguments that map straight to a command; those with arguments are
        // handled after the loop.
        static const std::pair<const char*, K> plain[] = {
            {"Raise", K::Raise}, {"Quit", K::Quit},           {"Next", K::Next}, {"Previous", K::Previous},
            {"Pause", K::Pause}, {"PlayPause", K::PlayPause}, {"Stop", K::Stop}, {"Play", K::Play}};
        for (const auto& [name, kind] : plain)
            if (!std::strcmp(method, name)) {
                // Nothing in front: the player's own methods have nothing to act on.
                if (status.present || kind == K::Raise || kind == K::Quit)
                    send(kind);
                g_dbus_method_invocation_return_value(invocation, nullptr);
                return;
            }
        if (!std::strcmp(method, "Seek")) {
            gint64 offset = 0;
            // The offset is relative and may be negative: -5000000 asks for 5 s back. It is passed
            // on without limits, so the receiver has to keep the result within the media.
            g_variant_get(parameters, "(x)", &offset);
            if (status.present && status.canSeek)
                send(K::Seek, double(offset) / 1e6);
        } else if (!std::strcmp(method, "SetPosition")) {
            const gchar* track = nullptr;
            gint64 at = 0;
            // The track is borrowed from parameters. With a length of 100 s, 100000000 is passed
            // on and 100000001 is ignored; while the length is unknown only negative positions are
            // ignored.
            g_variant_get(parameters, "(&ox)", &track, &at);
            // A request for another track, or outside the media, is ignored (MPRIS says so).
            if (status.present && status.canSeek && trackPath(status) == track && at >= 0 &&
                (status.length <= 0 || double(at) / 1e6 <= status.length))
                send(K::SetPosition, double(at) / 1e6);
        } else if (!std::strcmp(method, "OpenUri")) {
            g_dbus_method_invocation_return_dbus_error(invocation,
                                                       "org.mpris.MediaPlayer2.Error.NotSupported",
                                                       "qvplayer opens lessons from its own catalogue");
            // Returns here because the error was already the answer; going on would answer a
            // second time.
            return;
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // True means the write was accepted, not that the property has changed. On false the error is
    // set, as GDBus requires of a failed write.
    bool set(const char* name, GVariant* value, GError** error) {
        if (!std::strcmp(name, "Rate") && g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) {
            const double rate = g_variant_get_double(value);
            // Infinity, NaN and negative rates are refused here, before the value reaches the
            // clamp.
            if (!std::isfinite(rate) || rate < 0) {
                g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "not a rate");
                return false;
            }
            // A rate of 0 is a pause, as MPRIS asks; others are kept within the player's.
            if (status.present) {
                // With a range of 0.5 to 2, a rate of 3 is sent as 2 and 0.1 as 0.5. The clamp
                // needs minimumRate to be no greater than maximumRate.
                if (rate == 0)
                    send(MediaCommand::Kind::Pause);
                else
                    send(MediaCommand::Kind::SetRate,
                         std::clamp(rate, identity.minimumRate, identity.maximumRate));
            }
            return true;
        }
        if (!std::strcmp(name, "Volume") && g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) {
            // Unlike the rate, the volume is passed on without a player in front. A value that is
            // not finite is dropped and the write still succeeds; 1.4 is sent as 1.
            const double volume = g_variant_get_double(value);
            if (std::isfinite(volume))
                send(MediaCommand::Kind::SetVolume, std::clamp(volume, 0.0, 1.0));
            return true;
        }
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_PROPERTY_READ_ONLY, "%s cannot be set", name);
        return false;
    }

    // Tells the bus what changed between `before` and the status now.
    void changed(const MediaStatus& before) {
        // The status must already hold the new values, because property() reads from it. Position
        // is not among the properties compared: MPRIS leaves clients to reckon it from the rate
        // and tells them of jumps with Seeked.
        const MediaStatus& now = status;
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
        bool any = false;
        auto add = [&](const char* name, bool differs) {
            if (!differs)
                return;
            g_variant_builder_add(&b, "{sv}", name, property(name));
            any = true;
        };
        // Compares the words a client would read, so going from a stopped player to none sends
        // nothing for this property.
        add("PlaybackStatus", std::strcmp(playbackText(before), playbackText(now)) != 0);
        add("Rate", before.present != now.present || before.rate != now.rate);
        add("Metadata", before.present != now.present || before.track != now.track ||
                            before.title != now.title || before.album != now.album ||
                            before.artUrl != now.artUrl || before.url != now.url ||
                            before.length != now.length);
        add("Volume", before.volume != now.volume);
        // Compares the flag together with the player's presence, as property() reports it:
        // canGoNext set without a player counts as false on both sides.
        add("CanGoNext", (before.present && before.canGoNext) != (now.present && now.canGoNext));
        add("CanGoPrevious", (before.present && before.canGoPrevious) != (now.present && now.canGoPrevious));
        add("CanPlay", before.present != now.present);
        add("CanPause", before.present != now.present);
        add("CanSeek", (before.present && before.canSeek) != (now.present && now.canSeek));
        // The builder is ended even when nothing was added, since that is what releases its
        // memory.
        GVariant* properties = g_variant_builder_end(&b);
        // One signal carries all the changes. The null for the last part of the tuple is an empty
        // list of invalidated names, as the new values are sent along.
        if (any)
            g_dbus_connection_emit_signal(
                connection, nullptr, kObjectPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                g_variant_new("(s@a{sv}as)", kPlayerInterface, properties, nullptr), nullptr);
        else
            g_variant_unref(g_variant_ref_sink(properties));
        // Sent only within one track, because a new track is already announced by its Metadata.
        // The position is the one read with the seek, not moved on by the time since.
        if (now.present && before.present && now.track == before.track && now.seeks != before.seeks)
            g_dbus_connection_emit_signal(connection, nullptr, kObjectPath, kPlayerInterface, "Seeked",
                                          g_variant_new("(x)", micros(now.position)), nullptr);
    }
};

namespace {

using Holder = std::shared_ptr<MprisService::Export>;

// The data of all three callbacks is a Holder, a strong reference owned by the registration, so
// the Export is alive during the call.
void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    (*static_cast<Holder*>(data))->call(method, parameters, invocation);
}

GVariant* onGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
                gpointer data) {
    GVariant* value = (*static_cast<Holder*>(data))->property(name);
    // GDBus expects an error whenever a getter returns null.
    if (!value)
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return value;
}

gboolean onSet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant* value,
               GError** error, gpointer data) {
    return (*static_cast<Holder*>(data))->set(name, value, error);
}

const GDBusInterfaceVTable kVTable = {onCall, onGet, onSet, {nullptr}};

// GLib calls this when a registration ends; it drops that registration's reference to the Export.
void freeHolder(gpointer data) {
    delete static_cast<Holder*>(data);
}

} // namespace

// Returns null without a bus, so the caller must be ready to have no service.
std::shared_ptr<MprisService> MprisService::create(std::shared_ptr<SessionBus> bus, Identity identity,
                                                   std::function<void(const MediaCommand&)> commands) {
    if (!bus)
        return nullptr;
    std::shared_ptr<MprisService> service(
        new MprisService(std::move(bus), std::move(identity), std::move(commands)));
    service->start();
    return service;
}

MprisService::MprisService(std::shared_ptr<SessionBus> bus, Identity identity,
                           std::function<void(const MediaCommand&)> commands)
    : m_bus(std::move(bus))
    , m_export(std::make_shared<Export>()) {
    // Filled before start() posts the first task, so the bus thread does not see a half-made
    // Export.
    m_export->identity = std::move(identity);
    m_export->commands = std::move(commands);
}

// Exports both interfaces and then asks for the name. A failure is logged and ends the task early,
// leaving the ids not yet obtained at 0, which the destructor checks for.
void MprisService::start() {
    m_bus->post([ex = m_export, bus = m_bus.get()] {
        GDBusConnection* connection = ex->connection = bus->connection();
        GError* error = nullptr;
        ex->node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
        if (!ex->node) {
            foundation::log(foundation::LogLevel::Error, "MPRIS: ", error->message);
            g_clear_error(&error);
            return;
        }
        // Each registration gets a Holder of its own, because each one frees its data separately.
        ex->rootId = g_dbus_connection_register_object(
            connection, kObjectPath, g_dbus_node_info_lookup_interface(ex->node, kRootInterface), &kVTable,
            new Holder(ex), freeHolder, &error);
        // Tried only after the first registration succeeded, so error is still null here and a
        // failure in either step leaves its one message for the log below.
        if (ex->rootId)
            ex->playerId = g_dbus_connection_register_object(
                connection, kObjectPath, g_dbus_node_info_lookup_interface(ex->node, kPlayerInterface),
                &kVTable, new Holder(ex), freeHolder, &error);
        if (!ex->rootId || !ex->playerId) {
            foundation::log(foundation::LogLevel::Warn, "MPRIS: cannot export the player: ", error->message);
            g_clear_error(&error);
            return;
        }
        // The name comes after both objects, so that a client that sees it appear can call them at
        // once.
        const std::string name = "org.mpris.MediaPlayer2." + ex->identity.busName;
        // A second instance asks for the name too: it waits in the bus's queue, and takes
        // over when the first one ends.
        ex->owner = g_bus_own_name_on_connection(connection, name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                                 nullptr, nullptr, nullptr, nullptr);
        // Says only that the name was asked for: the request is answered later, and no callback is
        // given to hear the result.
        foundation::log(foundation::LogLevel::Info, "MPRIS: asked for ", name);
    });
}

MprisService::~MprisService() {
    // Posted before the bus's own end (its last owner may be this service).
    m_bus->post([ex = m_export] {
        GDBusConnection* connection = ex->connection;
        // The name is given up before the objects go, so that clients are not left with a name
        // that has nothing behind it.
        if (ex->owner)
            g_bus_unown_name(ex->owner);
        if (ex->playerId)
            g_dbus_connection_unregister_object(connection, ex->playerId);
        if (ex->rootId)
            g_dbus_connection_unregister_object(connection, ex->rootId);
        // An update() task that finds no connection does nothing.
        ex->connection = nullptr;
    });
}

// The status is copied into the task, so the caller may change its own at once.
void MprisService::update(const MediaStatus& status) {
    m_bus->post([ex = m_export, status] {
        if (!ex->connection)
            return;
        // The new status goes in first and the old one is kept for comparison, since changed()
        // takes the values it sends from the stored status.
        const MediaStatus before = std::exchange(ex->status, status);
        ex->changed(before);
    });
}

} // namespace sys
