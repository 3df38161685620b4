#pragma once
// TextLayout: measuring and drawing text with pango, CJK included. One point is one
// pixel at scale 1. A limit of one line never wraps and ends in an ellipsis when too
// wide; 0 lines means as many as the text needs, wrapped at the width.
//
// Thread: main thread only (one shared pango context).

#include "platform/ui/Color.h"
#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"

#include <string>

typedef struct _cairo cairo_t;

namespace ui {

enum class TextAlignment { Left = 0, Center = 1, Right = 2 };

class TextLayout {
public:
    // The size of the text; maxWidth <= 0 means no limit.
    static Size measure(const std::string& text, const Font& font, double maxWidth, int numberOfLines);
    // Draws the text centred vertically in `rect`, aligned horizontally as asked.
    static void draw(cairo_t* cr, const std::string& text, const Font& font, Color color, const Rect& rect,
                     TextAlignment alignment, int numberOfLines);
};

} // namespace ui
