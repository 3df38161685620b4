/*
 * A plain value type that stores components as given, without clamping; one made without arguments
 * equals clear().
 */
#pragma once
// Color: an RGBA colour, components 0 to 1.

namespace ui {

struct Color {
    double red = 0, green = 0, blue = 0, alpha = 0;

    static Color clear() { return {0, 0, 0, 0}; }
    static Color black() { return {0, 0, 0, 1}; }
    static Color white() { return {1, 1, 1, 1}; }
    static Color lightGray() { return {2.0 / 3, 2.0 / 3, 2.0 / 3, 1}; }
    static Color systemGray() { return {142.0 / 255, 142.0 / 255, 147.0 / 255, 1}; }
    static Color whiteLevel(double white, double alpha) { return {white, white, white, alpha}; }
    Color withAlpha(double a) const { return {red, green, blue, a}; }
    // Alpha alone decides: {1, 1, 1, 0} is clear, though it does not compare equal to clear().
    bool isClear() const { return alpha <= 0; }
    bool operator==(const Color&) const = default;
};

} // namespace ui
