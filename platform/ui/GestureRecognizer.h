#pragma once
// GestureRecognizer and TapGestureRecognizer. A recogniser attached to a view sees every
// touch that begins on that view or inside it, before the view does.
//
// A double tap and a button under it: the first tap reaches the button as a normal tap
// (its touch-up-inside fires); when the second tap completes the double tap, the
// recogniser fires and the button's second touch is cancelled (touch cancel, no
// touch-up-inside). So a double tap on the player surface toggles the controls once and
// pauses or plays once.
//
// Thread: main thread only. Owned by the view it is attached to.

#include "platform/foundation/Clock.h"
#include "platform/ui/Responder.h"

#include <functional>
#include <memory>

namespace ui {

class View;

class GestureRecognizer {
public:
    virtual ~GestureRecognizer() = default;
    View* view() const { return m_view; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    // Asked when a touch begins: false keeps the touch from this recogniser (by default
    // it sees every touch).
    void setShouldReceiveTouch(std::function<bool(const Touch&)> predicate) {
        m_shouldReceive = std::move(predicate);
    }
    bool shouldReceiveTouch(const Touch& touch) const { return !m_shouldReceive || m_shouldReceive(touch); }

    // Called by the window, in window coordinates. touchEnded answers whether the touch
    // completed the gesture (the view's own touch is then cancelled).
    virtual void touchBegan(const Touch& touch) = 0;
    virtual void touchMoved(const Touch& touch) = 0;
    virtual bool touchEnded(const Touch& touch) = 0;
    virtual void touchCancelled(const Touch& touch) = 0;

private:
    friend class View;
    void attach(View* view) { m_view = view; }
    View* m_view = nullptr;
    bool m_enabled = true;
    std::function<bool(const Touch&)> m_shouldReceive;
};

class TapGestureRecognizer : public GestureRecognizer {
public:
    using Action = std::function<void(TapGestureRecognizer&)>;
    static std::shared_ptr<TapGestureRecognizer> create(Action action, int numberOfTapsRequired = 1);

    int numberOfTapsRequired() const { return m_required; }
    // What a tap does, without one (the keyboard's Enter or Space on the view).
    void perform() {
        if (m_action)
            m_action(*this);
    }
    void setNumberOfTapsRequired(int n) { m_required = n < 1 ? 1 : n; }

    void touchBegan(const Touch& touch) override;
    void touchMoved(const Touch& touch) override;
    bool touchEnded(const Touch& touch) override;
    void touchCancelled(const Touch& touch) override;

    // A tap moves less than this far; taps of one gesture follow each other this quickly.
    static constexpr double kSlop = 10;
    static constexpr double kMaxTapInterval = 0.35;

private:
    TapGestureRecognizer(Action action, int required)
        : m_action(std::move(action))
        , m_required(required < 1 ? 1 : required) {}

    Action m_action;
    int m_required;
    int m_taps = 0;
    bool m_tracking = false;
    Point m_begin;
    foundation::TimePoint m_lastTapEnd{};
};

} // namespace ui
