#pragma once
// Label: text in one font and colour, aligned, on one line or wrapped over several.
//
// Thread: main thread only.

#include "platform/ui/Font.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/View.h"

namespace ui {

class Label : public View {
public:
    static std::shared_ptr<Label> create(Rect frame = {});
    std::string className() const override { return "UILabel"; }

    const std::string& text() const { return m_text; }
    void setText(std::string text);
    Font font() const { return m_font; }
    void setFont(Font font);
    Color textColor() const { return m_textColor; }
    void setTextColor(Color color);
    TextAlignment textAlignment() const { return m_alignment; }
    void setTextAlignment(TextAlignment alignment);
    int numberOfLines() const { return m_lines; }
    void setNumberOfLines(int lines);

    // One line: the text's natural size. Several or 0: wrapped at the width given, when
    // there is one.
    Size sizeThatFits(Size size) const override;
    std::optional<Size> intrinsicContentSize() const override;
    void draw(cairo_t* cr, const Rect& bounds) const override;

protected:
    Label() = default;

private:
    std::string m_text;
    Font m_font = Font::systemFont(17);
    Color m_textColor = Color::black();
    TextAlignment m_alignment = TextAlignment::Left;
    int m_lines = 1;
};

} // namespace ui
