// The modules' surface: the script calls a module's method by index and name, and
// counts its listeners; `modules` tells the bridge script what each module offers.

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/script/internal/RuntimeImpl.h"
#include "platform/script/internal/Surfaces.h"

#include <js/PropertyAndElement.h>

#include <set>

namespace script::internal {

using foundation::LogLevel;
using foundation::Value;
using Impl = ScriptRuntime::Impl;

namespace {

// Runs on the script's thread only as far as queueing the call: the argument is turned into a
// native Value first, so the queued block touches no script object. The script gets undefined at
// once, before the method has run.
bool nCallModule(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto& impl = Impl::of(cx);
    int index = 0;
    if (!argInt(cx, args, 0, index))
        return false;
    const std::string method = argText(cx, args, 1);
    Value argument;
    // Converted before the index is looked at, so an argument that cannot cross is reported first,
    // even for a module that does not exist.
    if (!toValue(cx, args.get(2), argument))
        return false;
    // The index is the position in impl.modules, the same order in which defineModules lists them
    // to the script.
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
            if (text.isText() && !refuseNul(cx, text.text(), entry.name + "." + method, field))
                return false;
        }
        // The call holds the module weakly: one queued when the runtime ends is dropped, and a
        // call under way keeps its module alive until it returns.
        entry.module->methodQueue()->async([weak = std::weak_ptr<NativeModule>(entry.module), body = body,
                                            argument = std::move(argument),
                                            name = entry.name + "." + method] {
            auto module = weak.lock();
            if (!module)
                return;
            // The script has had its answer by now, so a failure here can only be logged, not
            // thrown to the caller.
            try {
                body(argument);
            } catch (const std::exception& e) {
                foundation::log(LogLevel::Error, name, " failed: ", e.what());
            }
        });
        args.rval().setUndefined();
        return true;
    }
    // Reached only when no entry matched the name, since a match returns from inside the loop.
    JS_ReportErrorUTF8(cx, "%s has no method %s", entry.name.c_str(), method.c_str());
    return false;
}

// Adds delta to the module's listener count as it comes, so the count stays right only if the
// script matches each +1 with a later -1. An index outside the list is ignored here, where
// callModule raises an error.
bool nListen(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto& impl = Impl::of(cx);
    int index = 0, delta = 0;
    if (!argInt(cx, args, 0, index) || !argInt(cx, args, 1, delta))
        return false;
    if (index >= 0 && index < static_cast<int>(impl.modules.size()))
        impl.modules[static_cast<std::size_t>(index)].channel->listeners += delta;
    args.rval().setUndefined();
    return true;
}

const JSFunctionSpec kFunctions[] = {JS_FN("callModule", nCallModule, 3, 0), JS_FN("listen", nListen, 2, 0),
                                     JS_FS_END};

// Made where its entry says; its constants and methods are asked for there too.
std::shared_ptr<NativeModule> make(const ModuleEntry& spec,
                                   const std::shared_ptr<foundation::DispatchQueue>& queue,
                                   Impl::LoadedModule& loaded) {
    // The lambda fills `module` and `loaded` by reference. That holds on the queue too, because
    // sync returns only once the lambda has run; a module set up there must therefore not wait for
    // the calling thread.
    std::shared_ptr<NativeModule> module;
    auto setUp = [&] {
        module = spec.make ? spec.make() : nullptr;
        if (!module)
            return;
        loaded.constants = module->constantsToExport();
        loaded.methods = module->methods();
    };
    if (spec.setUp == SetUp::MainQueue)
        setUp();
    else
        queue->sync(setUp);
    return module;
}

} // namespace

// Fills impl.modules and impl.managers from the options. It has to run before defineModules, which
// describes the list as it stands at that moment. A module skipped here takes no index, so the
// positions stay without gaps.
void makeModules(JSContext* cx) {
    auto& impl = Impl::of(cx);
    std::set<std::string> taken;
    for (const auto& spec : impl.options.modules.modules) {
        auto queue = foundation::DispatchQueue::create("module." + spec.name);
        Impl::LoadedModule loaded;
        auto module = make(spec, queue, loaded);
        if (!module)
            continue;
        loaded.name = module->scriptName();
        // Names are compared as the module gives them, not as the spec does, so the module must be
        // made before a clash shows. With two modules named "Store", the second has already been
        // set up but gets no index and no channel.
        if (!taken.insert(loaded.name).second) {
            foundation::log(LogLevel::Error, "script: a second module named ", loaded.name, " (", spec.name,
                            ") is refused; the first stays");
            continue;
        }
        loaded.module = module;
        loaded.events = module->supportedEvents();
        loaded.channel = std::make_shared<EventChannel>();
        // The callback carries the generation and no reference to impl, which it may outlive.
        // Impl::post hands over the Impl to use, and the script's "event" function gets the
        // module's name, the event's name and the body.
        loaded.channel->deliver = [gen = impl.generation](std::string moduleName, std::string event,
                                                          foundation::Dictionary body) {
            Impl::post(gen, [moduleName, event, body](Impl& i) {
                i.call("event", {Value(moduleName), Value(event), Value(body)});
            });
        };
        // Given only now, after the module's making, constantsToExport(), methods() and
        // supportedEvents(): none of those may count on the queue or channel set here.
        module->m_queue = queue;
        module->m_channel = loaded.channel;
        impl.modules.push_back(std::move(loaded));
    }
    for (const auto& spec : impl.options.modules.viewManagers) {
        auto manager = spec.make ? spec.make() : nullptr;
        if (!manager)
            continue;
        // emplace leaves an existing entry alone, which is what keeps the first manager of a name.
        if (!impl.managers.emplace(manager->componentName(), manager).second)
            foundation::log(LogLevel::Error, "script: a second component named ", manager->componentName(),
                            " (", spec.name, ") is refused; the first stays");
    }
}

// Builds one dictionary for each module, in the order of impl.modules, because the script passes
// an entry's position back as the index for callModule and listen. Methods go over by name only;
// their bodies stay native. The first step that fails ends the chain with false.
bool defineModules(JSContext* cx, JS::HandleObject native) {
    auto& impl = Impl::of(cx);
    foundation::Array info;
    for (const auto& entry : impl.modules) {
        foundation::Array methods, events;
        for (const auto& [name, body] : entry.methods)
            methods.push_back(Value(name));
        for (const auto& e : entry.events)
            events.push_back(Value(e));
        info.push_back(Value(foundation::Dictionary{{"name", Value(entry.name)},
                                                    {"methods", Value(std::move(methods))},
                                                    {"constants", Value(entry.constants)},
                                                    {"events", Value(std::move(events))}}));
    }
    JS::RootedValue v(cx);
    return JS_DefineFunctions(cx, native, kFunctions) && fromValue(cx, Value(std::move(info)), &v) &&
           JS_DefineProperty(cx, native, "modules", v, 0);
}

} // namespace script::internal
