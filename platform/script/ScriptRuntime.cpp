/*
 * Runs one script context on the main thread and carries calls between the script and the native
 * modules and elements. The constructor starts the engine, makes the modules, defines the native
 * surfaces and evaluates the bridge script, whose answer is kept for calls into the script.
 * Element events are posted to the main loop with the runtime's generation, so late ones are
 * dropped once that runtime has gone. settle() drains promise jobs, reports rejections and lays
 * out until nothing changes or its rounds run out, then ends removed elements and leaves
 * unfinished collection work to timed slices.
 */
#include "platform/script/ScriptRuntime.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/HTTPClient.h"
#include "platform/script/internal/Prelude.h"
#include "platform/script/internal/RuntimeImpl.h"
#include "platform/script/internal/Surfaces.h"
#include "platform/ui/Device.h"
#include "platform/ui/View.h"

#include <js/CompilationAndEvaluation.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/GCAPI.h>
#include <js/Initialization.h>
#include <js/Promise.h>
#include <js/PropertyAndElement.h>
#include <js/SourceText.h>
#include <jsfriendapi.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

namespace script {

using foundation::LogLevel;
using foundation::RunLoop;
using foundation::Value;

namespace {

// A slice of a collection: its budget, and the pause after it that lets frames run.
constexpr int kSliceMs = 5;
// With 5 ms of work and a 10 ms pause, a collection that needs 200 ms takes about 40 slices spread
// over some 600 ms.
constexpr int kSlicePauseMs = 10;

// Bumped for every runtime: work posted for an earlier runtime finds it gone.
std::atomic<unsigned> g_generation{0};
ScriptRuntime::Impl* g_impl = nullptr;
ScriptRuntime* g_runtime = nullptr;
// The context other threads may interrupt, under its lock (it ends with the runtime).
std::mutex g_interruptLock;
JSContext* g_interruptible = nullptr;
std::atomic<bool> g_terminationRequested{false};

// An interrupt with no request pending lets the script go on. The exchange clears the request as
// it reads it, so one request stops one script and not the next one too.
bool onInterrupt(JSContext*) {
    if (!g_terminationRequested.exchange(false))
        return true;
    foundation::log(LogLevel::Warn, "script: stopped, the application is asked to end");
    return false; // ends the running script, uncatchably
}

const JSClass kGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr,
                              nullptr};

// The static is set once per process: a later runtime reuses the started engine, and a failed
// start is remembered rather than tried again.
bool ensureEngine() {
    static const bool ready = [] {
        if (!JS_Init())
            return false;
        // The engine's helper threads must stop before the process's statics go.
        std::atexit([] {
            // The engine may be shut down only after its contexts are destroyed, so this is
            // skipped when the process exits with a runtime still alive.
            if (!g_impl)
                JS_ShutDown();
        });
        return true;
    }();
    return ready;
}

// A promise may be rejected first and get its handler later in the same turn. It is then taken off
// the list before reportRejections() sees it. The persistent root keeps the promise from being
// collected while it waits.
void trackRejection(JSContext* cx, bool, JS::HandleObject promise, JS::PromiseRejectionHandlingState state,
                    void*) {
    auto& impl = ScriptRuntime::Impl::of(cx);
    if (state == JS::PromiseRejectionHandlingState::Unhandled) {
        impl.rejections.push_back(std::make_unique<JS::PersistentRootedObject>(cx, promise));
    } else {
        std::erase_if(impl.rejections, [&](const auto& p) { return *p == promise; });
    }
}

// The native side of the bridge, one surface at a time.
bool defineSurfaces(JSContext* cx, JS::HandleObject native) {
    return internal::defineModules(cx, native) && internal::defineElements(cx, native) &&
           internal::defineTimers(cx, native) && internal::defineFetch(cx, native) &&
           internal::defineStorage(cx, native) && internal::defineConsole(cx, native) &&
           internal::defineLanguage(cx, native) && internal::defineAppearance(cx, native) &&
           internal::defineHost(cx, native);
}

} // namespace

