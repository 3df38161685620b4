#pragma once
// GradientLayer: a linear gradient drawn behind a view's content. Start and end points
// are in the unit square of the layer's frame ((0, 0) top left, (0, 1) bottom left).
//
// Thread: main thread only. Owned by the views that hold it.

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

#include <vector>

typedef struct _cairo cairo_t;

namespace ui {

class GradientLayer {
public:
    Rect frame() const { return m_frame; }
    void setFrame(const Rect& frame);
    const std::vector<Color>& colors() const { return m_colors; }
    void setColors(std::vector<Color> colors);
    Point startPoint() const { return m_start; }
    void setStartPoint(Point p);
    Point endPoint() const { return m_end; }
    void setEndPoint(Point p);

    void draw(cairo_t* cr) const;

private:
    Rect m_frame;
    std::vector<Color> m_colors;
    Point m_start{0.5, 0};
    Point m_end{0.5, 1};
};

} // namespace ui
