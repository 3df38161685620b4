#include "platform/ui/TextField.h"

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/TextLayout.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

constexpr double kInset = 10;
constexpr std::size_t kMaxBytes = 4096; // an address, a search: never a document

// The length of `text` without its last character (UTF-8: continuation bytes go with it).
std::size_t withoutLastCharacter(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && (static_cast<unsigned char>(text[end - 1]) & 0xC0) == 0x80)
        --end;
    return end > 0 ? end - 1 : 0;
}

} // namespace

std::shared_ptr<TextField> TextField::create(Rect frame) {
    foundation::RunLoop::assertOnMainThread("TextField");
    std::shared_ptr<TextField> field(new TextField());
    field->setFrame(frame);
    field->setUserInteractionEnabled(true);
    return field;
}

TextField::~TextField() {
    if (Application::shared().textFocus() == this)
        Application::shared().setTextFocus(nullptr);
}

void TextField::setText(std::string text) {
    m_text = std::move(text);
    setNeedsDisplay();
}

void TextField::setPlaceholder(std::string placeholder) {
    m_placeholder = std::move(placeholder);
    setNeedsDisplay();
}

void TextField::setFont(Font font) {
    m_font = font;
    setNeedsDisplay();
}

void TextField::setTextColor(Color color) {
    m_textColor = color;
    setNeedsDisplay();
}

bool TextField::isFocused() const {
    return Application::shared().textFocus() == this;
}

void TextField::focus() {
    Application::shared().setTextFocus(std::static_pointer_cast<TextField>(sharedSelf()));
    setNeedsDisplay();
}

void TextField::changed() {
    setNeedsDisplay();
    if (m_onChange)
        m_onChange(m_text);
}

void TextField::insertText(const std::string& typed) {
    // Line breaks and other controls (a pasted paragraph) are not part of one line.
    std::string clean;
    for (char c : typed)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
            clean.push_back(c);
    if (clean.empty() || m_text.size() + clean.size() > kMaxBytes)
        return;
    m_text += clean;
    changed();
}

bool TextField::handleKey(const KeyPress& key) {
    if (key.name == "backspace") {
        if (!m_text.empty()) {
            m_text.resize(withoutLastCharacter(m_text));
            changed();
        }
        return true;
    }
    if (key.name == "enter") {
        if (m_onSubmit)
            m_onSubmit(m_text);
        return true;
    }
    if (key.name == "escape") {
        Application::shared().setTextFocus(nullptr);
        setNeedsDisplay();
        return true;
    }
    // The keys that type (their text comes as typed text) are the field's; shortcuts with
    // Ctrl or Alt and the keys that move around go on.
    if (key.ctrl || key.alt)
        return false;
    return key.name == "space" || key.name.size() == 1;
}

std::optional<Size> TextField::intrinsicContentSize() const {
    const Size line = TextLayout::measure("Ag", m_font, 0, 1);
    return Size{200, std::ceil(line.height) + 16};
}

void TextField::touchesEnded(const Touch& touch) {
    const Point at = touch.locationIn(this);
    if (pointInside(at))
        focus();
}

void TextField::draw(cairo_t* cr, const Rect& bounds) const {
    View::draw(cr, bounds);
    const bool focused = isFocused();
    const Rect inner{bounds.x() + kInset, bounds.y(), std::max(0.0, bounds.width() - 2 * kInset),
                     bounds.height()};
    // The line under the field says where typing goes.
    cairo_save(cr);
    const Color line = focused ? Color{0.18, 0.42, 1, 1} : Color{0.8, 0.82, 0.85, 1};
    cairo_set_source_rgba(cr, line.red, line.green, line.blue, line.alpha);
    cairo_rectangle(cr, bounds.x(), bounds.y() + bounds.height() - (focused ? 2 : 1), bounds.width(),
                    focused ? 2 : 1);
    cairo_fill(cr);
    cairo_rectangle(cr, inner.x(), inner.y(), inner.width() + 2, inner.height());
    cairo_clip(cr);
    const bool empty = m_text.empty();
    const std::string& shown = empty ? m_placeholder : m_text;
    const double width = TextLayout::measure(shown, m_font, 0, 1).width;
    // Too long to show: its end, where the caret is, stays in sight.
    const bool overflows = width > inner.width();
    Rect at = inner;
    if (overflows)
        at = Rect{inner.x() + inner.width() - width, inner.y(), width, inner.height()};
    const Color color = empty ? Color{0.55, 0.58, 0.62, 1} : m_textColor;
    if (!shown.empty())
        TextLayout::draw(cr, shown, m_font, color,
                         Rect{at.x(), at.y(), std::max(width + 1, at.width()), at.height()},
                         TextAlignment::Left, 1);
    if (focused) {
        const double x = empty ? inner.x() : std::min(inner.x() + inner.width(), at.x() + width) + 1;
        const double h = m_font.pointSize * 1.2;
        cairo_set_source_rgba(cr, m_textColor.red, m_textColor.green, m_textColor.blue, 1);
        cairo_rectangle(cr, x, bounds.y() + (bounds.height() - h) / 2, 1.5, h);
        cairo_fill(cr);
    }
    cairo_restore(cr);
}

} // namespace ui
