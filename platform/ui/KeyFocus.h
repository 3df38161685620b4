#pragma once
// KeyFocus: the control the keyboard acts on. Tab and Shift+Tab move it through the views
// that can take it (enabled controls, text fields, views a tap acts on) of the front-most
// screen, in reading order (the view tree's order, which the layouts follow), around at the
// ends; the front-most screen is what the key window shows on top (a presented alert or
// player keeps the focus until it closes, and the focus goes back where it was). Enter and
// Space activate the focused view as a click would, unless it is a text field (which takes
// its keys itself). In a list (a view whose accessibility role is List: the catalogue's
// cards, a lesson's outline, its transcript), the arrows move the focus to the nearest view
// in their direction, the list scrolling to it; other keys go on to the players. The
// renderer draws a ring around the
// focused view; a click ends keyboard focus (the ring is for the keyboard, as toolkits
// show it). A view scrolled out of sight comes into it when it takes the focus.
//
// Thread: main thread only. Owned by the process (shared()); it holds views weakly.

#include "platform/ui/KeyPress.h"

#include <memory>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;

namespace ui {

class View;

class KeyFocus {
public:
    static KeyFocus& shared();
    View* focused() const; // null when none, or when it left the screen
    void setFocused(const std::shared_ptr<View>& view);
    void clear(); // also forgets the focus kept under presented screens
    // Tab, Shift+Tab, Enter and Space; false for other keys, or when nothing took it.
    bool handleKey(const KeyPress& key);

    static bool canTakeFocus(const View& view);
    // The views of `root` that can take the focus, in reading order.
    static std::vector<View*> order(View& root);
    // What a click on the view does; false when it does nothing.
    static bool activate(View& view);
    // The ring around the focused view, drawn in its coordinates.
    static void drawRing(cairo_t* cr, const View& view);

private:
    View* frontRoot() const;
    void move(bool backwards);
    bool moveInList(const std::string& direction);
    void scrollIntoSight(View& view);

    std::weak_ptr<View> m_focused;
    // Where the focus was under each screen presented over it, to go back to it.
    std::vector<std::weak_ptr<View>> m_underneath;
};

} // namespace ui
