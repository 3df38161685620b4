// The storage surface (qv.storage): text by key, kept in the application's settings.

#include "platform/foundation/UserDefaults.h"
#include "platform/script/internal/JSConversion.h"
#include "platform/script/internal/Surfaces.h"

#include <js/PropertyAndElement.h>

namespace script::internal {

using foundation::Value;

namespace {

// The whole store is one dictionary under this single setting, so the script's keys are entries
// inside it and cannot collide with other settings. Changing the name would leave texts already
// stored out of reach.
constexpr const char* kStorageSetting = "QvScriptStorage";

// Gives the script null when there is no store, no such key, or a value that is neither text nor
// bytes, so a missing key is no error.
bool nStorageGet(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    const std::string key = argText(cx, args, 0);
    if (!refuseNul(cx, key, "qv.storage.getItem", "a key"))
        return false;
    auto stored = foundation::UserDefaults::standardUserDefaults().dictionaryForKey(kStorageSetting);
    // Without a dictionary the iterator is only a placeholder; each later use tests `stored`
    // first.
    auto it = stored ? stored->find(key) : foundation::Dictionary::const_iterator();
    if (stored && it != stored->end() && it->second.isBytes()) { // a text with a NUL in it
        const auto& bytes = it->second.bytes();
        return fromValue(cx, Value(std::string(bytes.begin(), bytes.end())), args.rval());
    }
    if (!stored || it == stored->end() || !it->second.isText()) {
        args.rval().setNull();
        return true;
    }
    return fromValue(cx, it->second, args.rval());
}

bool nStorageSet(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    const std::string key = argText(cx, args, 0);
    // storageSet(key) and storageSet(key, null) both remove the entry, since an argument that was
    // not passed reads as undefined.
    const bool remove = args.get(1).isNullOrUndefined();
    const std::string value = remove ? std::string() : argText(cx, args, 1);
    if (!refuseNul(cx, key, remove ? "qv.storage.removeItem" : "qv.storage.setItem", "a key"))
        return false;
    auto& defaults = foundation::UserDefaults::standardUserDefaults();
    foundation::Dictionary stored =
        defaults.dictionaryForKey(kStorageSetting).value_or(foundation::Dictionary{});
    // The text "ab" is kept as text; "a", NUL, "b" is kept as three bytes, which nStorageGet turns
    // back into text.
    if (remove)
        stored.erase(key);
    else if (value.find('\0') == std::string::npos)
        stored[key] = Value(value);
    else // the settings' text cannot hold a NUL: kept whole as bytes
        stored[key] = Value(foundation::Bytes(value.begin(), value.end()));
    // Up to here only the local dictionary has changed; this writes the whole of it back.
    defaults.setObject(Value(std::move(stored)), kStorageSetting);
    args.rval().setUndefined();
    return true;
}

const JSFunctionSpec kFunctions[] = {JS_FN("storageGet", nStorageGet, 1, 0),
                                     JS_FN("storageSet", nStorageSet, 2, 0), JS_FS_END};

} // namespace

bool defineStorage(JSContext* cx, JS::HandleObject native) {
    return JS_DefineFunctions(cx, native, kFunctions);
}

} // namespace script::internal
