#include "platform/system/SessionBus.h"

#include "platform/foundation/Log.h"

#include <gio/gio.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

namespace sys {

struct SessionBus::Loop {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    GDBusConnection* connection = nullptr;
    std::thread thread;
    std::thread::id threadId;

    ~Loop() {
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }
};

namespace {

// Runs on the bus thread: the posted task, freed after.
gboolean runTask(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void freeTask(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

} // namespace

std::shared_ptr<SessionBus> SessionBus::connect(const std::string& asked) {
    std::string address = asked;
    if (address.empty()) {
        const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        address = env ? env : "";
    }
    if (address.empty()) {
        // GIO would otherwise try to start a bus of its own (and leave it running).
        foundation::log(foundation::LogLevel::Info,
                        "desktop: no session bus (DBUS_SESSION_BUS_ADDRESS is not set); "
                        "media keys, notifications and the screen saver are left alone");
        return nullptr;
    }
    // The thread holds the loop too: the last owner may let go on the bus thread itself.
    auto loop = std::make_shared<Loop>();
    std::promise<std::string> opened;
    auto result = opened.get_future();
    Loop* raw = loop.get();
    raw->thread = std::thread([raw, keep = loop, address, &opened] {
        g_main_context_push_thread_default(raw->context);
        GError* error = nullptr;
        raw->connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        std::string failure;
        if (!raw->connection) {
            failure = error ? error->message : "no connection";
            g_clear_error(&error);
        } else {
            // The bus going away ends our services, not the process.
            g_dbus_connection_set_exit_on_close(raw->connection, FALSE);
        }
        const bool connected = raw->connection != nullptr;
        opened.set_value(failure);
        if (connected)
            g_main_loop_run(raw->loop);
        if (raw->connection) {
            g_dbus_connection_flush_sync(raw->connection, nullptr, nullptr);
            g_dbus_connection_close_sync(raw->connection, nullptr, nullptr);
            g_object_unref(raw->connection);
            raw->connection = nullptr;
        }
        // Callbacks still queued (replies to calls cancelled by the close) run and free
        // what they hold before the context goes.
        while (g_main_context_iteration(raw->context, FALSE)) {
        }
        g_main_context_pop_thread_default(raw->context);
    });
    raw->threadId = raw->thread.get_id();
    const std::string failure = result.get();
    if (!failure.empty()) {
        foundation::log(foundation::LogLevel::Info, "desktop: the session bus does not answer (", failure,
                        "); media keys, notifications and the screen saver are left alone");
        raw->thread.join();
        return nullptr;
    }
    return std::shared_ptr<SessionBus>(new SessionBus(std::move(loop)));
}

SessionBus::SessionBus(std::shared_ptr<Loop> loop)
    : m_loop(std::move(loop)) {}

SessionBus::~SessionBus() {
    GMainLoop* loop = m_loop->loop;
    post([loop] { g_main_loop_quit(loop); });
    if (isCurrent())
        m_loop->thread.detach(); // the last owner let go inside a bus callback: the loop ends after it
    else
        m_loop->thread.join();
}

GDBusConnection* SessionBus::connection() const {
    assertCurrent("SessionBus::connection");
    return m_loop->connection;
}

// Always queued, also from the bus thread (g_main_context_invoke would run it at once there).
void SessionBus::post(std::function<void()> task) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, runTask, new std::function<void()>(std::move(task)), freeTask);
    g_source_attach(source, m_loop->context);
    g_source_unref(source);
}

void SessionBus::flush() {
    if (isCurrent())
        return;
    std::promise<void> done;
    auto ran = done.get_future();
    post([&done] { done.set_value(); });
    ran.wait();
}

bool SessionBus::isCurrent() const {
    return std::this_thread::get_id() == m_loop->threadId;
}

void SessionBus::assertCurrent(const char* what) const {
    if (isCurrent())
        return;
    std::fprintf(stderr, "%s must run on the session bus's thread\n", what);
    std::abort();
}

} // namespace sys
