/*
 * Does blocking file work on POSIX calls and std::filesystem: moving, removing, reading and
 * writing whole files. New content goes to a temporary file beside its target and is then renamed
 * or linked into place, so other processes see no half-written target. Failure comes back as
 * false, with a text for the caller who passed a string, or through errno from readFile().
 * Temporaries left by a process that ended midway are found again by their name pattern, which
 * temporarySibling() and removeStaleTemporaries() must keep in step.
 */
#include "platform/foundation/FileManager.h"

#include "platform/foundation/FileDescriptor.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace foundation {

namespace {

// Returns false so that a caller can report and leave in one statement; a null `error` means the
// text is not wanted.
bool fail(std::string* error, const std::string& text) {
    if (error)
        *error = text;
    return false;
}

std::string errnoText(const std::string& what, int err) {
    return what + ": " + std::strerror(err);
}

// A bare name such as "a.txt" has an empty parent, which open() would refuse, so it becomes the
// current folder.
std::string parentOf(const std::string& path) {
    auto parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? "." : parent;
}

constexpr char kTemporaryMark[] = ".tmp";
// Must match the %016llx below: 64 random bits print as 16 lowercase hex digits, zeros included.
// With the mark and the ending NUL that takes 21 of the suffix's 24 bytes.
constexpr std::size_t kTemporaryDigits = 16;

// The name stays in the target's own folder because rename() and link() cannot cross file systems.
// Each thread has its own generator, so no lock is needed, and the callers' O_EXCL turns a name
// clash into an error.
std::string temporarySibling(const std::string& path) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "%s%016llx", kTemporaryMark, static_cast<unsigned long long>(rng()));
    return path + suffix;
}

// A file's own fsync does not cover its name in the folder; flushing the folder is what lets a
// fresh rename or link survive a power cut. This is best effort: the result tells only whether the
// folder opened.
bool syncDirectory(const std::string& dir) {
    FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return false;
    ::fsync(fd.get());
    return true;
}

// Copies a regular file into a temporary file beside `to`, synced, then links it into
// place: link() fails when `to` exists, so even this path never overwrites.
bool copyAcrossFileSystems(const std::string& from, const std::string& to, std::string* error) {
    FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in)
        return fail(error, errnoText("cannot open " + from, errno));
    struct stat st {};
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(error, "cannot move " + from + " across file systems: not a regular file");
    std::string temp = temporarySibling(to);
    // The copy takes the source's permission bits, less what the umask removes.
    FileDescriptor out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
    if (!out)
        return fail(error, errnoText("cannot create " + temp, errno));
    char buffer[1 << 16];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (n > 0 && !writeAll(out.get(), buffer, static_cast<std::size_t>(n)))) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
    }
    ok = ok && ::fsync(out.get()) == 0;
    // close() stands first so that it runs even when the copy has already failed.
    ok = out.close() && ok; // a write the file system deferred can fail only here
    in.close();
    if (!ok) {
        ::unlink(temp.c_str());
        return fail(error, "cannot copy " + from + " to " + to);
    }
    if (::link(temp.c_str(), to.c_str()) != 0) {
        // Saved first, since unlink() may change errno.
        int err = errno;
        ::unlink(temp.c_str());
        return fail(error, errnoText("cannot move to " + to, err));
    }
    ::unlink(temp.c_str());
    // The source goes last, after the new name is flushed, so an interruption leaves two copies
    // and not none.
    syncDirectory(parentOf(to));
    ::unlink(from.c_str());
    return true;
}

} // namespace

// write() may take only part of the data: if 60 of 100 bytes go out, the next turn sends the
// remaining 40 from 60 bytes further on. A return of 0 counts as failure, or the loop might never
// end. Size 0 succeeds without a write.
bool writeAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

FileManager& FileManager::defaultManager() {
    static FileManager manager;
    return manager;
}

// stat() follows symbolic links, so a link whose target is gone counts as absent.
bool FileManager::fileExistsAtPath(const std::string& path) const {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool FileManager::fileExistsAtPath(const std::string& path, bool* isDirectory) const {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    // Set only when the item exists; otherwise the caller's variable keeps its value.
    if (isDirectory)
        *isDirectory = S_ISDIR(st.st_mode);
    return true;
}

bool FileManager::moveItemAtPath(const std::string& from, const std::string& to, std::string* error) const {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0)
        return fail(error, errnoText("cannot move " + from, errno));
    // lstat() also sees a dangling link at the target. This check gives the clear message early;
    // an item that appears after it is still refused by RENAME_NOREPLACE below.
    if (::lstat(to.c_str(), &st) == 0)
        return fail(error, "cannot move " + from + ": an item already exists at " + to);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
        // The file system has no no-replace rename: link() refuses an existing target too.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return true;
        }
        // The link's error replaces the rename's, so the cases below, the copy across file systems
        // among them, work for either route.
        err = errno;
    }
    if (err == EXDEV)
        return copyAcrossFileSystems(from, to, error);
    if (err == EEXIST)
        return fail(error, "cannot move " + from + ": an item already exists at " + to);
    // The source was found above, so a missing path is taken to be the target's folder.
    if (err == ENOENT)
        return fail(error, "cannot move " + from + ": the folder of " + to + " does not exist");
    return fail(error, errnoText("cannot move " + from + " to " + to, err));
}

