#pragma once
// ScriptExceptionHandler: where failures the application cannot go on from end up: an
// uncaught C++ exception (std::terminate), a fatal script error the application hands
// over. It writes a crash report, then calls a replaceable fatal-error callable on the
// main thread with the failure and a readable description, and holds the process (the
// main loop keeps turning, so an alert can show) until the callable releases it; then
// the default signal handlers come back and the process ends with status 70. Fatal
// signals never come here: they only write their report (no UI code in a signal handler).
//
// Thread: handleFatal on the main thread; a failure on another thread is reported and
// ends the process at once. One per process.

#include <functional>
#include <string>

namespace sys {

class ScriptExceptionHandler {
public:
    using Release = std::function<void()>;
    using FatalCallable =
        std::function<void(const std::string& failure, const std::string& description, Release release)>;
    // How the process is held: runs the main loop until `released` answers true. The
    // default turns the run loop; a window host passes its own loop, which also draws.
    using Holder = std::function<void(const std::function<bool()>& released)>;

    static ScriptExceptionHandler& shared();

    // Routes uncaught C++ exceptions here.
    void install();
    // Replaces the handler's own callable (which logs and releases at once).
    void setFatalCallable(FatalCallable callable);
    void setHolder(Holder holder);

    [[noreturn]] void handleFatal(const std::string& failure, const std::string& description);
    bool isHolding() const { return m_holding; }

    static constexpr int kExitStatus = 70;

private:
    ScriptExceptionHandler() = default;
    FatalCallable m_callable;
    Holder m_holder;
    bool m_holding = false;
};

} // namespace sys
