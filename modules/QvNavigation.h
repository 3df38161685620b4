#pragma once
// QvNavigation: the desktop's "back" for the script's own screens. A back key that no one
// took (Esc, Backspace or Alt+Left: a player in front, a text field with the focus and a
// presented screen all come first) becomes the event "Back" while the script listens for
// it; with no listener the key goes on to the host as before. The mouse's back button
// arrives as Alt+Left.
//
// Thread: set up on the main queue; its key handler runs on the main thread. One per
// runtime; the handler lives as long as the module and is asked after every other one.

#include "platform/script/NativeModule.h"

#include <memory>

namespace ui {
struct KeyPress;
}

class QvNavigation : public script::NativeModule {
public:
    std::string className() const override { return "QvNavigation"; }
    foundation::Dictionary constantsToExport() override;
    std::vector<std::string> supportedEvents() const override { return {"Back"}; }
    std::vector<std::pair<std::string, Method>> methods() override { return {}; }

    static bool isBackKey(const ui::KeyPress& key);

private:
    bool handleKey(const ui::KeyPress& key);
};
