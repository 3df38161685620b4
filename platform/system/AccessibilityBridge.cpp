/*
 * Puts the application's views on the desktop's accessibility bus and answers the calls that
 * arrive there. A watch on the session bus waits for the bus launcher, asks it for an address and
 * connects; the main thread then builds the tree, and only after that are the objects registered
 * and the registry told of the application. State is split by thread: the tree and the bus pointer
 * belong to the main thread, the registration ids and listener counts to the accessibility bus's
 * thread, and work crosses over by posting. Callbacks hold weak pointers to the shared link, so
 * late ones find it gone and do nothing. When the launcher vanishes or the bridge ends, the tree
 * goes first, then the registrations, then the connection.
 */
#include "platform/system/AccessibilityBridge.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/system/SessionBus.h"
#include "platform/system/internal/AtspiSchema.h"
#include "platform/system/internal/AtspiTree.h"

#include <gio/gio.h>

#include <cstdlib>
#include <map>
#include <string>

namespace sys {

namespace {

constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kRegistryPath = "/org/a11y/atspi/registry";
constexpr const char* kObjectsPath = "/org/a11y/atspi/accessible";
constexpr const char* kCachePath = "/org/a11y/atspi/cache";

} // namespace

// The state shared by all callbacks. It is held by shared_ptr so that each callback can carry a
// weak pointer and lock it on arrival; the groups of fields below are each touched on one thread
// only, which is why there is no mutex.
struct AccessibilityBridge::Link : std::enable_shared_from_this<Link> {
    Identity identity;
    // Main thread.
    std::shared_ptr<SessionBus> bus; // the accessibility bus, once found
    // Null until connected() has gone through its hops and again after lost(); each use tests it,
    // and onCall answers with an error while it is null.
    std::unique_ptr<internal::AtspiTree> tree;
    // Set by the destructor before it calls lost(), so that a connection or a vanished-name notice
    // still queued for the main thread changes nothing.
    bool ended = false;
    // The session bus's thread.
    guint watch = 0;
    // The accessibility bus's thread.
    guint subtree = 0, cache = 0, registered = 0, deregistered = 0;
    std::map<std::string, unsigned> listeners; // listening clients, by bus name, with their count
    // The state last posted to the tree, kept so that only a change between none and some is
    // passed on.
    bool listening = false;

