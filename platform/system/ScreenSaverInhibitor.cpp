#include "platform/system/ScreenSaverInhibitor.h"

#include "platform/foundation/Log.h"
#include "platform/system/SessionBus.h"

#include <gio/gio.h>

#include <chrono>
#include <future>
#include <optional>
#include <utility>

namespace sys {

namespace {

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kPath = "/org/freedesktop/ScreenSaver";
constexpr std::chrono::seconds kEndWait{1};

} // namespace

struct ScreenSaverInhibitor::State : std::enable_shared_from_this<State> {
    GDBusConnection* connection = nullptr;
    std::string appName;
    std::string reason;
    bool wanted = false;
    bool calling = false;
    std::optional<guint32> cookie;
    bool failedOnce = false;
    // Kept when the inhibitor ends while a call is on its way: kept once that call is
    // answered (a hold that arrived is given back by then).
    std::shared_ptr<std::promise<void>> ended;

    void answered() {
        if (auto promise = std::exchange(ended, nullptr))
            promise->set_value();
    }

    // One call at a time; each reply looks again at what is wanted now.
    void reconcile() {
        if (calling || !connection)
            return;
        if (wanted && !cookie)
            call("Inhibit", g_variant_new("(ss)", appName.c_str(), reason.c_str()), G_VARIANT_TYPE("(u)"));
        else if (!wanted && cookie)
            call("UnInhibit", g_variant_new("(u)", *cookie), nullptr);
    }

    void call(const char* method, GVariant* parameters, const GVariantType* replyType) {
        calling = true;
        struct Call {
            std::shared_ptr<State> state;
            bool inhibit;
        };
        g_dbus_connection_call(
            connection, kService, kPath, kService, method, parameters, replyType, G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Call> call(static_cast<Call*>(data));
                State& s = *call->state;
                s.calling = false;
                GError* error = nullptr;
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                if (!reply) {
                    s.answered();
                    if (!s.failedOnce)
                        foundation::log(foundation::LogLevel::Info, "screen saver: ", error->message);
                    s.failedOnce = true;
                    g_clear_error(&error);
                    // A cookie the service no longer knows is gone either way; without a
                    // service, asking again at every turn would only repeat the failure.
                    if (!call->inhibit)
                        s.cookie.reset();
                    return;
                }
                if (call->inhibit && !s.connection) {
                    // The inhibitor ended while its hold was on the way: given back at once.
                    guint32 cookie = 0;
                    g_variant_get(reply, "(u)", &cookie);
                    g_dbus_connection_call(G_DBUS_CONNECTION(source), kService, kPath, kService, "UnInhibit",
                                           g_variant_new("(u)", cookie), nullptr,
                                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
                } else if (call->inhibit) {
                    guint32 cookie = 0;
                    g_variant_get(reply, "(u)", &cookie);
                    s.cookie = cookie;
                    foundation::log(foundation::LogLevel::Debug, "screen saver: held (", cookie, ")");
                } else {
                    s.cookie.reset();
                    foundation::log(foundation::LogLevel::Debug, "screen saver: let go");
                }
                g_variant_unref(reply);
                s.answered();
                if (s.connection)
                    s.reconcile();
            },
            new Call{shared_from_this(), g_str_equal(method, "Inhibit") != FALSE});
    }
};

std::shared_ptr<ScreenSaverInhibitor> ScreenSaverInhibitor::create(std::shared_ptr<SessionBus> bus,
                                                                   std::string appName) {
    if (!bus)
        return nullptr;
    std::shared_ptr<ScreenSaverInhibitor> inhibitor(
        new ScreenSaverInhibitor(std::move(bus), std::move(appName)));
    inhibitor->m_bus->post([state = inhibitor->m_state, bus = inhibitor->m_bus.get()] {
        state->connection = bus->connection();
    });
    return inhibitor;
}

ScreenSaverInhibitor::ScreenSaverInhibitor(std::shared_ptr<SessionBus> bus, std::string appName)
    : m_bus(std::move(bus))
    , m_state(std::make_shared<State>()) {
    m_state->appName = std::move(appName);
}

// A cookie still held is given back; the bus sends the call before it closes. A call on
// its way is waited for (briefly): a hold it brings is given back when it arrives, which
// must be before the bus's loop ends.
ScreenSaverInhibitor::~ScreenSaverInhibitor() {
    auto ended = std::make_shared<std::promise<void>>();
    auto answered = ended->get_future();
    m_bus->post([state = m_state, ended] {
        if (state->cookie && state->connection)
            g_dbus_connection_call(state->connection, kService, kPath, kService, "UnInhibit",
                                   g_variant_new("(u)", *state->cookie), nullptr,
                                   G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
        state->cookie.reset();
        state->connection = nullptr;
        if (state->calling)
            state->ended = ended;
        else
            ended->set_value();
    });
    if (!m_bus->isCurrent() && answered.wait_for(kEndWait) != std::future_status::ready)
        foundation::log(foundation::LogLevel::Info, "screen saver: no answer before the end");
}

void ScreenSaverInhibitor::setInhibited(bool inhibited, const std::string& reason) {
    m_bus->post([state = m_state, inhibited, reason] {
        state->wanted = inhibited;
        if (inhibited)
            state->reason = reason;
        state->reconcile();
    });
}

} // namespace sys
