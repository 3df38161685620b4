#pragma once
// colorWithHexString: a colour from hexadecimal text such as "#FF8000" or "0XFF8000",
// with the alpha passed through; anything that is not six hexadecimal digits after the
// prefixes gives the clear colour. The script application sends watermark colours this
// way.
//
// Thread: any; no state.

#include "platform/ui/Color.h"

#include <string_view>

namespace util {

ui::Color colorWithHexString(std::string_view text, double alpha);

} // namespace util
