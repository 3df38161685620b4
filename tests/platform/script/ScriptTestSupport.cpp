/*
 * Gives script tests a runtime to run source in, with native modules and a view that let a test
 * see what the script did. Values a script reports go into a locked, process-wide log, since they
 * may arrive on a thread other than the test's. A test calls start() first, because run() uses the
 * runtime created there, then run(), then reports() or one of the waits, which turn the main loop
 * so that queued work can arrive. Changes to the module list count only before start(), which
 * copies it into the runtime's options.
 */
#include "ScriptTestSupport.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Image.h"
#include "platform/ui/KeyInput.h"

#include <thread>

using foundation::Value;

namespace testing_support {

ProbeLog& ProbeLog::shared() {
    static ProbeLog log;
    return log;
}
void ProbeLog::add(const Value& v) {
    std::lock_guard guard(m_lock);
    m_values.push_back(v);
}
// Returns a copy made under the lock, so the caller can walk it while scripts go on adding.
std::vector<Value> ProbeLog::values() {
    std::lock_guard guard(m_lock);
    return m_values;
}
std::size_t ProbeLog::size() {
    std::lock_guard guard(m_lock);
    return m_values.size();
}
void ProbeLog::clear() {
    std::lock_guard guard(m_lock);
    m_values.clear();
}

namespace {

class Probe : public script::NativeModule {
public:
    std::string className() const override { return "ProbeModule"; }
    std::string moduleName() const override { return "Probe"; }
    std::vector<std::pair<std::string, Method>> methods() override {
        return {{"report", [](const Value& v) { ProbeLog::shared().add(v); }}};
    }
};

// Echo: constants, events back to the script, and a burst of events from another thread.
class Echo : public script::NativeModule {
public:
    std::string className() const override { return "Echo"; }
    foundation::Dictionary constantsToExport() override {
        // Records which thread asked for the constants, so a script can read whether the main
        // queue set-up requested in testModules() took effect.
        setUpOnMain = foundation::RunLoop::isMainThread();
        return {{"Answer", Value(42)}, {"Name", Value("回声")}, {"SetUpOnMain", Value(setUpOnMain)}};
    }
    std::vector<std::string> supportedEvents() const override { return {"Echoed", "Burst"}; }
    std::vector<std::pair<std::string, Method>> methods() override {
        return {{"echo",
                 [this](const Value& v) {
                     sendEventWithName("Echoed", {{"value", v}});
                 }},
                {"burst",
                 [this](const Value& v) {
                     const int n = static_cast<int>(v["count"].integerValue());
                     // The join makes the method return only after the last event has been sent,
                     // so the thread never outlives the call. A count of 3 sends seq 0, 1 and 2;
                     // zero or less sends none.
                     std::thread([this, n] {
                         for (int i = 0; i < n; ++i)
                             sendEventWithName("Burst", {{"seq", Value(i)}});
                     }).join();
                 }},
                {"undeclared", [this](const Value&) { sendEventWithName("Nope", {}); }}};
    }
    bool setUpOnMain = false;
};

class SwatchView : public ui::View {
public:
    // Stays -1 until the property is first set, which tells "never set" from a real zero.
    std::int64_t count = -1;
    foundation::Dictionary colour;
    script::ViewManager::EventBlock onTouched;
};

class SwatchManager : public script::ViewManager {
public:
    std::string className() const override { return "SwatchManager"; }
    std::shared_ptr<ui::View> view() override { return std::make_shared<SwatchView>(); }
    std::vector<Property> properties() override {
        return {{"count", PropType::Integer,
                 [](ui::View& v, const Value& value) {
                     // The cast is unchecked; it holds because view() creates nothing but
                     // SwatchView.
                     static_cast<SwatchView&>(v).count = value.integerValue();
                 },
                 nullptr},
                {"colour", PropType::Dictionary,
                 [](ui::View& v, const Value& value) {
                     static_cast<SwatchView&>(v).colour = value.dictionary();
                     v.setBackgroundColor(
                         {value["r"].doubleValue(), value["g"].doubleValue(), value["b"].doubleValue(), 1});
                 },
                 nullptr},
                {"onTouched", PropType::BubblingEvent, nullptr, [](ui::View& v, EventBlock block) {
                     auto& swatch = static_cast<SwatchView&>(v);
                     swatch.onTouched = std::move(block);
                     if (!swatch.onTouched)
                         return;
                     // Tell the script at once, from the main queue.
                     auto weak =
                         std::weak_ptr<SwatchView>(std::static_pointer_cast<SwatchView>(v.sharedSelf()));
                     // The weak pointer lets the view go away before the block runs. The handler
                     // is tested again because it may have been cleared by then, and count is read
                     // late, so a count set after onTouched but before this runs is the one sent.
                     foundation::DispatchQueue::main()->async([weak] {
                         if (auto s = weak.lock(); s && s->onTouched)
                             s->onTouched({{"count", Value(s->count)}});
                     });
                 }}};
    }
};

} // namespace

script::ModuleList ScriptTest::testModules() {
    script::ModuleList list;
    list.add<Probe>("Probe")
        .add<Echo>("Echo", script::SetUp::MainQueue)
        .addViewManager<SwatchManager>("SwatchManager");
    return list;
}

void ScriptTest::SetUp() {
    UITest::SetUp();
    // The log outlives each fixture, so values from an earlier test must go before this one counts
    // its own.
    ProbeLog::shared().clear();
}

void ScriptTest::TearDown() {
    // The runtime goes while the base fixture is still set up and the members its callbacks write
    // to still exist.
    runtime.reset();
    UITest::TearDown();
}

void ScriptTest::start(std::map<std::string, std::string> arguments) {
    printed.clear();
    exitCode = -1;
    automation = std::make_shared<script::HostAutomation>(
        [this](int code) { exitCode = code; }, [this](const std::string& line) { printed.push_back(line); });
    script::ScriptRuntime::Options options;
    options.launchArguments = std::move(arguments);
    options.bundleURL = "test://bundle";
    options.host = automation;
    options.modules = modules;
    runtime = std::make_unique<script::ScriptRuntime>(std::move(options));
    runtime->setErrorHandler([this](const script::ScriptError& e) { errors.push_back(e); });
}

bool ScriptTest::run(const std::string& source, const std::string& file) {
    return runtime->evaluate(source, file);
}

bool ScriptTest::waitFor(const std::function<bool()>& done, double seconds) {
    bool ok = loop().runUntil(done, foundation::seconds(seconds));
    settle();
    return ok;
}

bool ScriptTest::waitWithClock(const std::function<bool()>& done, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        loop().advance(foundation::seconds(0.05));
        // The condition is never true, so the loop turns for the full 10 ms. As `seconds` limits
        // real time, the default of 10 allows at most about 50 seconds of manual clock.
        loop().runUntil([] { return false; }, std::chrono::milliseconds(10));
        settle();
    }
    return true;
}

// A timeout is not signalled: the result may then hold fewer than `count` values, so check its
// size before indexing. It may also hold more.
std::vector<Value> ScriptTest::reports(std::size_t count) {
    waitFor([&] { return ProbeLog::shared().size() >= count; });
    return ProbeLog::shared().values();
}

} // namespace testing_support
