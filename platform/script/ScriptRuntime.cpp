#include "platform/script/ScriptRuntime.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/HTTPClient.h"
#include "platform/script/AutomationHost.h"
#include "platform/script/Element.h"
#include "platform/script/NativeModule.h"
#include "platform/script/ViewManager.h"
#include "platform/script/internal/JSConversion.h"
#include "platform/script/internal/Prelude.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Device.h"
#include "platform/ui/Label.h"
#include "platform/ui/Window.h"

#include <jsapi.h>
#include <jsfriendapi.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Conversions.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/Initialization.h>
#include <js/Object.h>
#include <js/Promise.h>
#include <js/PropertyAndElement.h>
#include <js/SourceText.h>

#include <cxxabi.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

namespace script {

using foundation::LogLevel;
using foundation::RunLoop;
using foundation::Value;

namespace {

// Bumped for every runtime: work posted for an earlier runtime finds it gone.
std::atomic<unsigned> g_generation{0};
ScriptRuntime::Impl* g_impl = nullptr;
// The context other threads may interrupt, under its lock (it ends with the runtime).
std::mutex g_interruptLock;
JSContext* g_interruptible = nullptr;
std::atomic<bool> g_terminationRequested{false};

bool onInterrupt(JSContext*) {
    if (!g_terminationRequested.exchange(false))
        return true;
    foundation::log(LogLevel::Warn, "script: stopped, the application is asked to end");
    return false; // ends the running script, uncatchably
}
ScriptRuntime* g_runtime = nullptr;

void finalizeElement(JS::GCContext*, JSObject* obj);

const JSClass kGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr,
                              nullptr};
const JSClassOps kElementOps = {nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, finalizeElement, nullptr, nullptr, nullptr};
const JSClass kElementClass = {"QvElement", JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE,
                               &kElementOps, nullptr, nullptr, nullptr};

bool ensureEngine() {
    static const bool ready = [] {
        if (!JS_Init())
            return false;
        // The engine's helper threads must stop before the process's statics go.
        std::atexit([] {
            if (!g_impl)
                JS_ShutDown();
        });
        return true;
    }();
    return ready;
}

std::string className(const ui::View& view) {
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(view).name(), nullptr, nullptr, &status);
    std::string out = status == 0 && name ? name : typeid(view).name();
    std::free(name);
    return out;
}

Value describeView(const ui::View& view) {
    const ui::Rect f = view.convertRect(view.bounds(), nullptr);
    foundation::Dictionary d{
        {"class", Value(className(view))},
        {"frame", Value(foundation::Dictionary{{"x", Value(f.x())},
                                               {"y", Value(f.y())},
                                               {"width", Value(f.width())},
                                               {"height", Value(f.height())}})},
        {"hidden", Value(view.isHidden())},
        {"alpha", Value(view.alpha())},
    };
    if (auto* label = dynamic_cast<const ui::Label*>(&view))
        d["text"] = Value(label->text());
    else if (auto* button = dynamic_cast<const ui::Button*>(&view))
        d["text"] = Value(button->currentTitle());
    foundation::Array children;
    for (const auto& child : view.subviews())
        children.push_back(describeView(*child));
    d["children"] = Value(std::move(children));
    return Value(std::move(d));
}

} // namespace

std::string ScriptError::describe() const {
    std::string text = message;
    if (!file.empty())
        text += " (" + file + ":" + std::to_string(line) + ":" + std::to_string(column) + ")";
    if (!stack.empty())
        text += "\n" + stack;
    return text;
}

struct ScriptRuntime::Impl {
    struct ModuleEntry {
        std::shared_ptr<NativeModule> module;
        std::string name;
        std::vector<std::pair<std::string, NativeModule::Method>> methods;
        foundation::Dictionary constants;
        std::vector<std::string> events;
        std::shared_ptr<EventChannel> channel;
    };

