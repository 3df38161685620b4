/*
 * Edits one line of UTF-8 text with a caret, a selection, the clipboard and an input method's
 * composition. Keys come to handleKey, typed and pasted text to insertText; both edit through
 * replaceSelection and then report through changed. The caret and the anchor are byte offsets into
 * the text, kept on character boundaries by the stepping helpers, and the selection is what lies
 * between them. A composition is kept apart from the text and only shown at the caret. Drawing
 * also settles the horizontal scroll, which touches and the caret's window rectangle then read.
 */
#include "platform/ui/TextField.h"

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/TextLayout.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

constexpr double kInset = 10;
constexpr std::size_t kMaxBytes = 4096; // an address, a search: never a document

// UTF-8 bytes after the first of a character have the form 10xxxxxx.
bool continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The offset of the character before / after `at` (UTF-8: continuation bytes go with it).
std::size_t previousCharacter(const std::string& text, std::size_t at) {
    if (at == 0)
        return 0;
    // In "aé", three bytes long, offset 3 steps to 2, which is inside the é, and then on to 1,
    // where it starts.
    --at;
    while (at > 0 && continuation(text[at]))
        --at;
    return at;
}

std::size_t nextCharacter(const std::string& text, std::size_t at) {
    if (at >= text.size())
        return text.size();
    ++at;
    while (at < text.size() && continuation(text[at]))
        ++at;
    return at;
}

bool space(char c) {
    return c == ' ' || c == '\t';
}

// Ctrl+←/→: to the start of this or the previous word, to the end of this or the next one.
std::size_t previousWord(const std::string& text, std::size_t at) {
    // Blanks before the caret go first, then the word: in "ab cd" offset 5 goes to 3, and 3 goes
    // to 0. The first byte of a character is enough to test, as blanks are single bytes.
    while (at > 0 && space(text[previousCharacter(text, at)]))
        at = previousCharacter(text, at);
    while (at > 0 && !space(text[previousCharacter(text, at)]))
        at = previousCharacter(text, at);
    return at;
}

std::size_t nextWord(const std::string& text, std::size_t at) {
    // Blanks first here too: in "ab cd" offset 2 goes to 5, the end of the next word.
    while (at < text.size() && space(text[at]))
        at = nextCharacter(text, at);
    while (at < text.size() && !space(text[at]))
        at = nextCharacter(text, at);
    return at;
}

// The byte offset of the `characters`-th character of `text`.
std::size_t offsetOfCharacter(const std::string& text, int characters) {
    std::size_t at = 0;
    // A count beyond the text stops at its end.
    for (int i = 0; i < characters && at < text.size(); ++i)
        at = nextCharacter(text, at);
    return at;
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
    // The focus must not outlast the field; another field's focus is left alone.
    if (Application::shared().textFocus() == this)
        Application::shared().setTextFocus(nullptr);
}

// Setting the text from code drops the selection and any composition and puts the caret at the
// end. It does not call the change listener, so a listener may call it without starting a loop.
void TextField::setText(std::string text) {
    m_text = std::move(text);
    m_caret = m_anchor = m_text.size();
    m_composition.clear();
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
    // Read before the focus moves, so that accessibility hears only of a real change and not of
    // each tap in a focused field.
    const bool was = isFocused();
    Application::shared().setTextFocus(std::static_pointer_cast<TextField>(sharedSelf()));
    setNeedsDisplay();
    if (auto* observer = accessibilityObserver(); observer && !was)
        observer->focusChanged(this);
}

std::string TextField::selectedText() const {
    const auto [from, to] = std::minmax(m_caret, m_anchor);
    return m_text.substr(from, to - from);
}

void TextField::changed() {
    setNeedsDisplay();
    if (m_onChange)
        m_onChange(m_text);
}

void TextField::moveCaret(std::size_t to, bool select) {
    // Moving without selecting brings the anchor along, which ends the selection; with select the
    // anchor stays and the range grows or shrinks from it.
    m_caret = std::min(to, m_text.size());
    if (!select)
        m_anchor = m_caret;
    setNeedsDisplay();
}

void TextField::replaceSelection(const std::string& with) {
    const auto [from, to] = std::minmax(m_caret, m_anchor);
    m_text.replace(from, to - from, with);
    // std::minmax returns references, so from and to are the caret and the anchor themselves. The
    // sum is worked out before either is assigned; any use of from or to after this line would
    // read the new positions.
    m_caret = m_anchor = from + with.size();
}

