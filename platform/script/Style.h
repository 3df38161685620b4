#pragma once
// Style: how a script element is laid out and looks, read from the `style` property:
// sizes in points or percentages of the parent's inner size, flex grow, a column or row
// direction, padding, margin, gap, alignment, absolute position, colours, corner radius,
// opacity, visibility and text attributes. Unknown keys and values of the wrong kind
// are ignored (read() answers what it could not use, for a warning).
//
// Thread: any; plain data.

#include "platform/foundation/Value.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

#include <optional>
#include <string>
#include <vector>

namespace script {

struct Dimension {
    enum class Kind { Auto, Points, Percent } kind = Kind::Auto;
    double value = 0;
    // Points, or the percentage of `parent`; none for auto (or a percentage of an unknown size).
    std::optional<double> resolve(double parent) const;
};

enum class Align { Stretch, Start, Center, End };
enum class Justify { Start, Center, End, SpaceBetween };

struct Style {
    Dimension width, height;
    double flex = 0;
    bool row = false;
    ui::EdgeInsets padding, margin;
    double gap = 0;
    Align align = Align::Stretch;
    Justify justify = Justify::Start;
    bool absolute = false;
    std::optional<double> left, top, right, bottom;

    std::optional<ui::Color> backgroundColor, color;
    double borderRadius = 0;
    double opacity = 1;
    bool hidden = false;
    std::optional<double> fontSize;
    bool bold = false;
    int textAlign = 0; // 0 left, 1 centre, 2 right
    int numberOfLines = 0;

    // Replaces this style with the one described; answers the keys it could not use.
    std::vector<std::string> read(const foundation::Dictionary& style);
};

// "#RRGGBB" or "#RRGGBBAA".
std::optional<ui::Color> parseColor(const std::string& text);

} // namespace script
