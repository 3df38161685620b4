#include "platform/media/internal/PlaybackCore.h"

#include "platform/media/internal/FilterChain.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/URLEscaping.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

using foundation::log;
using foundation::LogLevel;

namespace media {

namespace {

constexpr std::size_t kMaxPictures = 3;
constexpr long long kMaxQueuedBytes = 15 * 1024 * 1024;
constexpr double kEnoughBuffered = 2.0;   // seconds of packets the reader keeps ahead
constexpr double kResumeAfterStall = 1.0; // seconds buffered before a stalled stream plays on

int interruptCallback(void* opaque) {
    return static_cast<std::atomic<bool>*>(opaque)->load() ? 1 : 0;
}

std::string errorText(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

// The largest pictures the player decodes: 8K (8192x4320) in all, 8192 a side. A small
// file can declare a huge picture, and each decoded one would take gigabytes.
constexpr int kMaxPictureSide = 8192;
constexpr std::int64_t kMaxPicturePixels = 8192LL * 4320;

// What FFmpeg is to open for a local address: a "file:" address or a path, its escapes
// undone when the path with them does not exist (the player escapes addresses it is
// given, and a learner's folder may have a space in its name). Only a regular file is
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
        const std::string decoded = foundation::stringByRemovingPercentEscapes(path);
        if (decoded != path && ::stat(decoded.c_str(), &st) == 0)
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

} // namespace

PlaybackCore::PlaybackCore(std::string url, Options options, std::shared_ptr<PictureSlot> slot,
                           Listener listener)
    : m_url(std::move(url))
    , m_options(options)
    , m_slot(std::move(slot))
    , m_listener(std::move(listener)) {}

PlaybackCore::~PlaybackCore() {
    abort();
    for (auto* t : {&m_reader, &m_videoThread, &m_audioThread, &m_pictureThread}) {
        if (t->joinable()) {
            if (t->get_id() == std::this_thread::get_id())
                t->detach();
            else
                t->join();
        }
    }
    m_output.reset();
}

void PlaybackCore::emit(Event e, int value) {
    if (!m_abort && m_listener)
        m_listener(e, value);
}

void PlaybackCore::start() {
    auto self = shared_from_this();
    m_reader = std::thread([self] { self->readLoop(); });
}

void PlaybackCore::abort() {
    m_abort = true;
    m_videoPackets.abort();
    m_audioPackets.abort();
    {
        std::lock_guard guard(m_outputLock);
        if (m_output)
            m_output->abort();
    }
    wakePictureThread();
    wakeReader();
}

void PlaybackCore::wakePictureThread() {
    { std::lock_guard guard(m_pictureLock); }
    m_pictureChanged.notify_all();
}

void PlaybackCore::wakeReader() {
    { std::lock_guard guard(m_readerLock); }
    m_readerWake.notify_all();
}

void PlaybackCore::setPaused(bool paused) {
    m_paused = paused;
    applyHold();
}

void PlaybackCore::applyHold() {
    {
        std::lock_guard hold(m_holdLock);
        const bool held = m_paused || m_buffering;
        m_audioClock.setPaused(held);
        m_externalClock.setPaused(held);
        std::lock_guard guard(m_outputLock);
        if (m_output)
            m_output->setPaused(held);
    }
    wakePictureThread();
}

void PlaybackCore::setRate(double rate) {
    m_rate = rate;
    m_externalClock.setSpeed(rate);
    m_audioClock.setSpeed(rate);
}

void PlaybackCore::seek(double seconds) {
    {
        std::lock_guard guard(m_seekLock);
        m_seekRequested = true;
        m_seekTarget = std::max(0.0, seconds);
        ++m_seekRequest;
    }
    m_seeking = true;
    m_lastPosition = std::max(0.0, seconds);
    wakeReader();
    wakePictureThread();
}

double PlaybackCore::masterClock() const {
    if (m_outputReady.load(std::memory_order_acquire))
        return m_audioClock.get();
    return m_externalClock.get();
}

void PlaybackCore::failOutOfMemory(const char* doing) {
    log(LogLevel::Warn, "playback: out of memory ", doing, " ", m_url);
    emit(Event::Failed, AVERROR(ENOMEM));
}

double PlaybackCore::mediaTime(int64_t timestamp, double timeBase) const {
    if (timestamp == AV_NOPTS_VALUE)
        return NAN;
    double seconds = static_cast<double>(timestamp) * timeBase;
    if (m_format->start_time != AV_NOPTS_VALUE)
        seconds -= static_cast<double>(m_format->start_time) / AV_TIME_BASE;
    return seconds;
}

bool PlaybackCore::beforeSeekTarget(double pts, int64_t duration, int serial) const {
    const double seconds = duration > 0 ? static_cast<double>(duration) * m_videoTimeBase : 0.02;
    return serial == m_dropSerial && m_dropBefore >= 0 && !std::isnan(pts) && pts + seconds / 2 < m_dropBefore;
}

bool PlaybackCore::beforeSeekTarget(const AVPacket& packet, int serial) const {
    return beforeSeekTarget(mediaTime(packet.pts, m_videoTimeBase), packet.duration, serial);
}

bool PlaybackCore::seekMadeFor(int serial) const {
    std::lock_guard guard(m_seekLock);
    return m_seekMade == m_seekRequest && m_seekMadeSerial == serial;
}

double PlaybackCore::position() const {
    if (m_seeking)
        return m_lastPosition.load();
    double p = masterClock();
    if (std::isnan(p))
        return m_lastPosition.load();
    double d = m_duration.load();
    if (d > 0)
        p = std::min(p, d);
    return std::max(0.0, p);
}

bool PlaybackCore::isNetwork() const {
    return m_url.find("://") != std::string::npos && m_url.rfind("file:", 0) != 0;
}

void PlaybackCore::setLoadState(LoadState state) {
    if (m_loadState.exchange(state) != state)
        emit(Event::LoadState, state);
}

bool PlaybackCore::open() {
    AVFormatContext* format = avformat_alloc_context();
    if (!format) {
        log(LogLevel::Warn, "playback: out of memory opening ", m_url);
        return false;
    }
    format->interrupt_callback.callback = &interruptCallback;
    format->interrupt_callback.opaque = &m_abort;
    AVDictionary* opts = nullptr;
    if (isNetwork()) {
        av_dict_set_int(&opts, "rw_timeout", static_cast<int64_t>(m_options.networkTimeout * 1e6), 0);
        av_dict_set(&opts, "reconnect", "1", 0);
        // Only network protocols: a remote playlist must not reach local files.
        av_dict_set(&opts, "protocol_whitelist", "http,https,tcp,tls,crypto,hls", 0);
    }
    std::string url = m_url;
    if (!isNetwork()) {
        std::string why;
        url = localSource(m_url, why);
        if (url.empty()) {
            log(LogLevel::Warn, "playback: cannot open ", m_url, ": ", why);
            avformat_free_context(format);
            return false;
        }
    }
    int rc = avformat_open_input(&format, url.c_str(), nullptr, &opts); // frees format on failure
    av_dict_free(&opts);
    m_format.reset(format);
    if (rc < 0) {
        log(LogLevel::Warn, "playback: cannot open ", m_url, ": ", errorText(rc));
        return false;
    }
    // Probing decodes a first picture: its size is bounded before any is allocated.
    std::vector<AVDictionary*> probeOptions(m_format->nb_streams, nullptr);
    for (auto& o : probeOptions)
        av_dict_set_int(&o, "max_pixels", kMaxPicturePixels, 0);
    rc = avformat_find_stream_info(m_format.get(), probeOptions.empty() ? nullptr : probeOptions.data());
    for (auto& o : probeOptions)
        av_dict_free(&o);
    if (rc < 0) {
        log(LogLevel::Warn, "playback: no stream info in ", m_url, ": ", errorText(rc));
        return false;
    }
    auto openDecoder = [&](int index, ffmpeg::CodecPtr& owner) {
        AVStream* st = m_format->streams[index];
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
        double fps = av_q2d(st->avg_frame_rate);
        double pixelRate =
            static_cast<double>(st->codecpar->width) * st->codecpar->height * (fps > 0 ? fps : 30);
        bool oneThread = !m_options.freeRun && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                         pixelRate <= 1280.0 * 720 * 30 * 1.05;
        av_opt_set(ctx, "threads", oneThread ? "1" : "auto", 0);
        if (avcodec_open2(ctx, codec, nullptr) < 0)
            return false;
        owner = std::move(made);
        return true;
    };
    int v = av_find_best_stream(m_format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (v >= 0 && (m_format->streams[v]->disposition & AV_DISPOSITION_ATTACHED_PIC))
        v = -1; // a cover picture is not shown, whatever its size
    if (v >= 0) {
        const AVCodecParameters* p = m_format->streams[v]->codecpar;
        // Probing could not size the pictures (they were over the bound, or broken): there
        // is no picture to show, only the sound if there is any.
        if (p->width <= 0 || p->height <= 0) {
            log(LogLevel::Warn, "playback: the pictures of ", m_url, " have no size the player can show");
            v = -1;
        } else if (p->width > kMaxPictureSide || p->height > kMaxPictureSide ||
            static_cast<std::int64_t>(p->width) * p->height > kMaxPicturePixels) {
            log(LogLevel::Warn, "playback: pictures of ", p->width, "x", p->height, " in ", m_url,
                " are larger than the player shows (", kMaxPictureSide, " a side, ", kMaxPicturePixels,
                " pixels); refused");
            return false;
        }
    }
    if (v >= 0 && openDecoder(v, m_video)) {
        m_videoIndex = v;
        m_videoTimeBase = av_q2d(m_format->streams[v]->time_base);
    }
    int a = av_find_best_stream(m_format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (a >= 0 && m_options.realtimeAudio && openDecoder(a, m_audio)) {
        m_audioIndex = a;
        m_audioTimeBase = av_q2d(m_format->streams[a]->time_base);
    }
    if (m_videoIndex < 0 && m_audioIndex < 0) {
        log(LogLevel::Warn, "playback: nothing playable in ", m_url);
        return false;
    }
    if (m_format->duration != AV_NOPTS_VALUE && m_format->duration > 0)
        m_duration = static_cast<double>(m_format->duration) / AV_TIME_BASE;
    return true;
}

// ---- the reader ----------------------------------------------------------------------

void PlaybackCore::readLoop() {
    foundation::setCurrentThreadName("media.read");
    if (!open()) {
        emit(Event::OpenFailed);
        return;
    }
    startPlayback();
    ReadState state;
    state.packet.reset(av_packet_alloc());
    if (!state.packet) {
        failOutOfMemory("reading");
        return;
    }
    while (!m_abort) {
        handleSeekRequest(state);
        if (waitWhileEnough())
            continue;
        if (!readPacket(state))
            break;
    }
}

void PlaybackCore::startPlayback() {
    m_opened.store(true, std::memory_order_release);
    m_audioClock.setSpeed(m_rate);
    m_externalClock.setSpeed(m_rate);
    if (m_audioIndex >= 0) {
        auto output = std::make_unique<AudioOutput>(m_audioClock);
        output->open();
        output->flush(m_audioPackets.serial());
        std::lock_guard hold(m_holdLock);
        output->setPaused(m_paused || m_buffering);
        std::lock_guard guard(m_outputLock);
        m_output = std::move(output);
        if (m_abort)
            m_output->abort();
        m_outputReady.store(true, std::memory_order_release);
    }
    applyHold();
    auto self = shared_from_this();
    if (m_videoIndex >= 0)
        m_videoThread = std::thread([self] { self->videoLoop(); });
    if (m_audioIndex >= 0)
        m_audioThread = std::thread([self] { self->audioLoop(); });
    m_pictureThread = std::thread([self] { self->pictureLoop(); });
    emit(Event::Opened);
}

void PlaybackCore::handleSeekRequest(ReadState& state) {
    double target = 0;
    std::uint64_t request = 0;
    {
        std::lock_guard guard(m_seekLock);
        if (!m_seekRequested)
            return;
        target = m_seekTarget;
        request = m_seekRequest;
        m_seekRequested = false;
    }
    int64_t ts = static_cast<int64_t>(target * AV_TIME_BASE);
    if (m_format->start_time != AV_NOPTS_VALUE)
        ts += m_format->start_time;
    int rc = avformat_seek_file(m_format.get(), -1, INT64_MIN, ts, ts, 0);
    if (rc < 0)
        log(LogLevel::Debug, "playback: seek failed: ", errorText(rc));
    m_videoPackets.flush();
    m_audioPackets.flush();
    const int serial = m_videoIndex >= 0 ? m_videoPackets.serial() : m_audioPackets.serial();
    m_dropBefore = m_options.accurateSeek ? target : -1.0;
    m_dropSerial = serial;
    if (m_output)
        m_output->flush(m_audioPackets.serial());
    m_audioClock.reset();
    m_externalClock.reset();
    m_readerAtEnd = false;
    state.drained = false;
    {
        std::lock_guard guard(m_pictureLock);
        m_pictures.clear();
    }
    {
        std::lock_guard guard(m_seekLock);
        m_seekMade = request;
        m_seekMadeSerial = serial;
    }
    m_pictureChanged.notify_all();
}

bool PlaybackCore::waitWhileEnough() {
    const double videoAhead = m_videoIndex >= 0 ? m_videoPackets.duration() * m_videoTimeBase : 1e9;
    const double audioAhead = m_audioIndex >= 0 ? m_audioPackets.duration() * m_audioTimeBase : 1e9;
    const bool full = m_videoPackets.bytes() + m_audioPackets.bytes() > kMaxQueuedBytes ||
                      (videoAhead > kEnoughBuffered && audioAhead > kEnoughBuffered);
    if (!full && !m_readerAtEnd)
        return false;
    if (m_loadState != LoadStatePlaythroughOK && !m_buffering)
        setLoadState(LoadStatePlaythroughOK);
    // Seconds are in hand: looking again a few times a second keeps them there; at the
    // end only a seek or the end of playback has anything for the reader to do.
    std::unique_lock guard(m_readerLock);
    m_readerWake.wait_for(guard, std::chrono::milliseconds(m_readerAtEnd ? 500 : 40), [this] {
        std::lock_guard seekGuard(m_seekLock);
        return m_abort || m_seekRequested;
    });
    return true;
}

bool PlaybackCore::readPacket(ReadState& state) {
    const int rc = av_read_frame(m_format.get(), state.packet.get());
    if (rc < 0) {
        if (m_abort)
            return false;
        if (rc == AVERROR_EOF || avio_feof(m_format->pb)) {
            if (!state.drained) { // the decoders are told once, and give what they hold
                if (m_videoIndex >= 0)
                    m_videoPackets.put(nullptr);
                if (m_audioIndex >= 0)
                    m_audioPackets.put(nullptr);
                state.drained = true;
            }
            m_readerAtEnd = true;
            return true;
        }
        log(LogLevel::Warn, "playback: read error in ", m_url, ": ", errorText(rc));
        emit(Event::Failed, rc);
        return false;
    }
    PacketQueue* queue = state.packet->stream_index == m_videoIndex   ? &m_videoPackets
                         : state.packet->stream_index == m_audioIndex ? &m_audioPackets
                                                                      : nullptr;
    if (!queue) {
        av_packet_unref(state.packet.get());
        return true;
    }
    // The queue takes this packet's data; the reader goes on with a fresh one.
    ffmpeg::PacketPtr next(av_packet_alloc());
    if (!next) {
        failOutOfMemory("reading");
        return false;
    }
    queue->put(std::move(state.packet));
    state.packet = std::move(next);
    return true;
}

// ---- the decoders --------------------------------------------------------------------

void PlaybackCore::videoLoop() {
    foundation::setCurrentThreadName("media.video");
    ffmpeg::FramePtr owner(av_frame_alloc());
    AVFrame* frame = owner.get();
    if (!frame) {
        failOutOfMemory("decoding");
        return;
    }
    AVCodecContext* decoder = m_video.get();
    int decoderSerial = -1;
    while (!m_abort) {
        ffmpeg::PacketPtr packet;
        int serial = 0;
        if (!m_videoPackets.get(packet, serial))
            break;
        if (serial != decoderSerial) {
            avcodec_flush_buffers(decoder);
            decoderSerial = serial;
        }
        // On the way to an exact seek's target, pictures that no other refers to are not
        // even decoded: they would be dropped.
        decoder->skip_frame = packet && beforeSeekTarget(*packet, serial) ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
        int rc = avcodec_send_packet(decoder, packet.get());
        packet.reset();
        if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_EOF)
            continue; // damaged data: skip it
        while (!m_abort) {
            rc = avcodec_receive_frame(decoder, frame);
            if (rc == AVERROR_EOF) {
                m_videoFinishedSerial = serial;
                avcodec_flush_buffers(decoder);
                break;
            }
            if (rc < 0)
                break;
            ++m_framesDecoded;
            const double pts = mediaTime(frame->best_effort_timestamp, m_videoTimeBase);
            if (beforeSeekTarget(pts, frame->pkt_duration, serial)) {
                av_frame_unref(frame);
                continue; // an exact seek decodes from the key frame and shows nothing before the target
            }
            std::unique_lock guard(m_pictureLock);
            m_pictureChanged.wait(guard, [&] {
                return m_abort || m_pictures.size() < kMaxPictures || serial != m_videoPackets.serial();
            });
            if (m_abort || serial != m_videoPackets.serial()) {
                av_frame_unref(frame);
                continue;
            }
            // The queue takes this frame's data; decoding goes on into a fresh frame.
            ffmpeg::FramePtr next(av_frame_alloc());
            if (!next) {
                guard.unlock();
                failOutOfMemory("decoding");
                return;
            }
            m_pictures.push_back({std::move(owner), pts, serial});
            guard.unlock();
            m_pictureChanged.notify_all();
            owner = std::move(next);
            frame = owner.get();
        }
    }
}

void PlaybackCore::freeAudioFilter() {
    m_graph.reset();
    m_source = m_sink = nullptr;
}

bool PlaybackCore::buildAudioFilter(const AVFrame* frame, double rate) {
    freeAudioFilter();
    m_graph.reset(avfilter_graph_alloc());
    if (!m_graph)
        return false;
    char layout[128] = {};
    av_channel_layout_describe(&frame->ch_layout, layout, sizeof layout);
    char args[512];
    std::snprintf(args, sizeof args, "time_base=1/%d:sample_rate=%d:sample_fmt=%s:channel_layout=%s",
                  frame->sample_rate, frame->sample_rate,
                  av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame->format)), layout);
    if (avfilter_graph_create_filter(&m_source, avfilter_get_by_name("abuffer"), "in", args, nullptr,
                                     m_graph.get()) < 0 ||
        avfilter_graph_create_filter(&m_sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr,
                                     m_graph.get()) < 0) {
        freeAudioFilter();
        return false;
    }
    // atempo keeps the pitch; each instance takes 0.5 to 2.0, so larger changes chain two.
    std::string chain;
    double left = rate;
    while (left > 2.0 + 1e-9) {
        chain += "atempo=2.0,";
        left /= 2.0;
    }
    while (left < 0.5 - 1e-9) {
        chain += "atempo=0.5,";
        left /= 0.5;
    }
    if (std::abs(left - 1.0) > 1e-6) {
        char step[64];
        std::snprintf(step, sizeof step, "atempo=%.6f,", left);
        chain += step;
    }
    chain += "aformat=sample_fmts=s16:sample_rates=48000:channel_layouts=stereo";
    if (!ffmpeg::connectFilterChain(m_graph.get(), m_source, m_sink, chain.c_str())) {
        freeAudioFilter();
        return false;
    }
    m_graphRate = rate;
    m_graphSampleRate = frame->sample_rate;
    m_graphFormat = frame->format;
    m_graphChannels = frame->ch_layout.nb_channels;
    return true;
}

void PlaybackCore::audioLoop() {
    foundation::setCurrentThreadName("media.audio");
    ffmpeg::FramePtr frameOwner(av_frame_alloc());
    ffmpeg::FramePtr filteredOwner(av_frame_alloc());
    AVFrame* frame = frameOwner.get();
    AVFrame* filtered = filteredOwner.get();
    if (!frame || !filtered) {
        failOutOfMemory("decoding");
        return;
    }
    AVCodecContext* decoder = m_audio.get();
    int decoderSerial = -1;
    double mediaPosition = NAN; // media time of the next sample that leaves the filter
    while (!m_abort) {
        ffmpeg::PacketPtr packet;
        int serial = 0;
        if (!m_audioPackets.get(packet, serial))
            break;
        if (serial != decoderSerial) {
            avcodec_flush_buffers(decoder);
            freeAudioFilter();
            decoderSerial = serial;
            mediaPosition = NAN;
        }
        int rc = avcodec_send_packet(decoder, packet.get());
        packet.reset();
        if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_EOF)
            continue;
        while (!m_abort) {
            rc = avcodec_receive_frame(decoder, frame);
            if (rc == AVERROR_EOF) {
                m_audioFinishedSerial = serial;
                avcodec_flush_buffers(decoder);
                break;
            }
            if (rc < 0)
                break;
            const int64_t ts = frame->best_effort_timestamp;
            const double pts = mediaTime(ts, m_audioTimeBase);
            double frameDuration = static_cast<double>(frame->nb_samples) / frame->sample_rate;
            if (serial == m_dropSerial && m_dropBefore >= 0 && !std::isnan(pts) &&
                pts + frameDuration <= m_dropBefore) {
                av_frame_unref(frame);
                continue;
            }
            double rate = m_rate.load();
            if (!m_graph || rate != m_graphRate || frame->sample_rate != m_graphSampleRate ||
                frame->format != m_graphFormat || frame->ch_layout.nb_channels != m_graphChannels) {
                if (!buildAudioFilter(frame, rate)) {
                    av_frame_unref(frame);
                    continue;
                }
                mediaPosition = NAN;
            }
            if (std::isnan(mediaPosition))
                mediaPosition = std::isnan(pts) ? 0 : pts;
            frame->pts = ts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE
                                              : av_rescale_q(ts, m_format->streams[m_audioIndex]->time_base,
                                                             {1, frame->sample_rate});
            if (av_buffersrc_add_frame_flags(m_source, frame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
                av_frame_unref(frame);
                continue;
            }
            av_frame_unref(frame);
            while (!m_abort && av_buffersink_get_frame(m_sink, filtered) >= 0) {
                std::size_t bytes =
                    static_cast<std::size_t>(filtered->nb_samples) * AudioOutput::kChannels * 2;
                bool ok = m_output->push(filtered->data[0], bytes, mediaPosition, m_graphRate, serial);
                mediaPosition += static_cast<double>(filtered->nb_samples) / AudioOutput::kRate * m_graphRate;
                av_frame_unref(filtered);
                if (!ok)
                    break;
            }
        }
    }
}

// ---- the picture thread ---------------------------------------------------------------

void PlaybackCore::pictureLoop() {
    foundation::setCurrentThreadName("media.picture");
    PictureState state;
    while (!m_abort) {
        if (handleEnd(state))
            continue;
        watchStall(state);
        if (m_videoIndex < 0)
            audioOnlyStep();
        else
            showDuePicture(state);
    }
}

bool PlaybackCore::picturesQueued() {
    std::lock_guard guard(m_pictureLock);
    return !m_pictures.empty();
}

bool PlaybackCore::handleEnd(PictureState& state) {
    // The end of the media: everything read, decoded, shown and played.
    const bool videoDone = m_videoIndex < 0 || m_videoFinishedSerial == m_videoPackets.serial();
    const bool audioDone = m_audioIndex < 0 || (m_audioFinishedSerial == m_audioPackets.serial() &&
                                                (!m_output || m_output->queuedSeconds() < 0.01));
    if (!m_readerAtEnd || !videoDone || !audioDone || picturesQueued()) {
        state.ended = false;
        return false;
    }
    if (!state.ended && !m_paused && !m_seeking) {
        state.ended = true;
        emit(Event::Ended);
    }
    // At the end: a seek, a pause change or the abort ends this wait early.
    std::unique_lock guard(m_pictureLock);
    if (!m_abort)
        m_pictureChanged.wait_for(guard, std::chrono::milliseconds(m_seeking ? 10 : 250));
    return true;
}

void PlaybackCore::watchStall(const PictureState& state) {
    // A network stream that runs dry stalls until it has some seconds in hand again.
    if (!isNetwork() || m_readerAtEnd || m_paused)
        return;
    const double ahead = m_audioIndex >= 0 ? (m_output ? m_output->queuedSeconds() : 0) +
                                                 m_audioPackets.duration() * m_audioTimeBase
                                           : m_videoPackets.duration() * m_videoTimeBase;
    const bool empty = m_audioIndex >= 0 ? ahead < 0.05 : (!picturesQueued() && m_videoPackets.count() == 0);
    if (!m_buffering && empty && state.firstShown) {
        m_buffering = true;
        applyHold();
        setLoadState(LoadStateStalled);
    } else if (m_buffering && ahead >= kResumeAfterStall) {
        m_buffering = false;
        applyHold();
        setLoadState(LoadStatePlaythroughOK);
    }
}

void PlaybackCore::audioOnlyStep() {
    // Without pictures, a seek is done once the sound of its serial has started the clock.
    if (m_seeking && seekMadeFor(m_audioPackets.serial()) && !std::isnan(m_audioClock.get())) {
        m_seeking = false;
        emit(Event::SeekDone);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void PlaybackCore::showDuePicture(PictureState& state) {
    std::unique_lock guard(m_pictureLock);
    if (m_pictures.empty()) {
        m_pictureChanged.wait_for(guard, std::chrono::milliseconds(10));
        return;
    }
    Picture& front = m_pictures.front();
    PictureFacts facts;
    facts.stale = front.serial != m_videoPackets.serial();
    facts.beforeSeek = !facts.stale && m_seeking && !seekMadeFor(front.serial);
    facts.holdFirst = m_seeking || !state.firstShown;
    facts.held = m_paused || m_buffering;
    facts.buffering = m_buffering;
    facts.freeRun = m_options.freeRun;
    facts.pts = front.pts;
    facts.rate = m_rate.load();
    if (!facts.stale && !facts.beforeSeek)
        facts.clock = clockFor(front, facts);
    if (m_pictures.size() > 1 && m_pictures[1].serial == front.serial)
        facts.nextPts = m_pictures[1].pts;

    const PictureVerdict verdict = PictureVerdict::judge(facts);
    switch (verdict.action) {
    case PictureVerdict::Action::Wait:
        m_pictureChanged.wait_for(guard, std::chrono::duration<double>(verdict.waitSeconds));
        return;
    case PictureVerdict::Action::Drop:
        m_pictures.pop_front();
        m_pictureChanged.notify_all();
        return;
    case PictureVerdict::Action::Show:
        break;
    }
    Picture picture = std::move(front);
    m_pictures.pop_front();
    guard.unlock();
    m_pictureChanged.notify_all();
    showPicture(std::move(picture), state);
}

double PlaybackCore::clockFor(const Picture& front, PictureFacts& facts) {
    const double master = masterClock();
    if (!std::isnan(master))
        return master;
    const double at = std::isnan(front.pts) ? 0 : front.pts;
    if (m_audioIndex >= 0 && m_output && !facts.holdFirst) {
        // The sound has not started yet: wait for it (the first picture of a seek is shown).
        facts.waitingForAudio = true;
        return at;
    }
    if (m_audioIndex < 0 || !m_output)
        m_externalClock.set(at, front.serial);
    return at;
}

void PlaybackCore::showPicture(Picture picture, PictureState& state) {
    m_slot->show(picture.frame.get(), picture.pts);
    picture.frame.reset();
    ++m_framesShown;
    // A seek asked for while this picture was on its way: the picture is from before it,
    // and neither moves the position back nor ends the seek.
    const bool seeking = m_seeking;
    const bool ofNewestSeek = seeking && seekMadeFor(picture.serial);
    if (!std::isnan(picture.pts) && (!seeking || ofNewestSeek))
        m_lastPosition = picture.pts;
    if (!state.firstShown) {
        state.firstShown = true;
        emit(Event::FirstPicture);
    }
    if (ofNewestSeek) {
        m_seeking = false;
        if (m_audioIndex < 0 || !m_output)
            m_externalClock.set(std::isnan(picture.pts) ? 0 : picture.pts, m_videoPackets.serial());
        emit(Event::SeekDone);
    }
}

} // namespace media
