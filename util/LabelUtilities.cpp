/*
 * Builds labels, either to hand to the caller or as a throwaway for measuring text height.
 */
#include "util/LabelUtilities.h"

namespace util {

double getHeightByWidth(double width, const std::string& text, const ui::Font& font) {
    // The frame fixes only the width; sizeToFit supplies the height after text, font and line
    // count are set, since the result depends on all three.
    auto label = ui::Label::create({0, 0, width, 0});
    label->setText(text);
    label->setFont(font);
    label->setNumberOfLines(0);
    label->sizeToFit();
    return label->frame().height();
}

std::shared_ptr<ui::Label> createLabelWithFrame(const ui::Rect& frame, ui::Color textColor,
                                                const ui::Font& font, long textAlignment,
                                                const std::string& text) {
    auto label = ui::Label::create(frame);
    label->setTextColor(textColor);
    label->setFont(font);
    if (textAlignment != 0)
        label->setTextAlignment(static_cast<ui::TextAlignment>(textAlignment));
    label->setText(text);
    return label;
}

} // namespace util
