// The appearance surface (qv.appearance): the desktop's look preferences as the script
// application reads them, and their changes as the event "Appearance/change".

#include "platform/script/internal/JSConversion.h"
#include "platform/script/internal/RuntimeImpl.h"
#include "platform/script/internal/Surfaces.h"
#include "platform/ui/Appearance.h"
#include "platform/ui/Screen.h"

namespace script::internal {

using foundation::Dictionary;
using foundation::Value;
using Impl = ScriptRuntime::Impl;

namespace {

Value describe(const ui::AppearanceState& state) {
    return Value(Dictionary{{"dark", Value(state.dark)},
                            {"highContrast", Value(state.highContrast)},
                            {"reducedMotion", Value(state.reducedMotion)},
                            {"scale", Value(ui::Screen::mainScreen().scale())}});
}

bool nAppearance(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    return fromValue(cx, describe(ui::Appearance::shared().current()), args.rval());
}

const JSFunctionSpec kFunctions[] = {JS_FN("appearance", nAppearance, 0, 0), JS_FS_END};

} // namespace

bool defineAppearance(JSContext* cx, JS::HandleObject native) {
    // The runtime made last hears the changes; one that has ended drops them.
    ui::Appearance::shared().setObserver(
        [generation = Impl::of(cx).generation](const ui::AppearanceState& state) {
            const Value body = describe(state);
            Impl::post(generation, [body](Impl& impl) {
                impl.call("event", {Value("Appearance"), Value("change"), body});
            });
        });
    return JS_DefineFunctions(cx, native, kFunctions);
}

} // namespace script::internal
