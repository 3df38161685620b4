#pragma once
// AccessibilityBridge: the application on the desktop's accessibility bus (AT-SPI 2), so
// that screen readers and other assistive technologies see and use its views. It speaks
// the protocol itself over GDBus: when the desktop's accessibility bus is there (its
// launcher owns "org.a11y.Bus" on the session bus, now or later), it connects to it,
// registers the application with the registry, and answers calls from the view tree on
// the main thread (AtspiTree). Nothing is built before a client asks, and events are sent
// only while the registry says an assistive technology listens: without one, the
// toolkit's only cost is a test of a pointer. NO_AT_BRIDGE=1 keeps it off the bus, as it
// does for the desktop's toolkits.
//
// Thread: made and ended on the main thread; its bus work runs on the two buses' threads,
// its answers on the main thread. Owned by the application's desktop services.

#include <memory>
#include <string>

namespace sys {

class SessionBus;

class AccessibilityBridge {
public:
    struct Identity {
        std::string name = "qvplayer"; // the application's name, as readers say it
        std::string version;
    };
    // Null when NO_AT_BRIDGE=1 or without a session bus.
    static std::shared_ptr<AccessibilityBridge> start(std::shared_ptr<SessionBus> session, Identity identity);
    ~AccessibilityBridge();
    AccessibilityBridge(const AccessibilityBridge&) = delete;
    AccessibilityBridge& operator=(const AccessibilityBridge&) = delete;

    struct Link; // the accessibility bus and what is registered on it (AccessibilityBridge.cpp)

private:
    AccessibilityBridge() = default;
    std::shared_ptr<SessionBus> m_session;
    std::shared_ptr<Link> m_link;
};

} // namespace sys