bool FileManager::removeItemAtPath(const std::string& path, std::string* error) const {
    std::error_code ec;
    // symlink_status() looks at the link itself, so a dangling link can be removed too;
    // remove_all() likewise deletes links without following them.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
        return fail(error, "cannot remove " + path + ": no such item");
    std::filesystem::remove_all(path, ec);
    if (ec)
        return fail(error, "cannot remove " + path + ": " + ec.message());
    return true;
}

bool FileManager::createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories,
                                        std::string* error) const {
    std::error_code ec;
    if (withIntermediateDirectories) {
        std::filesystem::create_directories(path, ec);
        // A folder that already exists is a success here, while the plain mkdir() below reports it
        // as an error.
        if (ec || !std::filesystem::is_directory(path, ec))
            return fail(error, "cannot create folder " + path + (ec ? ": " + ec.message() : ""));
        return true;
    }
    if (::mkdir(path.c_str(), 0777) != 0)
        return fail(error, errnoText("cannot create folder " + path, errno));
    return true;
}

// Replaces any existing file at `path`. The order matters: the data is synced before the rename,
// or a power cut could leave the new name on incomplete content, and the folder is synced after
// it. The mode comes from `access`, not from the file being replaced.
bool FileManager::writeFileAtomically(const std::string& path, const void* data, std::size_t size,
                                      std::string* error, Access access) const {
    std::string temp = temporarySibling(path);
    FileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                             access == Access::Private ? 0600 : 0666));
    if (!fd)
        return fail(error, errnoText("cannot create " + temp, errno));
    bool ok = writeAll(fd.get(), static_cast<const char*>(data), size) && ::fsync(fd.get()) == 0;
    ok = fd.close() && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return fail(error, errnoText("cannot write " + path, err));
    }
    syncDirectory(parentOf(path));
    return true;
}

// Skips both syncs of writeFileAtomically() for speed: other processes still see the old or the
// new file whole, but a power cut may lose the content, which suits only data that can be made
// again.
bool FileManager::writeCacheFile(const std::string& path, const void* data, std::size_t size) const {
    std::string temp = temporarySibling(path);
    FileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd)
        return false;
    bool ok = writeAll(fd.get(), static_cast<const char*>(data), size);
    ok = fd.close() && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

bool FileManager::readFile(const std::string& path, std::string& contents) const {
    // Without O_NONBLOCK a FIFO would block the open until a writer came.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        return false;
    struct stat st {};
    // Checking the open descriptor, not the path, means the file tested is the one read.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        fd.close();
        // Set after close(), which could change errno; the caller learns from it why the read was
        // refused.
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    // Cleared only once the file is open and regular, so earlier failures leave `contents`
    // untouched; a read error later leaves the part read so far.
    contents.clear();
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            fd.close();
            errno = err;
            return false;
        }
        if (n == 0)
            break;
        contents.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

int FileManager::removeStaleTemporaries(const std::string& path) const {
    const std::filesystem::path target(path);
    const std::string prefix = target.filename().string() + kTemporaryMark;
    // The minute's margin spares temporaries that another thread or process may still be writing.
    const auto staleBefore = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1);
    std::error_code ec;
    int removed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(parentOf(path), ec)) {
        const std::string name = entry.path().filename().string();
        // For "a.json" this matches only "a.json.tmp" followed by exactly 16 lowercase hex digits,
        // so files with merely similar names stay.
        if (name.size() != prefix.size() + kTemporaryDigits || name.compare(0, prefix.size(), prefix) != 0 ||
            name.find_first_not_of("0123456789abcdef", prefix.size()) != std::string::npos)
            continue;
        // Errors are kept per entry: a file that vanishes during the walk is skipped and the walk
        // goes on.
        std::error_code entryError;
        if (!entry.is_regular_file(entryError) || entry.last_write_time(entryError) > staleBefore ||
            entryError)
            continue;
        // remove() answers false for a file already gone, so the count holds only what this call
        // deleted.
        if (std::filesystem::remove(entry.path(), entryError))
            ++removed;
    }
    return removed;
}

} // namespace foundation
