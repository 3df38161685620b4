#pragma once
// TextField: one line of text the user types, such as an address. A click puts the focus
// in it (Application::setTextFocus) and the caret where it was clicked; while it has the
// focus, typed text goes in at the caret and it sees every key first: ←/→ (Ctrl: by word),
// Home/End move the caret, with Shift they select, Ctrl+A selects everything, Ctrl+X/C/V
// cut, copy and paste (the desktop's clipboard), Backspace and Delete take the selection
// or a character, Enter submits, Escape gives the focus up; the keys that type are kept
// from the players and the host. What an input method is composing shows at the caret,
// underlined, until it commits (typed text) or ends; the caret's place on the window is
// told to the application, so that the input method's candidates open beside it. The
// caret stays in sight in a text too long to show.
//
// Thread: main thread only.

#include "platform/ui/Font.h"
#include "platform/ui/KeyPress.h"
#include "platform/ui/View.h"

#include <functional>

namespace ui {

class TextField : public View {
public:
    static std::shared_ptr<TextField> create(Rect frame = {});
    ~TextField() override;
    std::string className() const override { return "UITextField"; }

    const std::string& text() const { return m_text; }
    void setText(std::string text); // no onChange: the owner knows; the caret goes to the end
    const std::string& placeholder() const { return m_placeholder; }
    void setPlaceholder(std::string placeholder);
    void setFont(Font font);
    void setTextColor(Color color);
    // After the user changed the text, and when Enter submits it.
    void setOnChange(std::function<void(const std::string&)> onChange) { m_onChange = std::move(onChange); }
    void setOnSubmit(std::function<void(const std::string&)> onSubmit) { m_onSubmit = std::move(onSubmit); }

    bool isFocused() const;
    void focus();
    // From the application while focused: typed text (UTF-8), an input method's
    // composition (empty: it ended; `cursor` in characters into it), and keys.
    void insertText(const std::string& typed);
    void setComposition(std::string composing, int cursor);
    bool handleKey(const KeyPress& key);

    // The caret and the other end of the selection, as byte offsets into the text (the
    // same when nothing is selected); what is being composed.
    std::size_t caret() const { return m_caret; }
    std::size_t anchor() const { return m_anchor; }
    std::string selectedText() const;
    const std::string& composition() const { return m_composition; }
    // The caret's rectangle in window coordinates.
    Rect caretRectInWindow() const;

    std::optional<Size> intrinsicContentSize() const override;
    void touchesEnded(const Touch& touch) override;
    void draw(cairo_t* cr, const Rect& bounds) const override;

protected:
    TextField() = default;

private:
    void changed();
    void moveCaret(std::size_t to, bool select);
    void replaceSelection(const std::string& with);
    // The x of a byte offset of what is shown (text with the composition in it), from the
    // start of the text; the offset nearest to an x.
    double xOf(const std::string& shown, std::size_t offset) const;
    std::size_t offsetAt(double x) const;
    std::string shownText() const;
    std::size_t shownCaret() const;

    std::string m_text, m_placeholder, m_composition;
    std::size_t m_caret = 0, m_anchor = 0;
    int m_compositionCursor = 0; // characters into the composition
    mutable double m_scroll = 0; // how far the text is moved left to keep the caret in sight
    Font m_font = Font::systemFont(15);
    Color m_textColor = Color::black();
    std::function<void(const std::string&)> m_onChange, m_onSubmit;
};

} // namespace ui
