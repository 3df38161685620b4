#pragma once
// MediaProbe: what a media file holds, read without decoding it whole: its length, its
// first video and audio streams (codec, picture size), its chapters, and for an MP4
// whether its index (moov) comes before the media data, as a player that streams it
// needs. For the tools that publish lessons.
//
// Thread: any; probe() blocks on the file.

#include "platform/media/Chapter.h"

#include <string>
#include <vector>

namespace media {

struct MediaInfo {
    bool ok = false;
    std::string error;     // why not, when not ok
    std::string container; // FFmpeg's demuxer name ("mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm", ...)
    double duration = 0;   // seconds
    bool hasVideo = false; // a moving picture (a cover image is not one)
    std::string videoCodec;
    int width = 0, height = 0;
    int videoProfile = -1, videoLevel = -1; // FFmpeg's numbers (H.264: profile_idc, level_idc)
    bool hasAudio = false;
    std::string audioCodec;
    bool hasCover = false;     // an attached picture (an album cover)
    bool isMp4 = false;        // an ISO media file (by its boxes)
    bool indexAtFront = false; // its moov box before its mdat box
    std::vector<Chapter> chapters;
};

class MediaProbe {
public:
    static MediaInfo probe(const std::string& path);
    // FFmpeg's own messages (a broken file's complaints) kept off the terminal; what
    // matters comes back in MediaInfo::error.
    static void quietLibraries();
    // Whether every packet the file's index promises can be read: a file cut short (a
    // copy that stopped) is not, though it opens and its index tells its whole length.
    // `why` says how far it reads.
    static bool readsToEnd(const std::string& path, std::string& why);
    // The order of an ISO media file's top-level boxes: whether moov comes before mdat.
    // False for a file that is not one, or has either missing.
    static bool indexBeforeData(const std::string& path, bool& isMp4);
};

} // namespace media
