#pragma once
// MediaInput: one media opened for playback: its container, and a decoder for the best
// video stream (not a cover picture, within the picture bound) and the best audio
// stream. A network address reads only network protocols and gives up after the
// network timeout; a local one opens regular files only, its escapes undone when the
// path with them does not exist.
//
// Thread: made and opened on the core's reader thread, then handed to the core.

#include "platform/media/Chapter.h"
#include "platform/media/SubtitleCue.h"
#include "platform/media/internal/FFmpegHandles.h"

#include <atomic>
#include <string>
#include <vector>

namespace media {

class MediaInput {
public:
    struct Settings {
        double networkTimeout = 10; // seconds a network read may hang
        bool withAudio = true;      // false: the audio stream is left closed
        bool freeRun = false;       // decode as fast as possible (benchmarks): frame threads always
    };

    // False (logged) when nothing in it can be played; `abort` ends a hanging open.
    bool open(const std::string& address, const Settings& settings, std::atomic<bool>& abort);
    static bool isNetworkAddress(const std::string& address);

    ffmpeg::FormatPtr format;
    ffmpeg::CodecPtr video, audio;
    int videoIndex = -1, audioIndex = -1;
    double videoTimeBase = 0, audioTimeBase = 0;
    double duration = 0;                         // seconds, 0 when the container does not say
    double frameDuration = 0;                    // seconds a picture lasts, 0 when unknown or no picture
    std::vector<Chapter> chapters;               // the container's own (MP4, Matroska), in order
    std::vector<SubtitleStream> subtitleStreams; // its text caption streams (not pictures)

    // The container alone, under the same rules as open() (the caption reader's way in).
    bool openInput(const std::string& address, const Settings& settings, std::atomic<bool>& abort);
    // Whether stream `index` of the opened container is captions as text.
    bool isTextSubtitle(int index) const;

private:
    // The best video stream that can be shown: -1 when there is none; false when its
    // pictures are larger than the player shows (the media is refused).
    bool chooseVideo(const std::string& address, int& index) const;
    bool openDecoder(int index, const Settings& settings, ffmpeg::CodecPtr& owner) const;
};

} // namespace media
