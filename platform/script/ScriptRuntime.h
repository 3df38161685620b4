#pragma once
// ScriptRuntime: the script application's engine (SpiderMonkey), one context on the main
// thread. At its start it makes the modules and view managers its owner lists in the
// options (constants taken once), and runs the bridge's own script that defines qv,
// console, timers and fetch over the natives of internal/Surfaces.h.
// A bundle is one classic script; it registers its application with qv.registerApp, and
// runApplication() calls that start function with the root element. After every entry
// from native code (a bundle, an event, a timer, a callback, a fetch result) the promise
// jobs run, unhandled rejections are reported, and the elements are laid out.
//
// Thread: main thread only (asserted); modules' events and fetch results are posted to it.
// The host owns the runtime; one at a time per process.

#include "platform/foundation/Value.h"
#include "platform/script/ModuleList.h"
#include "platform/ui/Geometry.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ui {
class View;
}

namespace script {

class AutomationHost;
class NativeModule;
class ViewManager;

struct ScriptError {
    std::string message;
    std::string file;
    unsigned line = 0, column = 0;
    std::string stack;
    // "message (file:line:column)" and the stack below it.
    std::string describe() const;
};

class ScriptRuntime {
public:
    struct Options {
        std::map<std::string, std::string> launchArguments;
        std::string bundleURL;
        std::shared_ptr<AutomationHost> host; // qv.host exists only with one
        ModuleList modules;                   // what qv.modules and qv.ui offer
    };
    explicit ScriptRuntime(Options options);
    ~ScriptRuntime();
    ScriptRuntime(const ScriptRuntime&) = delete;
    ScriptRuntime& operator=(const ScriptRuntime&) = delete;
    // The runtime of this process, if one runs.
    static ScriptRuntime* current();
    // From any thread (not from a signal handler): the script running now, if any, stops
    // at its next interrupt check, uncatchably, so that a loop that never returns cannot
    // keep the application from ending. The runtime goes on with later work.
    static void requestTermination();

    // Uncaught exceptions and unhandled rejections go here (by default: the log).
    void setErrorHandler(std::function<void(const ScriptError&)> handler);

    // Runs a script; false when it failed to compile or threw (reported).
    bool evaluate(const std::string& source, const std::string& fileName);
    // Calls the start function registered for `appName` with a root element over
    // `rootView` and `props`. False (and why) when no bundle registered that name.
    bool runApplication(const std::string& appName, const std::shared_ptr<ui::View>& rootView,
                        const foundation::Dictionary& props, std::string* error);

    // Lays out the elements when something changed, and reports new frames (onLayout).
    void layoutIfNeeded();

    std::shared_ptr<NativeModule> moduleNamed(const std::string& scriptName) const;
    std::vector<std::string> moduleNames() const;
    std::size_t elementCount() const;
    // Collects the script's garbage now (elements the script dropped release their views).
    void collectGarbage();

    // The text of a bundle from a file or an http(s) address; empty with `error` set.
    static std::string readBundle(const std::string& pathOrURL, std::string* error);

    // The native view tree of the key window and what is shown above it, as plain values
    // ({class, frame, hidden, alpha, text, children}), frames in window points.
    static foundation::Value viewTree();

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace script
