#pragma once
// AutomationHost: what a host offers to scripts started for automation (qv.host): input
// through the same path as the window's mouse and keys, pictures of the screen, output
// and an orderly exit. The application plugs its own in; tests plug in the headless one.
//
// Thread: main thread only. Each operation calls `done` on the main thread once the
// gesture has been delivered (or the picture written).

#include "platform/ui/Geometry.h"

#include <functional>
#include <string>

namespace ui {
enum class TouchPhase; // platform/ui/Window.h
}

namespace script {

class AutomationHost {
public:
    using Done = std::function<void(const std::string& error)>; // empty error: done
    virtual ~AutomationHost() = default;
    virtual void tap(ui::Point point, Done done) = 0;
    virtual void doubleTap(ui::Point point, Done done) = 0;
    virtual void drag(ui::Point from, ui::Point to, double seconds, Done done) = 0;
    // A key by name ("space", "alt+left", see ui::KeyPress), as the window's keyboard.
    virtual void key(const std::string& name, Done done) = 0;
    // Text typed (UTF-8) into the text field that has the focus, as the window's keyboard
    // and input method give it; an error when no field has the focus.
    virtual void type(const std::string& text, Done done) = 0;
    // An input method composing `text` (cursor: characters into it) in the field that has
    // the focus, as the window's input method does before it commits; empty: it ended.
    virtual void compose(const std::string& text, int cursor, Done done) = 0;
    // A turn of the mouse wheel over a point (dy > 0: away from the user).
    virtual void wheel(ui::Point point, double dy, Done done) = 0;
    // One phase of a held gesture (began, moved, ended), as the window's mouse button.
    virtual void pointer(ui::TouchPhase phase, ui::Point point, Done done) = 0;
    // The mouse moved over a point with no button held (what hovering views follow).
    virtual void hover(ui::Point point, Done done) = 0;
    // "portrait", "landscapeLeft" or "landscapeRight"; false for any other name.
    virtual bool setOrientation(const std::string& name) = 0;
    virtual void screenshot(const std::string& path, Done done) = 0;
    virtual void print(const std::string& line) = 0;
    virtual void exit(int code) = 0;
};

} // namespace script
