/*
 * Turns hexadecimal colour text into a colour. The UTF-8 input becomes UTF-16, is trimmed and
 * loses its prefixes; exactly six units must then remain, read as three pairs for red, green and
 * blue.
 */
#include "util/HexadecimalColor.h"

#include "platform/foundation/URLEscaping.h"

#include <cstdint>
#include <string>

namespace util {

namespace {

// Lengths and positions count UTF-16 code units, as the script's text does.
std::u16string toUtf16(std::string_view utf8) {
    std::u16string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        auto c = static_cast<unsigned char>(utf8[i]);
        char32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c >> 5) == 0x6) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c >> 4) == 0xE) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c >> 3) == 0x1E) {
            len = 4;
            cp = c & 0x07;
        } else {
            len = 0;
        }
        // A sequence cut off by the end of the text is rejected here, before the loop reads its
        // continuation bytes.
        bool valid = len > 0 && i + len <= utf8.size();
        for (std::size_t k = 1; valid && k < len; ++k) {
            auto cc = static_cast<unsigned char>(utf8[i + k]);
            if ((cc >> 6) != 0x2)
                valid = false;
            else
                cp = (cp << 6) | (cc & 0x3F);
        }
        if (!valid) {
            // Only one byte is skipped, so decoding resumes at the next. A three-byte sequence cut
            // to E2 82 therefore yields two replacement characters.
            cp = 0xFFFD;
            len = 1;
        }
        if (cp >= 0x10000) {
            // Code points above U+FFFF take two units: U+1F600 leaves 0xF600, which gives D83D and
            // DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += len;
    }
    return out;
}

// White space and line breaks: Unicode space separators, tab, the line-break controls
// and the line and paragraph separators.
bool isSpaceOrNewline(char16_t c) {
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

int hexDigit(char16_t c) {
    return foundation::hexDigitValue(c);
}

// The leading hexadecimal digits of a two-character pair; a pair that starts with no digit
// gives 0.
unsigned pairValue(char16_t first, char16_t second) {
    // "80" gives 128, "8G" gives 8 and "G8" gives 0.
    int hi = hexDigit(first);
    if (hi < 0)
        return 0;
    int lo = hexDigit(second);
    return lo < 0 ? static_cast<unsigned>(hi) : static_cast<unsigned>(hi * 16 + lo);
}

double component(unsigned value) {
    // The division is done in single precision and then widened, so 128 gives the float nearest to
    // 0.50196, not the double.
    return static_cast<double>(static_cast<float>(value) / 255.0f);
}

} // namespace

ui::Color colorWithHexString(std::string_view text, double alpha) {
    std::u16string s = toUtf16(text);
    std::size_t begin = 0, end = s.size();
    while (begin < end && isSpaceOrNewline(s[begin]))
        ++begin;
    while (end > begin && isSpaceOrNewline(s[end - 1]))
        --end;
    s = s.substr(begin, end - begin);
    if (s.size() <= 5)
        return ui::Color::clear();
    // The order matters: "0X#FF8000" loses both prefixes, while "#0XFF8000" keeps its "0X", is
    // eight units long and ends as the clear colour.
    if (s.starts_with(u"0X"))
        s.erase(0, 2);
    if (s.starts_with(u"#"))
        s.erase(0, 1);
    if (s.size() != 6)
        return ui::Color::clear();
    return ui::Color{component(pairValue(s[0], s[1])), component(pairValue(s[2], s[3])),
                     component(pairValue(s[4], s[5])), alpha};
}

} // namespace util
