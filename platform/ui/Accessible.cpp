/*
 * Works out from the view tree what a screen reader is told, and carries out what it asks for.
 * Each view first gets a role from its traits, its type and whether it can take focus; a second
 * step folds texts and pictures into the object around them. isObject(), childrenOf() and
 * parentOf() all rest on those two steps, so a changed rule shifts the tree seen from above and
 * from below. Descriptions are computed anew on each call, and the one lasting state is the
 * observer pointer.
 */
#include "platform/ui/Accessible.h"

#include "platform/ui/AlertController.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/KeyFocus.h"
#include "platform/ui/Label.h"
#include "platform/ui/ProgressView.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Slider.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Toast.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <utility>

namespace ui {

namespace {

// Not owned: whoever sets it must set null before the observer is destroyed.
AccessibilityObserver* g_observer = nullptr;

// Searched in both directions, so names and roles must each appear once. A role added to the enum
// without a row here has an empty name.
constexpr std::pair<const char*, AccessibleRole> kRoleNames[] = {
    {"alert", AccessibleRole::Alert},
    {"button", AccessibleRole::PushButton},
    {"checkbox", AccessibleRole::CheckBox},
    {"dialog", AccessibleRole::Dialog},
    {"frame", AccessibleRole::Frame},
    {"group", AccessibleRole::Grouping},
    {"heading", AccessibleRole::Heading},
    {"image", AccessibleRole::Image},
    {"link", AccessibleRole::Link},
    {"list", AccessibleRole::List},
    {"listitem", AccessibleRole::ListItem},
    {"notification", AccessibleRole::Notification},
    {"panel", AccessibleRole::Panel},
    {"progressbar", AccessibleRole::ProgressBar},
    {"scrollview", AccessibleRole::ScrollPane},
    {"slider", AccessibleRole::Slider},
    {"tab", AccessibleRole::PageTab},
    {"text", AccessibleRole::Label},
    {"textinput", AccessibleRole::Entry},
    {"togglebutton", AccessibleRole::ToggleButton},
    {"video", AccessibleRole::Video},
    {"application", AccessibleRole::Application},
};

bool isAlertView(const View& view) {
    return dynamic_cast<const AlertController*>(view.owningController()) != nullptr;
}

bool isToastView(const View& view) {
    return view.className() == "Toast";
}

// The role a view has before anything folds it into an object around it.
AccessibleRole ownRole(const View& view) {
    // The order decides: hidden beats everything, then a role given by the application, then the
    // view's type, and being focusable or labelled comes last.
    const AccessibilityTraits* traits = view.accessibilityTraits();
    if (traits && traits->hidden)
        return AccessibleRole::None;
    if (traits && traits->role != AccessibleRole::None)
        return traits->role;
    if (dynamic_cast<const Window*>(&view))
        return AccessibleRole::Frame;
    if (isAlertView(view))
        return AccessibleRole::Alert;
    if (isToastView(view))
        return AccessibleRole::Notification;
    if (dynamic_cast<const Button*>(&view))
        return AccessibleRole::PushButton;
    if (dynamic_cast<const Slider*>(&view))
        return AccessibleRole::Slider;
    if (dynamic_cast<const ProgressView*>(&view))
        return AccessibleRole::ProgressBar;
    if (dynamic_cast<const TextField*>(&view))
        return AccessibleRole::Entry;
    if (dynamic_cast<const ScrollView*>(&view))
        return AccessibleRole::ScrollPane;
    if (auto* label = dynamic_cast<const Label*>(&view)) { // a blank one only keeps a place
        // " \n" gets no role, "Hello" is a label, and a "Hello" that can take focus is a button,
        // which is not folded into an object around it.
        if (label->text().find_first_not_of(" \t\n") == std::string::npos)
            return AccessibleRole::None;
        return KeyFocus::canTakeFocus(view) ? AccessibleRole::PushButton
                                            : AccessibleRole::Label; // a line a click plays
    }
    const bool named = traits && !traits->label.empty();
    if (dynamic_cast<const ImageView*>(&view))
        return named ? AccessibleRole::Image : AccessibleRole::None; // pictures without meaning are left out
    if (KeyFocus::canTakeFocus(view))
        return AccessibleRole::PushButton; // a view a tap acts on (a card)
    // A plain container has no role, so walks pass through it to what it holds.
    return named ? AccessibleRole::Grouping : AccessibleRole::None;
}

// One object with the texts inside it as its name: texts and pictures in it are not
// objects of their own (controls in it still are).
bool foldsTexts(const View& view, AccessibleRole role) {
    // Windows, scroll views and lists hold content to be read piece by piece, so their texts stay
    // separate objects.
    if (role == AccessibleRole::None || role == AccessibleRole::Label || role == AccessibleRole::Entry ||
        role == AccessibleRole::Frame || role == AccessibleRole::ScrollPane || role == AccessibleRole::List)
        return false;
    if (dynamic_cast<const Control*>(&view))
        return true;
    const AccessibilityTraits* traits = view.accessibilityTraits();
    return isAlertView(view) || isToastView(view) || KeyFocus::canTakeFocus(view) ||
           (traits && !traits->label.empty());
}

bool foldable(AccessibleRole role) {
    return role == AccessibleRole::Label || role == AccessibleRole::Image;
}

bool leftOut(const View& view) {
    // Tests this view alone. Its whole branch disappears on the way down because collect() and
    // gatherTexts() do not enter it.
    const AccessibilityTraits* traits = view.accessibilityTraits();
    return view.isHidden() || (traits && traits->hidden);
}

// Inside an object that folds texts (the nearest object above it decides).
bool insideFolding(const View& view) {
    // Views without a role are passed over, and the first one with a role settles it. A text in a
    // plain container in a button is folded; a text in a list inside a labelled group is not, as
    // the list is nearer.
    for (const View* v = view.superview(); v; v = v->superview()) {
        const AccessibleRole role = ownRole(*v);
        if (role != AccessibleRole::None)
            return foldsTexts(*v, role);
    }
    return false;
}

void collect(const View& view, bool folded, std::vector<View*>& out) {
    for (const auto& child : view.subviews()) {
        if (leftOut(*child))
            continue;
        const AccessibleRole role = ownRole(*child);
        // An object ends the descent, since its own children are asked for separately. Anything
        // else is searched further, even a folded text, so that controls below it are still found.
        if (role != AccessibleRole::None && !(folded && foldable(role)))
            out.push_back(child.get());
        else
            collect(*child, folded, out);
    }
}

// The texts inside a folding object, in reading order, up to the controls in it.
void gatherTexts(const View& view, std::string& out) {
    for (const auto& child : view.subviews()) {
        if (leftOut(*child))
            continue;
        const AccessibleRole role = ownRole(*child);
        std::string piece;
        // Other roles, such as a button's, add nothing and are not entered: they are objects with
        // names of their own.
        if (auto* label = dynamic_cast<const Label*>(child.get()); label && role == AccessibleRole::Label)
            piece = label->text();
        else if (role == AccessibleRole::Image)
            piece = child->accessibilityTraits()->label;
        else if (role == AccessibleRole::None)
            gatherTexts(*child, out);
        // "Lesson 1" and "12 min" become "Lesson 1, 12 min". The same string goes through the
        // recursion, so the comma is also right between nested containers.
        if (!piece.empty())
            out += (out.empty() ? "" : ", ") + piece;
    }
}

bool isShowing(const View& view) {
    // One hidden or nearly transparent view on the way up is enough to answer no. Each alpha is
    // tested by itself; they are not multiplied.
    for (const View* v = &view; v; v = v->superview())
        if (v->isHidden() || v->presentationAlpha() < 0.01)
            return false;
    return view.window() != nullptr && view.window()->isVisible();
}

} // namespace

AccessibleRole accessibleRoleNamed(const std::string& name) {
    for (const auto& [known, role] : kRoleNames)
        if (name == known)
            return role;
    return AccessibleRole::None;
}

std::string accessibleRoleName(AccessibleRole role) {
    for (const auto& [known, r] : kRoleNames)
        if (r == role)
            return known;
    return "";
}

bool Accessibility::isObject(const View& view) {
    if (leftOut(view))
        return false;
    const AccessibleRole role = ownRole(view);
    // The walk upwards is made only for labels and images, the two roles that can be folded.
    return role != AccessibleRole::None && !(foldable(role) && insideFolding(view));
}

std::vector<View*> Accessibility::childrenOf(const View& view) {
    std::vector<View*> out;
    const AccessibleRole role = ownRole(view);
    // A container without a role takes the rule of the object around it, so asking a button's
    // inner container does not bring back texts already in the button's name.
    collect(view, foldsTexts(view, role) || (role == AccessibleRole::None && insideFolding(view)), out);
    return out;
}

View* Accessibility::parentOf(const View& view) {
    for (View* v = view.superview(); v; v = v->superview())
        if (isObject(*v))
            return v;
    return nullptr;
}

// What the application said is filled in first, the view's type then supplies a name only where
// that is blank, and gathered texts are the last resort.
AccessibleDescription Accessibility::describe(const View& view) {
    AccessibleDescription d;
    d.role = ownRole(view);
    const AccessibilityTraits* traits = view.accessibilityTraits();
    if (traits) {
        d.name = traits->label;
        d.description = traits->hint;
    }
    d.focusable = KeyFocus::canTakeFocus(view);
    d.focused = KeyFocus::shared().focused() == &view;
    d.showing = isShowing(view);
    if (auto* control = dynamic_cast<const Control*>(&view)) {
        d.enabled = control->isEnabled();
        // A default for all controls; the slider branch below takes it back, because activate()
        // refuses sliders.
        d.activatable = d.enabled;
    }
    if (auto* button = dynamic_cast<const Button*>(&view)) {
        if (d.name.empty())
            d.name = button->currentTitle();
        d.checked = button->isSelected();
    } else if (auto* slider = dynamic_cast<const Slider*>(&view)) {
        // The step is a hundredth of the range: 0 to 250 gives 2.5.
        d.value = AccessibleValue{slider->value(),
                                  slider->minimumValue(),
                                  slider->maximumValue(),
                                  (slider->maximumValue() - slider->minimumValue()) / 100.0,
                                  {}};
        if (traits)
            d.value->text = traits->value;
        d.activatable = false;
    } else if (auto* progress = dynamic_cast<const ProgressView*>(&view)) {
        // A progress of 0.25 is told as 25 of 100.
        d.value = AccessibleValue{progress->progress() * 100.0, 0, 100, 1, {}};
    } else if (auto* field = dynamic_cast<const TextField*>(&view)) {
        if (d.name.empty())
            d.name = field->placeholder();
        d.text = field->text();
        d.editable = true;
        d.focused = d.focused || field->isFocused();
        // The caret is a byte offset into UTF-8, so bytes of the form 10xxxxxx, which continue a
        // character, are not counted. In "aéb" a caret at byte 3 is told as 2. Without typing
        // focus it stays -1.
        if (field->isFocused())
            d.caret = static_cast<int>(std::count_if(
                field->text().begin(), field->text().begin() + static_cast<long>(field->caret()),
                [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    } else if (auto* label = dynamic_cast<const Label*>(&view)) {
        if (d.name.empty())
            d.name = label->text();
        d.text = label->text();
        d.activatable = d.focusable;
    } else if (isAlertView(view)) {
        d.modal = true;
        if (d.name.empty())
            d.name = view.owningController()->title();
        // The cast relies on isAlertView() having just checked the controller's type.
        d.description = static_cast<const AlertController*>(view.owningController())->message();
    } else if (isToastView(view)) {
        if (d.name.empty())
            d.name = Toast::messageOf(view);
    } else if (KeyFocus::canTakeFocus(view)) {
        d.activatable = true;
    }
    // Names a card or an untitled button by the texts inside it.
    if (d.name.empty() && foldsTexts(view, d.role))
        gatherTexts(view, d.name);
    return d;
}

bool Accessibility::activate(View& view) {
    // A press carries no value, so sliders are changed through setValue() instead.
    if (dynamic_cast<Slider*>(&view))
        return false;
    return KeyFocus::activate(view);
}

bool Accessibility::setValue(View& view, double value) {
    auto* slider = dynamic_cast<Slider*>(&view);
    if (!slider || !slider->isEnabled())
        return false;
    // As a drag would: pressed, moved, let go (a seek bar seeks when let go).
    slider->sendActionsForControlEvents(TouchDown);
    // Set before ValueChanged goes out, so that a handler reading the slider finds the new value.
    slider->setValue(static_cast<float>(value));
    slider->sendActionsForControlEvents(ValueChanged);
    slider->sendActionsForControlEvents(TouchUpInside);
    return true;
}

AccessibilityObserver* accessibilityObserver() {
    return g_observer;
}

void setAccessibilityObserver(AccessibilityObserver* observer) {
    // Replaces the previous observer without telling it; null switches the notifications off.
    g_observer = observer;
}

} // namespace ui
