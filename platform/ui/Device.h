#pragma once
// Device: the device's orientation (1 portrait, 2 upside down, 3 landscape left,
// 4 landscape right, 5 face up, 6 face down) with its change notification, the system
// version text, the identifier for this application's vendor, and proximity monitoring.
//
// The vendor identifier is derived from /etc/machine-id (hashed with the vendor's name,
// so the machine's own id is not exposed): stable on one machine, upper-case UUID form.
// On a machine without an id it is random, once per process.
//
// Thread: main thread only. One per process.

#include <string>

namespace ui {

inline constexpr const char* kDeviceOrientationDidChangeNotification =
    "UIDeviceOrientationDidChangeNotification";
inline constexpr const char* kDeviceProximityStateDidChangeNotification =
    "UIDeviceProximityStateDidChangeNotification";

// The numbers are the device's own (and the script's and the settings' too).
enum DeviceOrientation : int {
    DeviceOrientationUnknown = 0,
    DeviceOrientationPortrait = 1,
    DeviceOrientationPortraitUpsideDown = 2,
    DeviceOrientationLandscapeLeft = 3,
    DeviceOrientationLandscapeRight = 4,
    DeviceOrientationFaceUp = 5,
    DeviceOrientationFaceDown = 6,
};

class Device {
public:
    static Device& currentDevice();

    int orientation() const { return m_orientation; }
    // The interface follows where it may, then observers hear of the change.
    void setOrientation(int orientation);
    // For the host: the way the device is held, without telling anyone (a window resized).
    void setOrientationQuietly(int orientation) { m_orientation = orientation; }

    const std::string& systemVersion() const { return m_systemVersion; }
    void setSystemVersion(std::string version) { m_systemVersion = std::move(version); }
    // The leading number of the version ("13.4" gives 13).
    int systemMajorVersion() const;

    std::string identifierForVendor() const;
    static std::string identifierFromMachineId(const std::string& machineId);

    bool isProximityMonitoringEnabled() const { return m_proximityMonitoring; }
    void setProximityMonitoringEnabled(bool enabled) { m_proximityMonitoring = enabled; }
    bool proximityState() const { return m_proximityState; }
    // From the host or tests; observers hear of it only while monitoring is on.
    void setProximityState(bool near);

private:
    int m_orientation = 1;
    std::string m_systemVersion = "13.0";
    bool m_proximityMonitoring = false;
    bool m_proximityState = false;
};

} // namespace ui
