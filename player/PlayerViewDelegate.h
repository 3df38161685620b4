#pragma once
// PlayerViewDelegate: where an embedded player view reports its events: 10001 (played to
// the end), 10003 and 10004 (full screen on and off), 10006 and 10007 (turned to
// landscape left and right), each with an empty message.
//
// Thread: main thread only.

#include "platform/media/Chapter.h"
#include "player/Captions.h"

#include <cstdint>
#include <string>
#include <vector>

class PlayerViewDelegate {
public:
    virtual ~PlayerViewDelegate() = default;
    virtual void onPlayBackEvent(std::int32_t type, const std::string& msg) = 0;
    // The chapter being played changed (-1: before the first); with the lesson's chapters.
    virtual void onChapterChanged(int index, const std::vector<media::Chapter>& chapters) {
        (void)index;
        (void)chapters;
    }
    // The caption tracks, the one chosen or its cues changed.
    virtual void onCaptionsChanged(const Captions& captions) { (void)captions; }
    // The first cue showing changed (-1: none), while a track is chosen.
    virtual void onCueChanged(int index) { (void)index; }
};

namespace player_event {
inline constexpr std::int32_t kEnded = 10001;
inline constexpr std::int32_t kFullScreenOn = 10003;
inline constexpr std::int32_t kFullScreenOff = 10004;
inline constexpr std::int32_t kLandscapeLeft = 10006;
inline constexpr std::int32_t kLandscapeRight = 10007;
} // namespace player_event
