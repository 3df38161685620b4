/*
 * Gets captions from files, web addresses, HLS playlists and streams inside a media, without
 * holding up the main thread. The load functions differ only in the read they hand to
 * readThenAnswer(), which runs it on the shared loader queue, logs what went wrong or was left
 * out, and posts the result to the main queue. listHls() takes the same path by itself, because
 * its result is a list and not a SubtitleFile. fetch() and loadNow() block the thread that calls
 * them.
 */
#include "platform/media/SubtitleLoader.h"
#include "platform/media/internal/FFmpegHandles.h"

#include "platform/media/EmbeddedSubtitles.h"
#include "platform/media/HlsCaptions.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/URLEscaping.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include <memory>

namespace media {

using ffmpeg::errorText;

namespace {

// Searching backwards from position 0 tests the start alone, without scanning the rest of the
// string.
bool startsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

} // namespace

// The error must be empty on entry: the last line reads it to decide whether the bytes are
// returned.
std::string SubtitleLoader::fetch(const std::string& address, std::size_t most, std::string& error) {
    const bool network = startsWith(address, "http://") || startsWith(address, "https://");
    std::string url;
    if (network)
        url = address;
    else if (startsWith(address, "file://"))
        url = "file:" + foundation::stringByRemovingPercentEscapes(address.substr(7));
    else if (startsWith(address, "/"))
        url = "file:" + address;
    if (url.empty()) {
        error = "not a file or an http(s) address";
        return {};
    }
    AVDictionary* options = nullptr;
    // FFmpeg may open just these protocols, including those beneath the first: https needs tls and
    // tcp.
    av_dict_set(&options, "protocol_whitelist", network ? "http,https,tcp,tls" : "file", 0);
    // In microseconds, so 10 seconds for a read that gets no data.
    av_dict_set_int(&options, "rw_timeout", 10'000'000, 0);
    AVIOContext* io = nullptr;
    const int opened = avio_open2(&io, url.c_str(), AVIO_FLAG_READ, nullptr, &options);
    // FFmpeg leaves the options it did not use in the dictionary, so it is freed whether or not
    // the open succeeded.
    av_dict_free(&options);
    if (opened < 0) {
        error = errorText(opened);
        return {};
    }
    std::string bytes;
    unsigned char buffer[64 * 1024];
    for (;;) {
        const int got = avio_read(io, buffer, sizeof buffer);
        if (got == AVERROR_EOF || got == 0)
            break;
        if (got < 0) {
            error = errorText(got);
            break;
        }
        bytes.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
        // Checked after the append, so the result can pass the limit by up to one buffer; a size
        // above it is how the caller knows that there was more.
        if (bytes.size() > most)
            break; // more than asked for: the caller refuses it without the rest
    }
    avio_closep(&io);
    // A read that fails midway gives nothing, so half a file is not parsed as a whole one.
    return error.empty() ? bytes : std::string();
}

SubtitleFile SubtitleLoader::loadNow(const std::string& address) {
    SubtitleFile file;
    const std::string bytes = fetch(address, SubtitleReader::kMaxBytes, file.error);
    if (!file.error.empty())
        return file;
    return SubtitleReader::read(bytes);
}

namespace {

// Reads on the loaders' one queue and answers on the main queue.
// The loaders' one queue: one file read at a time, off the main thread.
const std::shared_ptr<foundation::DispatchQueue>& loaderQueue() {
    // Made on first use and shared by all loads from then on.
    static const auto queue = foundation::DispatchQueue::create("subtitles");
    return queue;
}

void readThenAnswer(std::string what, std::function<SubtitleFile()> read,
                    std::function<void(SubtitleFile)> done) {
    loaderQueue()->async([what = std::move(what), read = std::move(read), done = std::move(done)] {
        SubtitleFile file = read();
        if (!file.error.empty())
            foundation::log(foundation::LogLevel::Info, "subtitles: ", what, ": ", file.error);
        if (file.skipped)
            foundation::log(foundation::LogLevel::Info, "subtitles: ", what, ": ", file.skipped,
                            " malformed cues left out");
        if (file.dropped || file.cut)
            foundation::log(foundation::LogLevel::Info, "subtitles: ", what, ": ", file.dropped,
                            " cues past ", SubtitleReader::kMaxCues, " left out, ", file.cut,
                            " cue texts cut at ", SubtitleReader::kMaxCueCharacters, " characters");
        // A std::function must be copyable and its lambda's captures are const here; behind a
        // shared_ptr the file can still be moved out to done instead of copied.
        foundation::DispatchQueue::main()->async(
            [done, file = std::make_shared<SubtitleFile>(std::move(file))] { done(std::move(*file)); });
    });
}

} // namespace

void SubtitleLoader::load(const std::string& address, std::function<void(SubtitleFile)> done) {
    // The address is captured by value, because the caller's string may be gone when the queue
    // gets to the read.
    readThenAnswer(
        address, [address] { return loadNow(address); }, std::move(done));
}

void SubtitleLoader::loadHls(const std::string& playlist, std::function<void(SubtitleFile)> done) {
    readThenAnswer(
        playlist, [playlist] { return HlsCaptions::read(playlist); }, std::move(done));
}

void SubtitleLoader::listHls(const std::string& master,
                             std::function<void(std::vector<HlsCaptions::Rendition>)> done) {
    loaderQueue()->async([master, done = std::move(done)] {
        auto renditions = std::make_shared<std::vector<HlsCaptions::Rendition>>(HlsCaptions::list(master));
        foundation::DispatchQueue::main()->async([done, renditions] { done(std::move(*renditions)); });
    });
}

void SubtitleLoader::loadStream(const std::string& address, int streamIndex,
                                std::function<void(SubtitleFile)> done) {
    // The stream index goes into the log label, so that streams of one media can be told apart:
    // stream 2 is logged as the address followed by #2.
    readThenAnswer(
        address + " #" + std::to_string(streamIndex),
        [address, streamIndex] { return EmbeddedSubtitles::read(address, streamIndex); }, std::move(done));
}

} // namespace media