// Gives "x is not defined (app.js:3:7)" with the stack on the lines below; the place and the stack
// are left out when they are empty.
std::string ScriptError::describe() const {
    std::string text = message;
    if (!file.empty())
        text += " (" + file + ":" + std::to_string(line) + ":" + std::to_string(column) + ")";
    if (!stack.empty())
        text += "\n" + stack;
    return text;
}

// ---- the runtime's state -------------------------------------------------------------

ScriptRuntime::Impl* ScriptRuntime::Impl::current() {
    return g_impl;
}

// The generation is compared when the work runs, not when it is posted. Work posted by runtime 1
// that comes up while runtime 2 is alive is dropped, and so is work that comes up when there is no
// runtime. That is why callers pass a number and hold no pointer to the Impl.
void ScriptRuntime::Impl::post(unsigned generation, std::function<void(Impl&)> work) {
    RunLoop::main().post([generation, work = std::move(work)] {
        if (g_impl && g_impl->generation == generation)
            work(*g_impl);
    });
}

// Jobs can change the layout, and onLayout handlers can queue jobs or change the layout again, so
// the steps repeat until a layout reports no new frames. Sixteen rounds is the limit, which keeps
// handlers that change the layout on each call from holding the main thread for good. A nested
// call returns at once and leaves the work to the outer one.
void ScriptRuntime::Impl::settle() {
    if (settling)
        return;
    settling = true;
    for (int round = 0; round < 16; ++round) {
        js::RunJobs(cx);
        if (JS_IsExceptionPending(cx))
            reportPendingException("");
        reportRejections();
        if (!layout())
            break;
    }
    // Comes after the rounds, because a job or an onLayout handler may still put a removed element
    // back.
    endRemovedElements();
    settling = false;
    continueCollection();
}

// Keeps at most one slice waiting. After its slice the block calls this again, and the chain stops
// by itself once no incremental collection is in progress.
void ScriptRuntime::Impl::continueCollection() {
    if (sliceScheduled || !JS::IsIncrementalGCInProgress(cx))
        return;
    sliceScheduled = true;
    const unsigned gen = generation;
    foundation::DispatchQueue::main()->asyncAfter(std::chrono::milliseconds(kSlicePauseMs), [gen] {
        if (!g_impl || g_impl->generation != gen)
            return;
        Impl& impl = *g_impl;
        impl.sliceScheduled = false;
        if (JS::IsIncrementalGCInProgress(impl.cx)) {
            JS::PrepareForIncrementalGC(impl.cx);
            JS::IncrementalGCSlice(impl.cx, JS::GCReason::API, js::SliceBudget(js::TimeBudget(kSliceMs)));
        }
        impl.continueCollection();
    });
}

// An element taken out of the tree and not put back by the end of the script's turn
// ends now, not when the collector gets to its wrapper (which may be never): its
// components stop and save what they keep. The wrapper stays, inert.
void ScriptRuntime::Impl::endRemovedElements() {
    // The list is swapped for an empty one first, so removals made while elements end wait for the
    // next settle(). An id listed twice, or already ended with its parent, is no longer in the map
    // and is passed over.
    for (int id : std::exchange(removedThisTurn, {})) {
        auto it = elements.find(id);
        if (it == elements.end() || it->second->parent() || it->second == root)
            continue;
        auto element = it->second; // the subtree lives until every id is let go
        element->end([this](int ended) { elements.erase(ended); });
    }
}

void ScriptRuntime::Impl::report(const ScriptError& error) {
    if (errorHandler)
        errorHandler(error);
    else
        foundation::log(LogLevel::Error, "script error: ", error.describe());
}

