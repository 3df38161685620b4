// The timers' surface: setTimeout and setInterval of the bridge script, on the main
// run loop.

#include "platform/script/internal/RuntimeImpl.h"
#include "platform/script/internal/Surfaces.h"

#include <js/Conversions.h>
#include <js/PropertyAndElement.h>

#include <algorithm>

namespace script::internal {

using foundation::RunLoop;
using foundation::Value;
using Impl = ScriptRuntime::Impl;

namespace {

// Takes the id, the delay in milliseconds and whether to repeat. The id comes from the script and
// is what the "timer" dispatch hands back when the timer fires.
bool nSetTimer(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto& impl = Impl::of(cx);
    int id = 0;
    double ms = 0;
    if (!argInt(cx, args, 0, id) || !JS::ToNumber(cx, args.get(1), &ms))
        return false;
    const bool repeat = JS::ToBoolean(args.get(2));
    // The closure holds the generation rather than a pointer to the runtime, so a timer that
    // outlives its runtime finds another generation, or none, and does nothing.
    auto fire = [id, gen = impl.generation, repeat] {
        Impl* current = Impl::current();
        if (!current || current->generation != gen)
            return;
        // The entry goes before the script runs: erased afterwards, it could take with it a timer
        // the callback had just set under the same id.
        if (!repeat)
            current->timers.erase(id);
        current->call("timer", {Value(id)});
    };
    Impl::ScriptTimer timer;
    if (repeat) {
        // A repeating timer needs an interval; browsers treat 0 as a few milliseconds too.
        timer.repeating = foundation::Timer::scheduledTimer(foundation::seconds(std::max(ms, 4.0) / 1000.0),
                                                            true, [fire](foundation::Timer&) { fire(); });
    } else {
        timer.token = std::make_shared<int>(id);
        // A delay of 250 becomes 0.25 s, and -5 becomes 0. The token's address and the name are
        // what cancel() later finds this perform by.
        RunLoop::main().performAfter(timer.token, "setTimeout",
                                     foundation::seconds(std::max(ms, 0.0) / 1000.0), fire);
    }
    impl.timers[id] = std::move(timer);
    args.rval().setUndefined();
    return true;
}

bool nClearTimer(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto& impl = Impl::of(cx);
    int id = 0;
    if (!argInt(cx, args, 0, id))
        return false;
    // An id that has already fired or was never set is not an error; the call then does nothing.
    if (auto it = impl.timers.find(id); it != impl.timers.end()) {
        it->second.cancel();
        impl.timers.erase(it);
    }
    args.rval().setUndefined();
    return true;
}

const JSFunctionSpec kFunctions[] = {JS_FN("setTimer", nSetTimer, 3, 0),
                                     JS_FN("clearTimer", nClearTimer, 1, 0), JS_FS_END};

} // namespace

bool defineTimers(JSContext* cx, JS::HandleObject native) {
    return JS_DefineFunctions(cx, native, kFunctions);
}

} // namespace script::internal

namespace script {

// nSetTimer fills either the token or the repeating timer, so one branch applies. The name must
// match the one given to performAfter.
void ScriptRuntime::Impl::ScriptTimer::cancel() {
    if (token)
        foundation::RunLoop::main().cancelPreviousPerformRequests(token.get(), "setTimeout");
    if (repeating)
        repeating->invalidate();
}

} // namespace script
