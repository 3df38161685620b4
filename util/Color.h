#pragma once
// Color: an RGBA colour, components 0 to 1. A plain value until the UI toolkit takes
// the colour type over.

namespace util {

struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 0;

    static Color clear() { return {0, 0, 0, 0}; }
    bool operator==(const Color&) const = default;
};

} // namespace util
