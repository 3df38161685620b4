/*
 * Turns key text into a name and modifier flags by peeling known modifiers off the front.
 */
#include "platform/ui/KeyPress.h"

namespace ui {

KeyPress KeyPress::parse(const std::string& text) {
    KeyPress key;
    std::string rest = text;
    for (;;) {
        const auto plus = rest.find('+');
        // A lone "+" (or one at the end) is the key itself.
        if (plus == std::string::npos || plus == 0 || plus + 1 == rest.size())
            break;
        // An unknown prefix stays in the name: "ctrl+x+y" sets ctrl and leaves "x+y". "ctrl++"
        // sets ctrl and leaves "+".
        const std::string modifier = rest.substr(0, plus);
        if (modifier == "alt")
            key.alt = true;
        else if (modifier == "ctrl")
            key.ctrl = true;
        else if (modifier == "shift")
            key.shift = true;
        else
            break;
        rest = rest.substr(plus + 1);
    }
    key.name = rest;
    return key;
}

} // namespace ui
