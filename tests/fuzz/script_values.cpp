// Script values crossing the bridge, from any JSON text a script could build: parsing in
// the engine, then conversion to a native value and back, never fails for data (JSON has
// no functions or cycles), and a value that crossed once crosses again unchanged.

#include "platform/script/internal/JSConversion.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdlib>

#include <js/CompilationAndEvaluation.h>
#include <js/Initialization.h>
#include <js/JSON.h>
#include <js/Realm.h>
#include <jsapi.h>

namespace {

const JSClass kGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr,
                              nullptr};

struct Engine {
    JSContext* cx = nullptr;
    JS::PersistentRootedObject* global = nullptr;
    Engine() {
        fuzzing::require(JS_Init(), "the script engine did not start");
        cx = JS_NewContext(JS::DefaultHeapMaxBytes);
        fuzzing::require(cx && JS::InitSelfHostedCode(cx), "no script context");
        JS::RealmOptions options;
        global = new JS::PersistentRootedObject(
            cx, JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
        JS::EnterRealm(cx, *global);
    }
    ~Engine() {
        delete global;
        JS_DestroyContext(cx);
        JS_ShutDown();
    }
};

Engine* g_engine = nullptr;

} // namespace

// The engine starts before the first input: what it keeps for its whole life is not a leak
// of any input's.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_engine = new Engine;
    std::atexit([] { delete g_engine; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    JSContext* cx = g_engine->cx;
    const std::string_view text = fuzzing::textOf(data, size);
    JS::RootedString source(cx, JS_NewStringCopyN(cx, text.data(), text.size()));
    if (!source)
        return 0;
    JS::RootedValue parsed(cx);
    if (!JS_ParseJSON(cx, source, &parsed)) {
        JS_ClearPendingException(cx);
        return 0;
    }
    foundation::Value once;
    fuzzing::require(script::internal::toValue(cx, parsed, once), "parsed JSON did not cross to native");
    fuzzing::touchAll(once);
    JS::RootedValue back(cx);
    fuzzing::require(script::internal::fromValue(cx, once, &back), "a native value did not cross back");
    foundation::Value twice;
    fuzzing::require(script::internal::toValue(cx, back, twice),
                     "a value that crossed once did not cross again");
    fuzzing::require(twice == once, "a value changed on its second crossing");
    JS_MaybeGC(cx);
    return 0;
}
