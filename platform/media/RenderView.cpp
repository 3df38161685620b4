#include "platform/media/RenderView.h"

#include "platform/media/internal/FFmpegHandles.h"
#include "platform/media/internal/FilterChain.h"
#include "platform/ui/Image.h"

#include <SDL2/SDL.h>
#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace media {

std::shared_ptr<RenderView> RenderView::create(std::shared_ptr<PictureSlot> slot) {
    std::shared_ptr<RenderView> view(new RenderView(std::move(slot)));
    view->setBackgroundColor(ui::Color::black());
    return view;
}

void RenderView::setScalingMode(ScalingMode mode) {
    m_mode = mode;
    setNeedsDisplay();
}

ui::Rect RenderView::pictureRect(ui::Size size, const ui::Rect& bounds) const {
    if (size.width <= 0 || size.height <= 0)
        return bounds;
    double sx = bounds.width() / size.width, sy = bounds.height() / size.height;
    switch (m_mode) {
    case ScalingMode::Fill:
        return bounds;
    case ScalingMode::None:
        sx = sy = 1;
        break;
    case ScalingMode::AspectFill:
        sx = sy = std::max(sx, sy);
        break;
    case ScalingMode::AspectFit:
        sx = sy = std::min(sx, sy);
        break;
    }
    double w = size.width * sx, h = size.height * sy;
    return {bounds.x() + (bounds.width() - w) / 2, bounds.y() + (bounds.height() - h) / 2, w, h};
}

