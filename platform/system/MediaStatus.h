#pragma once
// MediaStatus and MediaCommand: what the desktop's now-playing panel and media keys are
// told of the player in front, and what they ask of it, in the player's own terms
// (seconds, rates), whatever carries them (MprisService on the session bus).
//
// Thread: plain values.

#include "platform/foundation/Clock.h"

#include <cstdint>
#include <string>

namespace sys {

struct MediaStatus {
    enum class Playback { Stopped, Playing, Paused };
    bool present = false; // a player is in front; without one nothing below counts
    Playback playback = Playback::Stopped;
    double position = 0; // seconds, as read at `readAt`; it moves on at `rate` while playing
    foundation::TimePoint readAt{};
    double rate = 1;
    double length = 0;       // seconds; 0 while unknown
    std::uint64_t track = 0; // changes with the media
    std::string title, album, artUrl, url;
    double volume = 1;
    bool canGoNext = false, canGoPrevious = false, canSeek = false;
    std::uint64_t seeks = 0; // changes when a seek landed (position is where)
};

struct MediaCommand {
    enum class Kind {
        Raise,
        Quit,
        PlayPause,
        Play,
        Pause,
        Stop,
        Next,
        Previous,
        Seek,
        SetPosition,
        SetRate,
        SetVolume
    };
    Kind kind;
    double value = 0; // Seek: seconds to move by; SetPosition: to; SetRate: the rate; SetVolume: 0 to 1
};

} // namespace sys
