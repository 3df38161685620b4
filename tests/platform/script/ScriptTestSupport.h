#pragma once
// ScriptTest: a headless screen (UITest) with a script runtime whose errors are kept,
// the test modules "Probe" (records what scripts report), "Echo" (answers with events,
// also from another thread) and the component "Swatch", and the application's automation
// host.

#include "platform/foundation/RunLoop.h"
#include "platform/script/HostAutomation.h"
#include "platform/script/NativeModule.h"
#include "platform/script/ScriptRuntime.h"
#include "platform/script/ViewManager.h"
#include "support/UITest.h"

#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

// What scripts handed to Probe.report, in order (any thread).
class ProbeLog {
public:
    static ProbeLog& shared();
    void add(const foundation::Value& v);
    std::vector<foundation::Value> values();
    std::size_t size();
    void clear();

private:
    std::mutex m_lock;
    std::vector<foundation::Value> m_values;
};

class ScriptTest : public UITest {
protected:
    void SetUp() override;
    void TearDown() override;
    // A runtime with the automation host and these launch arguments.
    void start(std::map<std::string, std::string> arguments = {});
    bool run(const std::string& source, const std::string& file = "test.js");
    // Runs the main loop (events, fetches, module queues) until `done`, for real time.
    bool waitFor(const std::function<bool()>& done, double seconds = 10);
    // The same, with the manual clock moving along (animations, delayed work): 50 ms of
    // the clock for every 10 ms waited.
    bool waitWithClock(const std::function<bool()>& done, double seconds = 10);
    // Moves the manual clock (timers, delayed performs, animations) and lays out.
    void advance(double seconds) {
        loop().advance(foundation::seconds(seconds));
        settle();
    }
    // The values reported so far, once at least `count` have arrived.
    std::vector<foundation::Value> reports(std::size_t count);

    // The test modules Probe, Echo (set up on the main queue) and the component Swatch;
    // a fixture adds its own before start().
    static script::ModuleList testModules();

    script::ModuleList modules = testModules();
    std::unique_ptr<script::ScriptRuntime> runtime;
    // The application's own automation host; what it prints and the exit asked are kept.
    std::shared_ptr<script::HostAutomation> automation;
    std::vector<std::string> printed;
    int exitCode = -1;
    std::vector<script::ScriptError> errors;
};

} // namespace testing_support
