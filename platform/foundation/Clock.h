#pragma once
// Clock: where the main run loop reads the time. The application uses the system's
// monotonic clock; tests install a ManualClock and move time themselves, so that a
// ten-second auto-hide runs in microseconds.
//
// Thread: any. Owned by whoever installs it (RunLoop keeps a shared reference).

#include <atomic>
#include <chrono>

namespace foundation {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::steady_clock::time_point;

inline Duration seconds(double s) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}
inline double toSeconds(Duration d) {
    return std::chrono::duration<double>(d).count();
}

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    // A manual clock does not move by waiting: the loop must not sleep for its timers.
    virtual bool isManual() const { return false; }
};

class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
};

class ManualClock final : public Clock {
public:
    explicit ManualClock(TimePoint start = TimePoint{} + std::chrono::hours(1))
        : m_now(start.time_since_epoch().count()) {}
    TimePoint now() const override { return TimePoint(TimePoint::duration(m_now.load())); }
    bool isManual() const override { return true; }
    void setNow(TimePoint t) { m_now.store(t.time_since_epoch().count()); }
    void advance(Duration d) { m_now.fetch_add(std::chrono::duration_cast<TimePoint::duration>(d).count()); }

private:
    std::atomic<TimePoint::rep> m_now;
};

} // namespace foundation
