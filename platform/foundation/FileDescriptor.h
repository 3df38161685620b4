#pragma once
// FileDescriptor: owns one file descriptor (a file, a socket, a pipe end, an eventfd) and
// closes it when it goes, as the FFmpeg and curl handles have their owners. Move-only;
// -1 is none. close() answers whether closing worked (a write may fail only there).
//
// Thread: whoever owns it; closing is async-signal-safe.

#include <unistd.h>
#include <utility>

namespace foundation {

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd)
        : m_fd(fd) {}
    ~FileDescriptor() { close(); }
    FileDescriptor(FileDescriptor&& other) noexcept
        : m_fd(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1) {
        close();
        m_fd = fd;
    }
    bool close() {
        if (m_fd < 0)
            return true;
        return ::close(std::exchange(m_fd, -1)) == 0;
    }

private:
    int m_fd = -1;
};

} // namespace foundation
