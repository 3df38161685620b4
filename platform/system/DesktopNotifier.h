#pragma once
// DesktopNotifier: notifications on the desktop (org.freedesktop.Notifications), with the
// application's name and icon; a click on one (where the desktop's server supports
// actions) runs what the caller gave, on the main queue.
//
// Thread: notify() from any thread; the bus's replies and signals on the bus thread.
// Owned by the application's desktop services; shared() is the process's one, none
// without a session bus.

#include <functional>
#include <memory>
#include <string>

namespace sys {

class SessionBus;

class DesktopNotifier {
public:
    struct Identity {
        std::string appName = "qvplayer";
        std::string icon = "qvplayer";         // an icon name or an absolute file
        std::string desktopEntry = "qvplayer"; // the desktop file, without ".desktop"
    };
    static std::shared_ptr<DesktopNotifier> create(std::shared_ptr<SessionBus> bus, Identity identity);
    ~DesktopNotifier();
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    // `clicked` (if any) becomes the notification's default action.
    void notify(const std::string& summary, const std::string& body, std::function<void()> clicked = {});

    static std::shared_ptr<DesktopNotifier> shared();
    static void setShared(std::shared_ptr<DesktopNotifier> notifier);

    struct State; // the bus side (DesktopNotifier.cpp)

private:
    DesktopNotifier(std::shared_ptr<SessionBus> bus, Identity identity);

    std::shared_ptr<SessionBus> m_bus;
    std::shared_ptr<State> m_state; // touched on the bus thread only
};

} // namespace sys
