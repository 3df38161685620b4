#pragma once
// SubtitleReader: reads a caption file, SubRip (.srt) or WebVTT (.vtt), into cues in
// order of start. A cue whose timing cannot be read, or that ends before it starts, is
// left out with a debug-log line (and counted); a file over kMaxBytes is refused whole.
// Text styles kept: italic, bold, underline; other tags (fonts, classes, voices, karaoke
// times, positioning) are dropped and their text kept.
// Limits, so that no caption file can stall what shows it: a cue's text is cut after
// kMaxCueCharacters (an ellipsis marks the cut: a caption that long is a file's fault, not
// speech), and a track keeps its first kMaxCues cues by start; both are counted.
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
    std::size_t dropped = 0;       // cues past kMaxCues left out
    std::size_t cut = 0;           // cue texts cut at kMaxCueCharacters
    std::string error;             // the file was refused: why; empty when read
};

class SubtitleReader {
public:
    static constexpr std::size_t kMaxBytes = 10 * 1024 * 1024;
    static constexpr std::size_t kMaxCues = 100'000;
    static constexpr std::size_t kMaxCueCharacters = 500;
    static SubtitleFile read(std::string_view bytes);
    // "00:01:02,500" or "01:02.500" (WebVTT's short form) → seconds; negative when not a time.
    static double parseTime(std::string_view text);
    // A cue's text (tags and entities as in the file) → {plain text, Pango markup}, cut
    // after kMaxCueCharacters characters of text (`cut` says whether it was).
    static std::pair<std::string, std::string> styled(std::string_view text, bool* cut = nullptr);
    // Sorts the cues by start and keeps the first kMaxCues (for every source of cues).
    static void finish(SubtitleFile& file);
    // The cues as a WebVTT file (times, and the text with its basic styles).
    static std::string webVtt(const std::vector<SubtitleCue>& cues);

private:
    // styled() of the text's first `limit` characters; `more` says whether there were more.
    static std::pair<std::string, std::string> styledUpTo(std::string_view text, std::size_t limit,
                                                          bool& more);
};

} // namespace media
