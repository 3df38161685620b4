// qv-lesson-server: serves a folder of lessons over HTTP/1.1 on 127.0.0.1 (catalogue.json,
// lesson files with ranges and validators, HLS playlists and segments). Prints
// "port N" once it listens, then one line per request ("METHOD PATH STATUS FIRST SENT").
// Ends on SIGTERM or SIGINT.
//
//   qv-lesson-server [--port N] [--root DIR | DIR] [--throttle BYTES_PER_SECOND] [--log FILE]
//                    [--progress FILE] [--idle-timeout SECONDS] [--max-connections N]
//                    [--delay MILLISECONDS] [/PATH=SIZE[:SEED] ...]
//
// --port 0 (the default) picks a free port. --log FILE: the request lines go there instead.
// POST /progress takes a learner's watched stretches; --progress FILE keeps each body as
// a line there.
// A connection idle for --idle-timeout seconds (30) is closed; at most --max-connections
// (256) are served at once. --delay makes every answer wait that long before it starts,
// as a distant server's would. /PATH=SIZE[:SEED] adds a generated body of SIZE bytes (for
// transfer tests).

#include "platform/foundation/Language.h"
#include "platform/foundation/ProgramHelp.h"
#include "tools/qv-lesson-server/HttpServer.h"

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// In the catalogue: --help reads in the person's language.
const char* const kUsage = foundation::N_(
    "usage: qv-lesson-server [--port N] [--root DIR | DIR] [--throttle BPS] [--log FILE] [--progress FILE] "
    "[--idle-timeout SECONDS] [--max-connections N] [--delay MS] [/PATH=SIZE[:SEED] ...]\n");

int usage(const std::string& why = {}) {
    return foundation::usageError("qv-lesson-server", why, kUsage);
}

// A finite number in [low, high], the whole text.
bool numberIn(const char* text, double low, double high, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(out) && out >= low && out <= high;
}

} // namespace

int main(int argc, char** argv) {
    if (auto done = foundation::answerHelpOrVersion(argc, argv, "qv-lesson-server", kUsage))
        return *done;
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
    std::string progress;
    double idleTimeout = 30;
    double delay = 0;
    std::size_t maxConnections = 256;
    std::vector<std::pair<std::string, qvtools::HttpServer::Resource>> generated;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        double number = 0;
        if (a == "--port" && i + 1 < argc) {
            if (!numberIn(argv[++i], 0, 65535, number) || number != static_cast<int>(number))
                return usage();
            port = static_cast<int>(number);
        } else if (a == "--root" && i + 1 < argc) {
            root = argv[++i];
        } else if (a == "--throttle" && i + 1 < argc) {
            if (!numberIn(argv[++i], 0, 1e12, throttle))
                return usage();
        } else if (a == "--delay" && i + 1 < argc) {
            if (!numberIn(argv[++i], 0, 60000, delay))
                return usage();
        } else if (a == "--idle-timeout" && i + 1 < argc) {
            if (!numberIn(argv[++i], 0.01, 86400, idleTimeout))
                return usage();
        } else if (a == "--max-connections" && i + 1 < argc) {
            if (!numberIn(argv[++i], 1, 100000, number))
                return usage();
            maxConnections = static_cast<std::size_t>(number);
        } else if (a == "--log" && i + 1 < argc) {
            log = argv[++i];
        } else if (a == "--progress" && i + 1 < argc) {
            progress = argv[++i];
        } else if (!a.empty() && a[0] != '-' && a.find('=') == std::string::npos && root.empty()) {
            root = a; // the folder to serve, as --root gives it
        } else if (!a.empty() && a[0] == '/' && a.find('=') != std::string::npos) {
            auto eq = a.find('=');
            qvtools::HttpServer::Resource r;
            r.size = std::atoll(a.c_str() + eq + 1);
            if (auto colon = a.find(':', eq); colon != std::string::npos)
                r.seed = static_cast<std::uint32_t>(std::atol(a.c_str() + colon + 1));
            generated.emplace_back(a.substr(0, eq), r);
        } else {
            return usage("unknown option \"" + a + "\"");
        }
    }
    if (!root.empty() && !std::filesystem::is_directory(root)) {
        std::fprintf(stderr, "qv-lesson-server: %s is not a folder\n", root.c_str());
        return 2;
    }
    try {
        qvtools::HttpServer server(port);
        server.setThrottle(throttle);
        server.setIdleTimeout(idleTimeout);
        server.setResponseDelay(delay / 1000);
        server.setMaxConnections(maxConnections);
        server.setLogFile(log.empty() ? "-" : log);
        for (auto& [path, r] : generated)
            server.addResource(path, r);
        if (!root.empty())
            server.addDirectory("/", root);
        server.addResource("/progress", qvtools::HttpServer::progressEndpoint(progress));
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
