#pragma once
// ScriptRuntime::Impl: the state of the one running script runtime, shared by the
// runtime (context, entries, settling, error reports) and the surfaces that hand natives
// to the bridge script (internal/Surfaces.h). Every call from native code into the script
// goes through an Entry; when the outermost one ends, the runtime settles: promise jobs
// run, rejections are reported, elements are laid out.
//
// Thread: main thread only. Owned by ScriptRuntime; work posted from other threads
// reaches it through post(), which finds it gone when a later runtime has replaced it.

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/Value.h"
#include "platform/script/Element.h"
#include "platform/script/ModuleList.h"
#include "platform/script/NativeModule.h"
#include "platform/script/ScriptRuntime.h"
#include "platform/script/ViewManager.h"
#include "platform/script/internal/JSConversion.h"

#include <jsapi.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace script {

struct ScriptRuntime::Impl {
    // A module as the script knows it: its methods, constants and events taken once.
    struct LoadedModule {
        std::shared_ptr<NativeModule> module;
        std::string name;
        std::vector<std::pair<std::string, NativeModule::Method>> methods;
        foundation::Dictionary constants;
        std::vector<std::string> events;
        std::shared_ptr<EventChannel> channel;
    };
    // A script's timer: one-shot ones are delayed performs (a 0 ms timeout runs in the next
    // pass of the loop), repeating ones loop timers.
    struct ScriptTimer {
        std::shared_ptr<int> token;
        std::shared_ptr<foundation::Timer> repeating;
        void cancel();
    };

    Options options;
    unsigned generation = 0;
    JSContext* cx = nullptr;
    JS::Realm* previousRealm = nullptr;
    std::unique_ptr<JS::PersistentRootedObject> global;
    std::unique_ptr<JS::PersistentRootedObject> dispatch;
    std::vector<std::unique_ptr<JS::PersistentRootedObject>> rejections;
    std::function<void(const ScriptError&)> errorHandler;
    std::vector<LoadedModule> modules;
    std::map<std::string, std::shared_ptr<ViewManager>> managers; // by component name
    std::map<int, std::shared_ptr<Element>> elements;             // held by the script
    std::vector<int> removedThisTurn; // elements taken out of the tree since the last settle
    std::shared_ptr<Element> root;
    ui::Size rootSize;
    int nextElement = 1;
    std::map<int, ScriptTimer> timers;
    std::shared_ptr<int> observer = std::make_shared<int>(0);
    int depth = 0;
    bool settling = false;
    bool sliceScheduled = false; // a slice of the collection under way will run

    // The runtime of this process, if one runs.
    static Impl* current();
    static Impl& of(JSContext* cx) { return *static_cast<Impl*>(JS_GetContextPrivate(cx)); }
    // Runs `work` on the main thread if this runtime still exists by then.
    static void post(unsigned generation, std::function<void(Impl&)> work);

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
    void settle();
    // The collector works in slices between frames: a collection the engine began runs on
    // a slice at a time after the script's turns until it ends.
    void continueCollection();

    void report(const ScriptError& error);
    void reportPendingException(const std::string& prefix);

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
    bool call(const char* kind, const std::vector<foundation::Value>& values);

    // Delivers an element's events to the script, from any thread.
    Element::Emit emitter() const;
    static foundation::Value frameValue(const ui::Rect& r);

private:
    void reportRejections();
    void endRemovedElements();
    bool layout();
    void collectLayoutEvents(Element& e, std::vector<std::pair<int, ui::Rect>>& out);
};

} // namespace script
