/*
 * Keeps the device's state, tells observers when it changes, and builds the vendor identifier. An
 * orientation goes to the application first and to observers second, while a proximity change is
 * posted only when the value differs and monitoring is on. The identifier comes from a hash of the
 * trimmed machine id or from random bytes, and both ways end in the same UUID formatter.
 */
#include "platform/ui/Device.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Sha256.h"
#include "platform/ui/Application.h"

#include <cstdio>
#include <random>

namespace ui {

namespace {

std::string uuidText(const std::uint8_t* b) {
    char out[37];
    // 32 hex digits and 4 hyphens make 36 characters, which with the terminator fill the buffer
    // exactly.
    std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return out;
}

} // namespace

Device& Device::currentDevice() {
    static Device device;
    return device;
}

void Device::setOrientation(int orientation) {
    // Stored first, so that code reached by the two calls below reads the new value.
    m_orientation = orientation;
    Application::shared().updateInterfaceOrientation();
    foundation::NotificationCenter::defaultCenter().post(kDeviceOrientationDidChangeNotification);
}

int Device::systemMajorVersion() const {
    return foundation::intValueOfText(m_systemVersion);
}

std::string Device::identifierFromMachineId(const std::string& machineId) {
    auto digest = foundation::sha256("qvplayer vendor:" + machineId);
    // The low four bits stay and the high four become 8: 0x3C turns into 0x8C.
    digest[6] = static_cast<std::uint8_t>((digest[6] & 0x0F) | 0x80); // version 8: derived, not random
    digest[8] = static_cast<std::uint8_t>((digest[8] & 0x3F) | 0x80); // RFC 4122 variant
    return uuidText(digest.data());
}

std::string Device::identifierForVendor() const {
    // Worked out on the first call only, which keeps even a random identifier the same until the
    // process ends.
    static const std::string identifier = [] {
        std::string machineId;
        if (foundation::FileManager::defaultManager().readFile("/etc/machine-id", machineId)) {
            while (!machineId.empty() && (machineId.back() == '\n' || machineId.back() == ' '))
                machineId.pop_back();
            // A shorter id counts as none and leads to the random bytes below.
            if (machineId.size() >= 16)
                return identifierFromMachineId(machineId);
        }
        std::random_device rd;
        std::uint8_t b[16];
        for (auto& x : b)
            x = static_cast<std::uint8_t>(rd());
        b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
        b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
        return uuidText(b);
    }();
    return identifier;
}

void Device::setProximityState(bool near) {
    if (near == m_proximityState)
        return;
    m_proximityState = near;
    if (m_proximityMonitoring)
        foundation::NotificationCenter::defaultCenter().post(kDeviceProximityStateDidChangeNotification);
}

} // namespace ui
