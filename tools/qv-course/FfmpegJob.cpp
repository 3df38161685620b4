#include "tools/qv-course/FfmpegJob.h"

#include "platform/foundation/FileDescriptor.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace course {

namespace {

// The ffmpeg runs under way, by pid (0: a free slot), for stop() to reach from a signal
// handler: lock-free atomics are all a handler may touch.
constexpr int kSlots = 128;
std::atomic<pid_t> g_running[kSlots];
std::atomic<int> g_stopSignal{0};

int claimSlot(pid_t pid) {
    for (int i = 0; i < kSlots; ++i) {
        pid_t free = 0;
        if (g_running[i].compare_exchange_strong(free, pid))
            return i;
    }
    return -1;
}

// The program's path, found in PATH once: only async-signal-safe calls may follow a fork in
// a process with threads, and execvp's search is not one of them.
const std::string& ffmpegPath() {
    static const std::string path = [] {
        const char* env = std::getenv("PATH");
        std::string list = env ? env : "/usr/local/bin:/usr/bin:/bin";
        for (std::size_t at = 0; at <= list.size();) {
            const std::size_t colon = std::min(list.find(':', at), list.size());
            std::string candidate = list.substr(at, colon - at) + "/ffmpeg";
            if (colon > at && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
            at = colon + 1;
        }
        return std::string();
    }();
    return path;
}

} // namespace

void FfmpegJob::stop(int signal) {
    g_stopSignal.store(signal);
    for (auto& slot : g_running)
        if (const pid_t pid = slot.load(); pid > 0)
            ::kill(pid, SIGTERM); // ffmpeg ends at once on it, its output closed properly
}

int FfmpegJob::stopSignal() {
    return g_stopSignal.load();
}

bool FfmpegJob::run(const std::vector<std::string>& arguments, double mediaSeconds,
                    const std::function<void(double)>& progress, std::string& error) {
    if (stopSignal()) {
        error = "stopped";
        return false;
    }
    const std::string& program = ffmpegPath();
    if (program.empty()) {
        error = "cannot start ffmpeg (is it installed?)";
        return false;
    }
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-nostdin", "-v",
                                     "error",  "-progress",    "pipe:1",   "-nostats"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        error = "cannot make a pipe";
        return false;
    }
    foundation::FileDescriptor outRead(out[0]), outWrite(out[1]), errRead(err[0]), errWrite(err[1]);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child dies with the thread that started it, were qv-course killed outright.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(outWrite.get(), 1);
        ::dup2(errWrite.get(), 2);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    outWrite.close();
    errWrite.close();
    if (pid < 0) {
        error = "cannot start ffmpeg";
        return false;
    }
    const int slot = claimSlot(pid);
    if (stopSignal()) // stop() may have looked at the slots before this one was taken
        ::kill(pid, SIGTERM);
    // Its error output is read on the side, so a full pipe never stops it.
    std::string errors;
    FILE* errStream = ::fdopen(errRead.release(), "r");
    FILE* outStream = ::fdopen(outRead.release(), "r");
    std::thread reader([&] {
        char line[512];
        while (errStream && std::fgets(line, sizeof line, errStream)) {
            errors += line;
            if (errors.size() > 4000)
                errors.erase(0, errors.size() - 4000);
        }
    });
    char line[256];
    while (outStream && std::fgets(line, sizeof line, outStream)) {
        long long micros = 0;
        if (std::sscanf(line, "out_time_us=%lld", &micros) == 1 && mediaSeconds > 0 && progress)
            progress(std::min(1.0, std::max(0.0, static_cast<double>(micros) / 1e6 / mediaSeconds)));
    }
    if (outStream)
        std::fclose(outStream);
    reader.join();
    if (errStream)
        std::fclose(errStream);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (slot >= 0)
        g_running[slot].store(0); // reaped: the pid may be another process's from now on
    if (stopSignal()) {
        error = "stopped";
        return false;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && errors.empty()) {
        error = "cannot start ffmpeg (is it installed?)";
        return false;
    }
    while (!errors.empty() && (errors.back() == '\n' || errors.back() == '\r'))
        errors.pop_back();
    const std::size_t last = errors.rfind('\n');
    error = "ffmpeg failed: " + (last == std::string::npos ? errors : errors.substr(last + 1));
    return false;
}

} // namespace course
