#pragma once
// EmbeddedSubtitles: reads the cues of one text caption stream inside a media (mov_text
// in MP4; SubRip, ASS/SSA or WebVTT in Matroska) through FFmpeg's demuxer and subtitle
// decoders, into the same cues as caption files beside a lesson. The media is opened
// under the playback's rules (network protocols only for an address, regular files only
// for a path) and only that stream's packets are read. ASS styling keeps italic, bold
// and underline and drops the rest (positions, fonts, karaoke).
//
// Thread: any (the caption loader's queue); a blocking read.

#include "platform/media/SubtitleReader.h"

#include <string>

namespace media {

class EmbeddedSubtitles {
public:
    static SubtitleFile read(const std::string& address, int streamIndex);
    // An ASS dialogue event's text ("{\i1}a\Nb{\i0}") → caption text with tags ("<i>a\nb</i>").
    static std::string fromAss(const std::string& dialogue);
};

} // namespace media
