/*
 * Failures end here in a fixed order: report, fatal callable, hold until released, then exit. An
 * uncaught exception arrives through the terminate hook, which takes that path on the main thread
 * and a shorter one, without callable or hold, elsewhere. The holding flag is shared by both
 * entries and is never cleared, so a failure during the hold cannot start a second one.
 */
#include "platform/system/ScriptExceptionHandler.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/system/CrashReporter.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <typeinfo>

namespace sys {

namespace {

// Rethrows the current exception, since only a catch clause can reveal its type and text.
std::string describeCurrentException() {
    try {
        if (auto e = std::current_exception())
            std::rethrow_exception(e);
    } catch (const std::exception& e) {
        return std::string(typeid(e).name()) + ": " + e.what();
    } catch (...) {
        return "an exception of unknown type";
    }
    return "std::terminate without an exception";
}

void onTerminate() {
    const std::string description = describeCurrentException();
    if (foundation::RunLoop::isMainThread())
        ScriptExceptionHandler::shared().handleFatal("uncaught exception", description);
    // Reached on other threads only, as handleFatal does not return.
    CrashReporter::shared().writeReport("uncaught exception",
                                        description + " (on thread " + foundation::currentThreadName() + ")");
    CrashReporter::shared().restoreDefaultHandlers();
    std::_Exit(ScriptExceptionHandler::kExitStatus);
}

} // namespace

ScriptExceptionHandler& ScriptExceptionHandler::shared() {
    static ScriptExceptionHandler handler;
    return handler;
}

void ScriptExceptionHandler::install() {
    std::set_terminate(&onTerminate);
}

void ScriptExceptionHandler::setFatalCallable(FatalCallable callable) {
    m_callable = std::move(callable);
}

void ScriptExceptionHandler::setHolder(Holder holder) {
    m_holder = std::move(holder);
}

void ScriptExceptionHandler::handleFatal(const std::string& failure, const std::string& description) {
    foundation::RunLoop::assertOnMainThread("ScriptExceptionHandler::handleFatal");
    foundation::log(foundation::LogLevel::Error, "fatal: ", failure, ": ", description);
    if (m_holding) {
        // A second failure while the first one is on screen: its report, and the end now.
        CrashReporter::shared().writeReport(failure, description);
        CrashReporter::shared().restoreDefaultHandlers();
        CrashReporter::shared().finish();
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(kExitStatus);
    }
    // Set before the report and the callable run, so a failure inside either takes the short way
    // out above.
    m_holding = true;
    CrashReporter::shared().writeReport(failure, description);
    // Captured by reference, which holds because this function never returns. It is a plain bool,
    // so the release belongs on the main thread.
    bool released = false;
    auto release = [&released] { released = true; };
    if (m_callable)
        m_callable(failure, description, release);
    else
        release();
    auto done = [&released] { return released; };
    if (m_holder)
        m_holder(done);
    else
        while (!released)
            foundation::RunLoop::main().runOnce(std::chrono::milliseconds(50));
    CrashReporter::shared().restoreDefaultHandlers();
    CrashReporter::shared().finish(); // reported already: not an unexpected termination
    // _Exit does not flush stdio, so buffered output would be lost without this.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(kExitStatus);
}

} // namespace sys
