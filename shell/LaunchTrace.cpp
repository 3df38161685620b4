#include "shell/LaunchTrace.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

bool launchTracing() {
    static const bool on = std::getenv("QV_LAUNCH_TRACE") != nullptr;
    return on;
}

void launchTrace(const char* milestone) {
    if (!launchTracing())
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "launch-trace %s %lld\n", milestone,
                 static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
}
