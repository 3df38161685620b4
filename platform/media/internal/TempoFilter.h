#pragma once
// TempoFilter: the audio's way to the output at a playback rate: FFmpeg's atempo (the
// pitch kept; chained for rates beyond 0.5–2.0) and a conversion to the output's format
// (48 kHz, stereo, 16-bit). The graph is made for one input format and rate; fits() says
// when a frame needs a new one.
//
// Thread: the core's audio thread only. Owned by the core.

#include "platform/media/internal/FFmpegHandles.h"

namespace media {

class TempoFilter {
public:
    bool fits(const AVFrame* frame, double rate) const;
    // A graph for frames like `frame` at `rate`; false (and none) when FFmpeg cannot make it.
    bool build(const AVFrame* frame, double rate);
    void reset();
    // Hands a frame in (a reference is kept: `frame` stays the caller's).
    bool push(AVFrame* frame);
    // The next converted frame, while there is one.
    bool pull(AVFrame* out);
    double rate() const { return m_rate; }

private:
    ffmpeg::GraphPtr m_graph;
    AVFilterContext* m_source = nullptr; // in m_graph
    AVFilterContext* m_sink = nullptr;   // in m_graph
    double m_rate = 0;
    int m_sampleRate = 0, m_format = -1, m_channels = 0;
};

} // namespace media