    void found(const std::string& address);
    void connected(std::shared_ptr<SessionBus> a11y);
    void publish(SessionBus& a11y); // on the accessibility bus's thread
    void listenersChanged();
    void lost();
};

namespace {

// Every call on our objects is answered on the main thread, from the views as they are.
void onCall(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface, const gchar* member,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    // The weak pointer is copied here, on the bus's thread, because `data` belongs to the
    // registration and may be freed before the main thread gets to the posted work.
    std::weak_ptr<AccessibilityBridge::Link> weak =
        *static_cast<std::weak_ptr<AccessibilityBridge::Link>*>(data);
    // The path, interface and member strings are only lent for the duration of this callback, so
    // they are copied, and the parameters are kept alive by an extra reference that the posted
    // work drops at its end. The invocation needs no extra reference: it is ours until one of the
    // return calls below consumes it.
    foundation::RunLoop::main().post([weak, invocation, path = std::string(path),
                                      interface = std::string(interface), member = std::string(member),
                                      parameters = g_variant_ref(parameters)] {
        auto link = weak.lock();
        internal::AtspiTree::Answer answer;
        if (link && link->tree)
            answer = link->tree->answer(path, interface, member, parameters);
        else
            answer.error = "the application is ending";
        // Exactly one of the two returns must run for each invocation, since each of them uses it
        // up and a caller left without one would wait for its timeout.
        if (answer.reply)
            g_dbus_method_invocation_return_value(invocation, answer.reply);
        else
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                       answer.error.c_str());
        g_variant_unref(parameters);
    });
}

// Property reads and writes come to onCall as org.freedesktop.DBus.Properties calls, to be
// answered on the main thread too.
const GDBusInterfaceVTable kObjectVTable = {onCall, nullptr, nullptr, {nullptr}};

// GDBus frees the returned array, so even an empty list has to be a fresh allocation holding just
// the terminating null. Paths missing from the list still reach dispatchNode because publish()
// registers the subtree with the flag for unenumerated nodes.
gchar** enumerateNodes(GDBusConnection*, const gchar*, const gchar*, gpointer) {
    gchar** none = g_new0(gchar*, 1);
    return none; // the objects are made as clients reach them
}

// Tells GDBus which interfaces a path has. The node "root" gets Accessible, Application, Value and
// Text; other nodes get Accessible, Component, Action, Value and Text. The choice rests on the
// path alone, so no view is looked at on this thread.
GDBusInterfaceInfo** introspectNode(GDBusConnection*, const gchar*, const gchar*, const gchar* node,
                                    gpointer) {
    const bool root = node && std::string(node) == "root";
    const char* names[] = {
        "org.a11y.atspi.Accessible", root ? "org.a11y.atspi.Application" : "org.a11y.atspi.Component",
        root ? nullptr : "org.a11y.atspi.Action", "org.a11y.atspi.Value", "org.a11y.atspi.Text"};
    GPtrArray* list = g_ptr_array_new();
    // The null entry in the root's list is skipped here, as a null in the result would end it
    // early and lose Value and Text. GDBus releases each interface when it is done with the list,
    // hence the reference taken for each.
    for (const char* name : names)
        if (name)
            g_ptr_array_add(list, g_dbus_interface_info_ref(internal::AtspiSchema::interface(name)));
    g_ptr_array_add(list, nullptr);
    // With FALSE only the GPtrArray wrapper is freed; the pointer block itself passes to GDBus as
    // the result.
    return reinterpret_cast<GDBusInterfaceInfo**>(g_ptr_array_free(list, FALSE));
}

// Passes the subtree's own weak pointer on as the data onCall receives, so every node shares it
// and there is nothing to free per object.
const GDBusInterfaceVTable* dispatchNode(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                         const gchar*, gpointer* outData, gpointer data) {
    *outData = data;
    return &kObjectVTable;
}

const GDBusSubtreeVTable kSubtreeVTable = {enumerateNodes, introspectNode, dispatchNode, {nullptr}};

// Destroy callback for the heap-allocated weak pointers given to registrations, subscriptions and
// the name watch; GDBus runs it once it no longer needs the data.
void freeWeak(gpointer data) {
    delete static_cast<std::weak_ptr<AccessibilityBridge::Link>*>(data);
}

// The registry's word on who listens for events: (sender, event, ...).
void onListenerSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                      GVariant* parameters, gpointer data) {
    auto link = static_cast<std::weak_ptr<AccessibilityBridge::Link>*>(data)->lock();
    if (!link || g_variant_n_children(parameters) < 1)
        return;
    const gchar* sender = nullptr;
    g_variant_get_child(parameters, 0, "&s", &sender);
    // Counts are per client, not per event: a client that registers two events stands at 2 and is
    // dropped only after two deregistrations. A deregistration from an unknown sender is ignored,
    // because the lookup comes before the decrement.
    if (std::string(signal) == "EventListenerRegistered") {
        ++link->listeners[sender];
    } else if (auto found = link->listeners.find(sender);
               found != link->listeners.end() && --found->second == 0) {
        link->listeners.erase(found);
    }
    link->listenersChanged();
}

} // namespace

void AccessibilityBridge::Link::found(const std::string& address) {
    // On the session bus's thread: connecting waits on the accessibility bus, never on the
    // main thread.
    auto a11y = SessionBus::connect(address);
    if (!a11y)
        return;
    // The main thread owns `bus`, so the new connection is handed over instead of being stored
    // here. If the link has gone meanwhile, the posted work drops it.
    foundation::RunLoop::main().post([weak = weak_from_this(), a11y] {
        if (auto link = weak.lock())
            link->connected(a11y);
    });
}

