#pragma once
// SubtitleLoader: fetches a caption file beside a lesson (a local path, a file: address
// or an http(s) address) through FFmpeg's I/O, off the main thread, reads it
// (SubtitleReader) and hands the result to the main queue. A file that cannot be had
// comes back with its error and no cues; a file over SubtitleReader::kMaxBytes is not
// read past that size.
//
// Thread: load() from any thread; the work on the loader's own queue; `done` on the main
// queue.

#include "platform/media/HlsCaptions.h"
#include "platform/media/SubtitleReader.h"

#include <functional>
#include <string>
#include <vector>

namespace media {

class SubtitleLoader {
public:
    static void load(const std::string& address, std::function<void(SubtitleFile)> done);
    // The cues of text caption stream `streamIndex` inside the media at `address`
    // (EmbeddedSubtitles), the same way.
    static void loadStream(const std::string& address, int streamIndex,
                           std::function<void(SubtitleFile)> done);
    // The same, on the calling thread.
    static SubtitleFile loadNow(const std::string& address);
    // The bytes at `address` (a path, a file: or an http(s) address), at most `most` of
    // them (one more says there were more); `error` says why none.
    static std::string fetch(const std::string& address, std::size_t most, std::string& error);
    // The caption renditions of an HLS lesson (HlsCaptions), listed; and one's cues.
    static void listHls(const std::string& master,
                        std::function<void(std::vector<HlsCaptions::Rendition>)> done);
    static void loadHls(const std::string& playlist, std::function<void(SubtitleFile)> done);
};

} // namespace media
