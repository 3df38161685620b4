#pragma once
// connectFilterChain: parses a filter chain ("atempo=2.0,aformat=...") into a graph between
// a source and a sink already in it, and configures the graph. The in/out lists the parser
// takes and gives back are freed on every path.
//
// Thread: the graph's owner's.

#include "platform/media/internal/FFmpegHandles.h"

namespace media::ffmpeg {

inline bool connectFilterChain(AVFilterGraph* graph, AVFilterContext* source, AVFilterContext* sink,
                               const char* chain) {
    InOutPtr outputs(avfilter_inout_alloc());
    InOutPtr inputs(avfilter_inout_alloc());
    if (!outputs || !inputs || !(outputs->name = av_strdup("in")) || !(inputs->name = av_strdup("out")))
        return false;
    outputs->filter_ctx = source;
    outputs->pad_idx = 0;
    outputs->next = nullptr;
    inputs->filter_ctx = sink;
    inputs->pad_idx = 0;
    inputs->next = nullptr;
    AVFilterInOut* in = inputs.release();
    AVFilterInOut* out = outputs.release();
    const int rc = avfilter_graph_parse_ptr(graph, chain, &in, &out, nullptr);
    inputs.reset(in);
    outputs.reset(out);
    return rc >= 0 && avfilter_graph_config(graph, nullptr) >= 0;
}

} // namespace media::ffmpeg
