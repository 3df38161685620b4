#pragma once
// Accessible: what a screen reader is told of a view. describe() reads it off the view's
// kind and state (a button's title, a label's text, a slider's value), with what the
// application said of the view itself (its label, role and hint) taking precedence; views
// with nothing to perceive (plain containers) have no role, and their children are read
// as their parent's. The children readers see are childrenOf(): hidden views are left
// out, and inside a view that is one object of its own (a named group, a tappable card)
// plain texts are part of its name, not objects of their own.
//
// AccessibilityObserver hears of what readers are told as it changes. There is none until
// an assistive technology listens: the toolkit's calls then cost one test of a pointer.
//
// Thread: main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {

class View;

// Numbered as the desktop's accessibility interface numbers them (AT-SPI), its only reader.
enum class AccessibleRole : unsigned {
    None = 0,
    Alert = 2,
    CheckBox = 7,
    Dialog = 16,
    Frame = 23,
    Image = 27,
    Label = 29,
    List = 31,
    ListItem = 32,
    PageTab = 37,
    Panel = 39,
    ProgressBar = 42,
    PushButton = 43,
    ScrollPane = 49,
    Slider = 51,
    ToggleButton = 62,
    Application = 75,
    Entry = 79,
    Heading = 83,
    Link = 88,
    Grouping = 99,
    Notification = 101,
    Video = 107,
};

// The role for a script's name of it ("button", "heading", ...); None when unknown.
AccessibleRole accessibleRoleNamed(const std::string& name);
std::string accessibleRoleName(AccessibleRole role);

// What the application says of one view (View::setAccessibility...).
struct AccessibilityTraits {
    std::string label; // the name, for a control without a text (an image-only button)
    std::string hint;  // what acting on it does
    std::string value; // how its value reads ("00:04 / 00:20"), when the number alone would not
    AccessibleRole role = AccessibleRole::None;
    bool hidden = false; // nothing a reader needs (decoration)
};

struct AccessibleValue {
    double current = 0, minimum = 0, maximum = 1, step = 0;
    std::string text; // how it reads ("01:05 of 20:00"), when the number alone would not
};

struct AccessibleDescription {
    AccessibleRole role = AccessibleRole::None;
    std::string name, description;
    bool enabled = true, focusable = false, focused = false, checked = false, modal = false, editable = false,
         showing = true;
    std::optional<AccessibleValue> value;
    std::optional<std::string> text; // the text it shows (a label's, a field's)
    int caret = -1;                  // in characters, in a field being typed in
    bool activatable = false;        // a press does something (the action "click")
};

class Accessibility {
public:
    static AccessibleDescription describe(const View& view);
    // The objects readers see below `view`, in reading order.
    static std::vector<View*> childrenOf(const View& view);
    // The nearest view above `view` that readers see (null: the window is its parent).
    static View* parentOf(const View& view);
    // What readers see of the view (its role is not None, and it is not left out).
    static bool isObject(const View& view);
    // A press, as a click would do it; false when nothing was done.
    static bool activate(View& view);
    // Sets a slider's value as a drag would (value-changed sent); false for other views.
    static bool setValue(View& view, double value);
};

class AccessibilityObserver {
public:
    virtual ~AccessibilityObserver() = default;
    virtual void focusChanged(View* view) = 0;
    virtual void nameChanged(View& view) = 0;
    virtual void valueChanged(View& view) = 0;
    virtual void childrenChanged(View& parent) = 0;
    // A message meant to be heard now (a toast); `urgent` interrupts what is being said.
    virtual void announce(const std::string& text, bool urgent) = 0;
};

AccessibilityObserver* accessibilityObserver();
void setAccessibilityObserver(AccessibilityObserver* observer);

} // namespace ui
