// The console surface: the bridge script's console writes to the debug log.

#include "platform/foundation/Log.h"
#include "platform/script/internal/JSConversion.h"
#include "platform/script/internal/Surfaces.h"

#include <js/PropertyAndElement.h>

#include <algorithm>

namespace script::internal {

namespace {

// Takes the level from argument 0 and the text from argument 1. A level that cannot be read
// returns false, so the script gets an exception and nothing is logged.
bool nLog(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    int level = 2;
    if (!argInt(cx, args, 0, level))
        return false;
    // The clamp keeps the cast within 0 to 3: a script's 7 is logged as 3, its -1 as 0.
    foundation::log(static_cast<foundation::LogLevel>(std::clamp(level, 0, 3)), "js: ", argText(cx, args, 1));
    args.rval().setUndefined();
    return true;
}

const JSFunctionSpec kFunctions[] = {JS_FN("log", nLog, 2, 0), JS_FS_END};

} // namespace

bool defineConsole(JSContext* cx, JS::HandleObject native) {
    return JS_DefineFunctions(cx, native, kFunctions);
}

} // namespace script::internal
