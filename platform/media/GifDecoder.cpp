/*
 * Decodes a GIF held in memory into one animated image, with a duration in seconds for each frame.
 * FFmpeg pulls the bytes through two callbacks that share a Reader, a cursor over the caller's
 * data. The demuxer's packets go to the decoder, and each decoded frame is converted to BGRA,
 * premultiplied and collected. Loading from a path reads the whole file first and then takes the
 * same route. A failure during setup gives null.
 */
#include "platform/media/GifDecoder.h"

#include "platform/foundation/FileManager.h"
#include "platform/media/internal/FFmpegHandles.h"
#include "platform/ui/Image.h"

#include <cstring>
#include <vector>

namespace media {

namespace {

struct Reader {
    const foundation::Bytes* data;
    std::size_t at = 0;
};

// Hands out at most `size` bytes and moves the cursor. With 10000 bytes of data and requests of
// 4096, the calls give 4096, 4096 and 1808, then AVERROR_EOF: the end must be reported by that
// code, not by 0.
int readPacket(void* opaque, std::uint8_t* buf, int size) {
    auto* r = static_cast<Reader*>(opaque);
    std::size_t left = r->data->size() - r->at;
    if (left == 0)
        return AVERROR_EOF;
    std::size_t n = std::min<std::size_t>(left, static_cast<std::size_t>(size));
    std::memcpy(buf, r->data->data() + r->at, n);
    r->at += n;
    return static_cast<int>(n);
}

// The GIF reader seeks back over frames it has looked at: without this, GIFs larger than
// the I/O buffer lose every frame.
std::int64_t seekPacket(void* opaque, std::int64_t offset, int whence) {
    auto* r = static_cast<Reader*>(opaque);
    const auto size = static_cast<std::int64_t>(r->data->size());
    // A question about the total size, not a move: the cursor stays where it is.
    if (whence == AVSEEK_SIZE)
        return size;
    // This flag can be combined with the origin and would spoil the comparisons below.
    whence &= ~AVSEEK_FORCE;
    std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<std::int64_t>(r->at) : size;
    std::int64_t target = base + offset;
    // A target equal to the size is allowed; the next read then reports the end.
    if (target < 0 || target > size)
        return -1;
    r->at = static_cast<std::size_t>(target);
    return target;
}

} // namespace

std::shared_ptr<ui::Image> animatedImageWithGIFData(const foundation::Bytes& data) {
    if (data.size() < 6)
        return nullptr;
    Reader reader{&data};
    constexpr int kBuffer = 4096;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kBuffer));
    if (!buffer)
        return nullptr;
    // Declared before the input: the input is closed first, then its reader.
    ffmpeg::IOPtr io(avio_alloc_context(buffer, kBuffer, 0, &reader, &readPacket, nullptr, &seekPacket));
    if (!io) {
        // No I/O context took the buffer over, so it is freed by hand.
        av_free(buffer);
        return nullptr;
    }
    AVFormatContext* opened = avformat_alloc_context();
    if (!opened)
        return nullptr;
    // The context is allocated beforehand because pb has to be set before the open, which then
    // reads through it instead of from an address.
    opened->pb = io.get();
    const int rc =
        avformat_open_input(&opened, nullptr, av_find_input_format("gif"), nullptr); // frees on failure
    // After a failed open `opened` is null; rc is tested first below, so the empty pointer is not
    // used.
    ffmpeg::FormatPtr fmt(opened);
    if (rc != 0 || avformat_find_stream_info(fmt.get(), nullptr) < 0 || fmt->nb_streams == 0)
        return nullptr;
    AVStream* st = fmt->streams[0];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    ffmpeg::CodecPtr dec(codec ? avcodec_alloc_context3(codec) : nullptr);
    ffmpeg::PacketPtr pkt(av_packet_alloc());
    ffmpeg::FramePtr frame(av_frame_alloc());
    if (!dec || !pkt || !frame || avcodec_parameters_to_context(dec.get(), st->codecpar) < 0 ||
        avcodec_open2(dec.get(), codec, nullptr) < 0)
        return nullptr;
    std::vector<std::shared_ptr<ui::Image>> frames;
    std::vector<double> durations;
    ffmpeg::ScalerPtr sws;
    const double tb = av_q2d(st->time_base);
    auto drain = [&] {
        while (avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
            const int w = frame->width, h = frame->height;
            // release() gives the old context up because sws_getCachedContext either returns it
            // again, for an unchanged size and format, or frees it and makes another.
            sws.reset(sws_getCachedContext(sws.release(), w, h, static_cast<AVPixelFormat>(frame->format), w,
                                           h, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr));
            if (!sws) {
                av_frame_unref(frame.get());
                continue;
            }
            std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
            std::uint8_t* dst[4] = {pixels.data()};
            int stride[4] = {w * 4};
            sws_scale(sws.get(), frame->data, frame->linesize, 0, h, dst, stride);
            // GIF transparency is straight alpha; the toolkit's images are premultiplied.
            for (std::size_t i = 0; i < pixels.size(); i += 4) {
                // Alpha is the fourth byte in BGRA. A colour of 200 at alpha 128 becomes 200 * 128
                // / 255 = 100.
                unsigned a = pixels[i + 3];
                for (int c = 0; c < 3; ++c)
                    pixels[i + c] = static_cast<std::uint8_t>(pixels[i + c] * a / 255);
            }
            frames.push_back(ui::Image::fromARGB(w, h, pixels.data(), w * 4));
            // Ticks times the time base: 4 ticks of 1/100 s give 0.04 s. A frame without a usable
            // duration gets 0.1 s, so no entry is zero or negative.
            double d = frame->pkt_duration > 0 ? frame->pkt_duration * tb : 0.1;
            durations.push_back(d > 0 ? d : 0.1);
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(fmt.get(), pkt.get()) >= 0) {
        if (pkt->stream_index == st->index && avcodec_send_packet(dec.get(), pkt.get()) >= 0)
            drain();
        av_packet_unref(pkt.get());
    }
    // A null packet tells the decoder that the input is over, so that it gives out frames it still
    // holds.
    avcodec_send_packet(dec.get(), nullptr);
    drain();
    return ui::Image::animated(std::move(frames), std::move(durations));
}

std::shared_ptr<ui::Image> animatedImageWithGIFFile(const std::string& path) {
    std::string contents;
    if (!foundation::FileManager::defaultManager().readFile(path, contents))
        return nullptr;
    return animatedImageWithGIFData(foundation::Bytes(contents.begin(), contents.end()));
}

} // namespace media
