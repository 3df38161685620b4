#pragma once
// ScriptCaptions: a lesson's caption files as the script gives them in a player's
// options: "subtitles": [{url, language, label}] (an http(s) or file: address or an
// absolute path; entries without one are left out; a missing label is the language, else
// numbered) and "subtitle": the language or label of the track shown from the start
// (none: captions off).
//
// Thread: main thread (the modules' calls).

#include "platform/foundation/Value.h"
#include "player/Captions.h"

#include <string>
#include <vector>

namespace script_captions {

std::vector<Captions::Track> tracks(const foundation::Value& list);
std::string shown(const foundation::Value& options);

} // namespace script_captions