    Options options;
    unsigned generation = 0;
    JSContext* cx = nullptr;
    JS::Realm* previousRealm = nullptr;
    std::unique_ptr<JS::PersistentRootedObject> global;
    std::unique_ptr<JS::PersistentRootedObject> dispatch;
    std::vector<std::unique_ptr<JS::PersistentRootedObject>> rejections;
    std::function<void(const ScriptError&)> errorHandler;
    std::vector<ModuleEntry> modules;
    std::map<std::string, std::shared_ptr<ViewManager>> managers; // by component name
    std::map<int, std::shared_ptr<Element>> elements;              // held by the script
    std::vector<int> removedThisTurn; // elements taken out of the tree since the last settle
    std::shared_ptr<Element> root;
    ui::Size rootSize;
    int nextElement = 1;
    // A script's timer: one-shot ones are delayed performs (a 0 ms timeout runs in the next
    // pass of the loop), repeating ones loop timers.
    struct ScriptTimer {
        std::shared_ptr<int> token;
        std::shared_ptr<foundation::Timer> repeating;
        void cancel() {
            if (token)
                RunLoop::main().cancelPreviousPerformRequests(token.get(), "setTimeout");
            if (repeating)
                repeating->invalidate();
        }
    };
    std::map<int, ScriptTimer> timers;
    std::shared_ptr<int> observer = std::make_shared<int>(0);
    int depth = 0;
    bool settling = false;

    // ---- entries ------------------------------------------------------------
    // Every call from native code into the script goes through one: when the outermost
    // one ends, promise jobs run and the elements are laid out.
    struct Entry {
        Impl& impl;
        explicit Entry(Impl& i)
            : impl(i) {
            ++impl.depth;
        }
        ~Entry() {
            if (--impl.depth == 0)
                impl.settle();
        }
    };

    void settle() {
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
        endRemovedElements();
        settling = false;
    }

    // An element taken out of the tree and not put back by the end of the script's turn
    // ends now, not when the collector gets to its wrapper (which may be never): its
    // components stop and save what they keep. The wrapper stays, inert.
    void endRemovedElements() {
        for (int id : std::exchange(removedThisTurn, {})) {
            auto it = elements.find(id);
            if (it == elements.end() || it->second->parent() || it->second == root)
                continue;
            auto element = it->second; // the subtree lives until every id is let go
            element->end([this](int ended) { elements.erase(ended); });
        }
    }

    void report(const ScriptError& error) {
        if (errorHandler)
            errorHandler(error);
        else
            foundation::log(LogLevel::Error, "script error: ", error.describe());
    }

    void reportPendingException(const std::string& prefix) {
        JS::ExceptionStack stack(cx);
        if (!JS::StealPendingExceptionStack(cx, &stack)) {
            ScriptError unknown;
            unknown.message = prefix + "an exception that could not be read";
            report(unknown);
            return;
        }
        ScriptError error;
        JS::ErrorReportBuilder builder(cx);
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
            if (JS_GetProperty(cx, thrown, "stack", &text) && text.isString())
                error.stack = internal::toText(cx, text.toString());
            JS_ClearPendingException(cx);
        }
        error.message = prefix + error.message;
        report(error);
    }

    void reportRejections() {
        auto pending = std::move(rejections);
        rejections.clear();
        for (auto& promise : pending) {
            JS::RootedObject p(cx, *promise);
            JS::RootedValue reason(cx, JS::GetPromiseResult(p));
            JS_SetPendingException(cx, reason);
            reportPendingException("Unhandled promise rejection: ");
        }
    }

    // Calls the script's dispatch function; false when it threw (reported).
    template <class Fill> bool call(const char* kind, Fill fill, JS::MutableHandleValue result) {
        if (!dispatch)
            return false;
        Entry entry(*this);
        JS::RootedValueVector args(cx);
        JS::RootedValue kindValue(cx, JS::StringValue(JS_NewStringCopyZ(cx, kind)));
        if (!args.append(kindValue) || !fill(args)) {
            reportPendingException("");
            return false;
        }
        JS::RootedValue fn(cx, JS::ObjectValue(**dispatch));
        if (!JS_CallFunctionValue(cx, nullptr, fn, JS::HandleValueArray(args), result)) {
            reportPendingException("");
            return false;
        }
        return true;
    }
    bool call(const char* kind, const std::vector<Value>& values) {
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

    // ---- layout ---------------------------------------------------------------
    // Answers whether it told the script about new frames (which may change more).
    bool layout() {
        if (!root)
            return false;
        const ui::Size size = root->view()->bounds().size;
        if (!Element::layoutNeeded() && size == rootSize)
            return false;
        Element::layoutNeeded() = false;
        rootSize = size;
        StyleLayout::layout(*root, {0, 0, size.width, size.height});
        std::vector<std::pair<int, ui::Rect>> changed;
        collectLayoutEvents(*root, changed);
        for (const auto& [id, frame] : changed)
            call("element", {Value(id), Value("onLayout"), frameValue(frame)});
        return !changed.empty();
    }
    void collectLayoutEvents(Element& e, std::vector<std::pair<int, ui::Rect>>& out) {
        if (e.takeFrameChanged() && e.wantsLayoutEvents() && e.layoutFrame())
            out.emplace_back(e.id(), *e.layoutFrame());
        for (const auto& child : e.children())
            collectLayoutEvents(*child, out);
    }
    static Value frameValue(const ui::Rect& r) {
        return Value(foundation::Dictionary{
            {"x", Value(r.x())}, {"y", Value(r.y())}, {"width", Value(r.width())}, {"height", Value(r.height())}});
    }

    // ---- posting to the runtime -----------------------------------------------
    // Runs `work` on the main thread if this runtime still exists by then.
    static void post(unsigned generation, std::function<void(Impl&)> work) {
        RunLoop::main().post([generation, work = std::move(work)] {
            if (g_impl && g_impl->generation == generation)
                work(*g_impl);
        });
    }

    Element::Emit emitter() {
        const unsigned gen = generation;
        return [gen](int id, const std::string& name, const Value& body) {
            post(gen, [id, name, body](Impl& impl) { impl.call("element", {Value(id), Value(name), body}); });
        };
    }

    std::shared_ptr<Element> elementOf(JSContext* c, JS::HandleValue handle) {
        if (!handle.isObject() || JS::GetClass(&handle.toObject()) != &kElementClass) {
            JS_ReportErrorASCII(c, "not an element");
            return nullptr;
        }
        const int id = JS::GetReservedSlot(&handle.toObject(), 0).toInt32();
        if (root && root->id() == id)
            return root;
        auto it = elements.find(id);
        if (it == elements.end()) {
            JS_ReportErrorASCII(c, "this element was removed from the screen and has ended (an element not "
                                   "added back in the same turn ends); create a new one");
            return nullptr;
        }
        return it->second;
    }

    JSObject* newHandle(int id) {
        JSObject* handle = JS_NewObject(cx, &kElementClass);
        if (handle)
            JS::SetReservedSlot(handle, 0, JS::Int32Value(id));
        return handle;
    }
};

