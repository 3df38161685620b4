/*
 * At start the reporter builds the report's path and header lines into static buffers, so that the
 * signal handler only opens a file and writes to it. Failures that are no signal go through
 * writeReport(), which builds its text in strings and takes the next serial number. Each run also
 * leaves a mark with its pid and start time; finish() removes it, and the next start takes a
 * leftover mark of a dead process with no matching report as an unexpected termination. A detached
 * watchdog thread posts to the main loop and writes a report when no turn comes in time. The
 * report files are the shared state: start() looks through them for news, and
 * uploadPendingReports() deletes those it has sent.
 */
#include "platform/system/CrashReporter.h"

#include "platform/foundation/FileDescriptor.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/HTTPClient.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <filesystem>
#include <pthread.h>
#include <sstream>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace sys {

namespace {

using Clock = std::chrono::steady_clock;

// start() uses these numbers as indexes into g_previous, so a signal added here must be below 32.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kStackSignal = SIGUSR2; // asks the main thread for its stack

// Prepared at start, read by the signal handler: no allocation happens there.
char g_reportPath[4096];
// Filled once by start() from header(); what does not fit in 2047 characters is cut.
char g_header[2048];
// The first thread to set this writes the report. It is not cleared again, as the process ends
// after that.
std::atomic<bool> g_handling{false};
struct sigaction g_previous[32];
alignas(16) char g_altStack[64 * 1024];

// The main thread's stack, taken on the main thread when the watchdog asks.
pthread_t g_mainThread;
// Filled by onStackRequest() on the main thread and read by the watchdog, which waits for
// g_mainFrameCount before it looks here.
void* g_mainFrames[64];
// -1 means no answer yet. The count is stored after the frames are in place, so a value of 0 or
// more also says that g_mainFrames may be read.
std::atomic<int> g_mainFrameCount{-1};

// ---- async-signal-safe writing ------------------------------------------------------

void put(int fd, const char* text) {
    // write() may take only a part of the text, so the loop goes on from where it stopped. On an
    // error the rest is dropped, since a handler has nobody to tell.
    std::size_t n = std::strlen(text);
    while (n > 0) {
        ssize_t w = ::write(fd, text, n);
        if (w <= 0)
            return;
        text += w;
        n -= static_cast<std::size_t>(w);
    }
}

// Builds the digits from the end of the buffer backwards, as printf is not async-signal-safe. For
// -305, '5', '0' and '3' go to places 22, 21 and 20, '-' to 19, and the text is written from place
// 19.
void putNumber(int fd, long long v) {
    char digits[24];
    int i = sizeof digits - 1;
    digits[i] = 0;
    const bool negative = v < 0;
    // Negated as unsigned, because the smallest long long has no positive counterpart: -v would
    // overflow, while 0 - 2^63 in unsigned arithmetic gives the right magnitude, 2^63.
    unsigned long long u =
        negative ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    // The body runs before the test, so that 0 gives "0" and not an empty text.
    do {
        digits[--i] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u && i > 1);
    if (negative)
        digits[--i] = '-';
    put(fd, digits + i);
}

const char* signalName(int sig) {
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

void putThread(int fd) {
    // Zeroed, and read with one byte to spare, so the name stays terminated even when the file
    // can't be opened or fills the buffer.
    char name[64] = {};
    if (foundation::FileDescriptor f(::open("/proc/thread-self/comm", O_RDONLY | O_CLOEXEC)); f) {
        ssize_t n = ::read(f.get(), name, sizeof name - 1);
        if (n > 0 && name[n - 1] == '\n')
            name[n - 1] = 0;
    }
    put(fd, "thread: ");
    put(fd, name);
    put(fd, " (");
    putNumber(fd, static_cast<long long>(::syscall(SYS_gettid)));
    put(fd, pthread_equal(pthread_self(), g_mainThread) ? ", main)\n" : ")\n");
}

// Runs on the thread that failed, so only async-signal-safe work belongs here. The signal stays
// blocked while its own handler runs: the closing raise() leaves it pending, and it ends the
// process by the default action once the handler returns.
void onFatalSignal(int sig, siginfo_t* info, void*) {
    // A different fatal signal raised while the report is being written also lands here, on the
    // same thread. It then ends the process after the pause instead of starting the report over.
    if (g_handling.exchange(true)) {
        // Another thread is writing the report: let it finish, then end.
        ::sleep(2);
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        return;
    }
    // Closing is async-signal-safe, so the report's file has its owner here too.
    if (foundation::FileDescriptor report(
            ::open(g_reportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        report) {
        const int fd = report.get();
        put(fd, "kind: signal\n");
        put(fd, "signal: ");
        putNumber(fd, sig);
        put(fd, " (");
        put(fd, signalName(sig));
        put(fd, ")\n");
        // The address that could not be accessed, written in decimal: 0x10 appears as 16.
        if (sig == SIGSEGV || sig == SIGBUS) {
            put(fd, "address: ");
            putNumber(
                fd, static_cast<long long>(reinterpret_cast<std::uintptr_t>(info ? info->si_addr : nullptr)));
            put(fd, "\n");
        }
        putThread(fd);
        put(fd, "time: ");
        putNumber(fd, static_cast<long long>(::time(nullptr)));
        put(fd, "\n");
        put(fd, g_header);
        put(fd, "backtrace:\n");
        // On the stack, as nothing may be allocated here. The innermost 64 frames are kept, the
        // handler's own among them.
        void* frames[64];
        int n = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, n, fd);
    }
    // End the way the signal would have ended the process.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void onStackRequest(int) {
    // backtrace() fills the frames first and the assignment publishes their number afterwards; the
    // watchdog relies on that order.
    g_mainFrameCount = ::backtrace(g_mainFrames, 64);
}

// Each run marks itself running until it finishes: "running-PID", holding the pid and the
// process's start time (so a pid the system gave to another process since is no run of
// ours). "running" alone is an older version's mark.
constexpr const char* kMarkerPrefix = "running-";

// checkPreviousRun() writes the mark under this name and finish() removes it, so both must build
// it here. For pid 4711 the file is "running-4711".
std::string markerPath(long long pid) {
    return CrashReporter::reportsDirectory() + "/" + kMarkerPrefix + std::to_string(pid);
}

// The start time of process `pid` in clock ticks since boot (/proc/PID/stat, field 22); 0
// when there is no such process.
unsigned long long startTimeOf(long long pid) {
    std::string stat;
    if (!foundation::FileManager::defaultManager().readFile("/proc/" + std::to_string(pid) + "/stat", stat))
        return 0;
    // The search goes from the end because the name may hold a ')' of its own; the fields after it
    // are numbers and a state letter.
    const std::size_t name = stat.rfind(')'); // the command's name may hold spaces
    if (name == std::string::npos)
        return 0;
    // Skips ") ", so the stream begins at field 3.
    std::istringstream fields(stat.substr(name + 2));
    std::string field;
    // Reads fields 3 to 21 and drops them, which leaves field 22 as the next one.
    for (int i = 3; i < 22 && fields >> field; ++i) {
    }
    unsigned long long start = 0;
    fields >> start;
    return start;
}

// Whether the run a mark speaks of is still going (the same process, alive).
bool runIsAlive(const std::string& mark) {
    std::istringstream in(mark);
    long long pid = 0;
    unsigned long long start = 0;
    // kill() takes 0 and negative numbers as process groups, so such a pid must not get any
    // further.
    if (!(in >> pid) || pid <= 0)
        return false;
    // Signal 0 sends nothing and only asks whether the process exists; EPERM means that it does
    // but belongs to another user.
    if (!(in >> start)) // an older mark without the start time: the pid alone
        return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
    // With the mark "4711 98765", the run is alive only if process 4711 started at tick 98765. A
    // pid that is gone gives 0 and one used again gives a later tick, so neither matches.
    return startTimeOf(pid) == start;
}

// crash-TIME-PID.txt for a signal's report, crash-TIME-PID-N.txt for the others.
std::string newReportPath(long long pid, int serial) {
    char name[112];
    if (serial == 0)
        std::snprintf(name, sizeof name, "/crash-%lld-%lld.txt", static_cast<long long>(std::time(nullptr)),
                      pid);
    else
        std::snprintf(name, sizeof name, "/crash-%lld-%lld-%d.txt",
                      static_cast<long long>(std::time(nullptr)), pid, serial);
    return CrashReporter::reportsDirectory() + name;
}

// Raised before use, so the first report gets 1 and 0 stays with the signal's path. It keeps apart
// the names of reports written within one second, and is atomic because writeReport() may run on
// several threads.
std::atomic<int> g_serial{0};

} // namespace

CrashReporter& CrashReporter::shared() {
    static CrashReporter reporter;
    return reporter;
}

std::string CrashReporter::reportsDirectory() {
    return foundation::Paths::stateDirectory() + "/crashes";
}

std::vector<std::string> CrashReporter::reports() {
    std::vector<std::string> out;
    const std::string dir = reportsDirectory();
    // A folder that can't be opened gives an empty list, not an error.
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            // The run marks and ".seen" live in the same folder; prefix and ending keep them out
            // of the list.
            if (name.rfind("crash-", 0) == 0 && name.size() > 4 &&
                name.compare(name.size() - 4, 4, ".txt") == 0)
                out.push_back(dir + "/" + name);
        }
        ::closedir(d);
    }
    // Comparing as text works while the seconds have the same number of digits, ten at present.
    std::sort(out.begin(), out.end()); // by time, as the names begin with it
    return out;
}

