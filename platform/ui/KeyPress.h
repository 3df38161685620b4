#pragma once
// KeyPress: a key the learner pressed, by name, with its modifiers. Names: the letters and
// digits as typed ("k", "7"), the punctuation as typed ("[", "<", "?", ","), and "space",
// "left", "right", "up", "down", "escape", "backspace", "enter", "pageup", "pagedown",
// "home", "end". A name may carry modifiers in front: "alt+left", "ctrl+q".
//
// Thread: a plain value.

#include <string>

namespace ui {

struct KeyPress {
    std::string name;
    bool alt = false, ctrl = false, shift = false;

    // "alt+left" and the like; the modifiers' names are alt, ctrl and shift.
    static KeyPress parse(const std::string& text);
    bool operator==(const KeyPress&) const = default;
};

} // namespace ui
