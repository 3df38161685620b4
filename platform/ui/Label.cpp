/*
 * Holds text with its style and leaves measuring and drawing to TextLayout. Setters ask for a
 * redraw, but only a text change also asks the superview for layout and informs the accessibility
 * observer.
 */
#include "platform/ui/Label.h"

namespace ui {

std::shared_ptr<Label> Label::create(Rect frame) {
    std::shared_ptr<Label> label(new Label());
    label->setFrame(frame);
    return label;
}

void Label::setText(std::string text) {
    // Both comparisons need the old text, so they come before the move. Setting equal text still
    // redraws and lays out, but the observer hears nothing.
    const bool same = text == m_text;
    const bool wasEmpty = m_text.empty();
    m_text = std::move(text);
    setNeedsDisplay();
    if (superview())
        superview()->setNeedsLayout();
    if (auto* observer = accessibilityObserver(); observer && !same) {
        // An empty label is no object: one that gains or loses its text comes or goes.
        if (wasEmpty != m_text.empty() && superview())
            observer->childrenChanged(*superview());
        else
            observer->nameChanged(*this);
    }
}

void Label::setFont(Font font) {
    m_font = font;
    setNeedsDisplay();
}

void Label::setTextColor(Color color) {
    m_textColor = color;
    setNeedsDisplay();
}

void Label::setTextAlignment(TextAlignment alignment) {
    m_alignment = alignment;
    setNeedsDisplay();
}

void Label::setNumberOfLines(int lines) {
    m_lines = lines < 0 ? 0 : lines;
    setNeedsDisplay();
}

Size Label::sizeThatFits(Size size) const {
    // A limit of 0 stands for no width limit, so a one-line label ignores the width it is offered.
    double limit = m_lines == 1 ? 0 : size.width;
    return TextLayout::measure(m_text, m_font, limit, m_lines);
}

std::optional<Size> Label::intrinsicContentSize() const {
    // Measured as a single unwrapped line, whatever number of lines is set.
    return TextLayout::measure(m_text, m_font, 0, 1);
}

void Label::draw(cairo_t* cr, const Rect& bounds) const {
    TextLayout::draw(cr, m_text, m_font, m_textColor, bounds, m_alignment, m_lines);
}

} // namespace ui
