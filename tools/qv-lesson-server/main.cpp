// qv-lesson-server: serves a folder of lessons over HTTP/1.1 on 127.0.0.1 (catalogue.json,
// lesson files with ranges and validators, HLS playlists and segments). Prints
// "port N" once it listens, then one line per request. Ends on SIGTERM or SIGINT.
//
//   qv-lesson-server [--port N] [--root DIR] [--throttle BYTES_PER_SECOND] [--log FILE]
//                    [/PATH=SIZE[:SEED] ...]
//
// --port 0 (the default) picks a free port. /PATH=SIZE[:SEED] adds a generated body of
// SIZE bytes (for transfer tests).

#include "tools/qv-lesson-server/HttpServer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

int usage() {
    std::fprintf(stderr, "usage: qv-lesson-server [--port N] [--root DIR] [--throttle BPS] [--log FILE] "
                         "[/PATH=SIZE[:SEED] ...]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // Block the ending signals before any server thread exists, so only sigwait sees them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    int port = 0;
    std::string root;
    double throttle = 0;
    std::string log;
    std::vector<std::pair<std::string, qvtools::HttpServer::Resource>> generated;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--port" && i + 1 < argc) {
            char* end = nullptr;
            long p = std::strtol(argv[++i], &end, 10);
            if (*end || p < 0 || p > 65535)
                return usage();
            port = static_cast<int>(p);
        } else if (a == "--root" && i + 1 < argc) {
            root = argv[++i];
        } else if (a == "--throttle" && i + 1 < argc) {
            throttle = std::atof(argv[++i]);
        } else if (a == "--log" && i + 1 < argc) {
            log = argv[++i];
        } else if (!a.empty() && a[0] == '/' && a.find('=') != std::string::npos) {
            auto eq = a.find('=');
            qvtools::HttpServer::Resource r;
            r.size = std::atoll(a.c_str() + eq + 1);
            if (auto colon = a.find(':', eq); colon != std::string::npos)
                r.seed = static_cast<std::uint32_t>(std::atol(a.c_str() + colon + 1));
            generated.emplace_back(a.substr(0, eq), r);
        } else {
            return usage();
        }
    }
    if (!root.empty() && !std::filesystem::is_directory(root)) {
        std::fprintf(stderr, "qv-lesson-server: %s is not a folder\n", root.c_str());
        return 2;
    }
    try {
        qvtools::HttpServer server(port);
        server.setThrottle(throttle);
        if (!log.empty())
            server.setLogFile(log);
        for (auto& [path, r] : generated)
            server.addResource(path, r);
        if (!root.empty())
            server.addDirectory("/", root);
        std::printf("port %d\n", server.port());
        std::fflush(stdout);
        int sig = 0;
        sigwait(&set, &sig);
        server.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qv-lesson-server: %s\n", e.what());
        return 1;
    }
    return 0;
}
