/*
 * Runs decoded audio through a libavfilter graph: a buffer source, a chain of atempo steps, a
 * format conversion and a buffer sink. The calls belong in this order: fits() for a frame, build()
 * when it says no, then push(), then pull() until it answers false. They share the one graph, and
 * the source and sink pointers are valid only as long as it lives.
 */
#include "platform/media/internal/TempoFilter.h"

#include "platform/media/internal/FilterChain.h"

#include <cmath>
#include <cstdio>
#include <string>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
}

namespace media {

bool TempoFilter::fits(const AVFrame* frame, double rate) const {
    return m_graph && rate == m_rate && frame->sample_rate == m_sampleRate && frame->format == m_format &&
           frame->ch_layout.nb_channels == m_channels;
}

// The graph owns both filter contexts, so their pointers are cleared with it; push() and pull()
// then answer false.
void TempoFilter::reset() {
    m_graph.reset();
    m_source = m_sink = nullptr;
}

bool TempoFilter::build(const AVFrame* frame, double rate) {
    reset();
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
        reset();
        return false;
    }
    // atempo keeps the pitch; each instance takes 0.5 to 2.0, so larger changes chain two.
    std::string chain;
    // Rate 3 gives atempo 2.0 then 1.5; rate 0.3 gives 0.5 then 0.6; at rate 1 no atempo is added.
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
        reset();
        return false;
    }
    m_rate = rate;
    m_sampleRate = frame->sample_rate;
    m_format = frame->format;
    m_channels = frame->ch_layout.nb_channels;
    return true;
}

bool TempoFilter::push(AVFrame* frame) {
    return m_source && av_buffersrc_add_frame_flags(m_source, frame, AV_BUFFERSRC_FLAG_KEEP_REF) >= 0;
}

// False also when the graph merely needs more input: atempo gathers samples, so a push may yield
// nothing yet.
bool TempoFilter::pull(AVFrame* out) {
    return m_sink && av_buffersink_get_frame(m_sink, out) >= 0;
}

} // namespace media
