#pragma once
// Label helpers: the height of text wrapped to a width, and a label made in one call.
//
// Thread: main thread only (they measure with the toolkit).

#include "platform/ui/Label.h"

#include <memory>
#include <string>

namespace util {

// The height of `text` in `font`, wrapped to `width`, as a label sized to fit shows it.
double getHeightByWidth(double width, const std::string& text, const ui::Font& font);

// A label with the frame, colour and font; the alignment is applied only when it is not
// left (0), the label's default; then the text.
std::shared_ptr<ui::Label> createLabelWithFrame(const ui::Rect& frame, ui::Color textColor,
                                                const ui::Font& font, long textAlignment,
                                                const std::string& text);

} // namespace util
