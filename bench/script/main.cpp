// bench-script: the script runtime's costs, each beside a plain C++ reference.
//  (a) start-up: a new runtime, a 200 KB bundle evaluated and its application started
//      (registerApp's start returned, 50 elements made), median of 7 (goal <= 60 ms);
//  (b) one native module call from the script, against a C++ call of the same function
//      through the same serial queue;
//  (c) one event from a module to a script listener, against a C++ function posted to
//      the main queue;
//  (d) removing 100,000 elements one by one, first child first, against adding them
//      (goal: removal costs no more than adding, a constant time each).

#include "bench/BenchTable.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/script/NativeModule.h"
#include "platform/script/ScriptRuntime.h"
#include "platform/ui/Application.h"
#include "platform/ui/HeadlessHost.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;
using foundation::RunLoop;
using foundation::Value;

namespace {

// Raised on the module's queue and polled from the main thread, hence atomic. Each half of (b)
// sets it back to zero before its clock starts, so both wait for the same count.
std::atomic<long> g_pings{0};
// Set by the script's last call in (c), once its listener has counted every event; the main loop
// runs until it sees this.
std::atomic<bool> g_eventsDone{false};

// The native end of the measurements. Its methods do next to nothing, so what is timed is the way
// to them and back. "fire" sends all its events from within a single call, so the cost of calling
// a module is paid once and not once per event.
class BenchModule : public script::NativeModule {
public:
    std::string className() const override { return "Bench"; }
    std::vector<std::string> supportedEvents() const override { return {"Tick"}; }
    std::vector<std::pair<std::string, Method>> methods() override {
        return {{"ping", [](const Value&) { ++g_pings; }},
                {"fire",
                 [this](const Value& v) {
                     const long n = v["count"].integerValue();
                     for (long i = 0; i < n; ++i)
                         sendEventWithName("Tick", {{"i", Value(i)}});
                 }},
                {"done", [](const Value&) { g_eventsDone = true; }}};
    }
};

// The name given here is the one by which scripts reach the module (qv.modules.Bench) and by which
// moduleNamed finds it for the C++ half of (b).
script::ScriptRuntime::Options benchOptions() {
    script::ScriptRuntime::Options options;
    options.modules.add<BenchModule>("Bench");
    return options;
}

double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// The ratio is ours over the reference, so below 1 means cheaper than the reference: 30 ms of
// removing against 20 ms of adding prints 1.50. Both figures must already be in `unit`, and the
// reference must not be zero.
void line(const char* what, double ours, double reference, const char* unit, const char* goal) {
    std::printf("%-48s ours %9.3f %-3s reference %9.3f %-3s ratio %.2f (%s)\n", what, ours, unit, reference,
                unit, ours / reference, goal);
    std::fflush(stdout);
    bench::tableRow(what, bench::figure(ours, unit, 3), bench::figure(reference, unit, 3), ours / reference,
                    goal);
}

// About 200 KB of script: data, many small functions, and an application that builds a
// screen of 50 elements.
std::string makeBundle() {
    std::string s = "'use strict';\nconst lessons = [\n";
    // The size ends the loop, not a count: records are added until the text reaches 120 * 1024 =
    // 122,880 bytes, and the last may run a little over. The seconds stay within 60 to 959: record
    // 899 gets 959 and record 900 starts again at 60.
    for (int i = 0; s.size() < 120 * 1024; ++i)
        s += "  {id: " + std::to_string(i) + ", title: '第" + std::to_string(i) +
             "课 Lesson', url: 'http://127.0.0.1/lessons/" + std::to_string(i) +
             ".mp4', seconds: " + std::to_string(60 + i % 900) + "},\n";
    s += "];\n";
    // Fills the text from 120 KB up to 200 KB. The number in each name keeps the declarations
    // distinct; nothing calls them, so they cost reading and not running.
    for (int i = 0; s.size() < 200 * 1024; ++i)
        s += "function helper" + std::to_string(i) + "(a, b) { const x = a * " + std::to_string(i) +
             " + b; return x > 10 ? `${x}` : String(a + b); }\n";
    // Evaluating this only registers the callback. The elements are made when runApplication
    // starts 'bench', which is why (a) times both steps.
    s += R"(
qv.registerApp('bench', (root) => {
  const list = qv.ui.create('ScrollView', {style: {flex: 1}});
  root.add(list);
  for (const lesson of lessons.slice(0, 50)) {
    list.add(qv.ui.create('Text', {text: lesson.title, style: {padding: 8, fontSize: 15}}));
  }
});
)";
    return s;
}

} // namespace