// Ends each line with a newline, so that "backtrace:" can follow directly in both kinds of report.
std::string CrashReporter::header() const {
    return "application: " + m_applicationId + "\nchannel: " + m_configuration.channel +
           "\nversion: " + m_version + "\nlog level: " + std::to_string(m_configuration.reportLogLevel) +
           "\n";
}

// The order matters: the folder, the main thread's handle, the path and the header must be ready
// before the handlers are installed, since a signal may arrive right after. A second call changes
// nothing, even with other arguments.
void CrashReporter::start(const std::string& applicationId, const CrashReporterConfiguration& configuration,
                          const std::string& version) {
    foundation::RunLoop::assertOnMainThread("CrashReporter::start");
    if (m_started)
        return;
    m_started = true;
    m_applicationId = applicationId;
    m_version = version;
    m_configuration = configuration;
    foundation::Paths::ensurePrivateDirectory(reportsDirectory());
    g_mainThread = pthread_self();

    // The time in this name is that of the start, as the handler can't build a path; the moment of
    // the crash is in the report's "time:" line.
    std::snprintf(g_reportPath, sizeof g_reportPath, "%s", newReportPath(::getpid(), 0).c_str());
    std::snprintf(g_header, sizeof g_header, "%s", header().c_str());
    // backtrace() loads its unwinder on first use: not in a signal handler.
    void* warm[4];
    ::backtrace(warm, 4);

    // An alternate stack belongs to the thread that sets it, here the main thread. It lets the
    // handler run even when that thread's own stack has overflowed.
    stack_t stack{};
    stack.ss_sp = g_altStack;
    stack.ss_size = sizeof g_altStack;
    ::sigaltstack(&stack, nullptr);
    for (int sig : kFatalSignals) {
        struct sigaction action {};
        action.sa_sigaction = &onFatalSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ::sigaction(sig, &action, &g_previous[sig]);
    }
    struct sigaction stackAction {};
    stackAction.sa_handler = &onStackRequest;
    // Lets system calls that support it resume on the main thread after the watchdog's question,
    // instead of failing with EINTR.
    stackAction.sa_flags = SA_RESTART;
    sigemptyset(&stackAction.sa_mask);
    ::sigaction(kStackSignal, &stackAction, nullptr);

    if (configuration.unexpectedTerminationDetection)
        checkPreviousRun();
    // Comes after checkPreviousRun(), so that an "unexpected termination" report written there is
    // found in this same start.
    findPreviousCrash();
    if (configuration.mainThreadBlockMonitoring)
        startWatchdog(configuration.blockTimeoutSeconds);
    foundation::log(foundation::LogLevel::Info, "crash reports go to ", reportsDirectory());
}

