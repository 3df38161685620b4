#pragma once
// SubtitleReader: reads a caption file, SubRip (.srt) or WebVTT (.vtt), into cues in
// order of start. A cue whose timing cannot be read, or that ends before it starts, is
// left out with a debug-log line (and counted); a file over kMaxBytes is refused whole.
// Text styles kept: italic, bold, underline; other tags (fonts, classes, voices, karaoke
// times, positioning) are dropped and their text kept.
//
// Thread: any; a pure function of its input.

#include "platform/media/SubtitleCue.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace media {

struct SubtitleFile {
    std::vector<SubtitleCue> cues; // by start (then by file order)
    std::size_t skipped = 0;       // malformed cues left out
    std::string error;             // the file was refused: why; empty when read
};

class SubtitleReader {
public:
    static constexpr std::size_t kMaxBytes = 10 * 1024 * 1024;
    static SubtitleFile read(std::string_view bytes);
    // "00:01:02,500" or "01:02.500" (WebVTT's short form) → seconds; negative when not a time.
    static double parseTime(std::string_view text);
    // A cue's text (tags and entities as in the file) → {plain text, Pango markup}.
    static std::pair<std::string, std::string> styled(std::string_view text);
};

} // namespace media
