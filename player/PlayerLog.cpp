/*
 * Turns the numbers in the engine's notifications into fixed log lines and reads the finish reason
 * out of a notification. PlayerSession acts on that reason and writes the lines to the debug log.
 * A number with no name here is written out as it is, so it can still be found in the log.
 */
#include "player/PlayerLog.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/media/PlaybackEngine.h"

namespace player_log {

// Looks the entry up without assuming it is there, so a notification lacking it gives 0.
int finishReason(const foundation::Notification& notification) {
    auto it = notification.userInfo.find(media::kPlaybackDidFinishReasonUserInfoKey);
    return it == notification.userInfo.end() ? 0 : it->second.intValue();
}

std::string finishReasonName(int reason) {
    switch (reason) {
    case media::FinishReasonPlaybackEnded:
        return "playbackPlayBackDidFinish: ended";
    case media::FinishReasonPlaybackError:
        return "playbackPlayBackDidFinish: error";
    case media::FinishReasonUserExited:
        return "playbackPlayBackDidFinish: user exited";
    default:
        return "playbackPlayBackDidFinish: ???: " + std::to_string(reason);
    }
}

std::string loadStateLine(int loadState) {
    // The load state is a set of bits. Playable through is tested first, so it wins when the
    // stalled bit is set as well.
    if (loadState & media::LoadStatePlaythroughOK)
        return "loadStateDidChange: playable through";
    if (loadState & media::LoadStateStalled)
        return "loadStateDidChange: stalled";
    return "loadStateDidChange: ???: " + std::to_string(loadState);
}

std::string playbackStateLine(int playbackState) {
    switch (playbackState) {
    case media::PlaybackStateStopped:
        return "moviePlayBackStateDidChange: stopped";
    case media::PlaybackStatePlaying:
        return "moviePlayBackStateDidChange: playing";
    case media::PlaybackStatePaused:
        return "moviePlayBackStateDidChange: paused";
    case media::PlaybackStateInterrupted:
        return "moviePlayBackStateDidChange: interrupted";
    // Both directions of seeking share one line.
    case media::PlaybackStateSeekingForward:
    case media::PlaybackStateSeekingBackward:
        return "moviePlayBackStateDidChange: seeking";
    default:
        return "moviePlayBackStateDidChange: unknown: " + std::to_string(playbackState);
    }
}

} // namespace player_log
