/*
 * Sorts a 32-bit painting by alpha into rectangles worth drawing, then lays those rectangles over
 * other pixels. paintedRuns scans every pixel once, and its list can serve many putRuns calls,
 * each clipped by intersection to the area being redrawn. The list holds positions and no pixels,
 * so the painting must stay in place and match it, and must still be premultiplied when putRuns
 * reads it.
 */
#include "platform/ui/internal/PaintedRuns.h"

#include <algorithm>
#include <cstring>

namespace ui::internal {

PixelRect intersection(const PixelRect& a, const PixelRect& b) {
    const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const int x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    // Rectangles that only touch count as apart. The result is then all zeros, so callers need
    // test only the width.
    if (x1 <= x0 || y1 <= y0)
        return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

std::vector<PaintedRun> paintedRuns(std::uint8_t* pixels, int pitch, int w, int h, Alpha alpha) {
    constexpr int kTile = 32;
    enum Kind { Clear, Opaque, Partial };
    std::vector<PaintedRun> runs;
    for (int y0 = 0; y0 < h; y0 += kTile) {
        const int y1 = std::min(h, y0 + kTile);
        int runStart = -1;
        Kind runKind = Clear;
        auto close = [&](int x) {
            // Clear runs end here without being stored; the gap they leave is what putRuns skips.
            if (runStart >= 0 && runKind != Clear)
                runs.push_back({{runStart, y0, x - runStart, y1 - y0}, runKind == Opaque});
            runStart = -1;
        };
        for (int x0 = 0; x0 < w; x0 += kTile) {
            const int x1 = std::min(w, x0 + kTile);
            bool anyPainted = false, allOpaque = true;
            for (int y = y0; y < y1; ++y) {
                auto* row = reinterpret_cast<std::uint32_t*>(pixels + std::size_t(y) * pitch);
                for (int x = x0; x < x1; ++x) {
                    const std::uint32_t pixel = row[x];
                    const std::uint32_t a = pixel >> 24;
                    anyPainted |= a != 0;
                    allOpaque &= a == 0xff;
                    // Rewrites the caller's pixels, so a second pass would convert them twice.
                    // Alpha 128 with colour 64 gives (64 * 255 + 64) / 128 = 128. The cap at 255
                    // keeps a colour above its alpha from spilling into the next channel.
                    if (alpha == Alpha::Straight && a != 0 && a != 0xff) {
                        auto straight = [a](std::uint32_t c) {
                            return std::min(255u, (c * 255 + a / 2) / a);
                        };
                        row[x] = (a << 24) | (straight((pixel >> 16) & 0xff) << 16) |
                                 (straight((pixel >> 8) & 0xff) << 8) | straight(pixel & 0xff);
                    }
                }
            }
            const Kind kind = !anyPainted ? Clear : allOpaque ? Opaque : Partial;
            if (runStart < 0 || kind != runKind) {
                close(x0);
                runStart = x0;
                runKind = kind;
            }
        }
        // Runs end with their band, so the last one must be closed here.
        close(w);
    }
    return runs;
}

namespace {

// x / 255, rounded, for x up to 255 * 255.
inline std::uint32_t div255(std::uint32_t x) {
    // Division by shifts: 128 gives 1, 127 gives 0 and 65025 gives exactly 255.
    x += 128;
    return (x + (x >> 8)) >> 8;
}

} // namespace

void putRuns(const std::vector<PaintedRun>& runs, const std::uint8_t* painting, int paintingPitch,
             std::uint8_t* target, int targetPitch, const PixelRect& area) {
    for (const auto& run : runs) {
        const PixelRect r = intersection(run.rect, area);
        if (r.w <= 0)
            continue;
        for (int y = r.y; y < r.y + r.h; ++y) {
            const auto* src =
                reinterpret_cast<const std::uint32_t*>(painting + std::size_t(y) * paintingPitch) + r.x;
            auto* dst = reinterpret_cast<std::uint32_t*>(target + std::size_t(y) * targetPitch) + r.x;
            if (run.opaque) {
                std::memcpy(dst, src, std::size_t(r.w) * 4);
                continue;
            }
            for (int x = 0; x < r.w; ++x) {
                const std::uint32_t s = src[x];
                const std::uint32_t keep = 255 - (s >> 24);
                if (keep == 255)
                    continue;
                const std::uint32_t d = dst[x];
                auto channel = [&](int shift) {
                    // The source is already multiplied by its alpha, so only the target is scaled:
                    // colour 64 at alpha 128 over 200 gives 64 + 100 = 164.
                    return std::min(255u, ((s >> shift) & 0xff) + div255(((d >> shift) & 0xff) * keep))
                           << shift;
                };
                dst[x] = 0xff000000u | channel(16) | channel(8) | channel(0);
            }
        }
    }
}

} // namespace ui::internal
