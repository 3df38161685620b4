/*
 * Draws a ring of twelve fading spokes and turns it with a repeating timer. Starting shows the
 * view and schedules the timer, whose ticks advance the phase and ask for a redraw; drawing
 * derives the opacity of a spoke from that phase. Stopping ends the timer and hides the view but
 * keeps the phase, so a restart goes on from the same spoke.
 */
#include "platform/ui/ActivityIndicatorView.h"

#include "platform/foundation/Timer.h"

#include <cairo.h>

#include <cmath>

namespace ui {

std::shared_ptr<ActivityIndicatorView> ActivityIndicatorView::create(int style) {
    std::shared_ptr<ActivityIndicatorView> view(new ActivityIndicatorView(style));
    Size s = *view->intrinsicContentSize();
    view->setFrame({0, 0, s.width, s.height});
    view->setHidden(true);
    return view;
}

ActivityIndicatorView::~ActivityIndicatorView() {
    if (m_timer)
        m_timer->invalidate();
}

void ActivityIndicatorView::startAnimating() {
    if (m_animating)
        return;
    m_animating = true;
    setHidden(false);
    // The view holds its timer, so a strong reference in the callback would tie the two in a cycle
    // and the destructor could not end the timer.
    std::weak_ptr<ActivityIndicatorView> weak =
        std::static_pointer_cast<ActivityIndicatorView>(shared_from_this());
    m_timer =
        foundation::Timer::scheduledTimer(foundation::seconds(1.0 / 12), true, [weak](foundation::Timer& t) {
            auto self = weak.lock();
            if (!self) {
                t.invalidate();
                return;
            }
            self->m_phase = (self->m_phase + 1) % 12;
            self->setNeedsDisplay();
        });
}

void ActivityIndicatorView::stopAnimating() {
    if (!m_animating)
        return;
    m_animating = false;
    if (m_timer) {
        m_timer->invalidate();
        m_timer.reset();
    }
    setHidden(true);
}

std::optional<Size> ActivityIndicatorView::intrinsicContentSize() const {
    return m_style == kStyleMedium ? Size{20, 20} : Size{37, 37};
}

void ActivityIndicatorView::draw(cairo_t* cr, const Rect& bounds) const {
    double r = std::min(bounds.width(), bounds.height()) / 2;
    double grey = m_style == kStyleWhiteLarge ? 1.0 : 0.6;
    cairo_save(cr);
    cairo_translate(cr, bounds.midX(), bounds.midY());
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, std::max(2.0, r * 0.2));
    for (int i = 0; i < 12; ++i) {
        // Adding 12 keeps the remainder from going negative. With phase 3, spoke 3 has age 0 and
        // alpha 1, spoke 2 age 1 and alpha 0.93, spoke 4 age 11 and alpha 0.23.
        int age = (m_phase - i + 12) % 12; // 0 is the brightest spoke
        double angle = i * M_PI / 6 - M_PI / 2;
        cairo_set_source_rgba(cr, grey, grey, grey, 1.0 - age * 0.07);
        cairo_move_to(cr, std::cos(angle) * r * 0.5, std::sin(angle) * r * 0.5);
        cairo_line_to(cr, std::cos(angle) * r * 0.9, std::sin(angle) * r * 0.9);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

} // namespace ui
