#pragma once
// QvDeviceID: the device identifier for the script (the constant "DeviceUUID"). The
// identifier is kept in the key store (service "kelvo", account "qvplayer2"); the first
// launch stores the vendor identifier there, every later one reads it back. It declares
// the event "EventReminder" and never sends it.
//
// Thread: set up on the main queue; getUUID on the main thread. One per runtime.

#include "platform/script/NativeModule.h"

class QvDeviceID : public script::NativeModule {
public:
    std::string className() const override { return "QvDeviceID"; }
    std::string moduleName() const override { return "QvDeviceID"; }
    foundation::Dictionary constantsToExport() override;
    std::vector<std::string> supportedEvents() const override { return {"EventReminder"}; }
    std::vector<std::pair<std::string, Method>> methods() override { return {}; }

    // The stored identifier, or a new one (the vendor identifier), stored first.
    static std::string getUUID();

    static constexpr const char* kService = "kelvo";
    static constexpr const char* kAccount = "qvplayer2";
};
