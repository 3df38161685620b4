#include "platform/ui/KeyFocus.h"

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Control.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

// Neither hidden, clear nor closed to touches (its own state, whatever is around it).
bool openToInput(const View& view) {
    return !view.isHidden() && view.alpha() >= 0.01 && view.isUserInteractionEnabled();
}

// Seen and open to input: it and every view around it, in a window.
bool shown(const View& view) {
    for (const View* v = &view; v; v = v->superview())
        if (!openToInput(*v))
            return false;
    return view.window() != nullptr;
}

TapGestureRecognizer* tapOf(const View& view) {
    for (const auto& recognizer : view.gestureRecognizers())
        if (auto* tap = dynamic_cast<TapGestureRecognizer*>(recognizer.get());
            tap && tap->isEnabled() && tap->numberOfTapsRequired() == 1)
            return tap;
    return nullptr;
}

void collect(View& view, std::vector<View*>& out) {
    if (!openToInput(view))
        return;
    if (KeyFocus::canTakeFocus(view))
        out.push_back(&view);
    for (const auto& child : view.subviews())
        collect(*child, out);
}

} // namespace

KeyFocus& KeyFocus::shared() {
    static KeyFocus focus;
    return focus;
}

bool KeyFocus::canTakeFocus(const View& view) {
    if (dynamic_cast<const TextField*>(&view))
        return true;
    if (auto* control = dynamic_cast<const Control*>(&view))
        return control->isEnabled();
    return tapOf(view) != nullptr;
}

std::vector<View*> KeyFocus::order(View& root) {
    std::vector<View*> out;
    collect(root, out);
    return out;
}

bool KeyFocus::activate(View& view) {
    if (auto* field = dynamic_cast<TextField*>(&view)) {
        field->focus();
        return true;
    }
    if (auto* control = dynamic_cast<Control*>(&view)) {
        if (!control->isEnabled())
            return false;
        control->sendActionsForControlEvents(TouchUpInside);
        return true;
    }
    if (auto* tap = tapOf(view)) {
        tap->perform();
        return true;
    }
    return false;
}

View* KeyFocus::frontRoot() const {
    Window* window = Application::shared().keyWindow();
    if (!window)
        return nullptr;
    ViewController* top = window->topMostController();
    return top && top->view() ? top->view().get() : window;
}

View* KeyFocus::focused() const {
    auto view = m_focused.lock();
    View* root = frontRoot();
    // Gone, out of the screen in front (a screen presented over it), or no longer shown.
    if (!view || !root || !view->isDescendantOf(root) || !shown(*view))
        return nullptr;
    return view.get();
}

void KeyFocus::setFocused(const std::shared_ptr<View>& view) {
    foundation::RunLoop::assertOnMainThread("KeyFocus::setFocused");
    auto before = m_focused.lock();
    if (before == view)
        return;
    // The focus of the screen underneath is kept, to go back to when this one closes.
    if (before && view && frontRoot() && !before->isDescendantOf(frontRoot()))
        m_underneath.push_back(before);
    m_focused = view;
    if (before)
        before->setNeedsDisplay();
    if (auto* observer = accessibilityObserver())
        observer->focusChanged(view.get());
    if (!view)
        return;
    for (View* v = view.get(); v; v = v->superview())
        if (v->keyFocusEntered())
            break;
    view->setNeedsDisplay();
    if (auto* field = dynamic_cast<TextField*>(view.get()))
        field->focus();
    else if (Application::shared().textFocus())
        Application::shared().setTextFocus(nullptr);
    scrollIntoSight(*view);
}

void KeyFocus::clear() {
    if (auto before = m_focused.lock())
        before->setNeedsDisplay();
    m_focused.reset();
    m_underneath.clear();
}

void KeyFocus::scrollIntoSight(View& view) {
    for (View* v = view.superview(); v; v = v->superview())
        if (auto* scroll = dynamic_cast<ScrollView*>(v)) {
            // Its place in the content, which is where the content view has it.
            const Rect in = view.convertRect(view.bounds(), scroll->contentView().get());
            scroll->reveal(in.y(), in.height());
            return;
        }
}

