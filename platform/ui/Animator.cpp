/*
 * Turns the property changes of an animate block into timed tracks. Between begin and commit,
 * views report the values they had; commit pairs these with the values they have now and stores
 * them as a group with a start time. Each tick writes the values in between into the views'
 * presentation fields, while the real properties already hold the end values. A finished group
 * clears those fields and then has its completion called. The timer runs just while groups remain.
 */
#include "platform/ui/Animator.h"

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "platform/ui/View.h"

#include <algorithm>

namespace ui {

namespace {

double lerp(double a, double b, double t) {
    return a + (b - a) * t;
}

Rect lerp(const Rect& a, const Rect& b, double t) {
    return {lerp(a.x(), b.x(), t), lerp(a.y(), b.y(), t), lerp(a.width(), b.width(), t),
            lerp(a.height(), b.height(), t)};
}

// Ease in and out, as UIKit's default curve does.
double ease(double t) {
    return t * t * (3 - 2 * t);
}

} // namespace

Animator& Animator::shared() {
    static Animator animator;
    return animator;
}

double Animator::now() const {
    return foundation::toSeconds(foundation::RunLoop::main().now().time_since_epoch());
}

void Animator::begin(double duration) {
    foundation::RunLoop::assertOnMainThread("View::animate");
    // Only the outermost block sets the duration and empties the list; the duration of a nested
    // block is ignored.
    if (m_recording++ == 0) {
        m_recordingDuration = duration;
        m_recorded.clear();
    }
}

// Finds the view's track in the current recording or adds one. The reference holds until the next
// track is added, since the vector may then move its elements.
Animator::Track& Animator::trackFor(View& view) {
    for (auto& t : m_recorded) {
        if (t.view.lock().get() == &view)
            return t;
    }
    m_recorded.push_back(Track{view.sharedSelf(), std::nullopt, std::nullopt});
    return m_recorded.back();
}

void Animator::recordAlpha(View& view, double from) {
    Track& t = trackFor(view);
    // The first report wins: a block that sets alpha from 1 to 0.5 and then to 0 gives one track
    // starting at 1. The second value is a placeholder until commit.
    if (!t.alpha)
        t.alpha = std::make_pair(from, from);
}

void Animator::recordFrame(View& view, Rect from) {
    Track& t = trackFor(view);
    if (!t.frame)
        t.frame = std::make_pair(from, from);
}

// A newer animation takes a property over from the running ones, so two groups do not write the
// same field in turn. The older group stays in the list, and its completion still runs at its own
// end time.
void Animator::dropRunningTracks(View& view, bool alpha, bool frame) {
    for (auto& g : m_groups) {
        for (auto& t : g.tracks) {
            if (t.view.lock().get() != &view)
                continue;
            if (alpha)
                t.alpha.reset();
            if (frame)
                t.frame.reset();
        }
    }
}

void Animator::commit(std::function<void(bool)> completion) {
    if (--m_recording > 0) {
        // Nested blocks join the outer one; their completions run with it.
        if (completion)
            foundation::RunLoop::main().post([completion] { completion(true); });
        return;
    }
    Group group;
    group.start = now();
    group.duration = m_recordingDuration;
    group.completion = std::move(completion);
    for (auto& t : m_recorded) {
        auto view = t.view.lock();
        if (!view)
            continue;
        dropRunningTracks(*view, t.alpha.has_value(), t.frame.has_value());
        if (t.alpha)
            t.alpha->second = view->alpha();
        if (t.frame)
            t.frame->second = view->frame();
        group.tracks.push_back(t);
    }
    m_recorded.clear();
    // With nothing to animate, the presentation values are cleared so that the views show their
    // real ones at once. The completion is posted, so it does not run inside the caller's commit.
    if (group.duration <= 0 || group.tracks.empty()) {
        for (auto& t : group.tracks) {
            if (auto view = t.view.lock()) {
                view->m_presentationAlpha.reset();
                view->m_presentationFrame.reset();
            }
        }
        if (group.completion)
            foundation::RunLoop::main().post([c = std::move(group.completion)] { c(true); });
        return;
    }
    // Copied out because the group is moved away on the next line.
    const double duration = group.duration;
    m_groups.push_back(std::move(group));
    tick(); // shows the start values at once
    // One step exactly at the end, so completions run on time whatever the frame rate.
    foundation::RunLoop::main().postAfter(foundation::seconds(duration), [this] { tick(); });
    if (!m_timer || !m_timer->isValid())
        m_timer = foundation::Timer::scheduledTimer(foundation::seconds(1.0 / 60), true,
                                                    [this](foundation::Timer&) { tick(); });
}

void Animator::tick() {
    const double t0 = now();
    std::vector<std::function<void(bool)>> finished;
    for (auto it = m_groups.begin(); it != m_groups.end();) {
        // Times pass through nanoseconds; a step at the end time must count as the end.
        double t = t0 - it->start >= it->duration - 1e-6
                       ? 1.0
                       : std::clamp((t0 - it->start) / it->duration, 0.0, 1.0);
        // The curve is slow at both ends: a quarter of the way through, t is 0.25 and e is
        // 0.15625, so a fade from 1 to 0 shows 0.84375.
        double e = ease(t);
        for (auto& track : it->tracks) {
            auto view = track.view.lock();
            if (!view)
                continue;
            if (track.alpha)
                view->m_presentationAlpha =
                    t < 1 ? std::optional<double>(lerp(track.alpha->first, track.alpha->second, e))
                          : std::nullopt;
            if (track.frame)
                view->m_presentationFrame =
                    t < 1 ? std::optional<Rect>(lerp(track.frame->first, track.frame->second, e))
                          : std::nullopt;
            if (track.alpha || track.frame)
                markScreenDirty();
        }
        if (t >= 1) {
            // Completions wait until the loop is over, because one that starts a new animation
            // would change m_groups under the iterator.
            if (it->completion)
                finished.push_back(std::move(it->completion));
            it = m_groups.erase(it);
        } else {
            ++it;
        }
    }
    // The timer ends before the completions run, so an animation started by one of them schedules
    // a new timer.
    if (m_groups.empty() && m_timer) {
        m_timer->invalidate();
        m_timer.reset();
    }
    for (auto& completion : finished)
        completion(true);
}

} // namespace ui
