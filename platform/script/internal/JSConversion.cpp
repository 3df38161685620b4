/*
 * Carries values between script and native code by walking them recursively. toValue starts
 * convert with an empty path of the containers being walked, which is how cycles and excess depth
 * are found; fromValue builds script objects from the native tree. Both use the same text helpers:
 * toText reads a script string out as UTF-8, newString makes one. When either conversion fails it
 * answers false and the error stays pending in the context, so a native passes the false straight
 * up. The arg helpers apply these conversions to a native's arguments.
 */
#include "platform/script/internal/JSConversion.h"

#include "platform/foundation/Utf8.h"

#include <js/Array.h>
#include <js/CharacterEncoding.h>
#include <js/Conversions.h>
#include <js/Date.h>
#include <js/GCVector.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/String.h>
#include <js/experimental/TypedData.h>
#include <jsfriendapi.h>

#include <cmath>
#include <cstring>

namespace script::internal {

namespace {

// Bounds the recursion in convert, where each level takes native stack: a value with 200
// containers above it is refused if it is an object itself.
constexpr int kMaxDepth = 200;

bool typeError(JSContext* cx, const char* what) {
    return throwTypeError(cx, std::string(what) + " cannot be passed to native code");
}

// The recursive step of toValue. `path` holds the containers from the root down to this value's
// parent; each one adds itself before its children and takes itself off after them. `out` is
// written only on success. After a failure `path` may still hold entries, so the whole conversion
// has to be given up.
bool convert(JSContext* cx, JS::HandleValue v, foundation::Value& out, JS::RootedVector<JSObject*>& path) {
    if (v.isNullOrUndefined()) {
        out = foundation::Value();
        return true;
    }
    if (v.isBoolean()) {
        out = foundation::Value(v.toBoolean());
        return true;
    }
    if (v.isInt32()) {
        out = foundation::Value(static_cast<std::int64_t>(v.toInt32()));
        return true;
    }
    if (v.isDouble()) {
        const double d = v.toDouble();
        // The upper bound is exclusive because 2^63 itself does not fit in 64 signed bits, and
        // casting it would be undefined. So 3.0 becomes the integer 3, while 2.5, 1e300, NaN and
        // the infinities stay doubles.
        if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 &&
            d < 9223372036854775808.0)
            out = foundation::Value(static_cast<std::int64_t>(d));
        else
            out = foundation::Value(d);
        return true;
    }
    if (v.isString()) {
        out = foundation::Value(toText(cx, v.toString()));
        return true;
    }
    if (v.isSymbol())
        return typeError(cx, "a symbol");
    if (v.isBigInt())
        return typeError(cx, "a BigInt");
    if (!v.isObject())
        return typeError(cx, "this value");

