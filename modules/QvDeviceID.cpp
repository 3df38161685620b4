/*
 * Gives the script an identifier that lasts from one launch to the next, preferring the stored
 * value to the device's own.
 */
#include "modules/QvDeviceID.h"

#include "platform/foundation/Log.h"
#include "platform/system/KeyStore.h"
#include "platform/ui/Device.h"

std::string QvDeviceID::getUUID() {
    const sys::KeyStoreItem item{"genp", kService, kAccount, "AlwaysThisDeviceOnly"};
    auto store = sys::KeyStore::shared();
    if (auto stored = store->read(item); stored && !stored->empty())
        return *stored;
    const std::string identifier = ui::Device::currentDevice().identifierForVendor();
    // An empty stored value also leads here, so the old item is removed before add could meet it
    // as a duplicate. A failed add still returns the identifier.
    store->remove(item);
    if (!store->add(item, identifier))
        foundation::log(foundation::LogLevel::Warn, "device identifier: not stored in ", store->name());
    return identifier;
}

foundation::Dictionary QvDeviceID::constantsToExport() {
    foundation::log(foundation::LogLevel::Debug, "uuid:", getUUID());
    return {{"DeviceUUID", foundation::Value(getUUID())}};
}
