/*
 * Turns log calls into stamped lines and sends each to a file, to standard error, or to both. The
 * level threshold is fixed at its first use, while the file and the terminal's own level can be
 * changed later through setLogFile. One mutex guards those two and is held while a line is
 * written. Thread names live in thread-local storage and need no lock.
 */
#include "platform/foundation/Log.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <strings.h>

namespace foundation {

namespace {

// All the following are protected by g_writeLock (one line at a time).
std::mutex g_writeLock;
std::FILE* g_logFile = nullptr;             // the program's log file, if it keeps one
LogLevel g_terminalLevel = LogLevel::Debug; // what standard error shows of the lines
thread_local std::string t_threadName;

// Case is ignored, and an unset or unknown value gives Info.
LogLevel levelFromEnvironment() {
    const char* env = std::getenv("QV_LOG");
    if (!env)
        return LogLevel::Info;
    if (!strcasecmp(env, "error"))
        return LogLevel::Error;
    if (!strcasecmp(env, "warn"))
        return LogLevel::Warn;
    if (!strcasecmp(env, "debug"))
        return LogLevel::Debug;
    return LogLevel::Info;
}

const char* levelTag(LogLevel level) {
    switch (level) {
    case LogLevel::Error:
        return "E";
    case LogLevel::Warn:
        return "W";
    case LogLevel::Info:
        return "I";
    case LogLevel::Debug:
        return "D";
    }
    return "?";
}

} // namespace

bool logEnabled(LogLevel level) {
    // QV_LOG is read at the first call and kept, so changing the variable later has no effect
    // here. Graver levels are smaller numbers: with "warn" (1), Error (0) passes and Info (2) does
    // not.
    static const LogLevel threshold = levelFromEnvironment();
    return level <= threshold;
}

void setCurrentThreadName(std::string_view name) {
    t_threadName = std::string(name);
    // Linux refuses names over 15 bytes plus the NUL, so only the system's copy is cut; log lines
    // show the full name.
    pthread_setname_np(pthread_self(), t_threadName.substr(0, 15).c_str());
}

std::string currentThreadName() {
    if (!t_threadName.empty())
        return t_threadName;
    char buf[16] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    return buf;
}

bool setLogFile(const std::string& path, LogLevel terminalLevel) {
    // Opened before the old file is closed, so a failure leaves the current log running. The "e"
    // keeps the descriptor from programs started by exec.
    std::FILE* file = std::fopen(path.c_str(), "we");
    if (!file)
        return false;
    std::lock_guard lock(g_writeLock);
    if (g_logFile)
        std::fclose(g_logFile);
    g_logFile = file;
    g_terminalLevel = std::getenv("QV_LOG") ? LogLevel::Debug : terminalLevel;
    return true;
}

void writeLogLine(LogLevel level, std::string_view text) {
    auto now = std::chrono::system_clock::now();
    auto seconds = std::chrono::system_clock::to_time_t(now);
    auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&seconds, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &tm);
    std::string thread = currentThreadName();
    std::lock_guard lock(g_writeLock);
    for (std::FILE* out : {g_logFile, level <= g_terminalLevel ? stderr : nullptr}) {
        if (!out)
            continue;
        // The view need not end in a NUL, so its length is passed as the precision.
        std::fprintf(out, "%s.%03d %s [%s] %.*s\n", stamp, static_cast<int>(millis), levelTag(level),
                     thread.c_str(), static_cast<int>(text.size()), text.data());
        // Flushed at once because fatalError aborts right after its line, and abort need not write
        // out buffered text.
        std::fflush(out);
    }
}

void fatalError(std::string_view message) {
    writeLogLine(LogLevel::Error, std::string("fatal: ") + std::string(message));
    std::abort();
}

} // namespace foundation
