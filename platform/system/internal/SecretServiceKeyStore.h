#pragma once
// SecretServiceKeyStore: the key store in the desktop's Secret Service (libsecret), as
// items of the application's own schema with class, service, account and accessibility
// attributes, in the default (login) collection.
//
// Thread: any; libsecret's synchronous calls, one at a time.

#include "platform/system/KeyStore.h"

#include <mutex>

namespace sys::internal {

class SecretServiceKeyStore : public KeyStore {
public:
    // Null when no Secret Service answers (no session bus, no service, an error).
    static std::shared_ptr<SecretServiceKeyStore> connect();
    std::optional<std::string> read(const KeyStoreItem& item) override;
    bool remove(const KeyStoreItem& item) override;
    bool add(const KeyStoreItem& item, const std::string& data) override;
    std::string name() const override { return "the Secret Service"; }

private:
    std::mutex m_lock;
};

} // namespace sys::internal
