#pragma once
// HWNetworkReachabilityManager: the network status that the download policy reads (0 no
// network, 1 cellular data, 2 Wi-Fi, -1 unknown). Each report is logged; a report that
// changes the status stores it and posts HWNetworkingReachabilityDidChangeNotification
// with the status as a number.
//
// NetworkManager's word that the connection is metered (setMetered) makes a network reached
// otherwise than by mobile data count as cellular data while it lasts, so the policy for
// cellular data applies to it.
//
// Thread: reports arrive on the main queue, setMetered from any thread; the two are joined
// under m_lock; the status may be read from any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace net {
class Reachability;
}

class HWNetworkReachabilityManager {
public:
    static HWNetworkReachabilityManager& shareManager();

    // Starts (or restarts) taking the system's reports.
    void monitorNetworkStatus();
    std::int64_t networkReachabilityStatus() const { return m_status.load(); }
    void setNetworkReachabilityStatus(std::int64_t status) {
        std::lock_guard guard(m_lock);
        m_routeStatus = status;
        m_metered = false;
        m_status = status;
    }
    // One report of the reachability service (also how tests inject one).
    void report(std::int64_t status);
    void setMetered(bool metered);

private:
    HWNetworkReachabilityManager() = default;
    // Posts the change when the status the policy sees changed (under m_lock).
    void publish();
    std::atomic<std::int64_t> m_status{0};
    std::mutex m_lock;
    std::int64_t m_routeStatus = 0; // what the reachability service said (under m_lock)
    bool m_metered = false;         // (under m_lock)
    std::shared_ptr<net::Reachability> m_service;
};
