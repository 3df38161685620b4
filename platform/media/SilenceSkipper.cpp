/*
 * Polls the playing position on a repeating timer and jumps ahead when the finder knows a silent
 * stretch there. The finder starts with the object, active or not; setActive() only makes or ends
 * the timer that calls look().
 */
#include "platform/media/SilenceSkipper.h"

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"

#include <cmath>

namespace media {

SilenceSkipper::SilenceSkipper(std::string address, Hooks hooks)
    : m_finder(std::move(address))
    , m_hooks(std::move(hooks)) {
    foundation::RunLoop::assertOnMainThread("SilenceSkipper");
    m_finder.start();
}

SilenceSkipper::~SilenceSkipper() {
    // The timer's callback holds a bare this, so it must not fire once the object is gone.
    if (m_timer)
        m_timer->invalidate();
    m_finder.stop();
}

void SilenceSkipper::setActive(bool active) {
    foundation::RunLoop::assertOnMainThread("SilenceSkipper::setActive");
    m_active = active;
    if (!active) {
        if (auto timer = std::exchange(m_timer, nullptr))
            timer->invalidate();
        return;
    }
    if (!m_timer)
        m_timer = foundation::Timer::scheduledTimer(foundation::seconds(kLookSeconds), true,
                                                    [this](foundation::Timer&) { look(); });
    look(); // on within this turn, not a look later
}

void SilenceSkipper::look() {
    if (!m_active || !m_hooks.playing())
        return;
    const double now = m_hooks.position();
    if (!std::isfinite(now))
        return;
    const auto to = m_finder.skipTo(now);
    // A skip asked is where the media reads until it lands: never asked twice.
    if (!to || *to == m_lastTarget)
        return;
    // Noted before jump(), so that a look made during the jump does not ask again. At 10.30 with a
    // target of 11.95, 1.65 seconds are counted as skipped.
    m_lastTarget = *to;
    m_skipped += *to - now;
    m_hooks.jump(*to);
}

} // namespace media
