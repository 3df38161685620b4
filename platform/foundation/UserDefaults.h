#pragma once
// UserDefaults: the application's settings by text key (download limit, cellular
// permission, resume positions). Kept as an XML property list in the settings folder,
// written through a temporary file and a rename on every change, so a crash never leaves
// a torn file. A change re-reads the file under an advisory lock first, so two processes
// writing different keys lose neither; reads see what another process wrote last.
//
// Thread: any; an internal lock serialises access. Absent keys read 0 / false / none.

#include "platform/foundation/Value.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace foundation {

class UserDefaults {
public:
    // The settings of the application home (Paths), created on first use.
    static UserDefaults& standardUserDefaults();
    explicit UserDefaults(std::string filePath);

    Value objectForKey(std::string_view key);
    std::int64_t integerForKey(std::string_view key);
    bool boolForKey(std::string_view key);
    double doubleForKey(std::string_view key);
    std::optional<std::string> stringForKey(std::string_view key);
    std::optional<Bytes> dataForKey(std::string_view key);
    std::optional<Dictionary> dictionaryForKey(std::string_view key);

    void setObject(const Value& value, std::string_view key); // a null value removes the key
    void setInteger(std::int64_t value, std::string_view key);
    void setBool(bool value, std::string_view key);
    void setDouble(double value, std::string_view key);
    void removeObjectForKey(std::string_view key);

    const std::string& filePath() const { return m_path; }

private:
    struct FileStamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
        long long modifiedNanos = 0;
        bool operator==(const FileStamp&) const = default;
    };
    void reloadIfChanged();
    FileStamp stampOfFile() const;
    void change(std::string_view key, const Value& value);

    const std::string m_path;
    // All the following fields are protected by m_lock.
    std::mutex m_lock;
    Dictionary m_values;
    FileStamp m_loadedStamp;
};

} // namespace foundation