void RenderView::draw(cairo_t* cr, const ui::Rect& bounds) const {
    auto image = m_slot->image();
    if (!image)
        return;
    ui::Rect r = pictureRect(image->size(), bounds);
    cairo_save(cr);
    cairo_rectangle(cr, bounds.x(), bounds.y(), bounds.width(), bounds.height());
    cairo_clip(cr);
    cairo_translate(cr, r.x(), r.y());
    cairo_scale(cr, r.width() / image->size().width, r.height() / image->size().height);
    cairo_set_source_surface(cr, image->surface(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_paint(cr);
    cairo_restore(cr);
}

namespace {

// One render view's picture in the window: a YUV texture the renderer converts and scales
// itself, or, with a software renderer, an RGB texture at the size shown, which FFmpeg's
// scaler fills (faster than SDL's software conversion and scaling).
struct TextureDestroyer {
    void operator()(SDL_Texture* t) const { SDL_DestroyTexture(t); }
};

struct ShownPicture {
    std::weak_ptr<PictureSlot> slot; // the slot its generation counts in
    std::unique_ptr<SDL_Texture, TextureDestroyer> texture;
    int w = 0, h = 0;
    Uint32 textureFormat = 0;
    std::uint64_t generation = ~0ull;
    ffmpeg::ScalerPtr sws;   // to the planes shown
    ffmpeg::ScalerPtr toRGB; // planes to RGB, software renderer only
    std::array<int, 5> swsShape{}, toRGBShape{};
    ffmpeg::FramePtr converted;
    // Shrinking runs through zimg (libavfilter's zscale), about twice as fast here as the
    // scaler's bilinear path; the graph is made again when the shapes change.
    ffmpeg::GraphPtr shrinkGraph;
    AVFilterContext* shrinkIn = nullptr;
    AVFilterContext* shrinkOut = nullptr;
    std::array<int, 5> shrinkShape{};
    ffmpeg::FramePtr shrunk;
    // Into the window's pixels: where the picture went last, and room for a picture cut by
    // its view.
    SDL_Rect lastDst{};
    std::vector<std::uint32_t> aside;
    std::vector<std::uint8_t> rgbRows; // a strip of the scaler's output rows, padded
    static constexpr int kStripRows = 16;
    ffmpeg::ScalerPtr toRGBLast; // the last, shorter strip
    std::array<int, 5> toRGBLastShape{};

    // FFmpeg's own cache compares every option each call, which costs more than a small
    // scaling; a context is made again only when the shapes change.
    static SwsContext* scaler(ffmpeg::ScalerPtr& context, std::array<int, 5>& shape, int srcW, int srcH,
                              int srcFormat, int dstW, int dstH, AVPixelFormat dstFormat) {
        const std::array<int, 5> wanted{srcW, srcH, srcFormat, dstW, dstH};
        if (context && shape == wanted)
            return context.get();
        context.reset(sws_getContext(srcW, srcH, static_cast<AVPixelFormat>(srcFormat), dstW, dstH, dstFormat,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr));
        shape = wanted;
        return context.get();
    }

    bool makeShrinkGraph(const AVFrame* frame) {
        shrinkGraph.reset(avfilter_graph_alloc());
        if (!shrinkGraph)
            return false;
        shrinkGraph->nb_threads = 1; // on the window's thread, as the rest of the drawing
        const AVRational sar =
            frame->sample_aspect_ratio.num > 0 ? frame->sample_aspect_ratio : AVRational{1, 1};
        char args[160];
        std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/1000:pixel_aspect=%d/%d",
                      frame->width, frame->height, frame->format, sar.num, sar.den);
        char chain[96];
        std::snprintf(chain, sizeof chain, "zscale=w=%d:h=%d:filter=bilinear", w, h);
        if (avfilter_graph_create_filter(&shrinkIn, avfilter_get_by_name("buffer"), "in", args, nullptr,
                                         shrinkGraph.get()) < 0 ||
            avfilter_graph_create_filter(&shrinkOut, avfilter_get_by_name("buffersink"), "out", nullptr,
                                         nullptr, shrinkGraph.get()) < 0 ||
            !ffmpeg::connectFilterChain(shrinkGraph.get(), shrinkIn, shrinkOut, chain)) {
            shrinkGraph.reset();
            return false;
        }
        return true;
    }

    // The picture shrunk to `w` x `h` planes by zimg, or null (then the scaler does it).
    const AVFrame* shrink(const AVFrame* frame) {
        if (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P)
            return nullptr;
        const std::array<int, 5> wanted{frame->width, frame->height, frame->format, w, h};
        if (shrinkShape != wanted) {
            shrinkShape = wanted;
            if (!makeShrinkGraph(frame))
                return nullptr; // not tried again for this shape
        }
        if (!shrinkGraph)
            return nullptr;
        if (!shrunk)
            shrunk.reset(av_frame_alloc());
        else
            av_frame_unref(shrunk.get());
        // The source only takes a reference of its own: the slot's frame is not changed.
        if (!shrunk ||
            av_buffersrc_add_frame_flags(shrinkIn, const_cast<AVFrame*>(frame), AV_BUFFERSRC_FLAG_KEEP_REF) <
                0 ||
            av_buffersink_get_frame(shrinkOut, shrunk.get()) < 0) {
            shrinkGraph.reset(); // the scaler takes over for this shape
            return nullptr;
        }
        return shrunk.get();
    }

    // The converted frame as planes of `width` x `height`, or null when it cannot be had.
    AVFrame* planesOfSize(int width, int height) {
        if (converted && converted->width == width && converted->height == height)
            return converted.get();
        converted.reset(av_frame_alloc());
        if (!converted)
            return nullptr;
        converted->format = AV_PIX_FMT_YUV420P;
        converted->width = width;
        converted->height = height;
        if (av_frame_get_buffer(converted.get(), 0) < 0) {
            converted.reset(); // never kept without its buffer
            return nullptr;
        }
        return converted.get();
    }

    // Makes the texture `width` x `height` of `format` unless it is that already.
    void ensureTexture(SDL_Renderer* renderer, Uint32 format, int width, int height) {
        if (texture && w == width && h == height && textureFormat == format)
            return;
        textureFormat = format;
        texture.reset(SDL_CreateTexture(renderer, format, SDL_TEXTUREACCESS_STREAMING, width, height));
        if (texture)
            SDL_SetTextureBlendMode(texture.get(), SDL_BLENDMODE_NONE);
        w = width;
        h = height;
        generation = ~0ull;
    }

    void uploadPlanes(const AVFrame* frame) {
        const AVFrame* yuv = frame;
        if (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P) {
            // Other layouts are converted once per picture to the texture's.
            AVFrame* planes = planesOfSize(frame->width, frame->height);
            if (!planes || !scaler(sws, swsShape, frame->width, frame->height, frame->format, frame->width,
                                   frame->height, AV_PIX_FMT_YUV420P))
                return;
            sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, planes->data,
                      planes->linesize);
            yuv = planes;
        }
        SDL_UpdateYUVTexture(texture.get(), nullptr, yuv->data[0], yuv->linesize[0], yuv->data[1],
                             yuv->linesize[1], yuv->data[2], yuv->linesize[2]);
    }

    // Scales and converts the picture to `w` x `h` of `rgb` (a 32-bit layout) at `out`.
    void scaleInto(const AVFrame* frame, std::uint8_t* out, int pitch, AVPixelFormat rgb) {
        // In two passes: FFmpeg's scaler is fast from planes to planes and from planes to RGB
        // at one size, but slow when it does both at once, and slower still at odd widths.
        const AVFrame* planes = frame;
        const bool shrinking = w < frame->width && h < frame->height;
        if (const AVFrame* small = shrinking ? shrink(frame) : nullptr) {
            planes = small;
        } else if (frame->width != w || frame->height != h || frame->format != AV_PIX_FMT_YUV420P) {
            AVFrame* sized = planesOfSize(w, h);
            if (!sized ||
                !scaler(sws, swsShape, frame->width, frame->height, frame->format, w, h, AV_PIX_FMT_YUV420P))
                return;
            sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, sized->data,
                      sized->linesize);
            planes = sized;
        }
        // The scaler's vector code writes whole blocks of pixels, past the end of a row
        // that is not a multiple of them: into the window that overwrote the pixels right
        // of the picture and, on the last row, memory after the window's. It converts a
        // strip of rows at a time into rows of our own with room for that (small enough to
        // stay in the cache), copied into place at their exact width.
        const std::size_t rowBytes = std::size_t(w) * 4;
        const std::size_t stride = (rowBytes + 64 + 63) & ~std::size_t(63);
        rgbRows.resize(stride * kStripRows + 128);
        auto* rows = reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(rgbRows.data()) + 63) &
                                                     ~std::uintptr_t(63));
        for (int y0 = 0; y0 < h; y0 += kStripRows) {
            const int n = std::min(kStripRows, h - y0); // even: h is, and so is the strip
            SwsContext* strip = n == kStripRows
                                    ? scaler(toRGB, toRGBShape, w, n, planes->format, w, n, rgb)
                                    : scaler(toRGBLast, toRGBLastShape, w, n, planes->format, w, n, rgb);
            if (!strip)
                return;
            const std::uint8_t* src[4] = {planes->data[0] + std::size_t(y0) * planes->linesize[0],
                                          planes->data[1] + std::size_t(y0 / 2) * planes->linesize[1],
                                          planes->data[2] + std::size_t(y0 / 2) * planes->linesize[2],
                                          nullptr};
            std::uint8_t* dst[4] = {rows, nullptr, nullptr, nullptr};
            int strides[4] = {static_cast<int>(stride), 0, 0, 0};
            sws_scale(strip, src, planes->linesize, 0, n, dst, strides);
            for (int y = 0; y < n; ++y)
                std::memcpy(out + std::size_t(y0 + y) * pitch, rows + std::size_t(y) * stride, rowBytes);
        }
    }

    void scaleIntoTexture(const AVFrame* frame) {
        void* pixels = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(texture.get(), nullptr, &pixels, &pitch) != 0)
            return;
        // ARGB8888 and RGB888 are native-endian 32-bit words, as FFmpeg's RGB32.
        scaleInto(frame, static_cast<std::uint8_t*>(pixels), pitch, AV_PIX_FMT_RGB32);
        SDL_UnlockTexture(texture.get());
    }

    // Writes the picture at `dst` in the window's own pixels, nothing outside `clip`; answers
    // what it wrote.
    ui::WindowHost::PixelRect writeInto(const ui::WindowHost::VideoTarget& target, const AVFrame* frame,
                                        const SDL_Rect& dst, const SDL_Rect& clip) {
        constexpr AVPixelFormat rgb = AV_PIX_FMT_RGB32;
        SDL_Rect shown{};
        if (!SDL_IntersectRect(&dst, &clip, &shown))
            return {};
        w = dst.w;
        h = dst.h;
        ui::WindowHost::PixelRect wrote{shown.x, shown.y, shown.w, shown.h};
        auto at = [&](int x, int y) {
            return target.pixels + std::size_t(y) * target.pitch + std::size_t(x) * 4;
        };
        // The view's bands are black; they are written with the picture when asked for, or
        // when the picture moved (leaving black where it was).
        if (target.repaint || !SDL_RectEquals(&dst, &lastDst)) {
            for (int y = clip.y; y < clip.y + clip.h; ++y)
                std::memset(at(clip.x, y), 0, std::size_t(clip.w) * 4);
            wrote = {clip.x, clip.y, clip.w, clip.h};
        }
        lastDst = dst;
        if (SDL_RectEquals(&dst, &shown)) {
            scaleInto(frame, at(dst.x, dst.y), target.pitch, rgb);
            return wrote;
        }
        // Cut by its view (aspect fill) or the window's edge: converted aside, the part
        // shown copied.
        aside.resize(std::size_t(dst.w) * dst.h);
        scaleInto(frame, reinterpret_cast<std::uint8_t*>(aside.data()), dst.w * 4, rgb);
        for (int y = shown.y; y < shown.y + shown.h; ++y)
            std::memcpy(at(shown.x, y), &aside[std::size_t(y - dst.y) * dst.w + (shown.x - dst.x)],
                        std::size_t(shown.w) * 4);
        return wrote;
    }
};

