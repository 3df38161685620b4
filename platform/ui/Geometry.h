/*
 * Plain value types with exact, member-by-member comparison. A Rect stores just an origin and a
 * size, and works out its edges, centre and tests from them at each call. Negative sizes are
 * stored as given.
 */
#pragma once
// Geometry: points, sizes, rectangles and edge insets in points (1 point = 1 pixel at
// scale 1), y growing downward.

#include <algorithm>

namespace ui {

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

struct EdgeInsets {
    double top = 0, left = 0, bottom = 0, right = 0;
    bool operator==(const EdgeInsets&) const = default;
};

struct Rect {
    Point origin;
    Size size;

    Rect() = default;
    Rect(double x, double y, double w, double h)
        : origin{x, y}
        , size{w, h} {}
    Rect(Point o, Size s)
        : origin(o)
        , size(s) {}

    double x() const { return origin.x; }
    double y() const { return origin.y; }
    double width() const { return size.width; }
    double height() const { return size.height; }
    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }
    Point center() const { return {midX(), midY()}; }
    // One extent of zero or less is enough, and contains() is then false for every point.
    bool isEmpty() const { return size.width <= 0 || size.height <= 0; }
    // The left and top edges are inside, the right and bottom ones outside, so rectangles side by
    // side do not share a point: from x 0 with width 10, 0 is in and 10 is out.
    bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
    // Insets larger than the size give 0, not a negative extent, though the origin still moves:
    // width 10 with left 8 and right 5 moves x by 8 and leaves width 0.
    Rect insetBy(const EdgeInsets& e) const {
        return {origin.x + e.left, origin.y + e.top, std::max(0.0, size.width - e.left - e.right),
                std::max(0.0, size.height - e.top - e.bottom)};
    }
    bool operator==(const Rect&) const = default;
};

} // namespace ui
