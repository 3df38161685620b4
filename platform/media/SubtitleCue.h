#pragma once
// SubtitleCue: one caption of a lesson: when it shows and leaves (seconds of media time)
// and what it says, as plain text (lines split by "\n"; for the transcript and its
// search) and as Pango markup with the basic styles a caption file carries (<i>, <b>,
// <u>; everything else escaped), which the players draw. Sidecar files and the media's
// own text streams give cues in this one form.

#include <string>
#include <vector>

namespace media {

struct SubtitleCue {
    double start = 0;
    double end = 0;
    std::string text;
    std::string markup;
    bool operator==(const SubtitleCue&) const = default;
};

// A text caption stream inside a media (mov_text in MP4; SubRip, ASS or WebVTT in
// Matroska): its stream index and what the container says of it.
struct SubtitleStream {
    int index = -1;
    std::string language, title;
    bool operator==(const SubtitleStream&) const = default;
};

// The cues showing at `seconds` among cues in order of start (a cue shows from its start
// up to, not including, its end); their indexes, in order.
inline std::vector<std::size_t> cuesAt(const std::vector<SubtitleCue>& byStart, double seconds) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < byStart.size() && byStart[i].start <= seconds; ++i)
        if (seconds < byStart[i].end)
            at.push_back(i);
    return at;
}

} // namespace media
