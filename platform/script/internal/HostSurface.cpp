// The automation host's surface (qv.host, only when the runtime was given a host): taps,
// drags, held gestures, keys, the wheel, orientation, screenshots, the native view tree,
// printing and exit. Each
// asynchronous call answers the script through its id, with an error text or nothing.

#include "platform/foundation/RunLoop.h"
#include "platform/script/AutomationHost.h"
#include "platform/script/internal/RuntimeImpl.h"
#include "platform/script/internal/Surfaces.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/KeyFocus.h"
#include "platform/ui/Label.h"
#include "platform/ui/Window.h"

#include <js/Conversions.h>
#include <js/PropertyAndElement.h>

#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <typeinfo>

namespace script::internal {

using foundation::Value;
using Impl = ScriptRuntime::Impl;

namespace {

// The demangled name of the view's dynamic type, such as "ui::Label" for a label held as a
// ui::View. The raw type name stands in when demangling fails. The demangler allocates with
// malloc, hence the free, which accepts null.
std::string className(const ui::View& view) {
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(view).name(), nullptr, nullptr, &status);
    std::string out = status == 0 && name ? name : typeid(view).name();
    std::free(name);
    return out;
}

// "#RRGGBBAA", as a check of contrast reads it.
Value colorValue(ui::Color c) {
    // Exactly enough room: the '#', eight hex digits and the terminating zero.
    char text[10];
    // The clamp keeps each channel to two digits. An opaque colour of red 1, green 0.5 and blue 0
    // gives 255, 128 (127.5 rounded up) and 0, so "#FF8000FF".
    auto byte = [](double v) { return static_cast<unsigned>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    std::snprintf(text, sizeof text, "#%02X%02X%02X%02X", byte(c.red), byte(c.green), byte(c.blue),
                  byte(c.alpha));
    return Value(std::string(text));
}

// Describes a view and, by recursion, all its subviews in their order. Class, frame, hidden, alpha
// and children are present for each view; the other keys appear only where they apply, so a reader
// must expect them to be absent.
Value describeView(const ui::View& view) {
    // The bounds are converted with no target view, so the frame is not relative to the parent as
    // a view's own frame would be.
    const ui::Rect f = view.convertRect(view.bounds(), nullptr);
    foundation::Dictionary d{
        {"class", Value(className(view))},
        {"frame", Impl::frameValue(f)},
        {"hidden", Value(view.isHidden())},
        {"alpha", Value(view.alpha())},
    };
    if (!view.backgroundColor().isClear())
        d["background"] = colorValue(view.backgroundColor());
    if (auto* label = dynamic_cast<const ui::Label*>(&view)) {
        d["text"] = Value(label->text());
        d["color"] = colorValue(label->textColor());
    } else if (auto* button = dynamic_cast<const ui::Button*>(&view)) {
        d["text"] = Value(button->currentTitle());
        // The title colour for the state the button is in now, so a button whose state changes may
        // report another colour.
        d["color"] = colorValue(button->titleColor(button->state()));
        if (auto image = button->currentImage(); image && !image->name().empty())
            d["image"] = Value(image->name());
    } else if (auto* picture = dynamic_cast<const ui::ImageView*>(&view)) {
        if (picture->image() && !picture->image()->name().empty())
            d["image"] = Value(picture->image()->name());
    }
    // Tested apart from the chain above, so that a view matched there still reports its selection
    // if it is a control too.
    if (auto* control = dynamic_cast<const ui::Control*>(&view))
        d["selected"] = Value(control->isSelected());
    if (&view == ui::KeyFocus::shared().focused())
        d["focused"] = Value(true);
    foundation::Array children;
    for (const auto& child : view.subviews())
        children.push_back(describeView(*child));
    d["children"] = Value(std::move(children));
    return Value(std::move(d));
}

// Requires a host: the pointer is not checked here. defineHost keeps that promise by defining
// these functions only when the options have one.
AutomationHost& hostOf(JSContext* cx) {
    return *Impl::of(cx).options.host;
}

// Starts `op` with a completion that answers the script's call `id` (argument 0).
template <class Op> bool hostCall(JSContext* cx, const JS::CallArgs& args, Op op) {
    // The id comes from the script and is handed back with the answer, which is how the script
    // matches answers to calls. If it cannot be read, nothing is started and the script gets an
    // exception instead of an answer.
    int id = 0;
    if (!argInt(cx, args, 0, id))
        return false;
    // `op` runs before hostCall returns, so the callers' lambdas may capture their locals by
    // reference. The completion may run later and therefore copies what it needs: the id, and the
    // runtime's generation instead of a pointer to the runtime.
    op(hostOf(cx), [gen = Impl::of(cx).generation, id](const std::string& error) {
        Impl::post(gen, [id, error](Impl& i) {
            i.call("host",
                   {Value(id),
                    error.empty() ? Value() : Value(foundation::Dictionary{{"error", Value(error)}})});
        });
    });
    args.rval().setUndefined();
    return true;
}

// A point from two number arguments (0 for what is not a number).
ui::Point point(JSContext* cx, const JS::CallArgs& args, unsigned i) {
    double x = 0, y = 0;
    // ToNumber can throw, for a symbol for instance. The exception is cleared so that the call
    // goes on; when x throws, y is not converted and both stay 0.
    if (!JS::ToNumber(cx, args.get(i), &x) || !JS::ToNumber(cx, args.get(i + 1), &y))
        JS_ClearPendingException(cx);
    return {x, y};
}

bool nTap(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    const ui::Point at = point(cx, args, 1);
    return hostCall(cx, args,
                    [&](AutomationHost& h, AutomationHost::Done done) { h.tap(at, std::move(done)); });
}

bool nDoubleTap(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    const ui::Point at = point(cx, args, 1);
    return hostCall(cx, args,
                    [&](AutomationHost& h, AutomationHost::Done done) { h.doubleTap(at, std::move(done)); });
}

// Arguments 1 and 2 are the start, 3 and 4 the end, 5 the duration in seconds. A duration whose
// conversion throws counts as 0.
bool nDrag(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    const ui::Point from = point(cx, args, 1), to = point(cx, args, 3);
    double seconds = 0;
    if (!JS::ToNumber(cx, args.get(5), &seconds))
        JS_ClearPendingException(cx);
    return hostCall(cx, args, [&](AutomationHost& h, AutomationHost::Done done) {
        h.drag(from, to, seconds, std::move(done));
    });
}

bool nScreenshot(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    const std::string path = argText(cx, args, 1);
    return hostCall(
        cx, args, [&](AutomationHost& h, AutomationHost::Done done) { h.screenshot(path, std::move(done)); });
}

bool nKey(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    const std::string name = argText(cx, args, 1);
    return hostCall(cx, args,
                    [&](AutomationHost& h, AutomationHost::Done done) { h.key(name, std::move(done)); });
}

bool nType(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    const std::string text = argText(cx, args, 1);
    return hostCall(cx, args,
                    [&](AutomationHost& h, AutomationHost::Done done) { h.type(text, std::move(done)); });
}

bool nCompose(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    const std::string text = argText(cx, args, 1);
    int cursor = 0;
    // An unreadable cursor fails before the host is asked, so the script sees an exception and no
    // answer arrives for this id.
    if (!argInt(cx, args, 2, cursor))
        return false;
    return hostCall(cx, args, [&](AutomationHost& h, AutomationHost::Done done) {
        h.compose(text, cursor, std::move(done));
    });
}

bool nWheel(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    const ui::Point at = point(cx, args, 1);
    double dy = 0;
    // Unlike the coordinates, a distance that cannot be converted is reported: the exception stays
    // pending and the wheel does not turn.
    if (!JS::ToNumber(cx, args.get(3), &dy))
        return false;
    return hostCall(cx, args,
                    [&](AutomationHost& h, AutomationHost::Done done) { h.wheel(at, dy, std::move(done)); });
}

// One body for the three phases of a held gesture, with the phase fixed at compile time by the
// function table. Since down, move and up are separate calls, the script can do other work while
// the pointer is held.
template <ui::TouchPhase Phase> bool nPointer(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    const ui::Point at = point(cx, args, 1);
    return hostCall(cx, args, [&](AutomationHost& h, AutomationHost::Done done) {
        h.pointer(Phase, at, std::move(done));
    });
}

bool nHover(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    const ui::Point at = point(cx, args, 1);
    return hostCall(cx, args,
                    [&](AutomationHost& h, AutomationHost::Done done) { h.hover(at, std::move(done)); });
}

// Answers at once: there is no id, the name is argument 0, and a name the host refuses becomes a
// script exception.
bool nSetOrientation(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    const std::string name = argText(cx, args, 0);
    if (!hostOf(cx).setOrientation(name)) {
        JS_ReportErrorUTF8(cx, "no orientation \"%s\" (portrait, landscapeLeft, landscapeRight)",
                           name.c_str());
        return false;
    }
    args.rval().setUndefined();
    return true;
}

bool nViews(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    return fromValue(cx, viewTree(), args.rval());
}

bool nPrint(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    hostOf(cx).print(argText(cx, args, 0));
    args.rval().setUndefined();
    return true;
}

// The main loop's passes since the last call: {passes, longestMs, longestWorkMs, totalMs}.
bool nPasses(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // The statistics come in seconds and are passed on in milliseconds, so a longest pass of 0.016
    // reads as 16.
    const auto stats = foundation::RunLoop::main().takePassStats();
    return fromValue(cx,
                     foundation::Value(foundation::Dictionary{
                         {"passes", foundation::Value(static_cast<std::int64_t>(stats.passes))},
                         {"longestMs", foundation::Value(stats.longestSeconds * 1000)},
                         {"longestWorkMs", foundation::Value(stats.longestWorkSeconds * 1000)},
                         {"totalMs", foundation::Value(stats.totalSeconds * 1000)}}),
                     args.rval());
}

// The code is read before the host is called, so an unreadable one raises an exception and does
// not exit.
bool nExit(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    int code = 0;
    if (!argInt(cx, args, 0, code))
        return false;
    hostOf(cx).exit(code);
    args.rval().setUndefined();
    return true;
}

// The number after each function is only the `length` the script sees, and the engine does not
// enforce it. A missing argument reads as undefined.
const JSFunctionSpec kFunctions[] = {JS_FN("tap", nTap, 3, 0),
                                     JS_FN("doubleTap", nDoubleTap, 3, 0),
                                     JS_FN("drag", nDrag, 6, 0),
                                     JS_FN("key", nKey, 2, 0),
                                     JS_FN("type", nType, 1, 0),
                                     JS_FN("compose", nCompose, 3, 0),
                                     JS_FN("wheel", nWheel, 4, 0),
                                     JS_FN("pointerDown", nPointer<ui::TouchPhase::Began>, 3, 0),
                                     JS_FN("pointerMove", nPointer<ui::TouchPhase::Moved>, 3, 0),
                                     JS_FN("pointerUp", nPointer<ui::TouchPhase::Ended>, 3, 0),
                                     JS_FN("hover", nHover, 3, 0),
                                     JS_FN("screenshot", nScreenshot, 2, 0),
                                     JS_FN("setOrientation", nSetOrientation, 1, 0),
                                     JS_FN("views", nViews, 0, 0),
                                     JS_FN("print", nPrint, 1, 0),
                                     JS_FN("passes", nPasses, 0, 0),
                                     JS_FN("exit", nExit, 1, 0),
                                     JS_FS_END};

} // namespace

// The visible windows as one tree. A single window is the root itself; with none or several, a
// "Screen" node holds them as children, so the result is a dictionary in each case.
Value viewTree() {
    foundation::Array windows;
    for (const auto& window : ui::Application::shared().windows()) {
        if (!window->isVisible())
            continue;
        // Pending layout is done first, so that the frames described are those of the current
        // content and not of an earlier pass.
        window->layoutIfNeeded();
        windows.push_back(describeView(*window));
    }
    if (windows.size() == 1)
        return windows.front();
    return Value(foundation::Dictionary{{"class", Value("Screen")}, {"children", Value(std::move(windows))}});
}

bool defineHost(JSContext* cx, JS::HandleObject native) {
    // Having no host is not an error: the script simply finds no `host` property on the native
    // object.
    if (!Impl::of(cx).options.host)
        return true;
    // Rooted because defining the functions allocates and may start a collection, which could
    // otherwise free or move the object before it is attached.
    JS::RootedObject host(cx, JS_NewPlainObject(cx));
    return host && JS_DefineFunctions(cx, host, kFunctions) && JS_DefineProperty(cx, native, "host", host, 0);
}

} // namespace script::internal
