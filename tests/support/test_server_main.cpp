// qv-test-server: the transfer tests' HTTP server as a program of its own, for tests that
// kill and restart the process that downloads. Prints "port N" once it listens.
//   qv-test-server [--throttle BYTES_PER_SECOND] [--log FILE] PATH=SIZE[:SEED] ...

#include "support/TestHttpServer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    // Block the ending signals before any server thread exists, so only sigwait sees them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    testing_support::TestHttpServer server;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--throttle" && i + 1 < argc) {
            server.setThrottle(std::atof(argv[++i]));
        } else if (a == "--log" && i + 1 < argc) {
            server.setLogFile(argv[++i]);
        } else {
            auto eq = a.find('=');
            if (eq == std::string::npos || a[0] != '/') {
                std::fprintf(stderr,
                             "usage: qv-test-server [--throttle BPS] [--log FILE] /PATH=SIZE[:SEED] ...\n");
                return 2;
            }
            testing_support::TestHttpServer::Resource r;
            r.size = std::atoll(a.c_str() + eq + 1);
            auto colon = a.find(':', eq);
            if (colon != std::string::npos)
                r.seed = static_cast<std::uint32_t>(std::atol(a.c_str() + colon + 1));
            server.addResource(a.substr(0, eq), r);
        }
    }
    std::printf("port %d\n", server.port());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&set, &sig);
    server.stop();
    return 0;
}