// Takes the exception off the context before reading it, so that the engine calls below start with
// none pending. If even that fails, a plain error is reported so the failure does not pass in
// silence.
void ScriptRuntime::Impl::reportPendingException(const std::string& prefix) {
    JS::ExceptionStack stack(cx);
    if (!JS::StealPendingExceptionStack(cx, &stack)) {
        ScriptError unknown;
        unknown.message = prefix + "an exception that could not be read";
        report(unknown);
        return;
    }
    ScriptError error;
    JS::ErrorReportBuilder builder(cx);
    // WithSideEffects lets the builder run the thrown object's own toString, which may throw in
    // turn; the clear below drops such a second exception.
    if (builder.init(cx, stack, JS::ErrorReportBuilder::WithSideEffects)) {
        error.message = builder.toStringResult().c_str() ? builder.toStringResult().c_str() : "";
        if (const JSErrorReport* r = builder.report()) {
            error.file = r->filename ? r->filename : "";
            error.line = r->lineno;
            error.column = r->column;
        }
    }
    JS_ClearPendingException(cx);
    if (stack.exception().isObject()) {
        JS::RootedObject thrown(cx, &stack.exception().toObject());
        JS::RootedValue text(cx);
        // A script can throw any object, so "stack" may be missing, may not be text, or may be a
        // getter that throws. The error is then reported without a stack.
        if (JS_GetProperty(cx, thrown, "stack", &text) && text.isString())
            error.stack = internal::toText(cx, text.toString());
        JS_ClearPendingException(cx);
    }
    error.message = prefix + error.message;
    report(error);
}

void ScriptRuntime::Impl::reportRejections() {
    // Moved out first, because reporting can run script code that rejects more promises; those
    // land in the emptied list and wait for the next round.
    auto pending = std::move(rejections);
    rejections.clear();
    for (auto& promise : pending) {
        JS::RootedObject p(cx, *promise);
        JS::RootedValue reason(cx, JS::GetPromiseResult(p));
        // Making the reason the pending exception lets reportPendingException() read it like a
        // thrown one, with its message, place and stack.
        JS_SetPendingException(cx, reason);
        reportPendingException("Unhandled promise rejection: ");
    }
}

// Converts the values in order for the general call(); the first one that cannot be converted
// makes the argument step fail. What the script answers is dropped.
bool ScriptRuntime::Impl::call(const char* kind, const std::vector<Value>& values) {
    JS::RootedValue ignored(cx);
    return call(
        kind,
        [&](JS::RootedValueVector& args) {
            JS::RootedValue v(cx);
            for (const auto& value : values)
                if (!internal::fromValue(cx, value, &v) || !args.append(v))
                    return false;
            return true;
        },
        &ignored);
}

// Answers whether it told the script about new frames (which may change more).
bool ScriptRuntime::Impl::layout() {
    if (!root)
        return false;
    const ui::Size size = root->view()->bounds().size;
    // The size is compared as well because a resize by the host does not go through an element and
    // so may not set the flag.
    if (!Element::layoutNeeded() && size == rootSize)
        return false;
    // Cleared before the handlers below run, so a change made by one of them sets it again and the
    // next round of settle() picks it up.
    Element::layoutNeeded() = false;
    rootSize = size;
    StyleLayout::layout(*root, {0, 0, size.width, size.height});
    std::vector<std::pair<int, ui::Rect>> changed;
    // The frames are gathered before the first handler is called, since a handler may add or
    // remove children and upset a walk still under way.
    collectLayoutEvents(*root, changed);
    for (const auto& [id, frame] : changed)
        call("element", {Value(id), Value("onLayout"), frameValue(frame)});
    return !changed.empty();
}

void ScriptRuntime::Impl::collectLayoutEvents(Element& e, std::vector<std::pair<int, ui::Rect>>& out) {
    // takeFrameChanged() comes first so that the mark is used up even when nobody listens; a
    // handler set later is not told of an old change. Parents are listed before their children.
    if (e.takeFrameChanged() && e.wantsLayoutEvents() && e.layoutFrame())
        out.emplace_back(e.id(), *e.layoutFrame());
    for (const auto& child : e.children())
        collectLayoutEvents(*child, out);
}

Value ScriptRuntime::Impl::frameValue(const ui::Rect& r) {
    return Value(foundation::Dictionary{{"x", Value(r.x())},
                                        {"y", Value(r.y())},
                                        {"width", Value(r.width())},
                                        {"height", Value(r.height())}});
}