// One headless window serves all the parts. Part (a) makes and drops its own runtimes; (b), (c)
// and (d) share a later one, so a global declared by one script is still there for the next, and
// top-level names must not be declared twice.
int main() {
    ui::HeadlessHost host({375, 812});
    auto window = ui::Window::create({0, 0, 375, 812});
    auto rootController = ui::ViewController::create();
    window->setRootViewController(rootController);
    window->makeKeyAndVisible();
    const std::string bundle = makeBundle();
    std::printf("bundle: %zu KB\n", bundle.size() / 1024);

    // (a) Start-up.
    {
        std::vector<double> times;
        // Larger than any real time, so the first round's figure replaces it.
        double reference = 1e9;
        for (int round = 0; round < 7; ++round) {
            // A new, empty root for each round, made before the clock starts, so no round pays for
            // the elements of the one before.
            auto root = ui::View::create({0, 0, 375, 812});
            rootController->view()->addSubview(root);
            auto start = Clock::now();
            {
                script::ScriptRuntime runtime(benchOptions());
                runtime.evaluate(bundle, "bench.jsbundle");
                std::string error;
                if (!runtime.runApplication("bench", root, {}, &error)) {
                    std::fprintf(stderr, "bench-script: %s\n", error.c_str());
                    return 1;
                }
                // Taken while the runtime is still alive: its destructor runs at the closing
                // brace, outside the figure.
                times.push_back(since(start));
            }
            root->removeFromSuperview();
            // Reference: reading the same text and touching every byte, as any loader must.
            start = Clock::now();
            // Being volatile, the sum must be written at each step; otherwise the compiler could
            // drop a loop whose result nobody reads.
            volatile unsigned sum = 0;
            std::string copy = bundle;
            for (char c : copy)
                sum = sum + static_cast<unsigned char>(c);
            // The reference is the fastest of the seven rounds, while our own figure is their
            // median.
            reference = std::min(reference, since(start));
        }
        std::sort(times.begin(), times.end());
        // With seven sorted times the index is 7 / 2 = 3, the fourth, with three on either side.
        const double median = times[times.size() / 2];
        std::printf("%-48s ours %9.3f ms  (goal <= 60 ms: %s; copying the bundle once: %.3f ms)\n",
                    "(a) runtime start-up + 200 KB bundle + start", median * 1000,
                    median <= 0.060 ? "met" : "missed", reference * 1000);
        // NAN takes the ratio's place: the verdict here is against the fixed 60 ms, not against
        // the copy.
        bench::tableRow("(a) runtime start-up + 200 KB bundle + start", bench::figure(median * 1000, "ms", 1),
                        bench::figure(reference * 1000, "ms (a copy of the bundle)", 3), NAN, "<= 60 ms",
                        bench::verdict(median <= 0.060));
    }

    script::ScriptRuntime runtime(benchOptions());
    auto module = runtime.moduleNamed("Bench");
    const long calls = 200000;

    // (b) Module calls.
    {
        g_pings = 0;
        auto start = Clock::now();
        runtime.evaluate("const B = qv.modules.Bench; for (let i = 0; i < " + std::to_string(calls) +
                             "; ++i) B.ping({i});",
                         "calls.js");
        // The calls run on the module's queue, so the script's return does not mean they are done.
        // The time counts until the last has run, then is shared out over all 200,000.
        while (g_pings.load() < calls)
            std::this_thread::yield();
        const double ours = since(start) / calls;
        g_pings = 0;
        start = Clock::now();
        for (long i = 0; i < calls; ++i) {
            // Builds the same one-key argument for each call as the script does, so that its cost
            // falls on both sides of the comparison.
            Value argument(foundation::Dictionary{{"i", Value(i)}});
            module->methodQueue()->async([argument] { ++g_pings; });
        }
        while (g_pings.load() < calls)
            std::this_thread::yield();
        const double reference = since(start) / calls;
        line("(b) one module call (script -> native queue)", ours * 1e6, reference * 1e6, "us",
             "a C++ call through the same queue");
    }

    // (c) Events to a listener.
    {
        const long events = 100000;
        g_eventsDone = false;
        // The listener is added before fire is called, so it is there for the first event. At
        // number 100,000 it calls done, which sets the flag awaited below.
        runtime.evaluate("let n = 0; qv.events.addListener('Bench', 'Tick', (b) => { if (++n === " +
                             std::to_string(events) +
                             ") qv.modules.Bench.done(); }); qv.modules.Bench.fire({count: " +
                             std::to_string(events) + "});",
                         "events.js");
        auto start = Clock::now();
        RunLoop::main().runUntil([] { return g_eventsDone.load(); }, std::chrono::seconds(60));
        const double ours = since(start) / events;
        long delivered = 0;
        start = Clock::now();
        for (long i = 0; i < events; ++i) {
            Value body(foundation::Dictionary{{"i", Value(i)}});
            // These functions run on the main thread, inside the runUntil below, so a plain long
            // is enough for the count. Zero is a value and not null, so the first event counts
            // too.
            foundation::DispatchQueue::main()->async(
                [&delivered, body] { delivered += body["i"].isNull() ? 0 : 1; });
        }
        RunLoop::main().runUntil([&] { return delivered == events; }, std::chrono::seconds(60));
        const double reference = since(start) / events;
        line("(c) one event (module -> script listener)", ours * 1e6, reference * 1e6, "us",
             "a C++ function posted to the main queue");
    }
    // (d) Removing many children one by one.
    {
        auto root = ui::View::create({0, 0, 375, 812});
        rootController->view()->addSubview(root);
        // The elements are made here, ahead of the clock, so the adding time holds no creation.
        // They hang on globalThis because the two scripts evaluated later could not see variables
        // local to this callback.
        runtime.evaluate("qv.registerApp('many', (root) => { globalThis.box = qv.ui.create('View', {}); "
                         "root.add(box); globalThis.kids = []; "
                         "for (let i = 0; i < 100000; ++i) kids.push(qv.ui.create('View', {})); });",
                         "many.js");
        std::string error;
        runtime.runApplication("many", root, {}, &error);
        auto start = Clock::now();
        runtime.evaluate("for (const k of kids) box.add(k);", "add.js");
        const double adding = since(start);
        start = Clock::now();
        // The kids go in the order they were added, so each one is the first child when it leaves.
        // A list that shifted the rest down each time would make 99,999 + 99,998 + ... moves,
        // about 5 billion in all.
        runtime.evaluate("for (const k of kids) k.remove();", "remove.js");
        const double removing = since(start);
        line("(d) 100,000 children removed one by one", removing * 1e3, adding * 1e3, "ms",
             "reference: adding them; goal ratio <= 2");
    }
    return 0;
}
