#pragma once
// The views' painting over video, in runs of tiles: what the window host puts over the
// pictures on every frame without painting the views again. Wholly transparent stretches,
// most of a playing video, are skipped; opaque runs are copied; partly transparent runs
// are blended.
//
// Thread: any; the caller owns the pixels.

#include "platform/ui/WindowHost.h"

#include <cstdint>
#include <vector>

namespace ui::internal {

using PixelRect = WindowHost::PixelRect;

struct PaintedRun {
    PixelRect rect;
    bool opaque;
};

// Where `a` and `b` overlap (empty when they do not).
PixelRect intersection(const PixelRect& a, const PixelRect& b);

enum class Alpha { Premultiplied, Straight };

// Splits cairo's premultiplied ARGB32 painting (`w` x `h`, `pitch` bytes a row) into runs of
// tiles along each band of rows. With Alpha::Straight its partly transparent pixels are
// turned to straight alpha on the way (SDL's renderer blends that way).
std::vector<PaintedRun> paintedRuns(std::uint8_t* pixels, int pitch, int w, int h, Alpha alpha);

// Puts the premultiplied painting of `runs` inside `area` over 32-bit pixels whose colour
// bytes lie as ARGB32's (xRGB or ARGB in native order): opaque runs copied, the others
// blended.
void putRuns(const std::vector<PaintedRun>& runs, const std::uint8_t* painting, int paintingPitch,
             std::uint8_t* target, int targetPitch, const PixelRect& area);

} // namespace ui::internal
