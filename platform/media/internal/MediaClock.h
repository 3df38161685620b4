#pragma once
// MediaClock: a media time that runs on from where it was last set, at a speed, unless
// paused. The audio output sets the audio clock as samples play; without audio an
// external clock runs from the first picture. A serial ties a reading to the queue
// generation it was set from, so a seek's stale readings are ignored.
//
// Thread: any; an internal lock.

#include <chrono>
#include <cmath>
#include <mutex>

namespace media {

class MediaClock {
public:
    double get() const {
        std::lock_guard guard(m_lock);
        if (std::isnan(m_pts) || m_paused)
            return m_pts;
        return m_pts + (now() - m_updated) * m_speed;
    }
    void set(double pts, int serial) {
        std::lock_guard guard(m_lock);
        m_pts = pts;
        m_updated = now();
        m_serial = serial;
    }
    void reset() { set(NAN, -1); }
    int serial() const {
        std::lock_guard guard(m_lock);
        return m_serial;
    }
    void setSpeed(double speed) {
        std::lock_guard guard(m_lock);
        if (!std::isnan(m_pts) && !m_paused)
            m_pts += (now() - m_updated) * m_speed;
        m_updated = now();
        m_speed = speed;
    }
    void setPaused(bool paused) {
        std::lock_guard guard(m_lock);
        if (paused == m_paused)
            return;
        if (!std::isnan(m_pts) && !m_paused)
            m_pts += (now() - m_updated) * m_speed;
        m_updated = now();
        m_paused = paused;
    }

    static double now() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

private:
    mutable std::mutex m_lock;
    double m_pts = NAN;
    double m_updated = 0;
    double m_speed = 1;
    bool m_paused = false;
    int m_serial = -1;
};

} // namespace media
