/*
 * Keeps a dictionary in memory as a cache of one property list file. Each read goes through
 * objectForKey, which reloads the dictionary when the file's stamp differs from the last one
 * loaded; the typed getters convert what it returns. Each setter goes through change, which holds
 * the mutex and then the file lock while it reloads, edits, serialises and writes the whole
 * dictionary. The reload must come before the edit, or keys written by another process would be
 * overwritten with old values.
 */
#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/FileDescriptor.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"

#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace foundation {

namespace {

// Holds an exclusive flock on the lock file beside the settings for its lifetime.
class FileLock {
public:
    explicit FileLock(const std::string& path)
        : m_fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        // A signal can interrupt flock, so EINTR tries again. The lock sits on its own file
        // because each save renames a new file over the settings, and a lock on the replaced one
        // would hold back nobody who opens the new one.
        if (m_fd)
            while (::flock(m_fd.get(), LOCK_EX) != 0 && errno == EINTR) {
            }
    }

private:
    FileDescriptor m_fd; // closing it releases the lock
};

} // namespace

UserDefaults& UserDefaults::standardUserDefaults() {
    // Built once, even with several threads calling, and never deleted, so it stays usable while
    // other statics are destroyed at exit.
    static auto* defaults = [] {
        std::string dir = Paths::settingsDirectory();
        Paths::ensureDirectory(dir);
        return new UserDefaults(dir + "/defaults.plist");
    }();
    return *defaults;
}

UserDefaults::UserDefaults(std::string filePath)
    : m_path(std::move(filePath)) {
    if (int removed = FileManager::defaultManager().removeStaleTemporaries(m_path))
        log(LogLevel::Debug, "settings: removed ", removed, " temporary files a killed write left");
}

UserDefaults::FileStamp UserDefaults::stampOfFile() const {
    struct stat st {};
    // A missing file gives the default stamp with size -1, which is also the initial
    // m_loadedStamp, so a new object without a file has nothing to load.
    if (::stat(m_path.c_str(), &st) != 0)
        return {};
    return FileStamp{st.st_dev, st.st_ino, st.st_size,
                     static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

void UserDefaults::reloadIfChanged() {
    FileStamp stamp = stampOfFile();
    if (stamp == m_loadedStamp)
        return;
    // Stored before the read: if the file is replaced in between, the newer contents sit under the
    // older stamp and the next call loads again. It also means an unreadable file is reported
    // once, not on each access.
    m_loadedStamp = stamp;
    std::string contents;
    if (stamp.size < 0 || !FileManager::defaultManager().readFile(m_path, contents)) {
        m_values.clear();
        return;
    }
    auto plist = PropertyListSerialization::propertyListWithData(Bytes(contents.begin(), contents.end()));
    if (!plist || !plist->isDictionary()) {
        log(LogLevel::Warn, "settings file ", m_path, " is unreadable; starting from empty settings");
        m_values.clear();
        return;
    }
    m_values = plist->dictionary();
}

void UserDefaults::change(std::string_view key, const Value& value) {
    std::lock_guard guard(m_lock);
    FileLock fileLock(m_path + ".lock");
    reloadIfChanged();
    if (value.isNull())
        m_values.erase(std::string(key));
    else
        m_values.insert_or_assign(std::string(key), value);
    auto data = PropertyListSerialization::dataWithPropertyList(Value(m_values),
                                                                PropertyListSerialization::Format::Xml);
    std::string error;
    if (!data) {
        log(LogLevel::Error, "setting '", key, "' cannot be stored in a property list");
        m_values.erase(std::string(key));
        return;
    }
    if (!FileManager::defaultManager().writeFileAtomically(m_path, data->data(), data->size(), &error)) {
        log(LogLevel::Error, "settings not saved: ", error);
        return;
    }
    // Taken while the file lock is still held, so that the next read doesn't reload what was just
    // written.
    m_loadedStamp = stampOfFile();
}

Value UserDefaults::objectForKey(std::string_view key) {
    std::lock_guard guard(m_lock);
    reloadIfChanged();
    auto found = m_values.find(key);
    return found == m_values.end() ? Value() : found->second;
}

std::int64_t UserDefaults::integerForKey(std::string_view key) {
    return objectForKey(key).integerValue();
}

bool UserDefaults::boolForKey(std::string_view key) {
    return objectForKey(key).boolValue();
}

double UserDefaults::doubleForKey(std::string_view key) {
    return objectForKey(key).doubleValue();
}

// Numbers answer their description, so a stored Integer 42 gives "42" and Bool true gives "1";
// other kinds and absent keys give no value.
std::optional<std::string> UserDefaults::stringForKey(std::string_view key) {
    Value v = objectForKey(key);
    if (v.isText())
        return v.text();
    if (v.isNumber())
        return v.description();
    return std::nullopt;
}

std::optional<Bytes> UserDefaults::dataForKey(std::string_view key) {
    Value v = objectForKey(key);
    return v.isBytes() ? std::optional<Bytes>(v.bytes()) : std::nullopt;
}

std::optional<Dictionary> UserDefaults::dictionaryForKey(std::string_view key) {
    Value v = objectForKey(key);
    return v.isDictionary() ? std::optional<Dictionary>(v.dictionary()) : std::nullopt;
}

void UserDefaults::setObject(const Value& value, std::string_view key) {
    change(key, value);
}
void UserDefaults::setInteger(std::int64_t value, std::string_view key) {
    change(key, Value(static_cast<long long>(value)));
}
void UserDefaults::setBool(bool value, std::string_view key) {
    change(key, Value(value));
}
void UserDefaults::setDouble(double value, std::string_view key) {
    change(key, Value(value));
}
void UserDefaults::removeObjectForKey(std::string_view key) {
    change(key, Value());
}

} // namespace foundation