SDL_Rect toSDL(const ui::WindowHost::PixelRect& r) {
    return {r.x, r.y, r.w, r.h};
}

// Makes a rectangle of odd width or height even, inside `clip` when it was: zimg shrinks
// 4:2:0 planes only to even sizes, and the scaler is three times slower at odd widths. The
// picture grows by a column or row, or, against its view's edge, loses one.
SDL_Rect evenSized(SDL_Rect r, const SDL_Rect& clip) {
    auto even = [](int& pos, int& len, int lo, int hi) {
        if (!(len & 1))
            return;
        const bool inside = pos >= lo && pos + len <= hi;
        if (!inside || pos + len + 1 <= hi)
            ++len;
        else if (pos > lo)
            --pos, ++len;
        else
            --len;
    };
    even(r.x, r.w, clip.x, clip.x + clip.w);
    even(r.y, r.h, clip.y, clip.y + clip.h);
    return r;
}

} // namespace

ui::WindowHost::VideoPainter RenderView::sdlPainter() {
    auto pictures = std::make_shared<std::map<const View*, std::unique_ptr<ShownPicture>>>();
    return [pictures](const ui::WindowHost::VideoTarget& target, ui::View& view,
                      const ui::Rect& rect) -> ui::WindowHost::VideoPainted {
        auto* rv = dynamic_cast<RenderView*>(&view);
        if (!rv)
            return {};
        // Pictures of views gone are let go; a view made at a freed one's address starts afresh.
        std::erase_if(*pictures, [](const auto& entry) { return entry.second->slot.expired(); });
        auto& slotPicture = (*pictures)[&view];
        if (!slotPicture || slotPicture->slot.lock() != rv->slot()) {
            slotPicture = std::make_unique<ShownPicture>();
            slotPicture->slot = rv->slot();
        }
        ShownPicture& t = *slotPicture;
        const double scale = target.scale;
        // The picture stays inside its view, as it does off-screen.
        SDL_Rect clip = toSDL(ui::WindowHost::PixelRect::of(rect, scale));
        const SDL_Rect window{0, 0, target.width, target.height};
        if (!SDL_IntersectRect(&clip, &window, &clip))
            return {};

        if (target.pixels) {
            ui::WindowHost::VideoPainted painted;
            rv->slot()->withFrame([&](const AVFrame* frame, std::uint64_t generation) {
                if (!frame || frame->width <= 0 || frame->height <= 0)
                    return;
                const bool fresh = generation != t.generation;
                if (!fresh && !target.repaint)
                    return;
                ui::Rect r = rv->pictureRect({double(frame->width), double(frame->height)}, rect);
                const SDL_Rect dst = evenSized(toSDL(ui::WindowHost::PixelRect::of(r, scale)), clip);
                if (dst.w <= 0 || dst.h <= 0)
                    return;
                painted.wrote = t.writeInto(target, frame, dst, clip);
                painted.newPicture = fresh;
                t.generation = generation;
            });
            return painted;
        }

        auto* renderer = static_cast<SDL_Renderer*>(target.sdlRenderer);
        SDL_RendererInfo info{};
        SDL_GetRendererInfo(renderer, &info);
        const bool software = (info.flags & SDL_RENDERER_SOFTWARE) != 0;
        // The software renderer copies a texture of the window's own layout row by row; any
        // other layout is converted pixel by pixel on every frame. FFmpeg's RGB32 fills both
        // 32-bit layouts with red in the third byte (the alpha byte is ignored by the copy).
        Uint32 rgbFormat = SDL_PIXELFORMAT_ARGB8888;
        if (software) {
            const Uint32 windowFormat = SDL_GetWindowPixelFormat(SDL_RenderGetWindow(renderer));
            if (windowFormat == SDL_PIXELFORMAT_RGB888)
                rgbFormat = windowFormat;
        }
        bool fresh = false;
        SDL_Rect dst{};
        rv->slot()->withFrame([&](const AVFrame* frame, std::uint64_t generation) {
            if (!frame || frame->width <= 0 || frame->height <= 0)
                return;
            ui::Rect r = rv->pictureRect({double(frame->width), double(frame->height)}, rect);
            dst = toSDL(ui::WindowHost::PixelRect::of(r, scale));
            if (dst.w <= 0 || dst.h <= 0)
                return;
            if (software) {
                dst = evenSized(dst, clip);
                t.ensureTexture(renderer, rgbFormat, dst.w, dst.h);
                if (generation != t.generation)
                    t.scaleIntoTexture(frame);
            } else {
                t.ensureTexture(renderer, SDL_PIXELFORMAT_IYUV, frame->width, frame->height);
                if (generation != t.generation)
                    t.uploadPlanes(frame);
            }
            fresh = generation != t.generation;
            t.generation = generation;
        });
        if (!t.texture || dst.w <= 0 || dst.h <= 0)
            return {};
        // The view's bands are black, also over a picture underneath it.
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderFillRect(renderer, &clip);
        SDL_RenderSetClipRect(renderer, &clip);
        SDL_RenderCopy(renderer, t.texture.get(), nullptr, &dst);
        SDL_RenderSetClipRect(renderer, nullptr);
        return {fresh, {}};
    };
}

} // namespace media
