#pragma once
// ScreenSaverInhibitor: keeps the desktop's screen saver and screen blanking away while
// asked to (org.freedesktop.ScreenSaver Inhibit / UnInhibit), and lets go when no longer
// asked or when it goes. Only the last wish counts: quick turns on and off end in the
// state last asked for, with at most one call on the bus at a time.
//
// Thread: setInhibited() from the main thread; the calls and their replies on the bus
// thread. Owned by the application's desktop services.

#include <memory>
#include <string>

namespace sys {

class SessionBus;

class ScreenSaverInhibitor {
public:
    static std::shared_ptr<ScreenSaverInhibitor> create(std::shared_ptr<SessionBus> bus, std::string appName);
    ~ScreenSaverInhibitor();
    ScreenSaverInhibitor(const ScreenSaverInhibitor&) = delete;
    ScreenSaverInhibitor& operator=(const ScreenSaverInhibitor&) = delete;

    void setInhibited(bool inhibited, const std::string& reason);

    struct State; // the bus side (ScreenSaverInhibitor.cpp)

private:
    ScreenSaverInhibitor(std::shared_ptr<SessionBus> bus, std::string appName);

    std::shared_ptr<SessionBus> m_bus;
    std::shared_ptr<State> m_state; // touched on the bus thread only
};

} // namespace sys
