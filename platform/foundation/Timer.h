#pragma once
// Timer: a one-shot or repeating timer on the main run loop. The loop keeps a timer
// alive while it is valid; invalidate() stops it for good. A repeating timer that falls
// behind skips the fires it missed and keeps its phase.
//
// Thread: main thread only. Created through scheduledTimer(), shared ownership.

#include "platform/foundation/Clock.h"

#include <functional>
#include <memory>

namespace foundation {

class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Callback = std::function<void(Timer&)>;
    static std::shared_ptr<Timer> scheduledTimer(Duration interval, bool repeats, Callback callback);

    void invalidate();
    bool isValid() const { return m_valid; }
    Duration timeInterval() const { return m_interval; }
    bool repeats() const { return m_repeats; }

private:
    friend class RunLoop;
    Timer(Duration interval, bool repeats, Callback callback);
    void fire();

    Duration m_interval;
    bool m_repeats;
    Callback m_callback;
    bool m_valid = true;
};

} // namespace foundation
