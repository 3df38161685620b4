/*
 * Passes touches on to a delegate as points in the button's own coordinates. The delegate is
 * locked anew for each event, so one that is gone is skipped.
 */
#include "player/ZYLButton.h"
#include "platform/foundation/RunLoop.h"

std::shared_ptr<ZYLButton> ZYLButton::create(ui::Rect frame) {
    foundation::RunLoop::assertOnMainThread("ZYLButton::create");
    // The constructor is private, so std::make_shared could not call it.
    std::shared_ptr<ZYLButton> button(new ZYLButton());
    button->setFrame(frame);
    return button;
}

void ZYLButton::touchesBegan(const ui::Touch& touch) {
    ui::Button::touchesBegan(touch);
    if (auto delegate = m_touchDelegate.lock())
        delegate->touchesBeganWithPoint(touch.locationIn(this));
}

void ZYLButton::touchesMoved(const ui::Touch& touch) {
    if (auto delegate = m_touchDelegate.lock())
        delegate->touchesMoveWithPoint(touch.locationIn(this));
}

void ZYLButton::touchesEnded(const ui::Touch& touch) {
    auto keep = sharedSelf(); // touch-up-inside may take the surface out of the tree
    ui::Button::touchesEnded(touch);
    // Looked up after the button's own handling, so a delegate that the tap handler replaced is
    // not called.
    if (auto delegate = m_touchDelegate.lock())
        delegate->touchesEndWithPoint(touch.locationIn(this));
}
