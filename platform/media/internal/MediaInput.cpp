#include "platform/media/internal/MediaInput.h"
#include "platform/foundation/Language.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/URLEscaping.h"

#include <algorithm>
#include <cmath>
#include <sys/stat.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

using foundation::log;
using foundation::LogLevel;

namespace media {

using ffmpeg::errorText;

namespace {

constexpr unsigned kMaxChapters = 1000; // a lesson's outline, not a damaged file's noise
constexpr std::size_t kMaxSubtitleStreams = 32;

// The largest pictures the player decodes: 8K (8192x4320) in all, 8192 a side. A small
// file can declare a huge picture, and each decoded one would take gigabytes.
constexpr int kMaxPictureSide = 8192;
constexpr std::int64_t kMaxPicturePixels = 8192LL * 4320;

// What FFmpeg is to open for a local address: a "file:" address or a path, its escapes
// undone when the path with them does not exist (the player escapes addresses it is
// given, and a learner's folder may have a space in its name), twice for a file: address
// that came escaped already (the player escaped its escapes). Only a regular file is
// opened: a FIFO or a device would block the reader for good. Empty, with the reason,
// when it cannot be opened; anything FFmpeg reads itself (such as "pipe:") is passed on.
std::string localSource(const std::string& address, std::string& why) {
    std::string path = address;
    bool fileAddress = false;
    if (path.rfind("file://", 0) == 0) {
        path = path.substr(7);
        fileAddress = true;
    } else if (path.rfind("file:", 0) == 0) {
        path = path.substr(5);
        fileAddress = true;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        std::string decoded = path;
        bool found = false;
        for (int round = 0; round < 2 && !found; ++round) {
            const std::string next = foundation::stringByRemovingPercentEscapes(decoded);
            if (next == decoded)
                break;
            decoded = next;
            found = ::stat(decoded.c_str(), &st) == 0;
        }
        if (found)
            path = decoded;
        else if (!fileAddress)
            return address;
        else {
            why = "no such file";
            return {};
        }
    }
    if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return {};
    }
    return "file:" + path; // "file:" keeps a colon in the name from reading as a protocol
}

int interruptCallback(void* opaque) {
    return static_cast<std::atomic<bool>*>(opaque)->load() ? 1 : 0;
}

} // namespace

bool MediaInput::isNetworkAddress(const std::string& address) {
    return address.find("://") != std::string::npos && address.rfind("file:", 0) != 0;
}

bool MediaInput::open(const std::string& address, const Settings& settings, std::atomic<bool>& abort) {
    if (!openInput(address, settings, abort))
        return false;
    int v = -1;
    if (!chooseVideo(address, v))
        return false;
    if (v >= 0 && openDecoder(v, settings, video)) {
        videoIndex = v;
        videoTimeBase = av_q2d(format->streams[v]->time_base);
        // One picture's time, for stepping through them; unknown (0) for a variable rate
        // the container does not average.
        const AVRational rate = format->streams[v]->avg_frame_rate.num > 0
                                    ? format->streams[v]->avg_frame_rate
                                    : format->streams[v]->r_frame_rate;
        if (rate.num > 0 && rate.den > 0 && av_q2d(rate) >= 1 && av_q2d(rate) <= 240)
            frameDuration = 1.0 / av_q2d(rate);
    }
    const int a = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (a >= 0 && settings.withAudio && openDecoder(a, settings, audio)) {
        audioIndex = a;
        audioTimeBase = av_q2d(format->streams[a]->time_base);
    }
    if (videoIndex < 0 && audioIndex < 0) {
        log(LogLevel::Warn, "playback: nothing playable in ", address);
        return false;
    }
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        duration = static_cast<double>(format->duration) / AV_TIME_BASE;
    // The container's chapters, from the media's start; untitled ones are numbered.
    const double origin =
        format->start_time != AV_NOPTS_VALUE ? double(format->start_time) / AV_TIME_BASE : 0;
    for (unsigned i = 0; i < format->nb_chapters && i < kMaxChapters; ++i) {
        const AVChapter* c = format->chapters[i];
        const AVDictionaryEntry* title = av_dict_get(c->metadata, "title", nullptr, 0);
        const double start = std::max(0.0, double(c->start) * av_q2d(c->time_base) - origin);
        if (std::isfinite(start))
            chapters.push_back({start, title && *title->value
                                           ? title->value
                                           : foundation::fill(foundation::tr("Chapter {number}"),
                                                              {{"number", std::to_string(i + 1)}})});
    }
    for (unsigned i = 0; i < format->nb_streams && subtitleStreams.size() < kMaxSubtitleStreams; ++i) {
        if (!isTextSubtitle(static_cast<int>(i)))
            continue;
        const AVDictionaryEntry* language = av_dict_get(format->streams[i]->metadata, "language", nullptr, 0);
        const AVDictionaryEntry* title = av_dict_get(format->streams[i]->metadata, "title", nullptr, 0);
        subtitleStreams.push_back({static_cast<int>(i),
                                   language && std::string(language->value) != "und" ? language->value : "",
                                   title ? title->value : ""});
    }
    return true;
}

