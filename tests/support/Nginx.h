#pragma once
// Nginx: Debian's nginx serving a folder on a free loopback port for one test, with a
// configuration of its own in a temporary folder (HLS and media types, byte ranges), in
// the foreground; stopped when the object ends. start() answers none where there is no
// nginx (the test then skips with a message). Given a `user` (and run as root), its
// master starts a worker that serves as that user, as a real deployment's does.
//
// Thread: the test's.

#include "support/Spawn.h"
#include "support/TempDir.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testing_support {

class Nginx {
public:
    static const char* program() {
        for (const char* p : {"/usr/sbin/nginx", "/usr/bin/nginx"})
            if (::access(p, X_OK) == 0)
                return p;
        return nullptr;
    }

    static std::unique_ptr<Nginx> start(const std::string& root, const std::string& user = {}) {
        const char* nginx = program();
        if (!nginx)
            return nullptr;
        std::unique_ptr<Nginx> n(new Nginx());
        n->m_port = freePort();
        const std::string d = n->m_dir.path();
        std::filesystem::create_directories(d + "/tmp");
        std::ofstream(d + "/nginx.conf")
            << "daemon off;\n"
            << (user.empty() ? "master_process off;\n" : "master_process on;\nuser " + user + ";\n")
            << "worker_processes 1;\npid " << d << "/nginx.pid;\n"
            << "error_log " << d << "/error.log;\nevents { worker_connections 64; }\n"
            << "http {\n  access_log " << d << "/access.log;\n"
            << "  client_body_temp_path " << d << "/tmp;\n  proxy_temp_path " << d << "/tmp;\n"
            << "  fastcgi_temp_path " << d << "/tmp;\n  uwsgi_temp_path " << d << "/tmp;\n"
            << "  scgi_temp_path " << d << "/tmp;\n"
            << "  types { application/vnd.apple.mpegurl m3u8; video/mp2t ts; video/mp4 mp4 m4s; "
               "audio/mp4 m4a; text/vtt vtt; application/json json; image/png png; }\n"
            << "  server {\n    listen 127.0.0.1:" << n->m_port << ";\n    root " << root << ";\n  }\n}\n";
        n->m_pid = spawnProgram({nginx, "-p", d, "-c", d + "/nginx.conf"}, d + "/output.log");
        for (int i = 0; i < 300 && !n->answers(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return n->answers() ? std::move(n) : nullptr;
    }
    ~Nginx() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

private:
    Nginx() = default;
    static int freePort() {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        ::close(fd);
        return ntohs(a.sin_port);
    }
    bool answers() const {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(m_port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        return ok;
    }

    TempDir m_dir;
    int m_port = 0;
    pid_t m_pid = -1;
};

} // namespace testing_support
