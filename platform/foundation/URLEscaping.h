#pragma once
// Percent-escaping of addresses as the player stores, plays and keys them: the URL
// character set of RFC 2396 stays (letters, digits, - _ . ! ~ * ' ( ) and
// ; / ? : @ & = + $ ,), every other byte of the UTF-8 text becomes "%" and two upper-case
// hexadecimal digits. Text that is already escaped is escaped again ("%" → "%25").
//
// Thread: any; no state.

#include <string>
#include <string_view>

namespace foundation {

std::string stringByAddingPercentEscapes(std::string_view utf8);
// The other way: every "%" and two hexadecimal digits becomes that byte; anything else,
// a "%" without its digits included, stays as it is.
std::string stringByRemovingPercentEscapes(std::string_view text);
// The value of a hexadecimal digit (either case), or -1.
int hexDigitValue(char32_t c);

} // namespace foundation
