// The elements' surface: the script makes elements (built-in types and the view
// managers' components), sets their properties, arranges them in a tree and reads their
// frames. The script holds each element through a handle object whose finalizer lets the
// element go, outside the collector.

#include "platform/foundation/Log.h"
#include "platform/script/internal/RuntimeImpl.h"
#include "platform/script/internal/Surfaces.h"

#include <js/Object.h>
#include <js/PropertyAndElement.h>

#include <algorithm>

namespace script::internal {

using foundation::LogLevel;
using foundation::Value;
using Impl = ScriptRuntime::Impl;

namespace {

// Runs while the collector frees a handle. The slot is not an int32 if the handle never got its
// id, and there may be no current runtime; in either case there is nothing to let go.
void finalizeElement(JS::GCContext*, JSObject* obj) {
    const JS::Value slot = JS::GetReservedSlot(obj, 0);
    Impl* impl = Impl::current();
    if (!slot.isInt32() || !impl)
        return;
    // The id is copied out because the posted task runs after this object is gone. Erasing an id
    // that has already left the map does nothing.
    const int id = slot.toInt32();
    // Native views are released outside the collector.
    Impl::post(impl->generation, [id](Impl& i) { i.elements.erase(id); });
}

const JSClassOps kElementOps = {nullptr, nullptr,         nullptr, nullptr, nullptr,
                                nullptr, finalizeElement, nullptr, nullptr, nullptr};
// The one reserved slot holds the element's id. Foreground finalizing keeps finalizeElement off
// the collector's background thread. The address of this class is also how elementOf and nIdOf
// tell a handle from other objects.
const JSClass kElementClass = {"QvElement",  JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE,
                               &kElementOps, nullptr,
                               nullptr,      nullptr};

void warn(const std::vector<std::string>& warnings) {
    for (const auto& warning : warnings)
        foundation::log(LogLevel::Warn, "qv.ui: ", warning);
}

foundation::Dictionary propsOf(const Value& props) {
    return props.isDictionary() ? props.dictionary() : foundation::Dictionary{};
}

// Makes the element, registers it under a new id and returns a handle that carries only that id.
// Later calls go from handle to id to element through elementOf.
bool nCreateElement(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto& impl = Impl::of(cx);
    const std::string type = argText(cx, args, 0);
    Value props;
    if (!toValue(cx, args.get(1), props))
        return false;
    auto manager = impl.managers.find(type);
    // An id is used up even when the type turns out to be unknown, so ids may have gaps but do not
    // repeat.
    const int id = impl.nextElement++;
    // A null manager leaves the type to the built-in ones; a null result means that neither knows
    // the name.
    auto element = Element::create(id, type, manager == impl.managers.end() ? nullptr : manager->second.get(),
                                   impl.emitter());
    if (!element) {
        std::string known = "View, Text, Image, Button, ScrollView, ProgressBar, TextInput";
        for (const auto& [name, m] : impl.managers)
            known += ", " + name;
        JS_ReportErrorUTF8(cx, "No element type \"%s\"; types: %s", type.c_str(), known.c_str());
        return false;
    }
    impl.elements[id] = element;
    warn(element->setProps(propsOf(props), argNames(cx, args, 2)));
    JSObject* handle = newElementHandle(cx, id);
    if (!handle)
        return false;
    args.rval().setObject(*handle);
    return true;
}

bool nSetProps(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto element = elementOf(cx, args.get(0));
    Value props;
    // elementOf has already reported its error when it returns null, so returning false is enough
    // to raise it in the script.
    if (!element || !toValue(cx, args.get(1), props))
        return false;
    warn(element->setProps(propsOf(props), argNames(cx, args, 2)));
    args.rval().setUndefined();
    return true;
}

bool nAddChild(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto parent = elementOf(cx, args.get(0));
    // The child is looked up only once the parent is found, so at most one error is reported.
    auto child = parent ? elementOf(cx, args.get(1)) : nullptr;
    int index = 0;
    if (!child || !argInt(cx, args, 2, index))
        return false;
    // A negative index means the front. Without the max, -1 would become a huge unsigned position.
    parent->insertChild(child, static_cast<std::size_t>(std::max(0, index)));
    args.rval().setUndefined();
    return true;
}

bool nRemoveChild(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto element = elementOf(cx, args.get(0));
    if (!element)
        return false;
    element->removeFromParent();
    // The element stays in the elements map for now, so its handle still works and the script can
    // add it back within the same turn.
    Impl::of(cx).removedThisTurn.push_back(element->id());
    args.rval().setUndefined();
    return true;
}

bool nFrame(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto element = elementOf(cx, args.get(0));
    if (!element)
        return false;
    // An element that has no layout frame yet answers with a default rectangle, not with an error.
    return fromValue(cx, Impl::frameValue(element->layoutFrame().value_or(ui::Rect{})), args.rval());
}

// Reads the id straight from the handle without looking the element up, so it also answers for an
// element that has ended.
bool nIdOf(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    if (!args.get(0).isObject() || JS::GetClass(&args.get(0).toObject()) != &kElementClass) {
        JS_ReportErrorASCII(cx, "not an element");
        return false;
    }
    args.rval().set(JS::GetReservedSlot(&args.get(0).toObject(), 0));
    return true;
}

const JSFunctionSpec kFunctions[] = {JS_FN("createElement", nCreateElement, 3, 0),
                                     JS_FN("setProps", nSetProps, 3, 0),
                                     JS_FN("addChild", nAddChild, 3, 0),
                                     JS_FN("removeChild", nRemoveChild, 1, 0),
                                     JS_FN("frame", nFrame, 1, 0),
                                     JS_FN("idOf", nIdOf, 1, 0),
                                     JS_FS_END};

} // namespace

JSObject* newElementHandle(JSContext* cx, int id) {
    JSObject* handle = JS_NewObject(cx, &kElementClass);
    if (handle)
        JS::SetReservedSlot(handle, 0, JS::Int32Value(id));
    return handle;
}

// Turns a handle into its element. A null result comes with a pending script error, and the shared
// pointer keeps the element alive for the caller even if the map drops it meanwhile.
std::shared_ptr<Element> elementOf(JSContext* cx, JS::HandleValue handle) {
    auto& impl = Impl::of(cx);
    if (!handle.isObject() || JS::GetClass(&handle.toObject()) != &kElementClass) {
        JS_ReportErrorASCII(cx, "not an element");
        return nullptr;
    }
    const int id = JS::GetReservedSlot(&handle.toObject(), 0).toInt32();
    // The root is held apart from the elements map, so it has to be matched first.
    if (impl.root && impl.root->id() == id)
        return impl.root;
    auto it = impl.elements.find(id);
    if (it == impl.elements.end()) {
        JS_ReportErrorASCII(cx, "this element was removed from the screen and has ended (an element not "
                                "added back in the same turn ends); create a new one");
        return nullptr;
    }
    return it->second;
}

bool defineElements(JSContext* cx, JS::HandleObject native) {
    return JS_DefineFunctions(cx, native, kFunctions);
}

} // namespace script::internal