// The reports named after the one last seen are new; the name of the newest one is kept
// for the next start in the folder's ".seen".
void CrashReporter::findPreviousCrash() {
    const std::string seenPath = reportsDirectory() + "/.seen";
    std::string seen;
    foundation::FileManager::defaultManager().readFile(seenPath, seen);
    const auto all = reports();
    for (const auto& report : all) {
        const std::string name = report.substr(report.rfind('/') + 1);
        // Names are compared as text, in the order reports() sorts them.
        if (name <= seen)
            continue;
        std::string text;
        // writeReport() puts the kind on the first line, so the start of the text tells a block
        // from an end. The list runs upwards and each match replaces the one before, which leaves
        // the newest.
        if (foundation::FileManager::defaultManager().readFile(report, text) &&
            text.rfind("kind: main thread blocked", 0) != 0)
            m_previousCrash = report;
    }
    // The newest name is noted whatever its kind, so a block's report is passed over next time
    // without being read.
    if (!all.empty()) {
        const std::string newest = all.back().substr(all.back().rfind('/') + 1);
        foundation::FileManager::defaultManager().writeFileAtomically(seenPath, newest.data(), newest.size());
    }
}

void CrashReporter::checkPreviousRun() {
    auto& files = foundation::FileManager::defaultManager();
    // The names are collected first, because the loop below adds and removes files in the very
    // folder being listed.
    std::vector<std::string> marks;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(reportsDirectory(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name == "running" || name.rfind(kMarkerPrefix, 0) == 0)
            marks.push_back(entry.path().string());
    }
    for (const auto& path : marks) {
        std::string mark;
        if (!files.readFile(path, mark))
            continue;
        // A run that is still going (another window on the same home) has not ended at all.
        if (runIsAlive(mark))
            continue;
        // "4711 98765" gives "4711"; an older mark without a start time gives its whole first
        // line.
        const std::string pid = mark.substr(0, mark.find_first_of(" \n"));
        bool reported = false;
        for (const auto& report : reports()) {
            // The leading dash keeps pid 711 from matching "crash-1700000000-4711.txt". The two
            // patterns fit a signal's report and one with a serial number.
            const std::string name = report.substr(report.rfind('/') + 1);
            reported = reported || name.find("-" + pid + ".txt") != std::string::npos ||
                       name.find("-" + pid + "-") != std::string::npos;
        }
        // The new report carries this process's pid in its name and this run's header; the ended
        // run is named only in the description.
        if (!reported && !pid.empty())
            writeReport("unexpected termination",
                        "the run with process " + pid + " ended without finishing and without a report");
        ::unlink(path.c_str());
    }
    // Written after the loop: a leftover mark of an ended run with the same pid has the same path,
    // and must be judged before it is replaced.
    const long long pid = ::getpid();
    const std::string mine = std::to_string(pid) + " " + std::to_string(startTimeOf(pid)) + "\n";
    files.writeFileAtomically(markerPath(pid), mine.data(), mine.size());
}

