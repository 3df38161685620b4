/*
 * Keeps key store items as XML property lists in a folder that only its owner can enter. The file
 * name is a hash of the item's class, service and account, so reading, removing and adding find
 * the same file without an index. Adding refuses an item that already exists, so replacing one
 * means removing it first. Each of the three holds the lock from start to end, which keeps add's
 * existence check and its write together among threads sharing this object.
 */
#include "platform/system/internal/FileKeyStore.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Sha256.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sys::internal {

namespace {

// The folder, created private; an existing one is made private again.
bool ensurePrivateFolder(const std::string& dir) {
    // An existing folder is fine. Any other failure may mean missing parents: for "/a/b/keys",
    // "/a/b" is created and the folder tried once more.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        std::string parent = dir.substr(0, dir.find_last_of('/'));
        foundation::FileManager::defaultManager().createDirectoryAtPath(parent, true);
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    // mkdir leaves an existing folder's mode alone and applies the umask to a new one, so the mode
    // is set explicitly.
    return ::chmod(dir.c_str(), 0700) == 0;
}

} // namespace

// The newlines keep "ab" + "c" apart from "a" + "bc". Accessibility is not hashed, so items
// differing only in it share one file. Changing this recipe would orphan the files already
// written.
std::string FileKeyStore::pathOf(const KeyStoreItem& item) const {
    // Names never come from the item's text itself: no path can be smuggled in.
    return m_directory + "/" +
           foundation::sha256Hex(item.itemClass + '\n' + item.service + '\n' + item.account) + ".plist";
}

std::optional<std::string> FileKeyStore::read(const KeyStoreItem& item) {
    std::lock_guard guard(m_lock);
    std::string contents;
    if (!foundation::FileManager::defaultManager().readFile(pathOf(item), contents))
        return std::nullopt;
    auto parsed = foundation::PropertyListSerialization::propertyListWithData(
        foundation::Bytes(contents.begin(), contents.end()));
    if (!parsed)
        return std::nullopt;
    const foundation::Value& plist = *parsed;
    // A file whose stored service or account differs from the request, or whose data is not bytes,
    // counts as no item.
    if (!plist.isDictionary() || plist["service"].description() != item.service ||
        plist["account"].description() != item.account || !plist["data"].isBytes())
        return std::nullopt;
    const auto& bytes = plist["data"].bytes();
    return std::string(bytes.begin(), bytes.end());
}

bool FileKeyStore::remove(const KeyStoreItem& item) {
    std::lock_guard guard(m_lock);
    // False also when there was no such file.
    return ::unlink(pathOf(item).c_str()) == 0;
}

bool FileKeyStore::add(const KeyStoreItem& item, const std::string& data) {
    std::lock_guard guard(m_lock);
    if (!ensurePrivateFolder(m_directory)) {
        foundation::log(foundation::LogLevel::Warn, "key store: cannot use ", m_directory, ": ",
                        std::strerror(errno));
        return false;
    }
    const std::string path = pathOf(item);
    if (foundation::FileManager::defaultManager().fileExistsAtPath(path))
        return false;
    foundation::Dictionary plist{{"class", foundation::Value(item.itemClass)},
                                 {"service", foundation::Value(item.service)},
                                 {"account", foundation::Value(item.account)},
                                 {"accessibility", foundation::Value(item.accessibility)},
                                 {"data", foundation::Value(foundation::Bytes(data.begin(), data.end()))}};
    auto bytes = foundation::PropertyListSerialization::dataWithPropertyList(
        foundation::Value(std::move(plist)), foundation::PropertyListSerialization::Format::Xml);
    // Stays empty if serialising failed, because the write is then skipped.
    std::string error;
    // Written private (0600) from its first byte, then renamed into place.
    bool ok = bytes && foundation::FileManager::defaultManager().writeFileAtomically(path, bytes->data(),
                                                                                     bytes->size(), &error);
    if (!ok)
        foundation::log(foundation::LogLevel::Warn, "key store: cannot write an item: ", error);
    return ok;
}

} // namespace sys::internal
