#pragma once
// Animator: runs View::animate. While an animate() block runs, views report the alpha
// and frame they had; afterwards each change is a track from that value to the new one,
// stepped at 60 Hz on the main run loop's clock (so tests move it with a manual clock).
//
// Thread: main thread only. One per process.

#include "platform/ui/Geometry.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace foundation {
class Timer;
}

namespace ui {

class View;

class Animator {
public:
    static Animator& shared();

    void begin(double duration);
    void commit(std::function<void(bool)> completion);
    bool isRecording() const { return m_recording > 0; }
    void recordAlpha(View& view, double from);
    void recordFrame(View& view, Rect from);
    bool isAnimating() const { return !m_groups.empty(); }

private:
    struct Track {
        std::weak_ptr<View> view;
        std::optional<std::pair<double, double>> alpha;
        std::optional<std::pair<Rect, Rect>> frame;
    };
    struct Group {
        double start = 0;
        double duration = 0;
        std::vector<Track> tracks;
        std::function<void(bool)> completion;
    };
    Track& trackFor(View& view);
    void dropRunningTracks(View& view, bool alpha, bool frame);
    void tick();
    double now() const;

    int m_recording = 0;
    double m_recordingDuration = 0;
    std::vector<Track> m_recorded;
    std::vector<Group> m_groups;
    std::shared_ptr<foundation::Timer> m_timer;
};

} // namespace ui
