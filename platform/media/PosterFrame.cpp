/*
 * Turns one moment of a media file into a fixed-size RGB picture and saves it as PNG. One demuxer
 * and one decoder are opened and shared by up to three decoding attempts in a row, each of which
 * moves their position. The attempts are scored by brightness and contrast, and the best frame is
 * scaled, centred on a black canvas and encoded. A step that fails fills in the error text and
 * returns false, and the handles release what was opened so far.
 */
#include "platform/media/PosterFrame.h"

#include "platform/media/internal/FFmpegHandles.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

namespace media {

namespace {

// A decoded frame with its scores. The scores stay 0 for a cover picture, which is taken without
// being judged.
struct Candidate {
    ffmpeg::FramePtr frame;
    double mean = 0, spread = 0;
};

// The frame's brightness: the mean and spread of its luma (of its first plane for YUV, of
// a sampled grey otherwise), on a sparse grid.
void judge(Candidate& c) {
    const AVFrame* f = c.frame.get();
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
    const bool yuv = d && !(d->flags & AV_PIX_FMT_FLAG_RGB) && d->nb_components >= 1;
    double sum = 0, squares = 0;
    int n = 0;
    // The step is at least 1, so a picture under 32 pixels a side still advances. At 1920x1080 the
    // steps are 60 and 33, which gives 32 by 33 samples.
    for (int y = 0; y < f->height; y += std::max(1, f->height / 32))
        for (int x = 0; x < f->width; x += std::max(1, f->width / 32)) {
            const double v =
                yuv ? f->data[0][y * f->linesize[0] + x] : f->data[0][y * f->linesize[0] + x * 3];
            sum += v, squares += v * v, ++n;
        }
    if (n == 0)
        return;
    c.mean = sum / n;
    // Standard deviation from the running sums: samples half 0 and half 200 give a mean of 100, a
    // mean square of 20000 and a spread of 100. The clamp keeps a rounding error on a flat picture
    // from reaching the square root as a negative.
    c.spread = std::sqrt(std::max(0.0, squares / n - c.mean * c.mean));
}

// Returns the first frame at or just before the time asked, or null. At 0 nothing is sought or
// flushed, and reading goes on from where the demuxer stands.
ffmpeg::FramePtr decodeAt(AVFormatContext* format, AVCodecContext* codec, int stream, double seconds) {
    const AVStream* s = format->streams[stream];
    if (seconds > 0) {
        const auto target = static_cast<std::int64_t>(seconds / av_q2d(s->time_base));
        // The seek lands on a key frame at or before the target, so the loop below decodes forward
        // from there. The flush drops frames of the old position and lets a decoder already
        // drained take packets again.
        av_seek_frame(format, stream, target, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(codec);
    }
    ffmpeg::PacketPtr packet(av_packet_alloc());
    ffmpeg::FramePtr frame(av_frame_alloc());
    // The limit counts packets of every stream, sound included, so a time that is never reached
    // cannot cause a read of the whole file.
    for (int packets = 0; packets < 2000 && av_read_frame(format, packet.get()) >= 0; ++packets) {
        const bool ours = packet->stream_index == stream;
        if (ours)
            avcodec_send_packet(codec, packet.get());
        av_packet_unref(packet.get());
        if (!ours)
            continue;
        while (avcodec_receive_frame(codec, frame.get()) >= 0) {
            const double at = frame->best_effort_timestamp == AV_NOPTS_VALUE
                                  ? seconds
                                  : static_cast<double>(frame->best_effort_timestamp) * av_q2d(s->time_base);
            // Frames up to 0.05 s early are accepted: for 12 s, one at 11.96 is returned and one
            // at 11.94 is passed over. A frame without a timestamp counts as on time.
            if (at + 0.05 >= seconds)
                return frame;
        }
    }
    avcodec_send_packet(codec, nullptr); // the end: what the decoder holds
    // Taken whatever its time, so a target past the last frame can still give a picture.
    if (avcodec_receive_frame(codec, frame.get()) >= 0)
        return frame;
    return nullptr;
}

// The picture must be RGB24, the format the encoder is opened with.
bool writePng(const AVFrame* picture, const std::string& path, std::string& error) {
    const AVCodec* png = avcodec_find_encoder(AV_CODEC_ID_PNG);
    ffmpeg::CodecPtr encoder(png ? avcodec_alloc_context3(png) : nullptr);
    if (!encoder) {
        error = "no PNG encoder";
        return false;
    }
    encoder->width = picture->width;
    encoder->height = picture->height;
    encoder->pix_fmt = AV_PIX_FMT_RGB24;
    encoder->time_base = {1, 25};
    ffmpeg::PacketPtr packet(av_packet_alloc());
    if (avcodec_open2(encoder.get(), png, nullptr) < 0 || avcodec_send_frame(encoder.get(), picture) < 0 ||
        avcodec_receive_packet(encoder.get(), packet.get()) < 0) {
        error = "the PNG could not be made";
        return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(packet->data), packet->size);
    // Flushing before the test brings out errors still held in the stream's buffer, such as a full
    // disk, as well as a failed open.
    if (!out.flush()) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

} // namespace

bool PosterFrame::write(const std::string& mediaPath, const std::string& pngPath, int width, int height,
                        std::string& error) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, mediaPath.c_str(), nullptr, nullptr) < 0) {
        error = "cannot open the media";
        return false;
    }
    ffmpeg::FormatPtr format(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) {
        error = "cannot read the media";
        return false;
    }
    const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) {
        error = "no picture in it";
        return false;
    }
    AVStream* s = format->streams[stream];
    const AVCodec* decoder = avcodec_find_decoder(s->codecpar->codec_id);
    ffmpeg::CodecPtr codec(decoder ? avcodec_alloc_context3(decoder) : nullptr);
    if (!codec || avcodec_parameters_to_context(codec.get(), s->codecpar) < 0 ||
        avcodec_open2(codec.get(), decoder, nullptr) < 0) {
        error = "no decoder for its picture";
        return false;
    }
    Candidate best;
    if (s->disposition & AV_DISPOSITION_ATTACHED_PIC) {
        best.frame = decodeAt(format.get(), codec.get(), stream, 0);
    } else {
        // With an unknown length all three shares are 0, so the attempts take successive frames
        // instead of seeking.
        const double length = format->duration > 0 ? static_cast<double>(format->duration) / AV_TIME_BASE : 0;
        for (double share : {0.1, 0.3, 0.5}) {
            Candidate c;
            c.frame = decodeAt(format.get(), codec.get(), stream, length * share);
            if (!c.frame)
                continue;
            judge(c);
            const bool lively = c.mean > 24 && c.spread > 10;
            // The first frame decoded is kept even when flat; a later one replaces it only with a
            // strictly larger spread.
            if (!best.frame || c.spread > best.spread)
                best = std::move(c);
            if (lively)
                break;
        }
    }
    if (!best.frame) {
        error = "no picture could be decoded";
        return false;
    }
    // Fitted into the box, centred, on black.
    const AVFrame* f = best.frame.get();
    const double scale =
        std::min(static_cast<double>(width) / f->width, static_cast<double>(height) / f->height);
    // Rounded down to even, so it stays inside the box, and never below 2. For 1920x1080 in
    // 400x400 the scale is 0.208, and 400x225 becomes 400x224.
    const int w = std::max(2, static_cast<int>(std::lround(f->width * scale)) & ~1);
    const int h = std::max(2, static_cast<int>(std::lround(f->height * scale)) & ~1);
    ffmpeg::FramePtr out(av_frame_alloc());
    out->width = width;
    out->height = height;
    out->format = AV_PIX_FMT_RGB24;
    if (av_frame_get_buffer(out.get(), 0) < 0) {
        error = "out of memory";
        return false;
    }
    // Cleared row by row because linesize may be larger than the row's width * 3 bytes.
    for (int y = 0; y < height; ++y)
        std::fill_n(out->data[0] + y * out->linesize[0], width * 3, 0);
    ffmpeg::ScalerPtr scaler(sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), w, h,
                                            AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!scaler) {
        error = "the picture cannot be scaled";
        return false;
    }
    // Scaled into a frame of its own (the scaler may write past a row's end), then copied in.
    ffmpeg::FramePtr scaled(av_frame_alloc());
    scaled->width = w;
    scaled->height = h;
    scaled->format = AV_PIX_FMT_RGB24;
    if (av_frame_get_buffer(scaled.get(), 0) < 0) {
        error = "out of memory";
        return false;
    }
    sws_scale(scaler.get(), f->data, f->linesize, 0, f->height, scaled->data, scaled->linesize);
    // Only the w * 3 picture bytes of each row are copied, without padding. In the 400x224 example
    // the first row lands on canvas row 88.
    for (int y = 0; y < h; ++y)
        std::copy_n(scaled->data[0] + y * scaled->linesize[0], w * 3,
                    out->data[0] + ((height - h) / 2 + y) * out->linesize[0] + ((width - w) / 2) * 3);
    return writePng(out.get(), pngPath, error);
}

} // namespace media