// The emitter holds the generation, not the Impl, so a view that outlives the runtime can still
// call it harmlessly. Posting also means the script runs from the main loop and not inside the
// view's own callback.
Element::Emit ScriptRuntime::Impl::emitter() const {
    return [gen = generation](int id, const std::string& name, const Value& body) {
        post(gen, [id, name, body](Impl& impl) { impl.call("element", {Value(id), Value(name), body}); });
    };
}

// ---- the runtime ---------------------------------------------------------------------

ScriptRuntime::ScriptRuntime(Options options)
    : m_impl(std::make_unique<Impl>()) {
    RunLoop::assertOnMainThread("ScriptRuntime");
    if (g_impl)
        foundation::fatalError("ScriptRuntime: one runtime at a time");
    Impl& impl = *m_impl;
    impl.options = std::move(options);
    impl.generation = ++g_generation;
    if (!ensureEngine())
        foundation::fatalError("ScriptRuntime: the script engine did not start");
    impl.cx = JS_NewContext(JS::DefaultHeapMaxBytes);
    if (!impl.cx)
        foundation::fatalError("ScriptRuntime: no script context");
    JSContext* cx = impl.cx;
    // Lets callbacks that are given just the context get back to this Impl, so it is set before
    // they are installed.
    JS_SetContextPrivate(cx, &impl);
    // A whole collection of a large catalogue's objects takes hundreds of milliseconds:
    // it runs in slices short enough to keep frames, between the script's turns.
    JS_SetGCParameter(cx, JSGC_INCREMENTAL_GC_ENABLED, 1);
    JS_SetGCParameter(cx, JSGC_PER_ZONE_GC_ENABLED, 1);
    JS_SetGCParameter(cx, JSGC_SLICE_TIME_BUDGET_MS, kSliceMs);
    // The engine wants its job queue chosen before its self-hosted code is loaded. Promise jobs
    // gather in this queue until settle() runs them.
    js::UseInternalJobQueues(cx);
    if (!JS::InitSelfHostedCode(cx))
        foundation::fatalError("ScriptRuntime: the script engine's own code did not load");
    JS::SetPromiseRejectionTrackerCallback(cx, &trackRejection);
    JS_AddInterruptCallback(cx, &onInterrupt);
    {
        // From here on another thread may ask this context to stop, so the pointer is published
        // under the lock that requestTermination() takes.
        std::lock_guard guard(g_interruptLock);
        g_interruptible = cx;
    }
    JS::RealmOptions realmOptions;
    impl.global = std::make_unique<JS::PersistentRootedObject>(
        cx, JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, realmOptions));
    // The realm stays entered for the runtime's whole life, so the methods below need not enter
    // it; the destructor leaves it.
    impl.previousRealm = JS::EnterRealm(cx, *impl.global);
    // Set before the modules are made and the bridge runs, as code called from there may look for
    // the current runtime.
    g_impl = &impl;
    g_runtime = this;

    internal::makeModules(cx);

    // What the bridge script is handed besides the surfaces.
    JS::RootedObject native(cx, JS_NewPlainObject(cx));
    foundation::Dictionary launch;
    for (const auto& [k, v] : impl.options.launchArguments)
        launch[k] = Value(v);
    JS::RootedValue launchValue(cx), bundleValue(cx);
    if (!native || !defineSurfaces(cx, native) ||
        !internal::fromValue(cx, Value(std::move(launch)), &launchValue) ||
        !JS_DefineProperty(cx, native, "launchArguments", launchValue, 0) ||
        !internal::fromValue(cx, Value(impl.options.bundleURL), &bundleValue) ||
        !JS_DefineProperty(cx, native, "bundleURL", bundleValue, 0)) {
        // An error handler can be set only after construction, so this goes to the log before the
        // process is stopped.
        impl.reportPendingException("the bridge's natives: ");
        foundation::fatalError("ScriptRuntime: the bridge's natives could not be defined");
    }

    // The bridge script evaluates to a function of `native` that answers `dispatch`.
    JS::CompileOptions compile(cx);
    compile.setFileAndLine("qv-bridge.js", 1);
    JS::SourceText<mozilla::Utf8Unit> source;
    JS::RootedValue factory(cx), dispatch(cx);
    JS::RootedValueArray<1> factoryArgs(cx);
    factoryArgs[0].setObject(*native);
    // The source is borrowed, not copied, so the text must stay in place while it is evaluated. An
    // answer that is not an object counts as failure too, since there would be nothing to dispatch
    // to.
    if (!source.init(cx, internal::kPrelude, std::strlen(internal::kPrelude),
                     JS::SourceOwnership::Borrowed) ||
        !JS::Evaluate(cx, compile, source, &factory) ||
        !JS_CallFunctionValue(cx, nullptr, factory, JS::HandleValueArray(factoryArgs), &dispatch) ||
        !dispatch.isObject()) {
        impl.reportPendingException("the bridge script failed: ");
        foundation::fatalError("ScriptRuntime: the bridge script failed");
    }
    // Held by a persistent root, because the collector would otherwise be free to take the
    // function between calls.
    impl.dispatch = std::make_unique<JS::PersistentRootedObject>(cx, &dispatch.toObject());

    // A turned device can change what the layout depends on, so the runtime settles, but in a
    // later pass of the main loop and not inside the notification.
    foundation::NotificationCenter::defaultCenter().addObserver(
        impl.observer, ui::kDeviceOrientationDidChangeNotification, {},
        [gen = impl.generation](const auto&) { Impl::post(gen, [](Impl& i) { i.settle(); }); });
}

