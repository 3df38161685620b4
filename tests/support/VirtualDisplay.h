#pragma once
// VirtualDisplay: an X server without a screen (Xvfb) for the tests and benchmarks that
// need a real window, started on a free display number and stopped with the object.
//
// Thread: the one that makes it.

#include "support/Spawn.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>

namespace testing_support {

class VirtualDisplay {
public:
    explicit VirtualDisplay(int width = 1280, int height = 800) {
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        for (int number = 91; number < 160 && m_pid < 0; ++number) {
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
            const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
            std::error_code ec;
            if (std::filesystem::exists(socket, ec) || std::filesystem::exists(lock, ec))
                continue;
            const std::string name = ":" + std::to_string(number);
            pid_t pid = spawnProgram({"Xvfb", name, "-screen", "0", screen, "-nolisten", "tcp"}, "/dev/null");
            if (pid < 0)
                return; // no Xvfb here
            // Ready once it listens; gone at once when another server took the number first.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            bool exited = false;
            while (!std::filesystem::exists(socket, ec) && std::chrono::steady_clock::now() < deadline) {
                int status = 0;
                if (waitpid(pid, &status, WNOHANG) == pid) {
                    exited = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (exited)
                continue;
            if (!std::filesystem::exists(socket, ec)) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
                return;
            }
            m_pid = pid;
            m_name = name;
        }
    }
    ~VirtualDisplay() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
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
