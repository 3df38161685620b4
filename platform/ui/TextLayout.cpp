/*
 * Measures and draws text through pango layouts that makeLayout builds for both, so a text is
 * shaped by the same rules when its size is asked and when it is painted. Measuring works on one
 * shared context and remembers its results; drawing makes a context from the cairo target each
 * time. Text with tabs takes a detour: columnStops measures the cells one by one to place the tab
 * stops, so makeLayout and measure call each other, one level deep, since a cell holds no tab.
 */
#include "platform/ui/TextLayout.h"

#include "platform/foundation/RunLoop.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

namespace ui {

namespace {

// The CJK-capable face first; fontconfig falls back for anything it lacks.
constexpr const char* kFamily = "WenQuanYi Micro Hei,Noto Sans CJK SC,DejaVu Sans,sans-serif";

// Built on the first call and kept for the life of the process. The resolution is the same 96 that
// draw sets on its own context, so that sizes measured here hold there.
PangoContext* sharedContext() {
    static PangoContext* context = [] {
        PangoFontMap* map = pango_cairo_font_map_get_default();
        PangoContext* c = pango_font_map_create_context(map);
        pango_cairo_context_set_resolution(c, 96);
        return c;
    }();
    return context;
}

// Owns one reference to the layout and gives it up on every way out of the scope. Don't copy a
// holder: both copies would unref the same layout.
struct LayoutHolder {
    PangoLayout* layout;
    ~LayoutHolder() { g_object_unref(layout); }
};

// The tab stops of lines of cells parted by tabs: each column starts one gap past the
// widest cell of the column before (the last cell of a line sets no stop).
PangoTabArray* columnStops(const std::string& text, const Font& font) {
    // Widest cell seen so far in each column, in pixels. It grows only at a tab, so a line with
    // fewer cells leaves the later columns as they are.
    std::vector<double> widest;
    std::size_t column = 0, cell = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        // The end of the text counts as a line break, so the last line is closed like the others.
        const char c = i < text.size() ? text[i] : '\n';
        if (c == '\t') {
            if (widest.size() <= column)
                widest.resize(column + 1, 0);
            widest[column] =
                std::max(widest[column], TextLayout::measure(text.substr(cell, i - cell), font, 0, 1).width);
            ++column;
        } else if (c == '\n') {
            column = 0;
        } else {
            continue;
        }
        cell = i + 1;
    }
    // With a 16 point font the gap is 24: columns whose widest cells are 50 and 30 get stops at 50
    // + 24 = 74 and 74 + 30 + 24 = 128. The TRUE below says that positions are in pixels, not
    // pango units.
    const double gap = std::round(font.pointSize * 1.5);
    PangoTabArray* tabs = pango_tab_array_new(static_cast<int>(widest.size()), TRUE);
    double at = 0;
    for (std::size_t i = 0; i < widest.size(); ++i) {
        at += widest[i] + gap;
        pango_tab_array_set_tab(tabs, static_cast<int>(i), PANGO_TAB_LEFT, static_cast<int>(at));
    }
    return tabs;
}

// The caller owns the layout returned. Pango keeps its own copies of the font description and the
// tabs, which is why both are freed here.
PangoLayout* makeLayout(PangoContext* context, const std::string& text, const Font& font, double maxWidth,
                        int numberOfLines, TextAlignment alignment) {
    PangoLayout* layout = pango_layout_new(context);
    PangoFontDescription* desc = pango_font_description_from_string(kFamily);
    // An absolute size isn't scaled by the context's resolution, which is what makes one point one
    // pixel.
    pango_font_description_set_absolute_size(desc, font.pointSize * PANGO_SCALE);
    pango_font_description_set_weight(desc, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
    // Lines of cells parted by tabs are a table, kept to the left so that its columns line up.
    const bool table = text.find('\t') != std::string::npos;
    if (table) {
        PangoTabArray* tabs = columnStops(text, font);
        pango_layout_set_tabs(layout, tabs);
        pango_tab_array_free(tabs);
    }
    if (numberOfLines == 1) {
        if (maxWidth > 0) {
            pango_layout_set_width(layout, static_cast<int>(maxWidth * PANGO_SCALE));
            pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        }
        // Keeps line breaks in the text from starting new lines, which a limit of one line would
        // otherwise still allow.
        pango_layout_set_single_paragraph_mode(layout, TRUE);
    } else if (maxWidth > 0) {
        pango_layout_set_width(layout, static_cast<int>(maxWidth * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        if (numberOfLines > 1) {
            // A negative height is a number of lines to pango, a positive one a height in pango
            // units. It counts lines per paragraph, so a text with its own line breaks can show
            // more in all.
            pango_layout_set_height(layout, -numberOfLines);
            pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        }
    }
    pango_layout_set_alignment(layout, table                                ? PANGO_ALIGN_LEFT
                                       : alignment == TextAlignment::Center ? PANGO_ALIGN_CENTER
                                       : alignment == TextAlignment::Right  ? PANGO_ALIGN_RIGHT
                                                                            : PANGO_ALIGN_LEFT);
    return layout;
}

} // namespace

Size TextLayout::measure(const std::string& text, const Font& font, double maxWidth, int numberOfLines) {
    foundation::RunLoop::assertOnMainThread("TextLayout::measure");
    if (text.empty())
        return {0, 0};
    // A layout pass measures every text of a screen, most of them as they were the pass
    // before: a long list relaid for one changed row would shape all its rows again.
    // Main thread only, as the measuring itself; emptied when full rather than aged.
    static std::unordered_map<std::string, Size> measured;
    constexpr std::size_t kMeasuredMost = 8192;
    // The key holds everything that can change the size; alignment is missing because measuring
    // always uses Left. The text comes last, so nothing in it can be taken for another field: "Hi"
    // in bold 15 at width 200 on one line gives "15.000000b200.000000/1/Hi".
    std::string key;
    key.reserve(text.size() + 48);
    key.append(std::to_string(font.pointSize)).append(font.bold ? "b" : "r").append(std::to_string(maxWidth));
    key.append("/").append(std::to_string(numberOfLines)).append("/").append(text);
    if (auto found = measured.find(key); found != measured.end())
        return found->second;
    // For a text with tabs this call measures the cells first, which may add to the cache or empty
    // it. No iterator or reference into the cache may therefore be held across it.
    LayoutHolder holder{
        makeLayout(sharedContext(), text, font, maxWidth, numberOfLines, TextAlignment::Left)};
    PangoRectangle logical;
    pango_layout_get_pixel_extents(holder.layout, nullptr, &logical);
    const Size size{std::ceil(static_cast<double>(logical.width)),
                    std::ceil(static_cast<double>(logical.height))};
    if (measured.size() >= kMeasuredMost)
        measured.clear();
    measured.emplace(std::move(key), size);
    return size;
}

void TextLayout::draw(cairo_t* cr, const std::string& text, const Font& font, Color color, const Rect& rect,
                      TextAlignment alignment, int numberOfLines) {
    if (text.empty() || rect.width() <= 0)
        return;
    // Made from cr, so that the text is shaped for the target's own scale and font options rather
    // than those of the shared context.
    PangoContext* context = pango_cairo_create_context(cr);
    pango_cairo_context_set_resolution(context, 96);
    LayoutHolder holder{makeLayout(context, text, font, rect.width(), numberOfLines, alignment)};
    PangoRectangle logical;
    pango_layout_get_pixel_extents(holder.layout, nullptr, &logical);
    // A text 18 high in a rect 40 high starts 11 below its top. One taller than the rect starts
    // above it, and the clip cuts as much off the top as off the bottom.
    double y = rect.y() + (rect.height() - logical.height) / 2;
    cairo_save(cr);
    cairo_rectangle(cr, rect.x(), rect.y(), rect.width(), rect.height());
    cairo_clip(cr);
    cairo_move_to(cr, rect.x(), y);
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
    pango_cairo_show_layout(cr, holder.layout);
    cairo_restore(cr);
    // The layout holds its own reference to the context, so this may come before the holder lets
    // the layout go.
    g_object_unref(context);
}

} // namespace ui
