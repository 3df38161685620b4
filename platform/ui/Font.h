#pragma once
// Font: the system font at a size in points, regular or bold. Drawn with the CJK-capable
// sans-serif of the machine (pango chooses through fontconfig).

namespace ui {

struct Font {
    double pointSize = 17;
    bool bold = false;

    static Font systemFont(double size) { return {size, false}; }
    static Font boldSystemFont(double size) { return {size, true}; }
    bool operator==(const Font&) const = default;
};

} // namespace ui
