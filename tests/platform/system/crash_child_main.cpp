// crash-child HOME MODE: a process that starts the crash reporter in HOME and then ends
// the way MODE says, for the crash reporter's tests.
//   segv, abort      a fatal signal
//   throw            an uncaught exception on the main thread (fatal callable: prints, releases)
//   throw-hold       the same, with the alert held for 2 s (past the watchdog's timeout)
//   throw-twice      the same, and a second fatal failure (a script error) while the alert holds
//   block            the main thread stops turning for 3 s (timeout 1 s), then a clean end
//   sleep            prints "ready" and waits to be killed
//   clean            a clean end
//   upload URL       sends the pending reports to URL, prints how many went

#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "platform/system/CrashReporter.h"
#include "platform/system/ScriptExceptionHandler.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

using foundation::RunLoop;

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    foundation::Paths::setHome(argv[1]);
    const std::string mode = argv[2];
    sys::CrashReporterConfiguration config;
    config.blockTimeoutSeconds = 1.0;
    auto& reporter = sys::CrashReporter::shared();
    reporter.start("ABCDEF0123", config, "1.2.3");
    auto runFor = [](double seconds) {
        RunLoop::main().runUntil([] { return false; },
                                 std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
    };

    if (mode == "segv") {
        // A real fault, on a page that may not be touched (not a null pointer, which the
        // undefined-behaviour sanitizer would stop first).
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile int*>(page) = 1;
    } else if (mode == "abort") {
        std::abort();
    } else if (mode == "throw" || mode == "throw-hold" || mode == "throw-twice") {
        auto& handler = sys::ScriptExceptionHandler::shared();
        handler.install();
        const double hold = mode == "throw" ? 0.2 : 2.0;
        const bool twice = mode == "throw-twice";
        handler.setFatalCallable(
            [hold, twice](const std::string& failure, const std::string& description, auto release) {
                std::printf("fatal: %s | %s\n", failure.c_str(), description.c_str());
                std::fflush(stdout);
                static auto timer = foundation::Timer::scheduledTimer(
                    foundation::seconds(hold), false, [release](foundation::Timer&) { release(); });
                if (twice)
                    RunLoop::main().postAfter(foundation::seconds(0.3), [] {
                        sys::ScriptExceptionHandler::shared().handleFatal("script error",
                                                                          "a second boom while holding");
                    });
            });
        RunLoop::main().post([] { throw std::runtime_error("boom in a task"); });
        runFor(5);
    } else if (mode == "block") {
        runFor(0.3);
        RunLoop::main().post([] { std::this_thread::sleep_for(std::chrono::seconds(3)); });
        runFor(0.5);
        reporter.finish();
        return 0;
    } else if (mode == "sleep") {
        std::printf("ready\n");
        std::fflush(stdout);
        runFor(60);
    } else if (mode == "clean") {
        reporter.finish();
        return 0;
    } else if (mode == "upload" && argc > 3) {
        int sent = -1;
        sys::CrashReporter::uploadPendingReports(
            argv[3], [&](int n) { RunLoop::main().post([&sent, n] { sent = n; }); });
        RunLoop::main().runUntil([&] { return sent >= 0; }, std::chrono::seconds(10));
        std::printf("sent %d\n", sent);
        reporter.finish();
        return 0;
    }
    return 3;
}
