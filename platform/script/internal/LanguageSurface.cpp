// The language surface (qv.i18n): the script's texts come from the same catalogue as the
// native ones, looked up by gettext, and the person's choice of language is one setting.

#include "platform/foundation/Language.h"
#include "platform/foundation/Log.h"
#include "platform/script/internal/JSConversion.h"
#include "platform/script/internal/Surfaces.h"

#include <js/Conversions.h>
#include <js/PropertyAndElement.h>

#include <cmath>

namespace script::internal {

using foundation::Language;
using foundation::Value;

namespace {

bool nTranslate(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    const std::string msgid = argText(cx, args, 0);
    return fromValue(cx, Value(foundation::tr(msgid.c_str())), args.rval());
}

bool nTranslatePlural(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    const std::string singular = argText(cx, args, 0), plural = argText(cx, args, 1);
    double count = 0;
    if (!JS::ToNumber(cx, args.get(2), &count))
        return false;
    // Plural rules are for whole numbers; a fraction reads as the plural, as in English.
    const unsigned long n = std::isfinite(count) && count >= 0 && count == std::floor(count) && count < 1e15
                                ? static_cast<unsigned long>(count)
                                : 2;
    return fromValue(cx, Value(foundation::trn(singular.c_str(), plural.c_str(), n)), args.rval());
}

bool nLanguage(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    return fromValue(cx, Value(Language::current()), args.rval());
}

bool nLanguageSetting(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    return fromValue(cx, Value(Language::keptChoice()), args.rval());
}

// Keeps the person's choice and reads texts in it from now on; null when the wish names
// no language we have (nothing kept).
bool nChooseLanguage(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    const std::string wish = argText(cx, args, 0);
    const std::string language = Language::chooseAndKeep(wish);
    if (language.empty()) {
        args.rval().setNull();
        return true;
    }
    foundation::log(foundation::LogLevel::Info, "language: ", language, " (kept as ", Language::keptChoice(),
                    ")");
    return fromValue(cx, Value(language), args.rval());
}

const JSFunctionSpec kFunctions[] = {JS_FN("translate", nTranslate, 1, 0),
                                     JS_FN("translatePlural", nTranslatePlural, 3, 0),
                                     JS_FN("language", nLanguage, 0, 0),
                                     JS_FN("languageSetting", nLanguageSetting, 0, 0),
                                     JS_FN("chooseLanguage", nChooseLanguage, 1, 0),
                                     JS_FS_END};

} // namespace

bool defineLanguage(JSContext* cx, JS::HandleObject native) {
    return JS_DefineFunctions(cx, native, kFunctions);
}

} // namespace script::internal
