#include "platform/media/SubtitleLoader.h"

#include "platform/media/EmbeddedSubtitles.h"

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

namespace {

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

bool startsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

} // namespace

SubtitleFile SubtitleLoader::loadNow(const std::string& address) {
    SubtitleFile file;
    const bool network = startsWith(address, "http://") || startsWith(address, "https://");
    std::string url;
    if (network)
        url = address;
    else if (startsWith(address, "file://"))
        url = "file:" + foundation::stringByRemovingPercentEscapes(address.substr(7));
    else if (startsWith(address, "/"))
        url = "file:" + address;
    if (url.empty()) {
        file.error = "not a file or an http(s) address";
        return file;
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", network ? "http,https,tcp,tls" : "file", 0);
    av_dict_set_int(&options, "rw_timeout", 10'000'000, 0);
    AVIOContext* io = nullptr;
    const int opened = avio_open2(&io, url.c_str(), AVIO_FLAG_READ, nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
        file.error = errorText(opened);
        return file;
    }
    std::string bytes;
    unsigned char buffer[64 * 1024];
    for (;;) {
        const int got = avio_read(io, buffer, sizeof buffer);
        if (got == AVERROR_EOF || got == 0)
            break;
        if (got < 0) {
            file.error = errorText(got);
            break;
        }
        bytes.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
        if (bytes.size() > SubtitleReader::kMaxBytes)
            break; // refused as too large below, without reading the rest
    }
    avio_closep(&io);
    if (!file.error.empty())
        return file;
    return SubtitleReader::read(bytes);
}

namespace {

// Reads on the loaders' one queue and answers on the main queue.
void readThenAnswer(std::string what, std::function<SubtitleFile()> read, std::function<void(SubtitleFile)> done) {
    static const auto queue = foundation::DispatchQueue::create("subtitles");
    queue->async([what = std::move(what), read = std::move(read), done = std::move(done)] {
        SubtitleFile file = read();
        if (!file.error.empty())
            foundation::log(foundation::LogLevel::Info, "subtitles: ", what, ": ", file.error);
        else if (file.skipped)
            foundation::log(foundation::LogLevel::Info, "subtitles: ", what, ": ", file.skipped,
                            " malformed cues left out");
        foundation::DispatchQueue::main()->async(
            [done, file = std::make_shared<SubtitleFile>(std::move(file))] { done(std::move(*file)); });
    });
}

} // namespace

void SubtitleLoader::load(const std::string& address, std::function<void(SubtitleFile)> done) {
    readThenAnswer(address, [address] { return loadNow(address); }, std::move(done));
}

void SubtitleLoader::loadStream(const std::string& address, int streamIndex, std::function<void(SubtitleFile)> done) {
    readThenAnswer(address + " #" + std::to_string(streamIndex),
                   [address, streamIndex] { return EmbeddedSubtitles::read(address, streamIndex); }, std::move(done));
}

} // namespace media
