#pragma once
// KeyStore: small secrets kept outside the application's own files, by class, service
// and account, like a phone's keychain. Two stores: the desktop's Secret Service (the
// login keyring) when one answers on the session bus, otherwise files under the
// application's data folder (folder 0700, files 0600, written atomically). shared()
// picks once per process, without waiting when there is no session bus.
//
// Thread: any; each store serialises its own work.

#include <memory>
#include <optional>
#include <string>

namespace sys {

struct KeyStoreItem {
    std::string itemClass = "genp"; // a generic password
    std::string service;
    std::string account;
    std::string accessibility = "AlwaysThisDeviceOnly";
};

class KeyStore {
public:
    virtual ~KeyStore() = default;
    static std::shared_ptr<KeyStore> shared();
    // The Secret Service, or null when none answers.
    static std::shared_ptr<KeyStore> secretService();
    static std::shared_ptr<KeyStore> fileStore(std::string directory);

    // The item's data; none when there is no item or the store could not be read.
    virtual std::optional<std::string> read(const KeyStoreItem& item) = 0;
    // True when an item was removed.
    virtual bool remove(const KeyStoreItem& item) = 0;
    // Adds the item; false when one exists already or the store refused.
    virtual bool add(const KeyStoreItem& item, const std::string& data) = 0;
    virtual std::string name() const = 0;
};

} // namespace sys
