/*
 * Examines a media file through FFmpeg's demuxer and, for ISO media files, by walking the boxes
 * directly. probe() fills a MediaInfo from the stream and chapter tables and sets `ok` only at its
 * end, after asking indexBeforeData() about the box order. readsToEnd() is a separate, slower
 * check that reads the packets of the whole file and compares their number with the index. Nothing
 * is kept between calls except FFmpeg's log level.
 */
#include "platform/media/MediaProbe.h"

#include "platform/media/internal/FFmpegHandles.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

namespace media {

using ffmpeg::errorText;

namespace {

// Reads n bytes, at most 8, with the most significant first: 00 00 00 20 gives 32.
std::uint64_t bigEndian(const unsigned char* p, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

} // namespace

void MediaProbe::quietLibraries() {
    // The level belongs to the whole process, so it also affects other users of FFmpeg in the
    // program.
    av_log_set_level(AV_LOG_FATAL);
}

// Hops from box header to box header without reading the contents. With ftyp of 32 bytes at 0, the
// next header is read at 32; if that is moov and mdat follows, the answer is true.
bool MediaProbe::indexBeforeData(const std::string& path, bool& isMp4) {
    isMp4 = false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    in.seekg(0, std::ios::end);
    const std::uint64_t size = static_cast<std::uint64_t>(in.tellg());
    std::uint64_t at = 0;
    bool sawMoov = false;
    // A header needs 8 bytes, so a shorter tail ends the walk; the box count bounds the work on a
    // file of tiny boxes.
    for (int boxes = 0; at + 8 <= size && boxes < 10000; ++boxes) {
        unsigned char head[16];
        in.seekg(static_cast<std::streamoff>(at));
        if (!in.read(reinterpret_cast<char*>(head), 8))
            return false;
        std::uint64_t length = bigEndian(head, 4);
        const std::string type(reinterpret_cast<char*>(head + 4), 4);
        if (boxes == 0) {
            if (type != "ftyp")
                return false; // no ISO media file starts otherwise
            isMp4 = true;
        }
        // In this format a length of 1 means that the real one follows in 64 bits, and 0 means
        // that the box runs to the end of the file.
        if (length == 1) {
            if (!in.read(reinterpret_cast<char*>(head + 8), 8))
                return false;
            length = bigEndian(head + 8, 8);
        } else if (length == 0) {
            length = size - at;
        }
        // The length includes the header, so less than 8 is malformed; a small value would also
        // make the walk creep through the header's own bytes.
        if (length < 8)
            return false;
        if (type == "moov")
            sawMoov = true;
        // The first mdat settles the answer, as a moov after it is too late.
        if (type == "mdat")
            return sawMoov;
        at += length;
    }
    return false;
}

bool MediaProbe::readsToEnd(const std::string& path, std::string& why) {
    AVFormatContext* raw = nullptr;
    int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (rc < 0) {
        why = errorText(rc);
        return false;
    }
    ffmpeg::FormatPtr format(raw);
    ffmpeg::PacketPtr packet(av_packet_alloc());
    std::vector<int> read(format->nb_streams, 0);
    while ((rc = av_read_frame(format.get(), packet.get())) >= 0) {
        // Corrupt packets are not counted, so damage shows up as a shortfall below. The bounds
        // check skips packets of streams that were not there when the counters were made.
        if (packet->stream_index >= 0 && static_cast<unsigned>(packet->stream_index) < read.size() &&
            !(packet->flags & AV_PKT_FLAG_CORRUPT))
            ++read[static_cast<std::size_t>(packet->stream_index)];
        av_packet_unref(packet.get());
    }
    // Only AVERROR_EOF is an ordinary end; another code means that reading broke off.
    if (rc != AVERROR_EOF) {
        why = "it cannot be read to its end (" + errorText(rc) + ")";
        return false;
    }
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const int promised = avformat_index_get_entries_count(format->streams[i]);
        if (format->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC)
            continue;
        // A stream without index entries promises nothing and passes. One with 3000 entries that
        // gives 1200 packets fails.
        if (promised > 0 && read[i] < promised) {
            why = "it is cut short: stream " + std::to_string(i) + " reads " + std::to_string(read[i]) +
                  " of its " + std::to_string(promised) + " packets";
            return false;
        }
    }
    return true;
}

MediaInfo MediaProbe::probe(const std::string& path) {
    MediaInfo info;
    AVFormatContext* raw = nullptr;
    int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (rc < 0) {
        info.error = errorText(rc);
        return info;
    }
    ffmpeg::FormatPtr format(raw);
    rc = avformat_find_stream_info(format.get(), nullptr);
    if (rc < 0) {
        info.error = errorText(rc);
        return info;
    }
    info.container = format->iformat ? format->iformat->name : "";
    // FFmpeg counts this in units of 1 / AV_TIME_BASE s: 90500000 becomes 90.5. An unknown
    // duration is negative and becomes 0, which is refused further down.
    info.duration = format->duration > 0 ? static_cast<double>(format->duration) / AV_TIME_BASE : 0;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* s = format->streams[i];
        const AVCodecParameters* c = s->codecpar;
        const char* name = avcodec_get_name(c->codec_id);
        if (c->codec_type == AVMEDIA_TYPE_VIDEO) {
            // A cover is stored as a video stream, so it is sorted out first; otherwise a song
            // with artwork would pass for a video.
            if (s->disposition & AV_DISPOSITION_ATTACHED_PIC) {
                info.hasCover = true;
            } else if (!info.hasVideo) {
                info.hasVideo = true;
                info.videoCodec = name;
                info.width = c->width;
                info.height = c->height;
                info.videoProfile = c->profile;
                info.videoLevel = c->level;
            }
        } else if (c->codec_type == AVMEDIA_TYPE_AUDIO && !info.hasAudio) {
            info.hasAudio = true;
            info.audioCodec = name;
        }
    }
    for (unsigned i = 0; i < format->nb_chapters; ++i) {
        const AVChapter* c = format->chapters[i];
        // Each chapter has its own time base: a start of 90000 at 1/1000 is 90 s.
        const double start = static_cast<double>(c->start) * av_q2d(c->time_base);
        const AVDictionaryEntry* title = av_dict_get(c->metadata, "title", nullptr, 0);
        info.chapters.push_back(
            {start, title && *title->value ? title->value : "Chapter " + std::to_string(i + 1)});
    }
    // The fields filled so far stay in the result, but `ok` remains false.
    if (!info.hasVideo && !info.hasAudio) {
        info.error = "no video or audio stream";
        return info;
    }
    if (info.duration <= 0) {
        info.error = "no length";
        return info;
    }
    info.indexAtFront = indexBeforeData(path, info.isMp4);
    info.ok = true;
    return info;
}

} // namespace media
