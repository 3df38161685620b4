/*
 * Decodes a media's audio on its own thread into a list of silent stretches that can be asked
 * about while it still grows. run() feeds decoded frames to judge(), which sums squared samples
 * into windows; closeWindow() joins neighbouring quiet windows into a run, and add() stores a run
 * once it has ended. skipTo() searches that list. The list and the judged time are shared under
 * m_lock, m_abort asks the thread to end, and m_done is set before run() returns, also after a
 * failure.
 */
#include "platform/media/SilenceFinder.h"

#include "platform/foundation/Log.h"
#include "platform/media/internal/MediaInput.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace media {

namespace {

// One sample of any of FFmpeg's PCM formats as a value from -1 to 1.
double sampleAt(const AVFrame& frame, int channel, int index, int channels) {
    const auto format = static_cast<AVSampleFormat>(frame.format);
    // Planar formats keep one plane per channel, packed ones interleave: in packed stereo S16,
    // sample 3 of channel 1 is at byte (3 * 2 + 1) * 2 = 14.
    const bool planar = av_sample_fmt_is_planar(format);
    const int size = av_get_bytes_per_sample(format);
    const uint8_t* at =
        planar ? frame.extended_data[channel] + static_cast<std::size_t>(index) * size
               : frame.extended_data[0] + (static_cast<std::size_t>(index) * channels + channel) * size;
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
        return (*at - 128) / 128.0;
    case AV_SAMPLE_FMT_S16: {
        int16_t v;
        std::memcpy(&v, at, 2);
        return v / 32768.0;
    }
    case AV_SAMPLE_FMT_S32: {
        int32_t v;
        std::memcpy(&v, at, 4);
        return v / 2147483648.0;
    }
    case AV_SAMPLE_FMT_S64: {
        int64_t v;
        std::memcpy(&v, at, 8);
        return static_cast<double>(v) / 9223372036854775808.0;
    }
    case AV_SAMPLE_FMT_FLT: {
        float v;
        std::memcpy(&v, at, 4);
        return v;
    }
    case AV_SAMPLE_FMT_DBL: {
        double v;
        std::memcpy(&v, at, 8);
        return v;
    }
    default:
        return 0;
    }
}

} // namespace

SilenceFinder::SilenceFinder(std::string address)
    : m_address(std::move(address)) {}

SilenceFinder::~SilenceFinder() {
    stop();
}

void SilenceFinder::start() {
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
}

void SilenceFinder::stop() {
    // Never cleared: a start() after this makes a thread that reads no packets.
    m_abort = true;
    if (m_thread.joinable())
        m_thread.join();
}

std::optional<double> SilenceFinder::skipTo(double seconds) const {
    std::lock_guard guard(m_lock);
    // The last stretch starting at or before `seconds`.
    auto after = std::upper_bound(m_stretches.begin(), m_stretches.end(), seconds,
                                  [](double t, const std::pair<double, double>& s) { return t < s.first; });
    if (after == m_stretches.begin())
        return std::nullopt;
    const auto& [start, end] = *std::prev(after);
    // For a stretch from 10 to 12, times from 10.05 up to but not including 11.95 give 11.95;
    // asked again at 11.95 the answer is none, so a skip does not repeat itself.
    if (seconds >= start + kMargin && seconds < end - kMargin)
        return end - kMargin;
    return std::nullopt;
}

std::vector<std::pair<double, double>> SilenceFinder::stretches() const {
    std::lock_guard guard(m_lock);
    return m_stretches;
}

double SilenceFinder::judgedUpTo() const {
    std::lock_guard guard(m_lock);
    return m_judged;
}

void SilenceFinder::add(double start, double end) {
    std::lock_guard guard(m_lock);
    // skipTo() searches by start, so runs must be added in order of time.
    if (end - start >= kShortest && m_stretches.size() < kMostStretches)
        m_stretches.emplace_back(start, end);
}

