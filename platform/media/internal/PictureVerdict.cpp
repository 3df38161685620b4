/*
 * Turns the facts about the front picture into one verdict by testing them in a fixed order, the
 * first match deciding: staleness and seeks come before pausing, and pausing before timing.
 */
#include "platform/media/internal/PictureVerdict.h"

#include <algorithm>
#include <cmath>

namespace media {

PictureVerdict PictureVerdict::judge(const PictureFacts& f) {
    using A = Action;
    using R = Reason;
    if (f.stale)
        return {A::Drop, R::Stale};
    if (f.beforeSeek)
        return {A::Wait, R::BeforeSeek, 0.005};
    if (f.holdFirst)
        return {A::Show, R::Due};
    if (f.waitingForAudio)
        return {A::Wait, R::AudioNotStarted, 0.005};
    if (f.held) // the wait ends with the pause (or a seek); a stall is watched more often
        return {A::Wait, R::Held, f.buffering ? 0.01 : 0.25};
    if (f.freeRun || std::isnan(f.pts))
        return {A::Show, R::Due};
    const double delay = f.pts - f.clock;
    // With pts 10.5 and clock 10.0 the delay is 0.5, but the wait is capped at 0.01 s.
    if (delay > kSyncThreshold)
        return {A::Wait, R::Early, std::min(delay / std::max(0.1, f.rate), 0.01)};
    if (-delay > kLateDrop && f.nextPts && !std::isnan(*f.nextPts) && *f.nextPts <= f.clock)
        return {A::Drop, R::Late};
    return {A::Show, R::Due};
}

} // namespace media
