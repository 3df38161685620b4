#pragma once
// FileKeyStore: the key store as one property-list file per item in a private folder.
//
// Thread: any; a lock serialises the store's work.

#include "platform/system/KeyStore.h"

#include <mutex>

namespace sys::internal {

class FileKeyStore : public KeyStore {
public:
    explicit FileKeyStore(std::string directory)
        : m_directory(std::move(directory)) {}
    std::optional<std::string> read(const KeyStoreItem& item) override;
    bool remove(const KeyStoreItem& item) override;
    bool add(const KeyStoreItem& item, const std::string& data) override;
    std::string name() const override { return "files in " + m_directory; }

private:
    std::string pathOf(const KeyStoreItem& item) const;
    const std::string m_directory;
    std::mutex m_lock; // one operation at a time
};

} // namespace sys::internal
