#pragma once
// FileManager: the few file operations the application relies on. A move never
// overwrites: it fails with an error text when something exists at the destination or
// the destination's folder is missing, also across file systems.
//
// Thread: any; no state.

#include <cstddef>
#include <string>

namespace foundation {

class FileManager {
public:
    static FileManager& defaultManager();

    bool fileExistsAtPath(const std::string& path) const;
    bool fileExistsAtPath(const std::string& path, bool* isDirectory) const;
    bool moveItemAtPath(const std::string& from, const std::string& to, std::string* error = nullptr) const;
    bool removeItemAtPath(const std::string& path, std::string* error = nullptr) const;
    bool createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories,
                               std::string* error = nullptr) const;

    // Who may read a file written: the user alone (settings, stores, reports), or whoever
    // the process's umask lets (files published for a web server to serve).
    enum class Access { Private, Umask };
    // Writes through a temporary file in the same folder, synced and renamed into place,
    // so that a crash leaves either the old or the new contents.
    bool writeFileAtomically(const std::string& path, const void* data, std::size_t size,
                             std::string* error = nullptr, Access access = Access::Private) const;
    // Replaces a cache's file through a temporary sibling and a rename, without forcing
    // it to disk: a crash may lose it (a reader must check what it reads), never leave a
    // half-written file under its name for a running process. Private to the user.
    bool writeCacheFile(const std::string& path, const void* data, std::size_t size) const;
    // The whole of a regular file; anything else (a FIFO, a device, a folder) is refused
    // without waiting, with errno EINVAL (EISDIR for a folder).
    bool readFile(const std::string& path, std::string& contents) const;
    // Removes the temporary files that writes of `path` left behind when their process was
    // killed. A temporary file younger than a minute may be another process's write under
    // way, and is left alone. Returns how many were removed.
    int removeStaleTemporaries(const std::string& path) const;
};

// Writes all of `size` bytes to a file descriptor, retrying short writes and interruptions.
bool writeAll(int fd, const void* data, std::size_t size);

} // namespace foundation
