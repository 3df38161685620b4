/*
 * Checks which texts colorWithHexString accepts, how it reads each pair of digits, and that a text
 * of the wrong length gives the clear colour.
 */
#include "util/HexadecimalColor.h"

#include <gtest/gtest.h>

using ui::Color;
using util::colorWithHexString;

namespace {

// The division is done in float and then widened, because the comparison is exact and a double
// division would differ in the last digits.
const Color kOrange{1.0, static_cast<double>(128.0f / 255.0f), 0.0, 1.0};

TEST(HexadecimalColorTest, ValidForms) {
    // Surrounding white space is trimmed, including the ideographic and no-break spaces.
    for (const char* text :
         {"#FF8000", " #ff8000\n", "FF8000", "0XFF8000", "0X#FF8000", "\u3000#FF8000\u00a0"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(colorWithHexString(text, 1.0), kOrange);
    }
    Color half = colorWithHexString("#000000", 0.5);
    EXPECT_EQ(half, (Color{0, 0, 0, 0.5}));
}

TEST(HexadecimalColorTest, TooShortOrWrongLengthGivesClear) {
    // A lower-case "0x" is not taken as a prefix, and "0X" after "#" is not removed either, so
    // both texts stay too long.
    for (const char* text : {"#FFF", "0X", "", "0xFF8000", "#FF80001", "#0XFF8000", "     #FF80  "}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(colorWithHexString(text, 1.0), Color::clear());
    }
}

TEST(HexadecimalColorTest, PairsCountTheirLeadingHexDigits) {
    Color c = colorWithHexString("#FG0A1Z", 1.0);
    EXPECT_EQ(c.red, static_cast<double>(15.0f / 255.0f));   // "FG": only F counts
    EXPECT_EQ(c.green, static_cast<double>(10.0f / 255.0f)); // "0A"
    EXPECT_EQ(c.blue, static_cast<double>(1.0f / 255.0f));   // "1Z"
    // Lengths count UTF-16 units: six CJK characters are six units, not eighteen bytes.
    EXPECT_EQ(colorWithHexString("#颜色颜色颜色", 1.0), (Color{0, 0, 0, 1.0}));
}

} // namespace
