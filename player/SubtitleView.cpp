/*
 * Paints caption markup centred at the foot of the player, in white with either a dark outline or
 * a dark box behind each line. Showing a caption first works out how much room the control bar and
 * any toast take at the bottom, then stores the text; a toast change repeats only the first step.
 * The setters just record state and ask for a repaint, and drawing derives the whole layout from
 * that state and the current bounds.
 */
#include "player/SubtitleView.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Toast.h"
#include "player/QvControlView.h"

#include <pango/pangocairo.h>

#include <algorithm>

std::shared_ptr<SubtitleView> SubtitleView::create() {
    std::shared_ptr<SubtitleView> view(new SubtitleView());
    view->setUserInteractionEnabled(false);
    view->setBackgroundColor(ui::Color::clear());
    std::weak_ptr<SubtitleView> weak = view;
    foundation::NotificationCenter::defaultCenter().addObserver(view, ui::kToastDidChangeNotification, {},
                                                                [weak](const foundation::Notification&) {
                                                                    if (auto s = weak.lock())
                                                                        s->refreshInset();
                                                                });
    return view;
}

SubtitleView::~SubtitleView() {
    foundation::NotificationCenter::defaultCenter().removeObserver(this);
}

void SubtitleView::setMarkup(const std::string& markup) {
    foundation::RunLoop::assertOnMainThread("SubtitleView::setMarkup");
    // Repeating the caption already shown costs no repaint.
    if (markup == m_markup)
        return;
    m_markup = markup;
    setNeedsDisplay();
}

void SubtitleView::setSize(Size size) {
    m_size = size;
    setNeedsDisplay();
}

void SubtitleView::setBackground(bool box) {
    m_box = box;
    setNeedsDisplay();
}

void SubtitleView::setBottomInset(double inset) {
    if (inset == m_bottomInset)
        return;
    m_bottomInset = inset;
    setNeedsDisplay();
}

void SubtitleView::show(const std::string& markup) {
    refreshInset();
    setMarkup(markup);
}

void SubtitleView::refreshInset() {
    foundation::RunLoop::assertOnMainThread("SubtitleView::refreshInset");
    auto overlay = m_overlay.lock();
    const bool overlayShows = overlay && !overlay->isHidden() && overlay->bottomView();
    // The inset is the larger of two heights, not their sum. With 400 points of height, a bar of
    // 40 and a toast starting at y 340, the toast wins with 60 plus the gap. The toast's y is used
    // as it stands, so this view must share the player's top edge.
    double inset = overlayShows ? overlay->bottomView()->frame().height() : 0;
    // A message at the player's foot (a key's, the key list, a snapshot's) is read whole:
    // the captions go above it while it shows.
    if (auto* player = superview())
        if (auto toast = ui::Toast::current(*player))
            inset = std::max(inset, bounds().height() - toast->frame().y() + kToastGap);
    setBottomInset(inset);
}

double SubtitleView::heightShare(Size size) {
    switch (size) {
    case Size::Small:
        return 0.04;
    case Size::Large:
        return 0.065;
    case Size::Medium:
        break;
    }
    return 0.05;
}

void SubtitleView::draw(cairo_t* cr, const ui::Rect& bounds) const {
    if (m_markup.empty() || bounds.width() <= 0 || bounds.height() <= 0)
        return;
    // At a height of 720 the medium size gives 36; at 200 it would give 10 and is raised to 12.
    const double fontSize = std::max(12.0, bounds.height() * heightShare(m_size));
    const double width = bounds.width() * 0.9;
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("WenQuanYi Micro Hei, Sans");
    // An absolute size is in device units, so the text follows the view's height and not the font
    // resolution.
    pango_font_description_set_absolute_size(font, fontSize * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    // The layout has taken its own copy of the description.
    pango_font_description_free(font);
    pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    pango_layout_set_markup(layout, m_markup.c_str(), static_cast<int>(m_markup.size()));
    PangoRectangle ink, logical;
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    const double margin = fontSize * 0.5;
    const double x = bounds.x() + (bounds.width() - width) / 2;
    // Measured up from the foot, so extra lines grow upwards: height 720, no inset, margin 18 and
    // text 50 high give 652.
    const double y = bounds.y() + bounds.height() - m_bottomInset - margin - logical.height;
    cairo_save(cr);
    if (m_box) {
        // One box a line, as broadcast captions have it.
        PangoLayoutIter* line = pango_layout_get_iter(layout);
        do {
            PangoRectangle lineInk, lineLogical;
            pango_layout_iter_get_line_extents(line, &lineInk, &lineLogical);
            pango_extents_to_pixels(&lineLogical, nullptr);
            // An empty line gets no box; `continue` in a do-while still evaluates the condition,
            // so the iterator moves on.
            if (lineLogical.width <= 0)
                continue;
            const double pad = fontSize * 0.25;
            cairo_rectangle(cr, x + lineLogical.x - pad, y + lineLogical.y, lineLogical.width + 2 * pad,
                            lineLogical.height);
        } while (pango_layout_iter_next_line(line));
        pango_layout_iter_free(line);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
        // All boxes are filled as one path, so where neighbours overlap the translucent black is
        // not laid on twice.
        cairo_fill(cr);
    } else {
        cairo_move_to(cr, x, y);
        pango_cairo_layout_path(cr, layout);
        cairo_set_line_width(cr, std::max(2.0, fontSize / 8));
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.85);
        // The stroke straddles the glyph edges. Painting the white text afterwards covers its
        // inner half and keeps the letters at full weight.
        cairo_stroke(cr);
    }
    // Filling or stroking cleared the path and its current point, so the position is set again for
    // the text.
    cairo_move_to(cr, x, y);
    cairo_set_source_rgb(cr, 1, 1, 1);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
}