    JS::RootedObject obj(cx, &v.toObject());
    if (JS::IsCallable(obj))
        return typeError(cx, "a function");
    // Only ancestors are compared, so {a: x, b: x} passes and x is converted twice, while x.self =
    // x is refused.
    for (JSObject* seen : path)
        if (seen == obj)
            return typeError(cx, "an object that contains itself");
    if (path.length() >= kMaxDepth)
        return typeError(cx, "an object nested this deeply");
    // A date is a leaf and has to be caught before the walk: its time is not an enumerable
    // property, so it would come out as an empty dictionary. Milliseconds become seconds, 1500
    // giving 1.5.
    bool isDate = false;
    if (!JS::ObjectIsDate(cx, obj, &isDate))
        return false;
    if (isDate) {
        double ms = 0;
        if (!js::DateGetMsecSinceEpoch(cx, obj, &ms))
            return false;
        out = foundation::Value(foundation::Date{ms / 1000.0});
        return true;
    }
    if (!path.append(obj))
        return false;
    bool isArray = false;
    if (!JS::IsArrayObject(cx, obj, &isArray))
        return false;
    if (isArray) {
        uint32_t length = 0;
        if (!JS::GetArrayLength(cx, obj, &length))
            return false;
        foundation::Array items;
        items.reserve(length);
        JS::RootedValue element(cx);
        // Reading an element can run a getter, so the length is the one taken before the loop. A
        // hole reads as undefined and becomes null, which keeps later items at their index: [1, ,
        // 3] gives three items.
        for (uint32_t i = 0; i < length; ++i) {
            foundation::Value item;
            if (!JS_GetElement(cx, obj, i, &element) || !convert(cx, element, item, path))
                return false;
            items.push_back(std::move(item));
        }
        out = foundation::Value(std::move(items));
    } else {
        JS::Rooted<JS::IdVector> ids(cx, JS::IdVector(cx));
        if (!JS_Enumerate(cx, obj, &ids))
            return false;
        foundation::Dictionary dict;
        JS::RootedValue property(cx);
        JS::RootedValue key(cx);
        for (size_t i = 0; i < ids.length(); ++i) {
            // A key such as 7 has an integer id, not a string one; it is kept and becomes the text
            // "7" below.
            if (!ids[i].isString() && !ids[i].isInt())
                continue; // symbol keys do not cross
            if (!JS_GetPropertyById(cx, obj, ids[i], &property) || !JS_IdToValue(cx, ids[i], &key))
                return false;
            if (property.isNullOrUndefined())
                continue;
            foundation::Value item;
            if (!convert(cx, property, item, path))
                return false;
            // Made only after the nested convert, which can run script and collect garbage: this
            // pointer is not rooted and must not be held across it.
            JSString* keyString = JS::ToString(cx, key);
            if (!keyString)
                return false;
            dict[toText(cx, keyString)] = std::move(item);
        }
        out = foundation::Value(std::move(dict));
    }
    // Off the path again, so that a sibling may refer to the same object.
    path.popBack();
    return true;
}

} // namespace

std::string toText(JSContext* cx, JSString* string) {
    if (!string)
        return {};
    JSLinearString* linear = JS_EnsureLinearString(cx, string);
    if (!linear)
        return {};
    // Sized in UTF-8 bytes, not in characters ("é" takes two), then cut to what was really
    // written.
    std::string text(JS::GetDeflatedUTF8StringLength(linear), '\0');
    text.resize(JS::DeflateStringToUTF8Buffer(linear, mozilla::Span<char>(text.data(), text.size())));
    return text;
}

bool throwTypeError(JSContext* cx, const std::string& message) {
    JS::RootedValue ctor(cx);
    JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
    // Builds a real TypeError through the global's own constructor, so that script can test it
    // with instanceof. If that cannot be had, the plain error report below still carries the
    // message.
    if (global && JS_GetProperty(cx, global, "TypeError", &ctor) && ctor.isObject()) {
        JS::RootedValueArray<1> args(cx);
        args[0].setString(newString(cx, message));
        JS::RootedObject error(cx);
        if (JS::Construct(cx, ctor, JS::HandleValueArray(args), &error)) {
            JS::RootedValue v(cx, JS::ObjectValue(*error));
            JS_SetPendingException(cx, v);
            return false;
        }
    }
    // The message goes in as an argument, never as the format, since it may hold a percent sign.
    JS_ReportErrorUTF8(cx, "%s", message.c_str());
    return false;
}

bool refuseNul(JSContext* cx, const std::string& text, const std::string& call, const std::string& what) {
    if (text.find('\0') == std::string::npos)
        return true;
    return throwTypeError(cx, call + ": " + what + " cannot hold a NUL character");
}

JSString* newString(JSContext* cx, const std::string& text) {
    // Texts come from files and servers: a broken byte shows as U+FFFD rather than failing
    // the whole call (a fetch answer in another encoding still arrives).
    if (!foundation::isWellFormedUtf8(text)) {
        const std::string clean = foundation::wellFormedUtf8(text);
        return JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(clean.data(), clean.size()));
    }
    return JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(text.data(), text.size()));
}

bool toValue(JSContext* cx, JS::HandleValue value, foundation::Value& out) {
    JS::RootedVector<JSObject*> path(cx);
    return convert(cx, value, out, path);
}

