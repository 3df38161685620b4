/*
 * Reads one text caption stream of a media file into cues with times in seconds. read opens the
 * media, sets up FFmpeg's decoder for the stream and then takes packet after packet. For ASS
 * events, dialogueText cuts out the text field and fromAss turns its codes into simple tags;
 * SubtitleReader::styled then splits the text into plain text and markup. A failed setup or too
 * much data returns a file with error set, while a packet that can't be decoded only adds to
 * skipped.
 */
#include "platform/media/EmbeddedSubtitles.h"

#include "platform/media/internal/MediaInput.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace media {

namespace {

// FFmpeg gives an ASS event as "ReadOrder,Layer,Style,Name,MarginL,MarginR,MarginV,Effect,Text".
std::string dialogueText(const char* ass) {
    std::string event = ass ? ass : "";
    // Skips the eight fields before the text by their commas, so commas in the text itself stay:
    // "0,0,Default,,0,0,0,,Well, yes" gives "Well, yes".
    std::size_t at = 0;
    for (int comma = 0; comma < 8; ++comma) {
        at = event.find(',', at);
        if (at == std::string::npos)
            return event; // not an event line: the text as it is
        ++at;
    }
    return event.substr(at);
}

} // namespace

// Keeps italic, bold and underline switches from override blocks and drops the other codes in
// them. "{\i1}Hi{\i0}\Nyou" becomes "Hi" between an opening and a closing i tag, a line break and
// "you".
std::string EmbeddedSubtitles::fromAss(const std::string& dialogue) {
    std::string out;
    for (std::size_t i = 0; i < dialogue.size(); ++i) {
        const char c = dialogue[i];
        if (c == '{') {
            const std::size_t close = dialogue.find('}', i);
            if (close == std::string::npos)
                break; // an unclosed override block: nothing after it is text
            const std::string block = dialogue.substr(i + 1, close - i - 1);
            for (std::size_t tag = block.find('\\'); tag != std::string::npos;
                 tag = block.find('\\', tag + 1)) {
                // Two characters are enough to tell a switch from a longer name that begins alike:
                // \bord2 reads as "bo" and matches nothing.
                const std::string name = block.substr(tag + 1, 2);
                if (name == "i1" || name == "b1" || name == "u1")
                    out += std::string("<") + name[0] + ">";
                else if (name == "i0" || name == "b0" || name == "u0" || name == "i" || name == "b" ||
                         name == "u")
                    out += std::string("</") + name[0] + ">";
            }
            i = close;
        } else if (c == '\\' && i + 1 < dialogue.size() &&
                   (dialogue[i + 1] == 'N' || dialogue[i + 1] == 'n')) {
            out += '\n';
            ++i;
        } else if (c == '\\' && i + 1 < dialogue.size() && dialogue[i + 1] == 'h') {
            out += ' ';
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

SubtitleFile EmbeddedSubtitles::read(const std::string& address, int streamIndex) {
    SubtitleFile file;
    MediaInput input;
    std::atomic<bool> abort{false};
    if (!input.openInput(address, MediaInput::Settings{}, abort)) {
        file.error = "the media could not be opened";
        return file;
    }
    if (!input.isTextSubtitle(streamIndex)) {
        file.error = "no text captions in stream " + std::to_string(streamIndex);
        return file;
    }
    AVFormatContext* format = input.format.get();
    AVStream* stream = format->streams[streamIndex];
    // Asks the demuxer to drop the other streams; the loop below still checks stream_index on each
    // packet.
    for (unsigned i = 0; i < format->nb_streams; ++i)
        format->streams[i]->discard = static_cast<int>(i) == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    ffmpeg::CodecPtr decoder(avcodec_alloc_context3(avcodec_find_decoder(stream->codecpar->codec_id)));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) {
        file.error = "no decoder for the captions";
        return file;
    }
    // Lets the decoder convert packet times, which are in stream ticks, to its own units.
    decoder->pkt_timebase = stream->time_base;
    if (avcodec_open2(decoder.get(), decoder->codec, nullptr) < 0) {
        file.error = "the captions' decoder did not open";
        return file;
    }
    // Cue times count from the media's start: with a start_time of 1400000 microseconds origin is
    // 1.4, and a packet at 5.4 seconds gives 4.0.
    const double origin =
        format->start_time != AV_NOPTS_VALUE ? double(format->start_time) / AV_TIME_BASE : 0;
    const double tb = av_q2d(stream->time_base);
    ffmpeg::PacketPtr packet(av_packet_alloc());
    std::size_t bytes = 0;
    while (packet && av_read_frame(format, packet.get()) >= 0) {
        if (packet->stream_index != streamIndex || packet->pts == AV_NOPTS_VALUE) {
            av_packet_unref(packet.get());
            continue;
        }
        bytes += static_cast<std::size_t>(std::max(0, packet->size));
        if (bytes > SubtitleReader::kMaxBytes) {
            // Drops the cues read so far, so the caller gets the error alone and not a part of the
            // captions.
            file = {};
            file.error = "captions over " + std::to_string(SubtitleReader::kMaxBytes >> 20) + " MB";
            return file;
        }
        AVSubtitle subtitle{};
        int got = 0;
        const double at = packet->pts * tb - origin;
        const double lasts = packet->duration > 0 ? packet->duration * tb : 0;
        if (avcodec_decode_subtitle2(decoder.get(), &subtitle, &got, packet.get()) < 0 || !got) {
            ++file.skipped;
            av_packet_unref(packet.get());
            continue;
        }
        std::string text;
        for (unsigned r = 0; r < subtitle.num_rects; ++r) {
            const AVSubtitleRect* rect = subtitle.rects[r];
            std::string part = rect->type == SUBTITLE_ASS                  ? fromAss(dialogueText(rect->ass))
                               : rect->type == SUBTITLE_TEXT && rect->text ? rect->text
                                                                           : "";
            if (part.empty())
                continue;
            if (!text.empty())
                text += '\n';
            text += part;
        }
        double start = at + subtitle.start_display_time / 1000.0;
        // Display times are milliseconds from the packet's time. An end that is not after its
        // start, or is UINT32_MAX, gives no usable length, so the packet's duration serves
        // instead: a packet at 4.0 lasting 2 seconds ends at 6.0.
        double end =
            subtitle.end_display_time > subtitle.start_display_time && subtitle.end_display_time != UINT32_MAX
                ? at + subtitle.end_display_time / 1000.0
                : at + lasts;
        // Freed only after the text is copied and the display times are read, since both live in
        // subtitle.
        avsubtitle_free(&subtitle);
        av_packet_unref(packet.get());
        // mov_text marks the end of a cue with an empty sample: not a cue of its own.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        if (text.empty())
            continue;
        // The negated comparison also rejects a NaN time. Cues without length or before the
        // media's start count as skipped, while the empty ones above do not.
        if (!(end > start) || start < 0) {
            ++file.skipped;
            continue;
        }
        bool cut = false;
        auto [plain, markup] = SubtitleReader::styled(text, &cut);
        file.cut += cut;
        file.cues.push_back({start, end, std::move(plain), std::move(markup)});
    }
    SubtitleReader::finish(file);
    return file;
}

} // namespace media