void TextField::insertText(const std::string& typed) {
    // Line breaks and other controls (a pasted paragraph) are not part of one line.
    std::string clean;
    // The cast matters where char is signed: bytes of 0x80 and up would be negative there and lost
    // with the controls. A pasted "a\nb" becomes "ab".
    for (char c : typed)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
            clean.push_back(c);
    m_composition.clear(); // what was composed arrives as this text
    const auto [from, to] = std::minmax(m_caret, m_anchor);
    // Text that would pass the limit is refused whole, not cut, which could split a character. The
    // selection counts as already gone: 4090 bytes with 10 selected still take 16 more. A refused
    // insert leaves the selection in place.
    if (clean.empty() || m_text.size() - (to - from) + clean.size() > kMaxBytes) {
        setNeedsDisplay();
        return;
    }
    replaceSelection(clean);
    changed();
}

void TextField::setComposition(std::string composing, int cursor) {
    m_composition = std::move(composing);
    // The cursor counts characters, as shownCaret reads it, while this bound is in bytes. There
    // are never more characters than bytes, and offsetOfCharacter stops at the end if the count is
    // too high.
    m_compositionCursor = std::clamp(cursor, 0, static_cast<int>(m_composition.size()));
    setNeedsDisplay();
}

// True means the field has taken the key; false lets it go on to others. Typing keys are claimed
// here without inserting anything, since their text comes through insertText.
bool TextField::handleKey(const KeyPress& key) {
    // While an input method composes, its keys are its own.
    if (!m_composition.empty())
        return true;
    const bool selected = m_caret != m_anchor;
    const std::string& n = key.name;
    if (n == "backspace" || n == "delete") {
        // With nothing selected, the anchor moves over one character to make a selection, so both
        // cases delete the same way. At either end of the text the range stays empty and no change
        // is reported.
        if (!selected)
            m_anchor = n == "backspace" ? previousCharacter(m_text, m_caret) : nextCharacter(m_text, m_caret);
        if (m_caret != m_anchor) {
            replaceSelection("");
            changed();
        }
        return true;
    }
    if (n == "left" || n == "right") {
        const bool left = n == "left";
        std::size_t to = 0;
        // A plain arrow only closes a selection, at the edge it points to: with bytes 2 to 5
        // selected, left goes to 2 and right to 5. With Shift or Ctrl the caret moves on from
        // where it is.
        if (selected && !key.shift && !key.ctrl)
            to = left ? std::min(m_caret, m_anchor) : std::max(m_caret, m_anchor);
        else if (key.ctrl)
            to = left ? previousWord(m_text, m_caret) : nextWord(m_text, m_caret);
        else
            to = left ? previousCharacter(m_text, m_caret) : nextCharacter(m_text, m_caret);
        moveCaret(to, key.shift);
        return true;
    }
    if (n == "home" || n == "end") {
        moveCaret(n == "home" ? 0 : m_text.size(), key.shift);
        return true;
    }
    if (key.ctrl && !key.alt && (n == "a" || n == "c" || n == "x" || n == "v")) {
        if (n == "a") {
            // The anchor is set first, then the caret moves as a selection so that the anchor
            // stays at 0.
            m_anchor = 0;
            moveCaret(m_text.size(), true);
        } else if (n == "v") {
            // Pasting goes through insertText, so control characters and the length limit are
            // handled as for typing.
            insertText(Clipboard::shared().text());
        } else if (selected) {
            // Copy and cut without a selection leave the clipboard as it was, though the key is
            // still taken.
            Clipboard::shared().setText(selectedText());
            if (n == "x") {
                replaceSelection("");
                changed();
            }
        }
        return true;
    }
    if (n == "enter") {
        if (m_onSubmit)
            m_onSubmit(m_text);
        return true;
    }
    if (n == "escape") {
        Application::shared().setTextFocus(nullptr);
        setNeedsDisplay();
        return true;
    }
    // The keys that type (their text comes as typed text) are the field's; shortcuts with
    // Ctrl or Alt and the keys that move around go on.
    if (key.ctrl || key.alt)
        return false;
    // Single-byte names stand for typing keys; other names not handled above are passed on.
    return n == "space" || n.size() == 1;
}

std::string TextField::shownText() const {
    std::string shown = m_text;
    shown.insert(m_caret, m_composition);
    return shown;
}

std::size_t TextField::shownCaret() const {
    // With the caret at 3 and "né" composed, a cursor of 2 characters is 3 bytes in, so the caret
    // shows at 6.
    return m_caret + offsetOfCharacter(m_composition, m_compositionCursor);
}

double TextField::xOf(const std::string& shown, std::size_t offset) const {
    // A position is the measured width of the text before it, so the offset must lie on a
    // character boundary.
    return offset == 0 ? 0 : TextLayout::measure(shown.substr(0, offset), m_font, 0, 1).width;
}