void KeyFocus::move(bool backwards) {
    View* root = frontRoot();
    if (!root)
        return;
    const std::vector<View*> views = order(*root);
    if (views.empty())
        return;
    View* now = focused();
    // Back on a screen whose focus was kept when another went over it.
    if (!now)
        while (!m_underneath.empty()) {
            auto kept = m_underneath.back().lock();
            m_underneath.pop_back();
            if (kept && kept->isDescendantOf(root) && shown(*kept)) {
                m_focused = kept;
                kept->setNeedsDisplay();
                return;
            }
        }
    auto at = std::find(views.begin(), views.end(), now);
    std::size_t next = 0;
    if (at == views.end())
        next = backwards ? views.size() - 1 : 0;
    else {
        const std::size_t i = static_cast<std::size_t>(at - views.begin());
        next = backwards ? (i + views.size() - 1) % views.size() : (i + 1) % views.size();
    }
    setFocused(views[next]->sharedSelf());
}

namespace {

// The list (a view that says it is one) the focused view is in, or null.
View* listAround(View& view) {
    for (View* v = view.superview(); v; v = v->superview())
        if (const AccessibilityTraits* traits = v->accessibilityTraits();
            traits && traits->role == AccessibleRole::List)
            return v;
    return nullptr;
}

} // namespace

bool KeyFocus::moveInList(const std::string& direction) {
    View* now = focused();
    if (!now || dynamic_cast<TextField*>(now))
        return false;
    View* list = listAround(*now);
    if (!list)
        return false;
    const bool vertical = direction == "up" || direction == "down";
    const bool forward = direction == "down" || direction == "right";
    const Rect from = now->convertRect(now->bounds(), nullptr);
    // The nearest in that direction wholly past the focused view's edge (a card's own
    // button is not below the card), then the nearest across.
    View* best = nullptr;
    double bestGap = 0, bestAcross = 0;
    for (View* v : order(*list)) {
        if (v == now)
            continue;
        const Rect r = v->convertRect(v->bounds(), nullptr);
        const double gap = vertical ? (forward ? r.y() - from.maxY() : from.y() - r.maxY())
                                    : (forward ? r.x() - from.maxX() : from.x() - r.maxX());
        if (gap < -1)
            continue;
        // Sideways, only what shares the row.
        if (!vertical && (r.maxY() <= from.y() || r.y() >= from.maxY()))
            continue;
        const double across = vertical ? std::abs(r.midX() - from.midX()) : std::abs(r.midY() - from.midY());
        if (!best || gap < bestGap - 1 || (std::abs(gap - bestGap) <= 1 && across < bestAcross)) {
            best = v;
            bestGap = gap;
            bestAcross = across;
        }
    }
    if (best)
        setFocused(best->sharedSelf());
    // Up and down stay in the list at its ends; left and right go on to the players there.
    return best || vertical;
}

bool KeyFocus::handleKey(const KeyPress& key) {
    foundation::RunLoop::assertOnMainThread("KeyFocus::handleKey");
    if (key.name == "tab" && !key.ctrl && !key.alt) {
        move(key.shift);
        return true;
    }
    if ((key.name == "up" || key.name == "down" || key.name == "left" || key.name == "right") && !key.ctrl &&
        !key.alt && !key.shift)
        return moveInList(key.name);
    if ((key.name == "enter" || key.name == "space") && !key.ctrl && !key.alt && !key.shift) {
        View* view = focused();
        if (!view || dynamic_cast<TextField*>(view))
            return false;
        return activate(*view);
    }
    return false;
}

void KeyFocus::drawRing(cairo_t* cr, const View& view) {
    // Inside the view's edge (a card clips to its corners, a row to its cell): dark blue,
    // then white within it, so that one of them stands out (3:1 at least) on light pages,
    // dark bars, blue buttons and pictures alike.
    const Rect b = view.bounds();
    if (b.width() < 8 || b.height() < 8)
        return;
    const double radius = std::max(0.0, view.cornerRadius());
    auto path = [&](double inset) {
        const double r = std::max(0.0, radius - inset);
        const double x0 = b.x() + inset, y0 = b.y() + inset, x1 = b.maxX() - inset, y1 = b.maxY() - inset;
        cairo_new_sub_path(cr);
        cairo_arc(cr, x1 - r, y0 + r, r, -M_PI / 2, 0);
        cairo_arc(cr, x1 - r, y1 - r, r, 0, M_PI / 2);
        cairo_arc(cr, x0 + r, y1 - r, r, M_PI / 2, M_PI);
        cairo_arc(cr, x0 + r, y0 + r, r, M_PI, 3 * M_PI / 2);
        cairo_close_path(cr);
    };
    cairo_save(cr);
    cairo_set_line_width(cr, 2);
    cairo_set_source_rgba(cr, 0.09, 0.27, 0.78, 1);
    path(1);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 1);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    path(2.5);
    cairo_stroke(cr);
    cairo_restore(cr);
}

} // namespace ui