// The order matters: timers, elements and the persistent roots must go while the context still
// exists, and the context must go before the modules and managers it was using are let go.
ScriptRuntime::~ScriptRuntime() {
    Impl& impl = *m_impl;
    for (auto& [id, timer] : impl.timers)
        timer.cancel();
    impl.timers.clear();
    impl.root.reset();
    impl.elements.clear();
    impl.rejections.clear();
    impl.dispatch.reset();
    for (auto& entry : impl.modules)
        entry.channel->deliver = nullptr;
    // Undoes the constructor's EnterRealm while the global is still rooted; the context cannot be
    // destroyed inside a realm.
    JS::LeaveRealm(impl.cx, impl.previousRealm);
    impl.global.reset();
    {
        // Under the lock, so that a request from another thread either finishes before the context
        // is destroyed or finds no context.
        std::lock_guard guard(g_interruptLock);
        g_interruptible = nullptr;
    }
    JS_DestroyContext(impl.cx);
    impl.modules.clear();
    impl.managers.clear();
    // Cleared last, so code that runs during the teardown above can still find the runtime. Work
    // posted earlier and run after this is dropped by post().
    g_impl = nullptr;
    g_runtime = nullptr;
}

// May be called from another thread; without a runtime it does nothing.
void ScriptRuntime::requestTermination() {
    std::lock_guard guard(g_interruptLock);
    if (!g_interruptible)
        return;
    // The flag is set before the interrupt is asked for, since onInterrupt() would otherwise find
    // no request and let the script go on. If no script is running, the request stays and stops
    // the next one that checks for interrupts.
    g_terminationRequested = true;
    JS_RequestInterruptCallback(g_interruptible);
}

ScriptRuntime* ScriptRuntime::current() {
    return g_runtime;
}

void ScriptRuntime::setErrorHandler(std::function<void(const ScriptError&)> handler) {
    m_impl->errorHandler = std::move(handler);
}

// Answers false when the text does not compile or throws at its top level, after reporting why. A
// promise that the script leaves rejected is reported separately and does not change the answer.
bool ScriptRuntime::evaluate(const std::string& text, const std::string& fileName) {
    RunLoop::assertOnMainThread("ScriptRuntime::evaluate");
    Impl& impl = *m_impl;
    JSContext* cx = impl.cx;
    Impl::Entry entry(impl);
    JS::CompileOptions compile(cx);
    compile.setFileAndLine(fileName.c_str(), 1);
    JS::SourceText<mozilla::Utf8Unit> source;
    JS::RootedValue result(cx);
    if (!source.init(cx, text.data(), text.size(), JS::SourceOwnership::Borrowed) ||
        !JS::Evaluate(cx, compile, source, &result)) {
        impl.reportPendingException("");
        return false;
    }
    return true;
}

