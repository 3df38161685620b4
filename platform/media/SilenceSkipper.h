#pragma once
// SilenceSkipper: a lesson's silent stretches skipped while it plays: a SilenceFinder over
// the media, and a look every kLookSeconds at where the media is; inside a stretch, past
// its kept start, an exact seek on to its kept end (SilenceFinder::kMargin of quiet is
// kept at each end, so no word is cut and a pause still sounds like one). Skipping, not
// playing them fast: a quarter of silence played at 4x still takes 3/16 of the time.
// The skips are no seeks of the learner's: the engine counts none and shows no seeking.
//
// Thread: main thread only (the engine's); the finder works on its own thread. Owned by
// its engine; the destructor stops the looks and the finder.

#include "platform/media/SilenceFinder.h"

#include <functional>
#include <memory>
#include <string>

namespace foundation {
class Timer;
}

namespace media {

class SilenceSkipper {
public:
    struct Hooks {
        std::function<double()> position; // where the media is
        std::function<bool()> playing;    // skips only while playing
        std::function<void(double)> jump; // the exact, uncounted seek
    };
    static constexpr double kLookSeconds = 0.02;

    SilenceSkipper(std::string address, Hooks hooks);
    ~SilenceSkipper();
    SilenceSkipper(const SilenceSkipper&) = delete;
    SilenceSkipper& operator=(const SilenceSkipper&) = delete;

    // Off keeps what was found, so that on again skips at once.
    void setActive(bool active);
    bool isActive() const { return m_active; }
    // Media seconds skipped so far.
    double skippedSeconds() const { return m_skipped; }
    const SilenceFinder& finder() const { return m_finder; }

private:
    void look();

    SilenceFinder m_finder;
    Hooks m_hooks;
    std::shared_ptr<foundation::Timer> m_timer;
    bool m_active = false;
    double m_skipped = 0;
    double m_lastTarget = -1;
};

} // namespace media
