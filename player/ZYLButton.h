#pragma once
// ZYLButton: the player's gesture surface, a button that also reports where a touch
// began, moved and ended to its delegate. A touch's start and end go through the
// button's own handling first (so a tap fires touch-up-inside, which shows or hides the
// controls); moves go only to the delegate; a cancelled touch is not reported.
//
// Thread: main thread only. Owned by its player's view tree; the delegate is not owned.

#include "platform/ui/Button.h"
#include "player/ZYLButtonDelegate.h"

#include <functional>

class ZYLButton : public ui::Button {
public:
    static std::shared_ptr<ZYLButton> create(ui::Rect frame = {});
    std::string className() const override { return "ZYLButton"; }

    std::shared_ptr<ZYLButtonDelegate> touchDelegate() const { return m_touchDelegate.lock(); }
    void setTouchDelegate(std::weak_ptr<ZYLButtonDelegate> delegate) {
        m_touchDelegate = std::move(delegate);
    }

    void touchesBegan(const ui::Touch& touch) override;
    void touchesMoved(const ui::Touch& touch) override;
    void touchesEnded(const ui::Touch& touch) override;
    // The mouse wheel over the picture goes to this handler (the player's volume).
    void setWheelHandler(std::function<bool(double dy)> handler) { m_wheel = std::move(handler); }
    bool scrollWheel(double dy) override { return m_wheel && m_wheel(dy); }
    // The mouse moving over the picture with no button held goes to this handler (it shows
    // the controls, as a desktop player's do).
    void setHoverHandler(std::function<void()> handler) { m_hover = std::move(handler); }
    bool hoverMoved(ui::Point) override {
        if (m_hover)
            m_hover();
        return static_cast<bool>(m_hover);
    }
    // The keyboard on the picture shows the controls, as the mouse over it does.
    bool keyFocusEntered() override { return hoverMoved({}); }

private:
    ZYLButton() = default;
    std::weak_ptr<ZYLButtonDelegate> m_touchDelegate;
    std::function<bool(double)> m_wheel;
    std::function<void()> m_hover;
};
