#pragma once
// CrashReporter: leaves a report for every way the process can end badly, and tells the
// next start about it. A fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) writes a
// report with async-signal-safe calls on an alternate stack (signal, thread, backtrace,
// application, channel, version, time), then the process ends with that signal. A run
// that vanished without a report (killed, power lost) is reported at the next start as
// an unexpected termination. A main thread that stops turning for the configured time
// gives one "main thread blocked" report (with its stack) per block. Failures that are
// not signals (an uncaught exception, a fatal script error) are written by writeReport.
// Reports are text files under the state folder's "crashes"; pending ones can be sent to
// an http(s) address at the next start.
//
// Thread: start() and finish() on the main thread; writeReport from any thread. One per
// process.

#include <functional>
#include <string>
#include <vector>

namespace sys {

struct CrashReporterConfiguration {
    bool unexpectedTerminationDetection = true;
    int reportLogLevel = 2;
    bool mainThreadBlockMonitoring = true;
    double blockTimeoutSeconds = 5.0;
    std::string channel = "release";
};

class CrashReporter {
public:
    static CrashReporter& shared();

    void start(const std::string& applicationId, const CrashReporterConfiguration& configuration,
               const std::string& version);
    bool isStarted() const { return m_started; }
    // An orderly end: the next start finds nothing to report.
    void finish();
    // Writes a report now; answers its path (empty when it could not be written).
    std::string writeReport(const std::string& kind, const std::string& description);
    // The signal handlers of the system again (a fatal path that ends on its own terms).
    void restoreDefaultHandlers();

    // Sends every pending report to `url` (POST, text), removing each one the server
    // accepted (2xx); on a background queue. `done` gets the number sent.
    static void uploadPendingReports(const std::string& url, std::function<void(int sent)> done = {});
    static std::string reportsDirectory();
    static std::vector<std::string> reports(); // oldest first
    // The newest report of an end (not of a blocked main thread) kept since the previous
    // start, found by start(); empty when the previous run ended in order.
    const std::string& previousCrashReport() const { return m_previousCrash; }

private:
    CrashReporter() = default;
    void checkPreviousRun();
    void findPreviousCrash();
    void startWatchdog(double timeoutSeconds);
    std::string header() const;

    bool m_started = false;
    std::string m_applicationId;
    std::string m_version;
    CrashReporterConfiguration m_configuration;
    std::string m_previousCrash;
};

} // namespace sys
