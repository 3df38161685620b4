#pragma once
// HlsCaptions: the WebVTT caption renditions of an HLS lesson, which FFmpeg's HLS demuxer
// (5.1) does not give as streams: the master playlist's EXT-X-MEDIA entries of TYPE
// SUBTITLES, and a rendition's cues read from its media playlist's WebVTT segments, joined
// (a cue repeated at a segment's edge counted once) into the cues caption files give. Cue
// times are taken as the lesson's own, as packagers write them when the presentation
// starts at 0 (an X-TIMESTAMP-MAP offset is not applied). Addresses in a playlist are
// followed only to http(s); at most HlsPlaylist::kMaxSegments segments and SubtitleReader::kMaxBytes
// of text in all.
//
// Thread: any (the caption loader's queue); list() and read() block on the network.

#include "platform/media/SubtitleReader.h"

#include <string>
#include <vector>

namespace media {

class HlsCaptions {
public:
    struct Rendition {
        std::string url, language, name;
        bool operator==(const Rendition&) const = default;
    };

    // None for an address that is no http(s) playlist, or one without captions.
    static std::vector<Rendition> list(const std::string& masterAddress);
    static SubtitleFile read(const std::string& playlistAddress);

    // The parts, on text already fetched.
    static std::vector<Rendition> renditions(const std::string& master, const std::string& masterAddress);
    static std::vector<std::string> segments(const std::string& playlist, const std::string& playlistAddress);
    // `reference` resolved against `base` (an http(s) address); "" when it leads elsewhere.
    static std::string resolve(const std::string& reference, const std::string& base);
    static bool isPlaylistAddress(const std::string& address);
};

} // namespace media
