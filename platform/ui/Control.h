#pragma once
// Control: a view that turns touches into control events and sends each event to the
// actions registered for it (target–action). A touch that ends within 70 points of the
// control's bounds is "inside", as on touch screens, where fingers wander.
//
// Thread: main thread only.

#include "platform/ui/View.h"

#include <functional>

namespace ui {

enum ControlEvent : unsigned {
    TouchDown = 1,
    TouchDownRepeat = 2,
    TouchDragInside = 4,
    TouchDragOutside = 8,
    TouchUpInside = 64,
    TouchUpOutside = 128,
    TouchCancel = 256,
    ValueChanged = 4096,
};

enum ControlState : unsigned { StateNormal = 0, StateHighlighted = 1, StateDisabled = 2, StateSelected = 4 };

class Control : public View {
public:
    using Action = std::function<void(Control& sender)>;

    // The action runs while `target` lives; a target that is gone is skipped. Without a
    // target the action always runs.
    void addTarget(std::weak_ptr<const void> target, Action action, unsigned events);
    void addTarget(Action action, unsigned events);
    void removeAllTargets() { m_targets.clear(); }
    void sendActionsForControlEvents(unsigned events);

    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);
    bool isTracking() const { return m_tracking; }
    unsigned state() const;

    void touchesBegan(const Touch& touch) override;
    void touchesMoved(const Touch& touch) override;
    void touchesEnded(const Touch& touch) override;
    void touchesCancelled(const Touch& touch) override;

    static constexpr double kInsideMargin = 70;

protected:
    Control() = default;
    // Hooks for controls that follow the finger (sliders).
    virtual void beginTracking(Point) {}
    virtual void continueTracking(Point) {}
    virtual void endTracking(Point) {}
    bool isInside(Point pointInSelf) const;

private:
    struct Target {
        bool hasTarget;
        std::weak_ptr<const void> target;
        Action action;
        unsigned events;
    };
    std::vector<Target> m_targets;
    bool m_enabled = true;
    bool m_selected = false;
    bool m_highlighted = false;
    bool m_tracking = false;
};

} // namespace ui