// After a fatal signal this is not reached and the mark stays. The next start then finds a report
// with that pid and just removes the mark.
void CrashReporter::finish() {
    if (!m_started)
        return;
    ::unlink(markerPath(::getpid()).c_str());
}

// Walks the stack of the calling thread and allocates freely, so it must not be called from a
// signal handler.
std::string CrashReporter::writeReport(const std::string& kind, const std::string& description) {
    const std::string path = newReportPath(::getpid(), ++g_serial);
    char now[32];
    std::snprintf(now, sizeof now, "%lld", static_cast<long long>(std::time(nullptr)));
    // The kind must stay the first line: findPreviousCrash() recognises a blocked main thread by
    // it.
    std::string text = "kind: " + kind + "\n" + "description: " + description + "\n" +
                       "thread: " + foundation::currentThreadName() + "\ntime: " + now + "\n" + header() +
                       "backtrace:\n";
    void* frames[64];
    int n = ::backtrace(frames, 64);
    if (char** symbols = ::backtrace_symbols(frames, n)) {
        for (int i = 0; i < n; ++i)
            text += std::string(symbols[i]) + "\n";
        // The pointers and their texts are one malloc block, so a single free() is enough.
        std::free(symbols);
    }
    // Repeated here because a report can be written without start() having made the folder.
    foundation::Paths::ensurePrivateDirectory(reportsDirectory());
    if (!foundation::FileManager::defaultManager().writeFileAtomically(path, text.data(), text.size()))
        return {};
    foundation::log(foundation::LogLevel::Warn, "crash report (", kind, "): ", path);
    return path;
}

