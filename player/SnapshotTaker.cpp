/*
 * Takes the engine's current picture, claims a place in the allowance and hands the picture to the
 * photo library. The outcome reaches the caller through `done`: at once for a missing picture or a
 * refusal, otherwise from the save's callback.
 */
#include "player/SnapshotTaker.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/PlaybackEngine.h"
#include "platform/system/PhotoLibrary.h"
#include "player/ScreenShotTimer.h"

namespace snapshot_taker {

void take(const std::shared_ptr<media::PlaybackEngine>& engine, Done done) {
    foundation::RunLoop::assertOnMainThread("snapshot_taker::take");
    auto picture = engine ? engine->thumbnailImageAtCurrentTime() : nullptr;
    if (!picture) {
        // Nothing on screen yet: a failure, and no use of the allowance.
        foundation::log(foundation::LogLevel::Info, "snapshot: no picture yet");
        done(Outcome::NoPicture, nullptr, "");
        return;
    }
    if (!ScreenShotTimer::shareTimer().caputerNew()) {
        done(Outcome::OverAllowance, nullptr, "");
        return;
    }
    // The accepted call has just appended this stamp, so it is the last one. The callback keeps
    // its own copy because further snapshots may be accepted before the save ends.
    const std::int64_t stamp = ScreenShotTimer::shareTimer().shotTimeStamps().back();
    sys::PhotoLibrary::saveImage(
        picture, [done = std::move(done), picture, stamp](const std::string& path, const std::string& error) {
            if (path.empty()) {
                ScreenShotTimer::shareTimer().forgetShot(stamp);
                done(Outcome::SaveFailed, picture, error);
            } else {
                done(Outcome::Saved, picture, path);
            }
        });
}

} // namespace snapshot_taker