// Calls the bridge's "start" with the application's name, a handle for the root element and the
// properties. `error` may be null; when given, it is written only on failure.
bool ScriptRuntime::runApplication(const std::string& appName, const std::shared_ptr<ui::View>& rootView,
                                   const foundation::Dictionary& props, std::string* error) {
    RunLoop::assertOnMainThread("ScriptRuntime::runApplication");
    Impl& impl = *m_impl;
    JSContext* cx = impl.cx;
    impl.root = Element::root(impl.nextElement++, rootView, impl.emitter());
    Element::layoutNeeded() = true;
    JS::RootedValue started(cx);
    const int rootId = impl.root->id();
    const bool called = impl.call(
        "start",
        [&](JS::RootedValueVector& args) {
            JS::RootedValue name(cx), handle(cx), p(cx);
            JSObject* h = internal::newElementHandle(cx, rootId);
            if (!h || !internal::fromValue(cx, Value(appName), &name) ||
                !internal::fromValue(cx, Value(props), &p))
                return false;
            handle.setObject(*h);
            return args.append(name) && args.append(handle) && args.append(p);
        },
        &started);
    // Just the boolean false means that no such application is registered. Another answer,
    // undefined included, counts as started, while a call that failed is handled below.
    if (called && started.isBoolean() && !started.toBoolean()) {
        if (error)
            *error = "no application \"" + appName + "\" was registered by the bundle (qv.registerApp)";
        return false;
    }
    if (!called && error)
        *error = "the start function of \"" + appName + "\" failed";
    return called;
}

// Does nothing while depth is above zero, so a layout does not start in the middle of a call. The
// size is compared too, because RootView posts here after a resize that may have set no flag.
void ScriptRuntime::layoutIfNeeded() {
    Impl& impl = *m_impl;
    if (impl.depth == 0 &&
        (Element::layoutNeeded() || (impl.root && impl.root->view()->bounds().size != impl.rootSize)))
        impl.settle();
}

std::shared_ptr<NativeModule> ScriptRuntime::moduleNamed(const std::string& scriptName) const {
    for (const auto& entry : m_impl->modules)
        if (entry.name == scriptName)
            return entry.module;
    return nullptr;
}

std::vector<std::string> ScriptRuntime::moduleNames() const {
    std::vector<std::string> names;
    for (const auto& entry : m_impl->modules)
        names.push_back(entry.name);
    return names;
}

// A full collection in one go, unlike the timed slices, so it blocks the main thread until it is
// done.
void ScriptRuntime::collectGarbage() {
    JS_GC(m_impl->cx);
}

std::size_t ScriptRuntime::elementCount() const {
    return m_impl->elements.size();
}

// `error` must not be null, since the failure paths write to it. An empty bundle also gives empty
// text but leaves `error` untouched, so the caller has to look there to tell the two apart. A web
// address is fetched synchronously and blocks the calling thread.
std::string ScriptRuntime::readBundle(const std::string& pathOrURL, std::string* error) {
    if (net::HTTPClient::isWebAddress(pathOrURL)) {
        net::HTTPResponse response = net::HTTPClient::sendSync(net::HTTPRequest(pathOrURL));
        if (response.ok())
            return response.body;
        *error =
            response.status == 0 ? response.error : "the server answered " + std::to_string(response.status);
        return {};
    }
    std::string text;
    if (!foundation::FileManager::defaultManager().readFile(pathOrURL, text)) {
        *error = errno == EINVAL ? std::string("it is not a regular file")
                                 : std::string("cannot read it: ") + std::strerror(errno);
        return {};
    }
    return text;
}

Value ScriptRuntime::viewTree() {
    return internal::viewTree();
}

} // namespace script
