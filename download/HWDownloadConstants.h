#pragma once
// Names shared by the download subsystem: notifications (their text is their name),
// settings keys, the transfer session's identifier, record states and network statuses.

#include <cstdint>

inline constexpr const char* HWDownloadProgressNotification = "HWDownloadProgressNotification";
inline constexpr const char* HWDownloadStateChangeNotification = "HWDownloadStateChangeNotification";
inline constexpr const char* HWDownloadMaxConcurrentCountChangeNotification =
    "HWDownloadMaxConcurrentCountChangeNotification";
inline constexpr const char* HWDownloadAllowsCellularAccessChangeNotification =
    "HWDownloadAllowsCellularAccessChangeNotification";
inline constexpr const char* HWNetworkingReachabilityDidChangeNotification =
    "HWNetworkingReachabilityDidChangeNotification";

inline constexpr const char* HWDownloadMaxConcurrentCountKey = "HWDownloadMaxConcurrentCountKey";
inline constexpr const char* HWDownloadAllowsCellularAccessKey = "HWDownloadAllowsCellularAccessKey";
// An HLS lesson's download: the quality ("auto", "360", "540", "720", "1080") and how many
// segments are fetched at once (1 to 8; 4 when unset).
inline constexpr const char* HWDownloadHlsQualityKey = "HWDownloadHlsQualityKey";
inline constexpr const char* HWDownloadHlsSegmentsKey = "HWDownloadHlsSegmentsKey";
inline constexpr const char* HWDownloadBackgroundSessionIdentifier = "HWDownloadBackgroundSessionIdentifier";

enum HWDownloadState : std::int64_t {
    HWDownloadStateNone = 0,
    HWDownloadStateDownloading = 1,
    HWDownloadStateWaiting = 2,
    HWDownloadStatePaused = 3,
    HWDownloadStateFinished = 4,
    HWDownloadStateFailed = 5,
};

enum HWNetworkStatus : std::int64_t {
    HWNetworkStatusUnknown = -1,
    HWNetworkStatusNotReachable = 0,
    HWNetworkStatusViaCellular = 1,
    HWNetworkStatusViaWiFi = 2,
};
