/*
 * Shows an image inside a view's bounds and plays an animated one by stepping through its frames.
 * Each step is a one-shot timer that arms the next, so every frame keeps its own duration. Drawing
 * picks the current frame, places it by the content mode and, for a still picture, reuses a copy
 * already scaled to device pixels. The frame index, the timer and that copy all belong to the
 * current image, so setImage resets them together.
 */
#include "platform/ui/ImageView.h"

#include "platform/foundation/Timer.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace ui {

std::shared_ptr<ImageView> ImageView::create(std::shared_ptr<Image> image) {
    std::shared_ptr<ImageView> view(new ImageView());
    // The view takes the picture's natural size at the origin; without an image the frame is left
    // as it was.
    if (image)
        view->setFrame({0, 0, image->size().width, image->size().height});
    view->setImage(std::move(image));
    return view;
}

ImageView::~ImageView() {
    if (m_timer)
        m_timer->invalidate();
}

void ImageView::setImage(std::shared_ptr<Image> image) {
    m_image = std::move(image);
    // The kept copy is matched by the image's address, so it must go here: a new image could be
    // allocated where the old one was.
    m_scaled = {};
    m_frame = 0;
    // The old timer ends before another is armed, otherwise two chains of timers would advance the
    // same frame index.
    if (m_timer) {
        m_timer->invalidate();
        m_timer.reset();
    }
    if (m_image && m_image->isAnimated())
        scheduleNextFrame();
    setNeedsDisplay();
}

void ImageView::scheduleNextFrame() {
    // A duration of 0 still waits 0.02 s, which limits playback to 50 frames a second. The index
    // is unchecked, so the image needs a duration for each frame.
    double delay = std::max(0.02, m_image->durations()[m_frame]);
    // The view owns the timer, so a strong pointer in the callback would keep both alive in a
    // circle.
    std::weak_ptr<ImageView> weak = std::static_pointer_cast<ImageView>(shared_from_this());
    m_timer =
        foundation::Timer::scheduledTimer(foundation::seconds(delay), false, [weak](foundation::Timer&) {
            auto self = weak.lock();
            if (!self || !self->m_image || !self->m_image->isAnimated())
                return;
            // Wraps to the start: with 3 frames, index 2 is followed by 0.
            self->m_frame = (self->m_frame + 1) % self->m_image->frames().size();
            self->setNeedsDisplay();
            self->scheduleNextFrame();
        });
}

void ImageView::setContentMode(ContentMode mode) {
    m_mode = mode;
    setNeedsDisplay();
}

std::optional<Size> ImageView::intrinsicContentSize() const {
    if (!m_image)
        return std::nullopt;
    return m_image->size();
}

void ImageView::draw(cairo_t* cr, const Rect& bounds) const {
    if (!m_image)
        return;
    const Image& shown = m_image->isAnimated() ? *m_image->frames()[m_frame] : *m_image;
    Size s = shown.size();
    if (s.width <= 0 || s.height <= 0)
        return;
    // A 200x100 picture in 100x100 bounds gives sx 0.5 and sy 1. AspectFit takes 0.5 and draws
    // 100x50; AspectFill takes 1 and draws 200x100, cut by 50 on each side.
    double sx = bounds.width() / s.width, sy = bounds.height() / s.height;
    switch (m_mode) {
    case ContentMode::ScaleToFill:
        break;
    case ContentMode::AspectFit:
        sx = sy = std::min(sx, sy);
        break;
    case ContentMode::AspectFill:
        sx = sy = std::max(sx, sy);
        break;
    case ContentMode::Center:
        sx = sy = 1;
        break;
    }
    double w = s.width * sx, h = s.height * sy;
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, bounds.width(), bounds.height());
    // cairo_restore does not bring back the path, so a rectangle not used for clipping is dropped
    // here.
    if (m_mode == ContentMode::AspectFill)
        cairo_clip(cr);
    else
        cairo_new_path(cr);
    cairo_translate(cr, (bounds.width() - w) / 2, (bounds.height() - h) / 2);
    // On a plain scale (no turn), the picture is scaled once for its size on screen and
    // then only copied, at a whole device pixel.
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    const int dw = static_cast<int>(std::lround(w * m.xx)), dh = static_cast<int>(std::lround(h * m.yy));
    // Animated pictures stay out because the single kept copy would be replaced at each frame. If
    // scaling fails, the direct drawing below takes over.
    if (!m_image->isAnimated() && m.xy == 0 && m.yx == 0 && dw > 0 && dh > 0 &&
        (dw != static_cast<int>(s.width) || dh != static_cast<int>(s.height))) {
        if (m_scaled.source != &shown || m_scaled.width != dw || m_scaled.height != dh)
            m_scaled = {&shown, dw, dh, shown.scaled(dw, dh)};
        if (m_scaled.image) {
            double x = 0, y = 0;
            cairo_user_to_device(cr, &x, &y);
            // With the identity matrix one pixel of the copy covers one device pixel, and the
            // rounded position keeps cairo from filtering it again.
            cairo_identity_matrix(cr);
            cairo_set_source_surface(cr, m_scaled.image->surface(), std::round(x), std::round(y));
            cairo_paint(cr);
            cairo_restore(cr);
            return;
        }
    }
    cairo_scale(cr, sx, sy);
    cairo_set_source_surface(cr, shown.surface(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
}

} // namespace ui
