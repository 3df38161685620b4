#pragma once
// VirtualDisplay: an X server without a screen (Xvfb) for the tests and benchmarks that
// need a real window. The server picks a free display number itself and says which once
// it is ready, so programs running side by side never share or stop each other's server.
// Stopped with the object.
//
// Thread: the one that makes it.

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h> // environ

namespace testing_support {

class VirtualDisplay {
public:
    explicit VirtualDisplay(int width = 1280, int height = 800) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        // -noreset: the server does not reset when its last client leaves, which made the
        // next window of a test fail to connect while it did.
        const char* argv[] = {"Xvfb", "-displayfd",   "3",         "-noreset", "-screen",
                              "0",    screen.c_str(), "-nolisten", "tcp",      nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int rc =
            posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        if (rc != 0) {
            ::close(ready[0]);
            return; // no Xvfb here
        }
        // The display number arrives, newline-terminated, once the server accepts clients.
        std::string number;
        pollfd p{ready[0], POLLIN, 0};
        while (::poll(&p, 1, 10000) > 0) {
            char c = 0;
            if (::read(ready[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        ::close(ready[0]);
        if (number.empty()) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
            return;
        }
        m_pid = pid;
        m_name = ":" + number;
    }
    ~VirtualDisplay() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    bool ok() const { return m_pid > 0; }
    // The DISPLAY value that reaches it (":93").
    const std::string& name() const { return m_name; }

private:
    pid_t m_pid = -1;
    std::string m_name;
};

} // namespace testing_support
