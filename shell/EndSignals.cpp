#include "shell/EndSignals.h"

#include "platform/foundation/Log.h"
#include "platform/script/ScriptRuntime.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

// SIGTERM and SIGINT also stop a script that runs on and on: the host's handler notes
// the request, and a thread of ours (a signal handler cannot call into the script
// engine) has the running script interrupted, so that the main loop gets to the end.
// The pipe lives as long as the process (its handler may run until the very end), so its
// ends are plain descriptors, never closed.
int g_interruptPipe[2] = {-1, -1};
void (*g_hostHandlers[NSIG])(int) = {};
void onEndSignal(int sig) {
    if (g_hostHandlers[sig] && g_hostHandlers[sig] != SIG_DFL && g_hostHandlers[sig] != SIG_IGN)
        g_hostHandlers[sig](sig);
    const int saved = errno;
    [[maybe_unused]] ssize_t n = ::write(g_interruptPipe[1], "x", 1);
    errno = saved;
}

} // namespace

void interruptScriptsOnEndSignals() {
    if (::pipe2(g_interruptPipe, O_CLOEXEC) != 0)
        return;
    for (int sig : {SIGTERM, SIGINT})
        g_hostHandlers[sig] = std::signal(sig, onEndSignal);
    std::thread([] {
        foundation::setCurrentThreadName("end-signals");
        char c;
        while (::read(g_interruptPipe[0], &c, 1) > 0)
            script::ScriptRuntime::requestTermination();
    }).detach();
}