// After this a fatal signal ends the process without a report. The handler for kStackSignal stays,
// as the watchdog may still ask for a stack.
void CrashReporter::restoreDefaultHandlers() {
    for (int sig : kFatalSignals)
        ::signal(sig, SIG_DFL);
}

void CrashReporter::startWatchdog(double timeoutSeconds) {
    const auto timeout =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    // The watchdog asks the main loop to turn and notes when it did; a turn that does not
    // come within the timeout is a block, reported once until the loop turns again.
    std::thread([this, timeout] {
        foundation::setCurrentThreadName("crash-watchdog");
        // Shared with the blocks posted to the main loop, which may run much later than the pass
        // that posted them.
        auto lastTurn = std::make_shared<std::atomic<Clock::rep>>(Clock::now().time_since_epoch().count());
        auto pending = std::make_shared<std::atomic<bool>>(false);
        bool reported = false;
        for (;;) {
            // With a timeout of 5 s a quarter would be 1.25 s, so 250 ms is used; with 0.4 s it is
            // 100 ms.
            std::this_thread::sleep_for(
                std::min<Clock::duration>(timeout / 4, std::chrono::milliseconds(250)));
            // Only one question is outstanding at a time, so a blocked loop does not gather a
            // queue of them.
            if (!pending->exchange(true)) {
                foundation::RunLoop::main().post([lastTurn, pending] {
                    lastTurn->store(Clock::now().time_since_epoch().count());
                    pending->store(false);
                });
            }
            const auto since = Clock::now() - Clock::time_point(Clock::duration(lastTurn->load()));
            if (since < timeout) {
                reported = false;
                continue;
            }
            if (reported)
                continue;
            reported = true;
            // Reset before asking, so that the answer to an earlier block isn't taken for this
            // one.
            g_mainFrameCount = -1;
            pthread_kill(g_mainThread, kStackSignal);
            // Waits about a second at most. If the main thread does not answer, the report is
            // still written, without its stack.
            for (int i = 0; i < 100 && g_mainFrameCount.load() < 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::string stack;
            if (int n = g_mainFrameCount.load(); n > 0) {
                // The names are resolved here and not in the handler, because backtrace_symbols()
                // allocates.
                if (char** symbols = ::backtrace_symbols(g_mainFrames, n)) {
                    for (int i = 0; i < n; ++i)
                        stack += std::string("  ") + symbols[i] + "\n";
                    std::free(symbols);
                }
            }
            // The main thread's stack goes into the description, since the "backtrace:" part that
            // writeReport() adds is the watchdog's own.
            writeReport(
                "main thread blocked",
                "the main thread did not turn for " +
                    std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(since).count()) +
                    " ms; its stack:\n" + stack);
        }
    }).detach();
}

// Returns at once. For an address that is not http or https `done` is not called, so a caller must
// not wait for it in that case.
void CrashReporter::uploadPendingReports(const std::string& url, std::function<void(int)> done) {
    if (!net::HTTPClient::isWebAddress(url)) {
        foundation::log(foundation::LogLevel::Warn, "crash reports: not sent to ", url,
                        " (http or https only)");
        return;
    }
    static const auto queue = foundation::DispatchQueue::create("crash-upload");
    queue->async([url, done = std::move(done)] {
        int sent = 0;
        for (const auto& path : reports()) {
            std::string body;
            if (!foundation::FileManager::defaultManager().readFile(path, body))
                continue;
            net::HTTPRequest request{url, "POST", {{"Content-Type", "text/plain; charset=utf-8"}}, body, 30};
            request.sameOriginRedirectsOnly = true;
            net::HTTPResponse response = net::HTTPClient::sendSync(request);
            // The first failure ends the round. This report and the later ones stay on disk for
            // another call; a file is deleted only after its own request succeeded.
            if (!response.ok()) {
                foundation::log(foundation::LogLevel::Info, "crash report not sent: ",
                                response.error.empty() ? "status " + std::to_string(response.status)
                                                       : response.error);
                break;
            }
            ::unlink(path.c_str());
            ++sent;
        }
        // Runs on the upload queue, not on the main thread; the count may be 0.
        if (done)
            done(sent);
    });
}

} // namespace sys
