#pragma once
// ScriptCaptions: a lesson's caption files as the script gives them in a player's
// options: "subtitles": [{url, language, label}] (an http(s) or file: address or an
// absolute path; entries without one are left out; a missing label is the language, else
// numbered) and "subtitle": the language or label of the track shown from the start
// (none: captions off); "embedded_subtitles": true adds the media's own text caption
// streams to the tracks once it opened; "subtitle_size": "small" | "medium" | "large" and
// "subtitle_background": false (white text with a dark outline instead of a dark box)
// style them. The cue model goes back to the script as a list of {start, end, text}.
//
// Thread: main thread (the modules' calls).

#include "platform/foundation/Value.h"
#include "player/Captions.h"

#include <string>
#include <vector>

class SubtitleView;

namespace script_captions {

std::vector<Captions::Track> tracks(const foundation::Value& list);
std::string shown(const foundation::Value& options);
// Whether the options give captions at all: files, or the media's own streams.
bool given(const foundation::Value& options);
bool withStreams(const foundation::Value& options);
// The size and background the options name; what they leave out stays as it is.
void applyStyle(const foundation::Value& options, SubtitleView& view);
// {tracks: [{language, label}], chosen, cuesOf, loaded, count, cues: [{start, end, text}]}:
// the held track's cues once they are in (see Captions::cuesTrack), the first kCuePage of
// them; the rest go in pages of that size (cuesPage).
foundation::Value toValue(const Captions& captions);
// Cues [from, from + kCuePage) as the script gets them: a page converts in a few
// milliseconds, so a track of 100,000 cues never holds the main thread.
constexpr std::size_t kCuePage = 2000;
foundation::Value cuesPage(const std::vector<media::SubtitleCue>& cues, std::size_t from);

} // namespace script_captions
