#pragma once
// TextField: one line of text the user types, such as an address. A click puts the focus
// in it (Application::setTextFocus); while it has it, typed text goes into it and it sees
// every key first: Backspace takes the last character, Enter submits, Escape gives the
// focus up, and the keys that type are kept from the players and the host. The end of a
// text too long to show stays in sight.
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
    void setText(std::string text); // no onChange: the owner knows
    void setPlaceholder(std::string placeholder);
    void setFont(Font font);
    void setTextColor(Color color);
    // After the user changed the text, and when Enter submits it.
    void setOnChange(std::function<void(const std::string&)> onChange) { m_onChange = std::move(onChange); }
    void setOnSubmit(std::function<void(const std::string&)> onSubmit) { m_onSubmit = std::move(onSubmit); }

    bool isFocused() const;
    void focus();
    // From the application while focused: typed text (UTF-8), and keys.
    void insertText(const std::string& typed);
    bool handleKey(const KeyPress& key);

    std::optional<Size> intrinsicContentSize() const override;
    void touchesEnded(const Touch& touch) override;
    void draw(cairo_t* cr, const Rect& bounds) const override;

protected:
    TextField() = default;

private:
    void changed();
    std::string m_text, m_placeholder;
    Font m_font = Font::systemFont(15);
    Color m_textColor = Color::black();
    std::function<void(const std::string&)> m_onChange, m_onSubmit;
};

} // namespace ui
