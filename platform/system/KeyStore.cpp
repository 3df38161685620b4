/*
 * Chooses where the process keeps its secrets: the Secret Service when connecting to it gives a
 * store, otherwise files in the keystore folder of the data directory.
 */
#include "platform/system/KeyStore.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/system/internal/FileKeyStore.h"
#include "platform/system/internal/SecretServiceKeyStore.h"

namespace sys {

std::shared_ptr<KeyStore> KeyStore::shared() {
    // The initialiser of a local static runs once even when threads race for the first call, so
    // the choice holds until the process ends.
    static const std::shared_ptr<KeyStore> store = []() -> std::shared_ptr<KeyStore> {
        std::shared_ptr<KeyStore> chosen = secretService();
        if (!chosen)
            chosen = fileStore(foundation::Paths::dataDirectory() + "/keystore");
        foundation::log(foundation::LogLevel::Info, "key store: ", chosen->name());
        return chosen;
    }();
    return store;
}

std::shared_ptr<KeyStore> KeyStore::secretService() {
    return internal::SecretServiceKeyStore::connect();
}

std::shared_ptr<KeyStore> KeyStore::fileStore(std::string directory) {
    return std::make_shared<internal::FileKeyStore>(std::move(directory));
}

} // namespace sys
