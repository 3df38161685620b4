/*
 * Holds a gradient's frame, colours and end points, and paints them with cairo on request. Each
 * setter marks the screen dirty, even when the value is the same.
 */
#include "platform/ui/GradientLayer.h"

#include "platform/ui/View.h"

#include <cairo.h>

namespace ui {

void GradientLayer::setFrame(const Rect& frame) {
    m_frame = frame;
    markScreenDirty();
}

void GradientLayer::setColors(std::vector<Color> colors) {
    m_colors = std::move(colors);
    markScreenDirty();
}

void GradientLayer::setStartPoint(Point p) {
    m_start = p;
    markScreenDirty();
}

void GradientLayer::setEndPoint(Point p) {
    m_end = p;
    markScreenDirty();
}

void GradientLayer::draw(cairo_t* cr) const {
    if (m_colors.empty() || m_frame.isEmpty())
        return;
    // Unit points become points of the frame: in a frame at (10, 20) sized 100 by 50, (0.5, 1)
    // lands on (60, 70).
    cairo_pattern_t* pattern = cairo_pattern_create_linear(
        m_frame.x() + m_start.x * m_frame.width(), m_frame.y() + m_start.y * m_frame.height(),
        m_frame.x() + m_end.x * m_frame.width(), m_frame.y() + m_end.y * m_frame.height());
    for (std::size_t i = 0; i < m_colors.size(); ++i) {
        // Colours are spread evenly, three of them at 0, 0.5 and 1; a single one takes 0, as the
        // division would be by zero.
        double offset =
            m_colors.size() == 1 ? 0 : static_cast<double>(i) / static_cast<double>(m_colors.size() - 1);
        const Color& c = m_colors[i];
        cairo_pattern_add_color_stop_rgba(pattern, offset, c.red, c.green, c.blue, c.alpha);
    }
    cairo_rectangle(cr, m_frame.x(), m_frame.y(), m_frame.width(), m_frame.height());
    cairo_set_source(cr, pattern);
    cairo_fill(cr);
    // The context holds its own reference to the source, so this gives up only ours.
    cairo_pattern_destroy(pattern);
}

} // namespace ui