namespace {

ScriptRuntime::Impl& implOf(JSContext* cx) {
    return *static_cast<ScriptRuntime::Impl*>(JS_GetContextPrivate(cx));
}

void finalizeElement(JS::GCContext*, JSObject* obj) {
    const JS::Value slot = JS::GetReservedSlot(obj, 0);
    if (!slot.isInt32() || !g_impl)
        return;
    const int id = slot.toInt32();
    // Native views are released outside the collector.
    ScriptRuntime::Impl::post(g_impl->generation, [id](ScriptRuntime::Impl& impl) { impl.elements.erase(id); });
}

void trackRejection(JSContext* cx, bool, JS::HandleObject promise, JS::PromiseRejectionHandlingState state, void*) {
    auto& impl = implOf(cx);
    if (state == JS::PromiseRejectionHandlingState::Unhandled) {
        impl.rejections.push_back(std::make_unique<JS::PersistentRootedObject>(cx, promise));
    } else {
        std::erase_if(impl.rejections, [&](const auto& p) { return *p == promise; });
    }
}

bool argInt(JSContext* cx, const JS::CallArgs& args, unsigned i, int& out) {
    double d = 0;
    if (!JS::ToNumber(cx, args.get(i), &d))
        return false;
    out = static_cast<int>(d);
    return true;
}

std::string argText(JSContext* cx, const JS::CallArgs& args, unsigned i) {
    JSString* s = JS::ToString(cx, args.get(i));
    return s ? internal::toText(cx, s) : std::string();
}

std::vector<std::string> argNames(JSContext* cx, const JS::CallArgs& args, unsigned i) {
    Value v;
    std::vector<std::string> names;
    if (internal::toValue(cx, args.get(i), v) && v.isArray())
        for (const auto& n : v.array())
            if (n.isText())
                names.push_back(n.text());
    return names;
}

// ---- the native functions the bridge script is handed ---------------------------

bool nCallModule(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto& impl = implOf(cx);
    int index = 0;
    if (!argInt(cx, args, 0, index))
        return false;
    const std::string method = argText(cx, args, 1);
    Value argument;
    if (!internal::toValue(cx, args.get(2), argument))
        return false;
    if (index < 0 || index >= static_cast<int>(impl.modules.size())) {
        JS_ReportErrorASCII(cx, "no such module");
        return false;
    }
    auto& entry = impl.modules[static_cast<std::size_t>(index)];
    for (const auto& [name, body] : entry.methods) {
        if (name != method)
            continue;
        // Texts that name something (keys, paths, addresses) are refused with a NUL in
        // them, here, where the script can still be told.
        for (const auto& field : entry.module->nameFields(method)) {
            const Value& text = argument[field];
            if (text.isText() && !internal::refuseNul(cx, text.text(), entry.name + "." + method, field))
                return false;
        }
        entry.module->methodQueue()->async([module = entry.module, body = body, argument = std::move(argument),
                                            name = entry.name + "." + method] {
            try {
                body(argument);
            } catch (const std::exception& e) {
                foundation::log(LogLevel::Error, name, " failed: ", e.what());
            }
        });
        args.rval().setUndefined();
        return true;
    }
    JS_ReportErrorUTF8(cx, "%s has no method %s", entry.name.c_str(), method.c_str());
    return false;
}

bool nListen(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto& impl = implOf(cx);
    int index = 0, delta = 0;
    if (!argInt(cx, args, 0, index) || !argInt(cx, args, 1, delta))
        return false;
    if (index >= 0 && index < static_cast<int>(impl.modules.size()))
        impl.modules[static_cast<std::size_t>(index)].channel->listeners += delta;
    args.rval().setUndefined();
    return true;
}

bool nCreateElement(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto& impl = implOf(cx);
    const std::string type = argText(cx, args, 0);
    Value props;
    if (!internal::toValue(cx, args.get(1), props))
        return false;
    auto manager = impl.managers.find(type);
    const int id = impl.nextElement++;
    auto element = Element::create(id, type, manager == impl.managers.end() ? nullptr : manager->second.get(),
                                   impl.emitter());
    if (!element) {
        std::string known = "View, Text, Image, Button, ScrollView, ProgressBar";
        for (const auto& [name, m] : impl.managers)
            known += ", " + name;
        JS_ReportErrorUTF8(cx, "No element type \"%s\"; types: %s", type.c_str(), known.c_str());
        return false;
    }
    impl.elements[id] = element;
    for (const auto& warning : element->setProps(props.isDictionary() ? props.dictionary() : foundation::Dictionary{},
                                                 argNames(cx, args, 2)))
        foundation::log(LogLevel::Warn, "qv.ui: ", warning);
    JSObject* handle = impl.newHandle(id);
    if (!handle)
        return false;
    args.rval().setObject(*handle);
    return true;
}

bool nSetProps(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto& impl = implOf(cx);
    auto element = impl.elementOf(cx, args.get(0));
    Value props;
    if (!element || !internal::toValue(cx, args.get(1), props))
        return false;
    for (const auto& warning : element->setProps(props.isDictionary() ? props.dictionary() : foundation::Dictionary{},
                                                 argNames(cx, args, 2)))
        foundation::log(LogLevel::Warn, "qv.ui: ", warning);
    args.rval().setUndefined();
    return true;
}

bool nAddChild(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto& impl = implOf(cx);
    auto parent = impl.elementOf(cx, args.get(0));
    auto child = parent ? impl.elementOf(cx, args.get(1)) : nullptr;
    int index = 0;
    if (!child || !argInt(cx, args, 2, index))
        return false;
    parent->insertChild(child, static_cast<std::size_t>(std::max(0, index)));
    args.rval().setUndefined();
    return true;
}

bool nRemoveChild(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto element = implOf(cx).elementOf(cx, args.get(0));
    if (!element)
        return false;
    element->removeFromParent();
    implOf(cx).removedThisTurn.push_back(element->id());
    args.rval().setUndefined();
    return true;
}

bool nFrame(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto element = implOf(cx).elementOf(cx, args.get(0));
    if (!element)
        return false;
    return internal::fromValue(cx, ScriptRuntime::Impl::frameValue(element->layoutFrame().value_or(ui::Rect{})),
                               args.rval());
}

bool nIdOf(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    if (!args.get(0).isObject() || JS::GetClass(&args.get(0).toObject()) != &kElementClass) {
        JS_ReportErrorASCII(cx, "not an element");
        return false;
    }
    args.rval().set(JS::GetReservedSlot(&args.get(0).toObject(), 0));
    return true;
}

bool nSetTimer(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto& impl = implOf(cx);
    int id = 0;
    double ms = 0;
    if (!argInt(cx, args, 0, id) || !JS::ToNumber(cx, args.get(1), &ms))
        return false;
    const bool repeat = JS::ToBoolean(args.get(2));
    const unsigned gen = impl.generation;
    auto fire = [id, gen, repeat] {
        if (!g_impl || g_impl->generation != gen)
            return;
        if (!repeat)
            g_impl->timers.erase(id);
        g_impl->call("timer", {Value(id)});
    };
    ScriptRuntime::Impl::ScriptTimer timer;
    if (repeat) {
        // A repeating timer needs an interval; browsers treat 0 as a few milliseconds too.
        timer.repeating = foundation::Timer::scheduledTimer(foundation::seconds(std::max(ms, 4.0) / 1000.0), true,
                                                            [fire](foundation::Timer&) { fire(); });
    } else {
        timer.token = std::make_shared<int>(id);
        RunLoop::main().performAfter(timer.token, "setTimeout", foundation::seconds(std::max(ms, 0.0) / 1000.0), fire);
    }
    impl.timers[id] = std::move(timer);
    args.rval().setUndefined();
    return true;
}

bool nClearTimer(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto& impl = implOf(cx);
    int id = 0;
    if (!argInt(cx, args, 0, id))
        return false;
    if (auto it = impl.timers.find(id); it != impl.timers.end()) {
        it->second.cancel();
        impl.timers.erase(it);
    }
    args.rval().setUndefined();
    return true;
}

bool nFetch(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto& impl = implOf(cx);
    int id = 0;
    if (!argInt(cx, args, 0, id))
        return false;
    net::HTTPRequest request;
    request.url = argText(cx, args, 1);
    request.method = argText(cx, args, 2);
    Value headers;
    if (!internal::toValue(cx, args.get(3), headers))
        return false;
    if (headers.isDictionary())
        for (const auto& [k, v] : headers.dictionary())
            request.headers[k] = v.description();
    request.body = argText(cx, args, 4);
    if (!internal::refuseNul(cx, request.url, "fetch", "an address"))
        return false;
    for (const auto& [name, value] : request.headers)
        if (!internal::refuseNul(cx, name + value, "fetch", "a header"))
            return false;
    if (!net::HTTPClient::isWebAddress(request.url)) {
        JS_ReportErrorUTF8(cx, "fetch speaks only http and https, not %s", request.url.c_str());
        return false;
    }
    const unsigned gen = impl.generation;
    net::HTTPClient::send(std::move(request), [gen, id](net::HTTPResponse response) {
        ScriptRuntime::Impl::post(gen, [id, response = std::move(response)](ScriptRuntime::Impl& impl) {
            foundation::Dictionary result;
            if (response.status == 0) {
                result["error"] = Value(response.error);
            } else {
                foundation::Dictionary headers;
                for (const auto& [k, v] : response.headers)
                    headers[k] = Value(v);
                result["status"] = Value(response.status);
                result["headers"] = Value(std::move(headers));
                result["body"] = Value(response.body);
            }
            impl.call("fetch", {Value(id), Value(std::move(result))});
        });
    });
    args.rval().setUndefined();
    return true;
}

// qv.storage: text by key, kept in the application's settings.
constexpr const char* kStorageSetting = "QvScriptStorage";

bool nStorageGet(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    const std::string key = argText(cx, args, 0);
    if (!internal::refuseNul(cx, key, "qv.storage.getItem", "a key"))
        return false;
    auto stored = foundation::UserDefaults::standardUserDefaults().dictionaryForKey(kStorageSetting);
    auto it = stored ? stored->find(key) : foundation::Dictionary::const_iterator();
    if (stored && it != stored->end() && it->second.isBytes()) { // a text with a NUL in it
        const auto& bytes = it->second.bytes();
        return internal::fromValue(cx, Value(std::string(bytes.begin(), bytes.end())), args.rval());
    }
    if (!stored || it == stored->end() || !it->second.isText()) {
        args.rval().setNull();
        return true;
    }
    return internal::fromValue(cx, it->second, args.rval());
}

bool nStorageSet(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    const std::string key = argText(cx, args, 0);
    const bool remove = args.get(1).isNullOrUndefined();
    const std::string value = remove ? std::string() : argText(cx, args, 1);
    if (!internal::refuseNul(cx, key, remove ? "qv.storage.removeItem" : "qv.storage.setItem", "a key"))
        return false;
    auto& defaults = foundation::UserDefaults::standardUserDefaults();
    foundation::Dictionary stored = defaults.dictionaryForKey(kStorageSetting).value_or(foundation::Dictionary{});
    if (remove)
        stored.erase(key);
    else if (value.find('\0') == std::string::npos)
        stored[key] = Value(value);
    else // the settings' text cannot hold a NUL: kept whole as bytes
        stored[key] = Value(foundation::Bytes(value.begin(), value.end()));
    defaults.setObject(Value(std::move(stored)), kStorageSetting);
    args.rval().setUndefined();
    return true;
}

bool nLog(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    int level = 2;
    if (!argInt(cx, args, 0, level))
        return false;
    foundation::log(static_cast<LogLevel>(std::clamp(level, 0, 3)), "js: ", argText(cx, args, 1));
    args.rval().setUndefined();
    return true;
}

// qv.host: input, pictures, output, exit.
template <class Op> bool hostCall(JSContext* cx, const JS::CallArgs& args, Op op) {
    auto& impl = implOf(cx);
    int id = 0;
    if (!argInt(cx, args, 0, id))
        return false;
    const unsigned gen = impl.generation;
    op(*impl.options.host, args, [gen, id](const std::string& error) {
        ScriptRuntime::Impl::post(gen, [id, error](ScriptRuntime::Impl& i) {
            i.call("host", {Value(id), error.empty() ? Value() : Value(foundation::Dictionary{{"error", Value(error)}})});
        });
    });
    args.rval().setUndefined();
    return true;
}

ui::Point point(JSContext* cx, const JS::CallArgs& args, unsigned i) {
    double x = 0, y = 0;
    if (!JS::ToNumber(cx, args.get(i), &x) || !JS::ToNumber(cx, args.get(i + 1), &y))
        JS_ClearPendingException(cx);
    return {x, y};
}

bool nHostTap(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    return hostCall(cx, args, [&](AutomationHost& h, const JS::CallArgs& a, AutomationHost::Done done) {
        h.tap(point(cx, a, 1), std::move(done));
    });
}

bool nHostDoubleTap(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    return hostCall(cx, args, [&](AutomationHost& h, const JS::CallArgs& a, AutomationHost::Done done) {
        h.doubleTap(point(cx, a, 1), std::move(done));
    });
}

bool nHostDrag(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    return hostCall(cx, args, [&](AutomationHost& h, const JS::CallArgs& a, AutomationHost::Done done) {
        double seconds = 0;
        if (!JS::ToNumber(cx, a.get(5), &seconds))
            JS_ClearPendingException(cx);
        h.drag(point(cx, a, 1), point(cx, a, 3), seconds, std::move(done));
    });
}

bool nHostScreenshot(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    const std::string path = argText(cx, args, 1);
    return hostCall(cx, args, [&](AutomationHost& h, const JS::CallArgs&, AutomationHost::Done done) {
        h.screenshot(path, std::move(done));
    });
}

bool nHostSetOrientation(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    const std::string name = argText(cx, args, 0);
    if (!implOf(cx).options.host->setOrientation(name)) {
        JS_ReportErrorUTF8(cx, "no orientation \"%s\" (portrait, landscapeLeft, landscapeRight)", name.c_str());
        return false;
    }
    args.rval().setUndefined();
    return true;
}

bool nHostViews(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    return internal::fromValue(cx, ScriptRuntime::viewTree(), args.rval());
}

bool nHostPrint(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    implOf(cx).options.host->print(argText(cx, args, 0));
    args.rval().setUndefined();
    return true;
}

bool nHostExit(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    int code = 0;
    if (!argInt(cx, args, 0, code))
        return false;
    implOf(cx).options.host->exit(code);
    args.rval().setUndefined();
    return true;
}

} // namespace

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
    JS_SetContextPrivate(cx, &impl);
    js::UseInternalJobQueues(cx);
    if (!JS::InitSelfHostedCode(cx))
        foundation::fatalError("ScriptRuntime: the script engine's own code did not load");
    JS::SetPromiseRejectionTrackerCallback(cx, &trackRejection);
    JS_AddInterruptCallback(cx, &onInterrupt);
    {
        std::lock_guard guard(g_interruptLock);
        g_interruptible = cx;
    }
    JS::RealmOptions realmOptions;
    impl.global = std::make_unique<JS::PersistentRootedObject>(
        cx, JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, realmOptions));
    impl.previousRealm = JS::EnterRealm(cx, *impl.global);
    g_impl = &impl;
    g_runtime = this;

    // Modules, each made once; those that ask for it on the main thread, the rest on
    // their own queue.
    for (const auto& registered : ModuleRegistry::modules()) {
        const auto& name = registered.first;
        const auto& factory = registered.second;
        auto queue = foundation::DispatchQueue::create("module." + name);
        std::shared_ptr<NativeModule> module;
        Impl::ModuleEntry entry;
        auto setUp = [&] {
            module = factory();
            if (!module)
                return;
            entry.constants = module->constantsToExport();
            entry.methods = module->methods();
        };
        auto probe = factory(); // asks where its set-up must run
        if (!probe)
            continue;
        if (probe->requiresMainQueueSetup()) {
            module = probe;
            entry.constants = module->constantsToExport();
            entry.methods = module->methods();
        } else {
            probe.reset();
            queue->sync(setUp);
        }
        if (!module)
            continue;
        entry.module = module;
        entry.name = module->scriptName();
        entry.events = module->supportedEvents();
        entry.channel = std::make_shared<EventChannel>();
        const unsigned gen = impl.generation;
        entry.channel->deliver = [gen](std::string moduleName, std::string event, foundation::Dictionary body) {
            Impl::post(gen, [moduleName, event, body](Impl& i) {
                i.call("event", {Value(moduleName), Value(event), Value(body)});
            });
        };
        module->m_queue = queue;
        module->m_channel = entry.channel;
        impl.modules.push_back(std::move(entry));
    }
    for (const auto& [name, factory] : ModuleRegistry::viewManagers()) {
        if (auto manager = factory())
            impl.managers[manager->componentName()] = manager;
    }

    // The native side of the bridge, handed to the bridge script.
    JS::RootedObject native(cx, JS_NewPlainObject(cx));
    const JSFunctionSpec functions[] = {
        JS_FN("callModule", nCallModule, 3, 0), JS_FN("listen", nListen, 2, 0),
        JS_FN("createElement", nCreateElement, 3, 0), JS_FN("setProps", nSetProps, 3, 0),
        JS_FN("addChild", nAddChild, 3, 0), JS_FN("removeChild", nRemoveChild, 1, 0),
        JS_FN("frame", nFrame, 1, 0), JS_FN("idOf", nIdOf, 1, 0),
        JS_FN("setTimer", nSetTimer, 3, 0), JS_FN("clearTimer", nClearTimer, 1, 0),
        JS_FN("fetch", nFetch, 5, 0), JS_FN("log", nLog, 2, 0),
        JS_FN("storageGet", nStorageGet, 1, 0), JS_FN("storageSet", nStorageSet, 2, 0),
        JS_FS_END};
    JS_DefineFunctions(cx, native, functions);
    foundation::Array moduleInfo;
    for (const auto& entry : impl.modules) {
        foundation::Array methods, events;
        for (const auto& [name, body] : entry.methods)
            methods.push_back(Value(name));
        for (const auto& e : entry.events)
            events.push_back(Value(e));
        moduleInfo.push_back(Value(foundation::Dictionary{{"name", Value(entry.name)},
                                                          {"methods", Value(std::move(methods))},
                                                          {"constants", Value(entry.constants)},
                                                          {"events", Value(std::move(events))}}));
    }
    foundation::Dictionary launch;
    for (const auto& [k, v] : impl.options.launchArguments)
        launch[k] = Value(v);
    JS::RootedValue v(cx);
    internal::fromValue(cx, Value(std::move(moduleInfo)), &v);
    JS_DefineProperty(cx, native, "modules", v, 0);
    internal::fromValue(cx, Value(std::move(launch)), &v);
    JS_DefineProperty(cx, native, "launchArguments", v, 0);
    internal::fromValue(cx, Value(impl.options.bundleURL), &v);
    JS_DefineProperty(cx, native, "bundleURL", v, 0);
    if (impl.options.host) {
        JS::RootedObject host(cx, JS_NewPlainObject(cx));
        const JSFunctionSpec hostFunctions[] = {
            JS_FN("tap", nHostTap, 3, 0), JS_FN("doubleTap", nHostDoubleTap, 3, 0),
            JS_FN("drag", nHostDrag, 6, 0), JS_FN("screenshot", nHostScreenshot, 2, 0),
            JS_FN("setOrientation", nHostSetOrientation, 1, 0), JS_FN("views", nHostViews, 0, 0),
            JS_FN("print", nHostPrint, 1, 0), JS_FN("exit", nHostExit, 1, 0), JS_FS_END};
        JS_DefineFunctions(cx, host, hostFunctions);
        JS_DefineProperty(cx, native, "host", host, 0);
    }

    // The bridge script evaluates to a function of `native` that answers `dispatch`.
    JS::CompileOptions compile(cx);
    compile.setFileAndLine("qv-bridge.js", 1);
    JS::SourceText<mozilla::Utf8Unit> source;
    JS::RootedValue factory(cx), dispatch(cx);
    JS::RootedValueArray<1> factoryArgs(cx);
    factoryArgs[0].setObject(*native);
    if (!source.init(cx, internal::kPrelude, std::strlen(internal::kPrelude), JS::SourceOwnership::Borrowed) ||
        !JS::Evaluate(cx, compile, source, &factory) ||
        !JS_CallFunctionValue(cx, nullptr, factory, JS::HandleValueArray(factoryArgs), &dispatch) ||
        !dispatch.isObject()) {
        impl.reportPendingException("the bridge script failed: ");
        foundation::fatalError("ScriptRuntime: the bridge script failed");
    }
    impl.dispatch = std::make_unique<JS::PersistentRootedObject>(cx, &dispatch.toObject());

    std::weak_ptr<int> alive = impl.observer;
    foundation::NotificationCenter::defaultCenter().addObserver(
        impl.observer, ui::kDeviceOrientationDidChangeNotification, {}, [gen = impl.generation](const auto&) {
            Impl::post(gen, [](Impl& i) { i.settle(); });
        });
}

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
    JS::LeaveRealm(impl.cx, impl.previousRealm);
    impl.global.reset();
    {
        std::lock_guard guard(g_interruptLock);
        g_interruptible = nullptr;
    }
    JS_DestroyContext(impl.cx);
    impl.modules.clear();
    impl.managers.clear();
    g_impl = nullptr;
    g_runtime = nullptr;
}