void AccessibilityBridge::Link::connected(std::shared_ptr<SessionBus> a11y) {
    foundation::RunLoop::assertOnMainThread("AccessibilityBridge connected");
    // A launcher that changes owner quickly can lead to two addresses and two connections; the
    // first to arrive is kept and the later one dropped.
    if (ended || bus)
        return;
    bus = std::move(a11y);
    // Three hops follow: the connection is fetched on the bus's thread, the tree is built on the
    // main thread, and publish() runs on the bus's thread again. The tree comes before publish()
    // so that the first client call finds something to answer it.
    bus->post([weak = weak_from_this(), raw = bus.get()] {
        auto link = weak.lock();
        if (!link)
            return;
        GDBusConnection* connection = raw->connection();
        // This reference keeps the connection alive until the main thread has run its part; it is
        // released there whether or not a tree was made.
        g_object_ref(connection);
        foundation::RunLoop::main().post([weak, connection] {
            auto link = weak.lock();
            // lost() may have run between the hops; it resets `bus`, so a tree must not be built
            // for a connection that was given up.
            if (link && !link->ended && link->bus) {
                link->tree = std::make_unique<internal::AtspiTree>(connection, link->identity.name,
                                                                   link->identity.version);
                link->bus->post([weak, raw = link->bus.get()] {
                    if (auto link = weak.lock())
                        link->publish(*raw);
                });
            }
            g_object_unref(connection);
        });
    });
}