bool fromValue(JSContext* cx, const foundation::Value& value, JS::MutableHandleValue out) {
    using Kind = foundation::Value::Kind;
    switch (value.kind()) {
    case Kind::Null:
    case Kind::Object:
        out.setNull();
        return true;
    case Kind::Bool:
        out.setBoolean(value.boolValue());
        return true;
    case Kind::Integer:
        // A script number is a double, so integers arrive exactly up to 2^53 and are rounded
        // beyond it.
        out.setNumber(static_cast<double>(value.integerValue()));
        return true;
    case Kind::Double:
        out.setNumber(value.doubleValue());
        return true;
    case Kind::Uid:
        out.setNumber(static_cast<double>(value.uid().index));
        return true;
    case Kind::Text: {
        JSString* s = newString(cx, value.text());
        if (!s)
            return false;
        out.setString(s);
        return true;
    }
    case Kind::Date: {
        // Seconds back to milliseconds, the reverse of convert. TimeClip makes a time outside the
        // range of script dates an invalid date.
        JSObject* date = JS::NewDateObject(cx, JS::TimeClip(value.date().secondsSince1970 * 1000.0));
        if (!date)
            return false;
        out.setObject(*date);
        return true;
    }
    case Kind::Bytes: {
        const auto& bytes = value.bytes();
        JS::RootedObject array(cx, JS_NewUint8Array(cx, bytes.size()));
        if (!array)
            return false;
        {
            // The data pointer holds only while nothing can collect garbage, so the copy stays in
            // this scope with no allocation in it.
            JS::AutoCheckCannotGC nogc;
            bool shared = false;
            uint8_t* data = JS_GetUint8ArrayData(array, &shared, nogc);
            // An empty vector may have a null data pointer, which memcpy must not be given even
            // for zero bytes.
            if (!bytes.empty())
                std::memcpy(data, bytes.data(), bytes.size());
        }
        out.setObject(*array);
        return true;
    }
    case Kind::Array: {
        const auto& items = value.array();
        JS::RootedObject array(cx, JS::NewArrayObject(cx, items.size()));
        if (!array)
            return false;
        JS::RootedValue item(cx);
        for (size_t i = 0; i < items.size(); ++i) {
            if (!fromValue(cx, items[i], &item) || !JS_SetElement(cx, array, static_cast<uint32_t>(i), item))
                return false;
        }
        out.setObject(*array);
        return true;
    }
    case Kind::Dictionary: {
        JS::RootedObject obj(cx, JS_NewPlainObject(cx));
        if (!obj)
            return false;
        JS::RootedValue item(cx);
        for (const auto& [key, v] : value.dictionary()) {
            // Rooted, because making the id and converting the item both allocate before the
            // property is defined.
            JS::RootedString name(cx, newString(cx, key));
            JS::RootedId id(cx);
            // Defining, unlike setting, runs no setter, so a key such as "__proto__" becomes an
            // ordinary property.
            if (!name || !JS_StringToId(cx, name, &id) || !fromValue(cx, v, &item) ||
                !JS_DefinePropertyById(cx, obj, id, item, JSPROP_ENUMERATE))
                return false;
        }
        out.setObject(*obj);
        return true;
    }
    }
    out.setUndefined();
    return true;
}

// Converts as script does, so "12" gives 12 and an object's valueOf may run; a fraction is cut
// towards zero, 2.9 giving 2. `out` is untouched on failure.
bool argInt(JSContext* cx, const JS::CallArgs& args, unsigned i, int& out) {
    double d = 0;
    if (!JS::ToNumber(cx, args.get(i), &d))
        return false;
    out = static_cast<int>(d);
    return true;
}

// An argument that was not passed reads as undefined and so gives the text "undefined", not an
// empty one.
std::string argText(JSContext* cx, const JS::CallArgs& args, unsigned i) {
    JSString* s = JS::ToString(cx, args.get(i));
    return s ? toText(cx, s) : std::string();
}

// Takes the whole argument through toValue first, then picks the texts in their order; a value
// that is not an array gives an empty list.
std::vector<std::string> argNames(JSContext* cx, const JS::CallArgs& args, unsigned i) {
    foundation::Value v;
    std::vector<std::string> names;
    if (toValue(cx, args.get(i), v) && v.isArray())
        for (const auto& n : v.array())
            if (n.isText())
                names.push_back(n.text());
    return names;
}

} // namespace script::internal
