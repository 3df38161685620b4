#pragma once
// ScriptPlayerOptions: the options both players take the same way from the script (the
// full-screen player's startPlayerEx options, the embedded player's src): "start_at",
// "lesson", "chapters", the now-playing fields (ScriptNowPlaying), "skip_silence",
// "audio_only" and the captions (ScriptCaptions). The address, title and watermark each
// player reads its own way.
//
// Thread: main thread (the modules' calls).

#include "platform/foundation/Value.h"
#include "player/PlayerOptions.h"

#include <string>

namespace script_player_options {

// `options` filled in from the script's `given`; `shownTitle` is the title the player
// shows (the now-playing panel's when the script gives none).
void read(const foundation::Value& given, const std::string& shownTitle, PlayerOptions& options);

} // namespace script_player_options
