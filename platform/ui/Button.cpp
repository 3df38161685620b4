/*
 * The button keeps images, titles and title colours in maps keyed by a control state, and lookup()
 * picks the entry for the state it is in. Setters store a value and ask for a redraw;
 * intrinsicContentSize() and draw() both read through the current state, so they agree on what is
 * shown. Drawing places image and title side by side as one centred group.
 */
#include "platform/ui/Button.h"

#include "platform/ui/TextLayout.h"

#include <cairo.h>

namespace ui {

std::shared_ptr<Button> Button::create(Rect frame) {
    // The constructor is protected, so std::make_shared could not reach it.
    std::shared_ptr<Button> button(new Button());
    button->setFrame(frame);
    return button;
}

// Tries the exact state, then the state without its highlight, then selected alone, then normal.
// Highlighted and selected (5) tries 5, 4, 4, 0; disabled (2) tries 2, 2, 0, 0. The pointer leads
// into the table and is null when none of these has an entry.
template <class T> const T* Button::lookup(const std::map<unsigned, T>& table, unsigned state) {
    for (unsigned s :
         {state, state & ~unsigned(StateHighlighted), state & StateSelected, unsigned(StateNormal)}) {
        auto it = table.find(s);
        if (it != table.end())
            return &it->second;
    }
    return nullptr;
}

void Button::setImage(std::shared_ptr<Image> image, unsigned state) {
    // A null image is still an entry: that state then shows no image instead of falling back to
    // another state's.
    m_images[state] = std::move(image);
    setNeedsDisplay();
}

std::shared_ptr<Image> Button::image(unsigned state) const {
    const auto* found = lookup(m_images, state);
    return found ? *found : nullptr;
}

void Button::setImageIsTemplate(bool isTemplate) {
    m_template = isTemplate;
    setNeedsDisplay();
}

void Button::setTintColor(Color color) {
    m_tint = color;
    setNeedsDisplay();
}

void Button::setTitle(std::string title, unsigned state) {
    m_titles[state] = std::move(title);
    setNeedsDisplay();
    // Told after the title is stored, so an observer that asks for it gets the new one. It is told
    // whichever state the title was set for.
    if (auto* observer = accessibilityObserver())
        observer->nameChanged(*this);
}

std::string Button::title(unsigned state) const {
    const auto* found = lookup(m_titles, state);
    return found ? *found : std::string();
}

void Button::setTitleColor(Color color, unsigned state) {
    m_titleColors[state] = color;
    setNeedsDisplay();
}

Color Button::titleColor(unsigned state) const {
    const auto* found = lookup(m_titleColors, state);
    return found ? *found : Color::white();
}

void Button::setTitleFont(Font font) {
    m_font = font;
    setNeedsDisplay();
}

// Widths add up and the taller part gives the height: a 20 x 20 image with a 40 x 18 title gives
// 60 x 20. With neither, the answer is zero by zero, not an empty optional.
std::optional<Size> Button::intrinsicContentSize() const {
    Size s{0, 0};
    if (auto img = currentImage())
        s = img->size();
    std::string t = currentTitle();
    if (!t.empty()) {
        Size ts = TextLayout::measure(t, m_font, 0, 1);
        s.width += ts.width;
        s.height = std::max(s.height, ts.height);
    }
    return s;
}

void Button::setImageGrows(bool grows) {
    if (grows == m_imageGrows)
        return;
    m_imageGrows = grows;
    setNeedsDisplay();
}

void Button::draw(cairo_t* cr, const Rect& bounds) const {
    auto img = currentImage();
    std::string t = currentTitle();
    Size textSize = t.empty() ? Size{0, 0} : TextLayout::measure(t, m_font, 0, 1);
    double imgW = 0, imgH = 0;
    if (img) {
        // Natural size, shrunk to fit when the button is smaller (grown to fill it if asked).
        double scale = std::min({m_imageGrows ? 1e9 : 1.0, bounds.width() / std::max(1.0, img->size().width),
                                 bounds.height() / std::max(1.0, img->size().height)});
        // One scale for both directions keeps the proportions. A 40 x 20 image in a 20 x 20 button
        // gets min(1, 0.5, 1) = 0.5 and draws 20 x 10; growing in an 80 x 80 button it gets 2 and
        // draws 80 x 40. The title's width plays no part in it.
        imgW = img->size().width * scale;
        imgH = img->size().height * scale;
    }
    double total = imgW + textSize.width;
    double x = (bounds.width() - total) / 2;
    if (img && imgW > 0 && imgH > 0) {
        auto shown = m_template ? img->tinted(m_tint) : img;
        cairo_save(cr);
        cairo_translate(cr, x, (bounds.height() - imgH) / 2);
        cairo_scale(cr, imgW / img->size().width, imgH / img->size().height);
        // Set after the translation and scaling, so that the surface is drawn under both.
        cairo_set_source_surface(cr, shown->surface(), 0, 0);
        cairo_paint_with_alpha(cr, isEnabled() ? 1.0 : 0.5);
        cairo_restore(cr);
    }
    if (!t.empty()) {
        Color c = titleColor(state());
        // Without a colour of its own for the highlighted state, the title shows the press by
        // fading to 60% of its alpha.
        if (isHighlighted() && m_titleColors.find(StateHighlighted) == m_titleColors.end())
            c = c.withAlpha(c.alpha * 0.6);
        // A title alone centres in the button; beside an image it follows the image.
        Rect area =
            img ? Rect{x + imgW, 0, std::max(textSize.width, bounds.width() - x - imgW), bounds.height()}
                : bounds;
        TextLayout::draw(cr, t, m_font, c, area, img ? TextAlignment::Left : TextAlignment::Center, 1);
    }
}

} // namespace ui
