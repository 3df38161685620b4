#include "platform/media/RenderView.h"

#include "platform/ui/Image.h"

#include <SDL2/SDL.h>
#include <cairo.h>

#include <algorithm>
#include <map>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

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

ui::WindowHost::VideoPainter RenderView::sdlPainter() {
    struct Texture {
        SDL_Texture* texture = nullptr;
        int w = 0, h = 0;
        std::uint64_t generation = ~0ull;
        SwsContext* sws = nullptr;
        AVFrame* converted = nullptr;
    };
    auto textures = std::make_shared<std::map<const View*, Texture>>();
    return [textures](void* sdlRenderer, ui::View& view, const ui::Rect& rect) {
        auto* rv = dynamic_cast<RenderView*>(&view);
        if (!rv)
            return;
        auto* renderer = static_cast<SDL_Renderer*>(sdlRenderer);
        Texture& t = (*textures)[&view];
        ui::Size pictureSize;
        rv->slot()->withFrame([&](const AVFrame* frame, std::uint64_t generation) {
            if (!frame)
                return;
            pictureSize = {double(frame->width), double(frame->height)};
            if (!t.texture || t.w != frame->width || t.h != frame->height) {
                if (t.texture)
                    SDL_DestroyTexture(t.texture);
                t.texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING,
                                              frame->width, frame->height);
                t.w = frame->width;
                t.h = frame->height;
                t.generation = ~0ull;
            }
            if (generation == t.generation)
                return;
            t.generation = generation;
            const AVFrame* yuv = frame;
            if (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P) {
                // Other layouts are converted once per picture to the texture's.
                if (!t.converted) {
                    t.converted = av_frame_alloc();
                }
                if (t.converted->width != frame->width || t.converted->height != frame->height) {
                    av_frame_unref(t.converted);
                    t.converted->format = AV_PIX_FMT_YUV420P;
                    t.converted->width = frame->width;
                    t.converted->height = frame->height;
                    av_frame_get_buffer(t.converted, 0);
                }
                t.sws = sws_getCachedContext(
                    t.sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                    frame->width, frame->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
                sws_scale(t.sws, frame->data, frame->linesize, 0, frame->height, t.converted->data,
                          t.converted->linesize);
                yuv = t.converted;
            }
            SDL_UpdateYUVTexture(t.texture, nullptr, yuv->data[0], yuv->linesize[0], yuv->data[1],
                                 yuv->linesize[1], yuv->data[2], yuv->linesize[2]);
        });
        if (!t.texture || pictureSize.width <= 0)
            return;
        int outW = 0, outH = 0;
        SDL_GetRendererOutputSize(renderer, &outW, &outH);
        int winW = 0, winH = 0;
        SDL_GetWindowSize(SDL_RenderGetWindow(renderer), &winW, &winH);
        double scale = winW > 0 ? double(outW) / winW : 1.0;
        ui::Rect local{0, 0, rect.width(), rect.height()};
        ui::Rect r = rv->pictureRect(pictureSize, local);
        SDL_Rect dst{int((rect.x() + r.x()) * scale), int((rect.y() + r.y()) * scale), int(r.width() * scale),
                     int(r.height() * scale)};
        SDL_RenderCopy(renderer, t.texture, nullptr, &dst);
    };
}

} // namespace media
