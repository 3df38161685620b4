/*
 * Joins two sources, the reachability service's reports and the metered flag, into the one status
 * the download policy reads. Each source stores its own part under m_lock and then calls
 * publish(), which combines both and announces the result when it differs from the last.
 */
#include "download/HWNetworkReachabilityManager.h"

#include "download/HWDownloadConstants.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/Reachability.h"

HWNetworkReachabilityManager& HWNetworkReachabilityManager::shareManager() {
    // Never deleted, so the pointer captured by the service's callback stays valid until the
    // process ends.
    static auto* manager = new HWNetworkReachabilityManager();
    return *manager;
}

void HWNetworkReachabilityManager::monitorNetworkStatus() {
    if (!m_service)
        m_service = std::make_shared<net::Reachability>();
    m_service->start([this](int status) { report(status); });
}

void HWNetworkReachabilityManager::report(std::int64_t status) {
    using foundation::LogLevel;
    switch (status) {
    case HWNetworkStatusUnknown:
        foundation::log(LogLevel::Info, "当前网络：未知网络");
        break;
    case HWNetworkStatusNotReachable:
        foundation::log(LogLevel::Info, "当前网络：无网络");
        break;
    case HWNetworkStatusViaCellular:
        foundation::log(LogLevel::Info, "当前网络：蜂窝数据");
        break;
    case HWNetworkStatusViaWiFi:
        foundation::log(LogLevel::Info, "当前网络：无线网络");
        break;
    default:
        break;
    }
    std::lock_guard guard(m_lock);
    m_routeStatus = status;
    publish();
}

void HWNetworkReachabilityManager::setMetered(bool metered) {
    std::lock_guard guard(m_lock);
    // i18n-begin: the log
    if (metered != m_metered)
        foundation::log(foundation::LogLevel::Info,
                        metered ? "当前网络：按流量计费 (metered)" : "当前网络：不计流量 (not metered)");
    // i18n-end
    m_metered = metered;
    publish();
}

// The caller holds m_lock, which is not recursive: an observer run inside the post must not call
// back into report() or setMetered().
void HWNetworkReachabilityManager::publish() {
    // A metered Wi-Fi route (2) becomes cellular (1), while no network (0) and unknown (-1) pass
    // through unchanged.
    const std::int64_t status =
        m_metered && m_routeStatus == HWNetworkStatusViaWiFi ? HWNetworkStatusViaCellular : m_routeStatus;
    if (status == m_status.load())
        return;
    // Stored before the post, so an observer that reads the status finds the new value.
    m_status = status;
    foundation::NotificationCenter::defaultCenter().post(HWNetworkingReachabilityDidChangeNotification,
                                                         foundation::Value(static_cast<long long>(status)));
}