void ScriptRuntime::requestTermination() {
    std::lock_guard guard(g_interruptLock);
    if (!g_interruptible)
        return;
    g_terminationRequested = true;
    JS_RequestInterruptCallback(g_interruptible);
}

ScriptRuntime* ScriptRuntime::current() {
    return g_runtime;
}

void ScriptRuntime::setErrorHandler(std::function<void(const ScriptError&)> handler) {
    m_impl->errorHandler = std::move(handler);
}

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
            JSObject* h = impl.newHandle(rootId);
            if (!h || !internal::fromValue(cx, Value(appName), &name) ||
                !internal::fromValue(cx, Value(props), &p))
                return false;
            handle.setObject(*h);
            return args.append(name) && args.append(handle) && args.append(p);
        },
        &started);
    if (called && started.isBoolean() && !started.toBoolean()) {
        if (error)
            *error = "no application \"" + appName + "\" was registered by the bundle (qv.registerApp)";
        return false;
    }
    if (!called && error)
        *error = "the start function of \"" + appName + "\" failed";
    return called;
}

void ScriptRuntime::layoutIfNeeded() {
    Impl& impl = *m_impl;
    if (impl.depth == 0 && (Element::layoutNeeded() || (impl.root && impl.root->view()->bounds().size != impl.rootSize)))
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

void ScriptRuntime::collectGarbage() {
    JS_GC(m_impl->cx);
}

std::size_t ScriptRuntime::elementCount() const {
    return m_impl->elements.size();
}

std::string ScriptRuntime::readBundle(const std::string& pathOrURL, std::string* error) {
    if (net::HTTPClient::isWebAddress(pathOrURL)) {
        net::HTTPResponse response = net::HTTPClient::sendSync(net::HTTPRequest(pathOrURL));
        if (response.ok())
            return response.body;
        *error = response.status == 0 ? response.error : "the server answered " + std::to_string(response.status);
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
    foundation::Array windows;
    for (const auto& window : ui::Application::shared().windows()) {
        if (!window->isVisible())
            continue;
        window->layoutIfNeeded();
        windows.push_back(describeView(*window));
    }
    if (windows.size() == 1)
        return windows.front();
    return Value(foundation::Dictionary{{"class", Value("Screen")}, {"children", Value(std::move(windows))}});
}

} // namespace script
