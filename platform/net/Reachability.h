#pragma once
// Reachability: whether this machine can reach the internet, and how. Read from the
// kernel's routing table: no default route is 0 (no network); a default route through a
// mobile-broadband (wwan) interface is 1 (cellular data); any other default route is 2.
// The first report comes from a check made at start, later ones whenever the kernel
// announces a change of links or routes (rtnetlink) that changes the status; every
// report is delivered on the main queue.
//
// A forced status (for instance a tethered phone that should count as cellular) comes
// from the setting "QvNetworkStatusOverride" (-1, 0, 1 or 2) or QV_NETWORK_STATUS.
//
// Thread: start/stop on any thread; the watcher has a thread of its own.

#include "platform/foundation/FileDescriptor.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace net {

class Reachability {
public:
    using Handler = std::function<void(int status)>;
    static constexpr const char* kOverrideSetting = "QvNetworkStatusOverride";

    Reachability() = default;
    ~Reachability();
    Reachability(const Reachability&) = delete;
    Reachability& operator=(const Reachability&) = delete;

    // Replaces the handler and restarts watching.
    void start(Handler handler);
    void stop();

    // The status now.
    static int currentStatus();
    // The status for a default route through `interfaceName` (reads /sys/class/net).
    static int statusForInterface(const std::string& interfaceName);
    // The forced status, if one is set.
    static std::optional<int> overrideStatus();

private:
    void watch(Handler handler);
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    // A pipe whose write end wakes the watcher to stop.
    foundation::FileDescriptor m_wakeRead, m_wakeWrite;
};

} // namespace net
