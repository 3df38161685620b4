#pragma once
// Values across the bridge: a script value into the dynamic Value, and back. Numbers
// become integers when they are exact integers within 64 bits, otherwise doubles;
// null and undefined drop their key from an object (and are null elsewhere); functions,
// symbols, big integers and cycles cannot cross and raise a TypeError.
//
// Thread: the script runtime's (main) thread, inside its realm.

#include "platform/foundation/Value.h"

#include <jsapi.h>

#include <string>
#include <vector>

namespace script::internal {

// False with a TypeError pending when `value` cannot cross.
bool toValue(JSContext* cx, JS::HandleValue value, foundation::Value& out);
bool fromValue(JSContext* cx, const foundation::Value& value, JS::MutableHandleValue out);
// UTF-8 text of a string, whole (a NUL character stays in it; empty on failure).
std::string toText(JSContext* cx, JSString* string);
// Sets a pending TypeError with this message; answers false, for a native's return.
bool throwTypeError(JSContext* cx, const std::string& message);
// False with a TypeError ("CALL: WHAT cannot hold a NUL character") when `text`, which
// names something (a key, a path, an address), holds one: C APIs would cut it there.
bool refuseNul(JSContext* cx, const std::string& text, const std::string& call, const std::string& what);
JSString* newString(JSContext* cx, const std::string& text);

// A native's arguments: a number as an int (false with an exception pending when it
// cannot be one), any value as its text, an array's texts (other entries skipped).
bool argInt(JSContext* cx, const JS::CallArgs& args, unsigned i, int& out);
std::string argText(JSContext* cx, const JS::CallArgs& args, unsigned i);
std::vector<std::string> argNames(JSContext* cx, const JS::CallArgs& args, unsigned i);

} // namespace script::internal
