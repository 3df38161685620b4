/*
 * Creates timers and hands them to the main run loop, which fires them and schedules the repeats.
 */
#include "platform/foundation/Timer.h"

#include "platform/foundation/RunLoop.h"

namespace foundation {

Timer::Timer(Duration interval, bool repeats, Callback callback)
    : m_interval(interval > Duration::zero() ? interval : Duration(std::chrono::microseconds(100)))
    , m_repeats(repeats)
    , m_callback(std::move(callback)) {}

std::shared_ptr<Timer> Timer::scheduledTimer(Duration interval, bool repeats, Callback callback) {
    RunLoop::assertOnMainThread("Timer::scheduledTimer");
    std::shared_ptr<Timer> timer(new Timer(interval, repeats, std::move(callback)));
    RunLoop& loop = RunLoop::main();
    loop.scheduleTimer(timer, loop.now() + timer->m_interval);
    return timer;
}

void Timer::invalidate() {
    RunLoop::assertOnMainThread("Timer::invalidate");
    // Only marks the timer; its entry stays in the loop until due and is then dropped without
    // firing.
    m_valid = false;
}

void Timer::fire() {
    // The callback may invalidate the timer or drop the last outside reference to it.
    auto self = shared_from_this();
    if (m_callback)
        m_callback(*this);
}

} // namespace foundation
