#pragma once
// HWNetworkReachabilityManager: the network status that the download policy reads (0 no
// network, 1 cellular data, 2 Wi-Fi, -1 unknown). Each report is logged; a report that
// changes the status stores it and posts HWNetworkingReachabilityDidChangeNotification
// with the status as a number.
//
// Thread: reports arrive on the main queue; the status may be read from any thread.

#include <atomic>
#include <cstdint>
#include <memory>

namespace net {
class Reachability;
}

class HWNetworkReachabilityManager {
public:
    static HWNetworkReachabilityManager& shareManager();

    // Starts (or restarts) taking the system's reports.
    void monitorNetworkStatus();
    std::int64_t networkReachabilityStatus() const { return m_status.load(); }
    void setNetworkReachabilityStatus(std::int64_t status) { m_status = status; }
    // One report of the reachability service (also how tests inject one).
    void report(std::int64_t status);

private:
    HWNetworkReachabilityManager() = default;
    std::atomic<std::int64_t> m_status{0};
    std::shared_ptr<net::Reachability> m_service;
};
