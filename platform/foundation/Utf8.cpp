/*
 * Checks bytes against the UTF-8 encoding rules, one sequence at a time. utf8SequenceLength judges
 * the start of the text, and the other two functions walk the text by that length. One stops at
 * the first bad byte, the other puts U+FFFD in its place and goes on.
 */
#include "platform/foundation/Utf8.h"

namespace foundation {

std::size_t utf8SequenceLength(std::string_view text) {
    if (text.empty())
        return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // range of the second byte
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        // Some lead bytes narrow the range of the second byte. E0 needs A0 or more and F0 needs 90
        // or more, or the form is overlong; ED stops at 9F to keep out surrogates (ED A0 80 would
        // be U+D800), and F4 stops at 8F to end at U+10FFFF.
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else
        return 0;
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    return length;
}

bool isWellFormedUtf8(std::string_view text) {
    while (!text.empty()) {
        // ASCII runs are most of every text: skipped a byte at a time without the checks.
        if (static_cast<unsigned char>(text[0]) < 0x80) {
            text.remove_prefix(1);
            continue;
        }
        const std::size_t n = utf8SequenceLength(text);
        if (n == 0)
            return false;
        text.remove_prefix(n);
    }
    return true;
}

std::string wellFormedUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t n = utf8SequenceLength(text);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Drops one byte only, so that a valid sequence right after it is kept: E2 82 followed
            // by "A" gives two U+FFFD and the "A".
            text.remove_prefix(1);
            continue;
        }
        out.append(text.substr(0, n));
        text.remove_prefix(n);
    }
    return out;
}

} // namespace foundation
