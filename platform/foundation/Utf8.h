#pragma once
// Well-formed UTF-8 from any bytes: what crosses from files, servers and libraries into text
// (a property list, a caption file, a script string) is UTF-8, each broken byte (a stray
// byte, an overlong form, a surrogate, past U+10FFFF, a sequence cut short) replaced by
// U+FFFD, so the rest of the text survives.
//
// Thread: any; pure functions.

#include <cstddef>
#include <string>
#include <string_view>

namespace foundation {

// Length of the well-formed UTF-8 sequence at the start of `text`, 0 when there is none.
std::size_t utf8SequenceLength(std::string_view text);
bool isWellFormedUtf8(std::string_view text);
std::string wellFormedUtf8(std::string_view text);

} // namespace foundation