void SilenceFinder::run() {
    MediaInput input;
    if (!input.openInput(m_address, MediaInput::Settings{}, m_abort)) {
        m_done = true;
        return;
    }
    AVFormatContext* format = input.format.get();
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    const AVCodec* codec =
        index >= 0 ? avcodec_find_decoder(format->streams[index]->codecpar->codec_id) : nullptr;
    ffmpeg::CodecPtr decoder(codec ? avcodec_alloc_context3(codec) : nullptr);
    // Without an audio stream or a codec for it decoder is null, and the check stops there, before
    // streams[index] is used with a negative index.
    if (!decoder || avcodec_parameters_to_context(decoder.get(), format->streams[index]->codecpar) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        foundation::log(foundation::LogLevel::Info, "silence: no sound to judge in ", m_address);
        m_done = true;
        return;
    }
    for (unsigned i = 0; i < format->nb_streams; ++i)
        format->streams[i]->discard = static_cast<int>(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    const double origin =
        format->start_time != AV_NOPTS_VALUE ? double(format->start_time) / AV_TIME_BASE : 0;
    const double timeBase = av_q2d(format->streams[index]->time_base);
    // At -45 dB this is 10^-4.5, about 0.0000316; comparing mean squares spares a square root per
    // window.
    const double quiet = std::pow(10.0, kThresholdDb / 10.0); // as a mean square

    ffmpeg::PacketPtr packet(av_packet_alloc());
    ffmpeg::FramePtr frame(av_frame_alloc());
    double windowStart = -1, sum = 0, next = 0; // the window being summed, in media seconds
    long count = 0;
    double quietSince = -1; // the start of the run of quiet windows, -1 when none
    // A run begins at its first quiet window and ends where the next loud one starts: quiet from
    // 3.00 and a loud window at 3.60 give add(3.00, 3.60). A window without samples counts as not
    // quiet, which also avoids dividing by zero.
    auto closeWindow = [&](double end) {
        const bool isQuiet = count > 0 && sum / count < quiet;
        if (isQuiet && quietSince < 0)
            quietSince = windowStart;
        else if (!isQuiet && quietSince >= 0) {
            add(quietSince, windowStart);
            quietSince = -1;
        }
        // Taken only after add() has released it, since m_lock is not recursive.
        std::lock_guard guard(m_lock);
        m_judged = end;
    };
    auto judge = [&](const AVFrame& f) {
        const int channels = f.ch_layout.nb_channels;
        if (channels <= 0 || f.sample_rate <= 0)
            return;
        // Each frame's own stamp sets the time anew, so rounding in step does not pile up; a frame
        // without one goes on where the last ended.
        double t =
            f.best_effort_timestamp != AV_NOPTS_VALUE ? f.best_effort_timestamp * timeBase - origin : next;
        const double step = 1.0 / f.sample_rate;
        for (int i = 0; i < f.nb_samples; ++i, t += step) {
            if (windowStart < 0)
                windowStart = t;
            // Windows run on across frames. At 48000 Hz one holds about 960 samples per channel;
            // the sample that reaches kWindow opens the next.
            if (t - windowStart >= kWindow) {
                closeWindow(t);
                windowStart = t;
                sum = 0;
                count = 0;
            }
            for (int c = 0; c < channels; ++c) {
                const double v = sampleAt(f, c, i, channels);
                sum += v * v;
            }
            count += channels;
        }
        next = t;
    };
    while (!m_abort && av_read_frame(format, packet.get()) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(decoder.get(), packet.get()) >= 0)
            while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
                judge(*frame);
                av_frame_unref(frame.get());
            }
        av_packet_unref(packet.get());
    }
    // The null packet makes the decoder hand out the frames it still holds, then the last, perhaps
    // shorter, window is judged. After an abort the run in hand is dropped, as its end is not
    // known.
    if (!m_abort) {
        avcodec_send_packet(decoder.get(), nullptr);
        while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            judge(*frame);
            av_frame_unref(frame.get());
        }
        closeWindow(next);
        if (quietSince >= 0)
            add(quietSince, next); // quiet to the end
    }
    m_done = true;
}

} // namespace media