std::size_t TextField::offsetAt(double x) const {
    // The character boundary nearest to x; a few dozen measures for a line of text.
    std::size_t best = 0;
    double bestDistance = std::abs(x);
    for (std::size_t at = nextCharacter(m_text, 0); at <= m_text.size(); at = nextCharacter(m_text, at)) {
        const double distance = std::abs(xOf(m_text, at) - x);
        // On a tie the earlier boundary stays.
        if (distance < bestDistance) {
            best = at;
            bestDistance = distance;
        }
        // nextCharacter stays at the end once there, so without this the loop would not finish.
        if (at == m_text.size())
            break;
    }
    return best;
}

Rect TextField::caretRectInWindow() const {
    const Rect b = bounds();
    const double h = m_font.pointSize * 1.2;
    const double x = kInset + xOf(shownText(), shownCaret()) - m_scroll;
    // The inner max keeps the bounds in order for std::clamp when the field is narrower than its
    // two insets.
    return convertRect(Rect{b.x() + std::clamp(x, kInset, std::max(kInset, b.width() - kInset)),
                            b.y() + (b.height() - h) / 2, 1.5, h},
                       nullptr);
}

std::optional<Size> TextField::intrinsicContentSize() const {
    // One letter that rises and one that hangs below the line give a full line's height whatever
    // the text is.
    const Size line = TextLayout::measure("Ag", m_font, 0, 1);
    return Size{200, std::ceil(line.height) + 16};
}

void TextField::touchesEnded(const Touch& touch) {
    const Point at = touch.locationIn(this);
    // A finger lifted outside the field changes neither the focus nor the caret.
    if (!pointInside(at))
        return;
    focus();
    // Undoes what drawing adds: a touch 60 points in, with the text scrolled by 30, is at 60 - 10
    // + 30 = 80 in the text. During a composition the caret stays put, because the composition is
    // shown at it and offsetAt measures only the text.
    if (m_composition.empty())
        moveCaret(offsetAt(at.x - bounds().x() - kInset + m_scroll), false);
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
    // The two extra points leave room for the caret after the last character.
    cairo_rectangle(cr, inner.x(), inner.y(), inner.width() + 2, inner.height());
    cairo_clip(cr);
    const std::string text = shownText();
    const bool empty = text.empty();
    const std::string& shown = empty ? m_placeholder : text;
    const double width = TextLayout::measure(shown, m_font, 0, 1).width;
    // The caret stays in sight: the text moves left as far as it must, and no further.
    const double caretX = empty ? 0 : xOf(text, shownCaret());
    // With 180 points of room, a caret at 250 scrolls the text by 70; moved back to 40, it brings
    // the scroll down to 40.
    if (caretX - m_scroll > inner.width())
        m_scroll = caretX - inner.width();
    if (caretX < m_scroll)
        m_scroll = caretX;
    // Text that got shorter slides back to fill the room: a width of 200 in 180 allows a scroll of
    // 20 at most.
    m_scroll = std::clamp(m_scroll, 0.0, std::max(0.0, width - inner.width()));
    const double left = inner.x() - (empty ? 0 : m_scroll);
    const double h = m_font.pointSize * 1.2;
    const double top = bounds.y() + (bounds.height() - h) / 2;
    if (focused && m_caret != m_anchor) {
        const auto [from, to] = std::minmax(m_caret, m_anchor);
        const double x0 = xOf(text, from), x1 = xOf(text, to);
        cairo_set_source_rgba(cr, 0.18, 0.42, 1, 0.25);
        cairo_rectangle(cr, left + x0, top, x1 - x0, h);
        cairo_fill(cr);
    }
    // The placeholder is the text's colour, lighter: readable (4.5:1) on the grounds a
    // text of that colour is readable on, light or dark.
    const Color color = empty ? m_textColor.withAlpha(m_textColor.alpha * 0.66) : m_textColor;
    if (!shown.empty())
        TextLayout::draw(cr, shown, m_font, color, Rect{left, inner.y(), width + 1, inner.height()},
                         TextAlignment::Left, 1);
    if (!m_composition.empty()) {
        // What is composed is not text yet: underlined, as input methods show it.
        const double x0 = xOf(text, m_caret), x1 = xOf(text, m_caret + m_composition.size());
        cairo_set_source_rgba(cr, m_textColor.red, m_textColor.green, m_textColor.blue, 1);
        cairo_rectangle(cr, left + x0, top + h + 1, x1 - x0, 1);
        cairo_fill(cr);
    }
    if (focused) {
        const double x = left + caretX + (empty ? 0 : 1);
        cairo_set_source_rgba(cr, m_textColor.red, m_textColor.green, m_textColor.blue, 1);
        cairo_rectangle(cr, x, top, 1.5, h);
        cairo_fill(cr);
        // This has to follow the scroll's update above, because caretRectInWindow reads it.
        Application::shared().noteTextCaret(caretRectInWindow());
    }
    cairo_restore(cr);
}

} // namespace ui
