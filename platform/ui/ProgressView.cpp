/*
 * Draws a rounded track and, over it, a fill whose width follows the progress value. Changes of
 * value are filtered first, so redraws and accessibility notices come only when the kept value
 * really differs.
 */
#include "platform/ui/ProgressView.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace ui {

std::shared_ptr<ProgressView> ProgressView::create(Rect frame) {
    std::shared_ptr<ProgressView> view(new ProgressView());
    view->setFrame(frame);
    return view;
}

void ProgressView::setProgress(float progress) {
    // NaN would pass through the clamp and, being unequal even to itself, defeat the comparison
    // below.
    if (std::isnan(progress))
        return;
    progress = std::clamp(progress, 0.0f, 1.0f);
    if (progress == m_progress)
        return;
    m_progress = progress;
    setNeedsDisplay();
    if (auto* observer = accessibilityObserver())
        observer->valueChanged(*this);
}

void ProgressView::setProgressTintColor(Color color) {
    m_fill = color;
    setNeedsDisplay();
}

void ProgressView::setTrackTintColor(Color color) {
    m_track = color;
    setNeedsDisplay();
}

void ProgressView::draw(cairo_t* cr, const Rect& bounds) const {
    // The bar is at most 4 high and centred, however tall the view is.
    const double h = std::min(bounds.height(), 4.0);
    const double y = bounds.midY() - h / 2;
    auto bar = [&](double width, Color c) {
        if (width <= 0)
            return;
        const double r = h / 2;
        cairo_new_sub_path(cr);
        // Two half circles make the ends; cairo joins them with straight lines.
        cairo_arc(cr, bounds.x() + width - r, y + r, r, -M_PI / 2, M_PI / 2);
        cairo_arc(cr, bounds.x() + r, y + r, r, M_PI / 2, 3 * M_PI / 2);
        cairo_close_path(cr);
        cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
        cairo_fill(cr);
    };
    bar(bounds.width(), m_track);
    // The fill is at least as wide as it is high, so its round ends fit: at 150x4, progress 0.01
    // gives 1.5, raised to 4. At progress 0 the factor makes the width 0 and nothing is drawn.
    bar(std::max(h, bounds.width() * m_progress) * (m_progress > 0), m_fill);
}

} // namespace ui