// Registers the objects first, then follows the listeners, and asks to be embedded last, so that
// the registry and its clients find the objects in place once they learn of the application.
void AccessibilityBridge::Link::publish(SessionBus& a11y) {
    GDBusConnection* connection = a11y.connection();
    GError* error = nullptr;
    subtree = g_dbus_connection_register_subtree(connection, kObjectsPath, &kSubtreeVTable,
                                                 G_DBUS_SUBTREE_FLAGS_DISPATCH_TO_UNENUMERATED_NODES,
                                                 new std::weak_ptr<Link>(weak_from_this()), freeWeak, &error);
    if (subtree)
        cache = g_dbus_connection_register_object(
            connection, kCachePath, internal::AtspiSchema::interface("org.a11y.atspi.Cache"), &kObjectVTable,
            new std::weak_ptr<Link>(weak_from_this()), freeWeak, &error);
    // The cache is tried only if the subtree succeeded, so `error` is set at most once. On failure
    // nothing is subscribed or embedded; a subtree that did register stays until lost() removes
    // it.
    if (!subtree || !cache) {
        foundation::log(foundation::LogLevel::Warn,
                        "accessibility: cannot offer our objects: ", error ? error->message : "?");
        g_clear_error(&error);
        return;
    }
    for (const char* signal : {"EventListenerRegistered", "EventListenerDeregistered"}) {
        // The reference picks the field that receives the subscription id, so lost() can later end
        // each subscription by its own id.
        guint& id = std::string(signal) == "EventListenerRegistered" ? registered : deregistered;
        id = g_dbus_connection_signal_subscribe(connection, kRegistry, kRegistry, signal, kRegistryPath,
                                                nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onListenerSignal,
                                                new std::weak_ptr<Link>(weak_from_this()), freeWeak);
    }
    // Those listening from before we came.
    g_dbus_connection_call(
        connection, kRegistry, kRegistryPath, kRegistry, "GetRegisteredEvents", nullptr,
        G_VARIANT_TYPE("(a(ss))"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes over the weak pointer allocated for this call, so it is freed on every way
            // out, including a failed reply or a link that has gone.
            std::unique_ptr<std::weak_ptr<Link>> weak(static_cast<std::weak_ptr<Link>*>(data));
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            auto link = weak->lock();
            if (reply && link) {
                GVariantIter* iter = nullptr;
                const gchar *sender = nullptr, *event = nullptr;
                g_variant_get(reply, "(a(ss))", &iter);
                // One count for each (client, event) pair, matching the signals: a client listed
                // with three events starts at 3. The strings point into the reply, which is
                // therefore released only after the loop; the map keeps its own copies.
                while (g_variant_iter_loop(iter, "(&s&s)", &sender, &event))
                    ++link->listeners[sender];
                g_variant_iter_free(iter);
                link->listenersChanged();
            }
            if (reply)
                g_variant_unref(reply);
        },
        new std::weak_ptr<Link>(weak_from_this()));
    // The registry makes us a child of the desktop.
    const std::string unique = g_dbus_connection_get_unique_name(connection);
    // Embed hands over the unique bus name and the root object's path, and the reply names the
    // desktop object that becomes the parent. The unique name is needed because the application
    // claims no well-known name here.
    g_dbus_connection_call(
        connection, kRegistry, internal::AtspiTree::kRootPath, "org.a11y.atspi.Socket", "Embed",
        g_variant_new("((so))", unique.c_str(), internal::AtspiTree::kRootPath), G_VARIANT_TYPE("((so))"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::weak_ptr<Link>> weak(static_cast<std::weak_ptr<Link>*>(data));
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (!reply) {
                foundation::log(foundation::LogLevel::Info, "accessibility: the registry did not take us: ",
                                error ? error->message : "?");
                g_clear_error(&error);
                return;
            }
            const gchar *name = nullptr, *path = nullptr;
            g_variant_get(reply, "((&s&o))", &name, &path);
            // Name and path are copied into the closure before the reply they point into is
            // released, and the weak pointer is copied out because its holder ends with this
            // callback.
            foundation::RunLoop::main().post(
                [weak = *weak, name = std::string(name), path = std::string(path)] {
                    if (auto link = weak.lock(); link && link->tree)
                        link->tree->setDesktop(name, path);
                });
            g_variant_unref(reply);
            foundation::log(foundation::LogLevel::Info, "accessibility: on the desktop's accessibility bus");
        },
        new std::weak_ptr<Link>(weak_from_this()));
}

// Going from no clients to one posts true, from one to two posts nothing, and from one back to
// none posts false. Runs on the accessibility bus's thread, while the tree is told on the main
// thread.
void AccessibilityBridge::Link::listenersChanged() {
    const bool now = !listeners.empty();
    if (now == listening)
        return;
    listening = now;
    foundation::log(foundation::LogLevel::Debug,
                    now ? "accessibility: a reader listens: events are sent"
                        : "accessibility: no reader listens: no events are sent");
    foundation::RunLoop::main().post([weak = weak_from_this(), now] {
        if (auto link = weak.lock(); link && link->tree)
            link->tree->setListening(now);
    });
}

// Undoes connected() and publish(). It also runs when the launcher's name has no owner at the
// start, and then finds no bus and returns. Since `bus` ends up null, a launcher that appears
// again later can connect afresh.
void AccessibilityBridge::Link::lost() {
    foundation::RunLoop::assertOnMainThread("AccessibilityBridge lost");
    tree.reset(); // no observer from here on
    if (!bus)
        return;
    bus->post([weak = weak_from_this(), raw = bus.get()] {
        auto link = weak.lock();
        if (!link)
            return;
        GDBusConnection* connection = raw->connection();
        // An id of 0 means that step never happened, as when publish() stopped early or never ran.
        // Clearing the ids and counts afterwards lets a later connection start from nothing.
        if (link->subtree)
            g_dbus_connection_unregister_subtree(connection, link->subtree);
        if (link->cache)
            g_dbus_connection_unregister_object(connection, link->cache);
        for (guint id : {link->registered, link->deregistered})
            if (id)
                g_dbus_connection_signal_unsubscribe(connection, id);
        link->subtree = link->cache = link->registered = link->deregistered = 0;
        link->listeners.clear();
        link->listening = false;
    });
    // The posted cleanup uses a raw pointer to the bus, so it has to be finished before the reset
    // below gives the bus up.
    bus->flush();
    bus.reset(); // the connection closes; the registry lets us go
}

