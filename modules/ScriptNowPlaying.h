#pragma once
// ScriptNowPlaying: what the script tells the desktop's now-playing panel of a lesson, read
// from a player's options: "title" (else the title the player shows, else the media's
// file name), "course", "artwork" (an http(s) address or an absolute path), "has_next"
// and "has_previous" (the media keys' next and previous go to the script's QvNowPlaying).
//
// Thread: main thread (the modules' calls).

#include "platform/foundation/Value.h"
#include "player/NowPlaying.h"

#include <string>

namespace script_now_playing {

NowPlayingInfo from(const foundation::Value& options, const std::string& shownTitle);

} // namespace script_now_playing