bool MediaInput::isTextSubtitle(int index) const {
    if (!format || index < 0 || static_cast<unsigned>(index) >= format->nb_streams)
        return false;
    const AVCodecParameters* codec = format->streams[index]->codecpar;
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec->codec_id);
    return codec->codec_type == AVMEDIA_TYPE_SUBTITLE && descriptor &&
           (descriptor->props & AV_CODEC_PROP_TEXT_SUB) && avcodec_find_decoder(codec->codec_id);
}

bool MediaInput::openInput(const std::string& address, const Settings& settings, std::atomic<bool>& abort) {
    AVFormatContext* context = avformat_alloc_context();
    if (!context) {
        log(LogLevel::Warn, "playback: out of memory opening ", address);
        return false;
    }
    context->interrupt_callback.callback = &interruptCallback;
    context->interrupt_callback.opaque = &abort;
    const bool network = isNetworkAddress(address);
    AVDictionary* opts = nullptr;
    if (network) {
        av_dict_set_int(&opts, "rw_timeout", static_cast<int64_t>(settings.networkTimeout * 1e6), 0);
        av_dict_set(&opts, "reconnect", "1", 0);
        // Only network protocols: a remote playlist must not reach local files.
        av_dict_set(&opts, "protocol_whitelist", "http,https,tcp,tls,crypto,hls", 0);
    }
    std::string url = address;
    if (!network) {
        std::string why;
        url = localSource(address, why);
        if (url.empty()) {
            log(LogLevel::Warn, "playback: cannot open ", address, ": ", why);
            avformat_free_context(context);
            return false;
        }
    }
    int rc = avformat_open_input(&context, url.c_str(), nullptr, &opts); // frees the context on failure
    av_dict_free(&opts);
    format.reset(context);
    if (rc < 0) {
        log(LogLevel::Warn, "playback: cannot open ", address, ": ", errorText(rc));
        return false;
    }
    // Probing decodes a first picture: its size is bounded before any is allocated.
    std::vector<AVDictionary*> probeOptions(format->nb_streams, nullptr);
    for (auto& o : probeOptions)
        av_dict_set_int(&o, "max_pixels", kMaxPicturePixels, 0);
    rc = avformat_find_stream_info(format.get(), probeOptions.empty() ? nullptr : probeOptions.data());
    for (auto& o : probeOptions)
        av_dict_free(&o);
    if (rc < 0) {
        log(LogLevel::Warn, "playback: no stream info in ", address, ": ", errorText(rc));
        return false;
    }
    return true;
}

bool MediaInput::chooseVideo(const std::string& address, int& index) const {
    index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index >= 0 && (format->streams[index]->disposition & AV_DISPOSITION_ATTACHED_PIC))
        index = -1; // a cover picture is not shown, whatever its size
    if (index < 0)
        return true;
    const AVCodecParameters* p = format->streams[index]->codecpar;
    // Probing could not size the pictures (they were over the bound, or broken): there
    // is no picture to show, only the sound if there is any.
    if (p->width <= 0 || p->height <= 0) {
        log(LogLevel::Warn, "playback: the pictures of ", address, " have no size the player can show");
        index = -1;
        return true;
    }
    if (p->width > kMaxPictureSide || p->height > kMaxPictureSide ||
        static_cast<std::int64_t>(p->width) * p->height > kMaxPicturePixels) {
        log(LogLevel::Warn, "playback: pictures of ", p->width, "x", p->height, " in ", address,
            " are larger than the player shows (", kMaxPictureSide, " a side, ", kMaxPicturePixels,
            " pixels); refused");
        return false;
    }
    return true;
}

bool MediaInput::openDecoder(int index, const Settings& settings, ffmpeg::CodecPtr& owner) const {
    AVStream* st = format->streams[index];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec)
        return false;
    ffmpeg::CodecPtr made(avcodec_alloc_context3(codec));
    AVCodecContext* ctx = made.get();
    if (!ctx || avcodec_parameters_to_context(ctx, st->codecpar) < 0)
        return false;
    ctx->pkt_timebase = st->time_base;
    ctx->max_pixels = kMaxPicturePixels; // a stream that grows its pictures later is bounded too
    // Frame threads pay for themselves only when one thread cannot keep up: at 1x, up to
    // 720p at 30 fps, a single thread decodes several times faster than real time and
    // spends less CPU (and starts sooner) than a pool that waits on itself.
    const double fps = av_q2d(st->avg_frame_rate);
    const double pixelRate =
        static_cast<double>(st->codecpar->width) * st->codecpar->height * (fps > 0 ? fps : 30);
    const bool oneThread = !settings.freeRun && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                           pixelRate <= 1280.0 * 720 * 30 * 1.05;
    av_opt_set(ctx, "threads", oneThread ? "1" : "auto", 0);
    if (avcodec_open2(ctx, codec, nullptr) < 0)
        return false;
    owner = std::move(made);
    return true;
}

} // namespace media