std::shared_ptr<AccessibilityBridge> AccessibilityBridge::start(std::shared_ptr<SessionBus> session,
                                                                Identity identity) {
    foundation::RunLoop::assertOnMainThread("AccessibilityBridge::start");
    if (!session)
        return nullptr;
    // Only the exact value "1" turns the bridge off; "0", "true" or an empty value leaves it on.
    if (const char* off = std::getenv("NO_AT_BRIDGE"); off && std::string(off) == "1")
        return nullptr;
    std::shared_ptr<AccessibilityBridge> bridge(new AccessibilityBridge());
    bridge->m_session = session;
    bridge->m_link = std::make_shared<Link>();
    bridge->m_link->identity = std::move(identity);
    // The launcher of the accessibility bus may come later (a screen reader started after
    // us): its name is watched, not asked for once.
    session->post([weak = std::weak_ptr<Link>(bridge->m_link), raw = session.get()] {
        auto link = weak.lock();
        if (!link)
            return;
        // The watch reports the present owner as well as later ones, so a launcher already running
        // and one started later take the same path. Its id is written on the session bus's thread,
        // the same thread on which the destructor reads it.
        link->watch = g_bus_watch_name_on_connection(
            raw->connection(), "org.a11y.Bus", G_BUS_NAME_WATCHER_FLAGS_NONE,
            [](GDBusConnection* connection, const gchar*, const gchar* owner, gpointer data) {
                // The call goes to the owner just reported and does not start a service. A failed
                // reply is dropped quietly; the next attempt comes when the name appears again.
                g_dbus_connection_call(
                    connection, owner, "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                    G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr,
                    [](GObject* source, GAsyncResult* result, gpointer data) {
                        std::unique_ptr<std::weak_ptr<Link>> weak(static_cast<std::weak_ptr<Link>*>(data));
                        GVariant* reply =
                            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                        if (!reply)
                            return;
                        const gchar* address = nullptr;
                        g_variant_get(reply, "(&s)", &address);
                        // found() connects while still on the session bus's thread, and the
                        // address is borrowed from the reply, so the reply is released only after
                        // it returns.
                        if (auto link = weak->lock(); link && address && *address)
                            link->found(address);
                        g_variant_unref(reply);
                    },
                    new std::weak_ptr<Link>(*static_cast<std::weak_ptr<Link>*>(data)));
            },
            [](GDBusConnection*, const gchar*, gpointer data) {
                // The tree and `bus` belong to the main thread, so the loss is posted there. The
                // test of `ended` keeps a late notice from repeating what the destructor does.
                foundation::RunLoop::main().post([weak = *static_cast<std::weak_ptr<Link>*>(data)] {
                    if (auto link = weak.lock(); link && !link->ended)
                        link->lost();
                });
            },
            new std::weak_ptr<Link>(weak), freeWeak);
    });
    return bridge;
}

// The order matters: `ended` stops queued work from connecting again, lost() closes the
// accessibility bus, and only then is the watch removed.
AccessibilityBridge::~AccessibilityBridge() {
    foundation::RunLoop::assertOnMainThread("~AccessibilityBridge");
    m_link->ended = true;
    m_link->lost();
    // This closure holds the link strongly, unlike the others, so the watch is sure to be removed.
    // The flush then waits for that work, before the bridge lets go of the session bus.
    m_session->post([link = m_link] {
        if (link->watch)
            g_bus_unwatch_name(link->watch);
        link->watch = 0;
    });
    m_session->flush();
}

} // namespace sys
