/*
 * A touch that begins on an enabled control starts tracking, and the moves, end or cancellation
 * that follow count only while tracking lasts. Each step updates the highlight, calls a tracking
 * hook for subclasses and sends a control event to the registered actions whose mask includes it.
 */
#include "platform/ui/Control.h"

namespace ui {

void Control::addTarget(std::weak_ptr<const void> target, Action action, unsigned events) {
    // The flag tells a registration without a target from one whose target has died; the weak
    // pointer alone would look empty in both cases.
    m_targets.push_back(Target{true, std::move(target), std::move(action), events});
}

void Control::addTarget(Action action, unsigned events) {
    m_targets.push_back(Target{false, {}, std::move(action), events});
}

void Control::sendActionsForControlEvents(unsigned events) {
    // Keeps the control alive until the loop ends, even if an action releases the last other
    // reference to it.
    auto keep = sharedSelf();
    // With the copy, an action removed by an earlier one still runs in this round, and one added
    // waits for the next event.
    auto targets = m_targets; // an action may add or remove targets
    for (auto& t : targets) {
        if (!(t.events & events))
            continue;
        if (t.hasTarget) {
            auto alive = t.target.lock();
            if (!alive)
                continue;
            t.action(*this);
        } else {
            t.action(*this);
        }
    }
}

void Control::setEnabled(bool enabled) {
    m_enabled = enabled;
    setNeedsDisplay();
}

void Control::setSelected(bool selected) {
    m_selected = selected;
    setNeedsDisplay();
}

void Control::setHighlighted(bool highlighted) {
    // Moves call this repeatedly, so only a real change asks for a redraw.
    if (m_highlighted == highlighted)
        return;
    m_highlighted = highlighted;
    setNeedsDisplay();
}

unsigned Control::state() const {
    unsigned s = StateNormal;
    if (m_highlighted)
        s |= StateHighlighted;
    if (!m_enabled)
        s |= StateDisabled;
    if (m_selected)
        s |= StateSelected;
    return s;
}

// The limits are inclusive: a 100 x 40 control accepts x from -70 to 170 and y from -70 to 110.
bool Control::isInside(Point p) const {
    Rect b = bounds();
    return p.x >= -kInsideMargin && p.y >= -kInsideMargin && p.x <= b.width() + kInsideMargin &&
           p.y <= b.height() + kInsideMargin;
}

void Control::touchesBegan(const Touch& touch) {
    // Tracking stays off, so the rest of this touch is ignored even if the control is enabled
    // meanwhile.
    if (!m_enabled)
        return;
    m_tracking = true;
    setHighlighted(true);
    Point p = touch.locationIn(this);
    sendActionsForControlEvents(TouchDown);
    beginTracking(p);
}

void Control::touchesMoved(const Touch& touch) {
    if (!m_tracking)
        return;
    Point p = touch.locationIn(this);
    bool inside = isInside(p);
    setHighlighted(inside);
    // The hook runs before the event, so actions see what a subclass has updated from the new
    // point.
    continueTracking(p);
    sendActionsForControlEvents(inside ? TouchDragInside : TouchDragOutside);
}

void Control::touchesEnded(const Touch& touch) {
    if (!m_tracking)
        return;
    // Cleared before the hook and the actions, which therefore find the control no longer tracking
    // or highlighted.
    m_tracking = false;
    setHighlighted(false);
    Point p = touch.locationIn(this);
    endTracking(p);
    sendActionsForControlEvents(isInside(p) ? TouchUpInside : TouchUpOutside);
}

void Control::touchesCancelled(const Touch& touch) {
    if (!m_tracking)
        return;
    m_tracking = false;
    setHighlighted(false);
    endTracking(touch.locationIn(this));
    // A cancelled touch sends neither of the touch-up events, so actions registered only for those
    // do not run.
    sendActionsForControlEvents(TouchCancel);
}

} // namespace ui
