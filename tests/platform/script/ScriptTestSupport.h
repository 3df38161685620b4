#pragma once
// ScriptTest: a headless screen (UITest) with a script runtime whose errors are kept,
// the test modules "Probe" (records what scripts report), "Echo" (answers with events,
// also from another thread) and the component "Swatch", and a headless automation host.

#include "platform/foundation/RunLoop.h"
#include "platform/script/AutomationHost.h"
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

class HeadlessAutomation : public script::AutomationHost {
public:
    explicit HeadlessAutomation(ui::HeadlessHost& host)
        : m_host(host) {}
    void tap(ui::Point p, Done done) override;
    void doubleTap(ui::Point p, Done done) override;
    void drag(ui::Point from, ui::Point to, double seconds, Done done) override;
    void key(const std::string& name, Done done) override;
    void type(const std::string& text, Done done) override;
    void wheel(ui::Point point, double dy, Done done) override;
    void pointer(ui::TouchPhase phase, ui::Point point, Done done) override;
    void hover(ui::Point point, Done done) override;
    bool setOrientation(const std::string& name) override;
    void screenshot(const std::string& path, Done done) override;
    void print(const std::string& line) override { printed.push_back(line); }
    void exit(int code) override { exitCode = code; }
    std::vector<std::string> printed;
    int exitCode = -1;

private:
    ui::HeadlessHost& m_host;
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
    std::shared_ptr<HeadlessAutomation> automation;
    std::vector<script::ScriptError> errors;
};

} // namespace testing_support
