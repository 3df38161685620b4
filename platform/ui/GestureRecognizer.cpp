/*
 * Recognises taps by following one touch from its start to its end and counting the ends that
 * stayed within the slop. The action runs when the count reaches the required number; straying, a
 * cancelled touch or too long a pause starts the count again.
 */
#include "platform/ui/GestureRecognizer.h"

#include "platform/foundation/RunLoop.h"

#include <cmath>

namespace ui {

std::shared_ptr<TapGestureRecognizer> TapGestureRecognizer::create(Action action, int numberOfTapsRequired) {
    return std::shared_ptr<TapGestureRecognizer>(
        new TapGestureRecognizer(std::move(action), numberOfTapsRequired));
}

void TapGestureRecognizer::touchBegan(const Touch& touch) {
    auto now = foundation::RunLoop::main().now();
    // The pause runs from the end of the last tap to the start of this touch.
    if (m_taps > 0 && now - m_lastTapEnd > foundation::seconds(kMaxTapInterval))
        m_taps = 0;
    m_tracking = true;
    m_begin = touch.locationInWindow;
}

void TapGestureRecognizer::touchMoved(const Touch& touch) {
    if (!m_tracking)
        return;
    double dx = touch.locationInWindow.x - m_begin.x, dy = touch.locationInWindow.y - m_begin.y;
    if (std::hypot(dx, dy) > kSlop) {
        m_tracking = false;
        m_taps = 0;
    }
}

bool TapGestureRecognizer::touchEnded(const Touch& touch) {
    if (!m_tracking || !isEnabled())
        return false;
    // The touch may end away from its last reported move, so the end point takes the same slop
    // test.
    touchMoved(touch);
    if (!m_tracking)
        return false;
    m_tracking = false;
    m_lastTapEnd = foundation::RunLoop::main().now();
    if (++m_taps < m_required)
        return false;
    // Cleared before the action runs, so the next tap counts as the first of a new gesture.
    m_taps = 0;
    if (m_action)
        m_action(*this);
    return true;
}

void TapGestureRecognizer::touchCancelled(const Touch&) {
    m_tracking = false;
    m_taps = 0;
}

} // namespace ui
