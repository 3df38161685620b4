/*
 * Pins down how a Value converts, prints, compares and copies. Tables and single checks cover text
 * read as numbers and truth values, the text form of each kind, and equality across kinds. The
 * last two cases deal with sharing: containers behave as separate values after a copy, while
 * object references keep their identity.
 */
#include "platform/foundation/Value.h"

#include <gtest/gtest.h>

#include <limits>

using namespace foundation;

namespace {

// The two expectations are separate because truth does not follow from the number: YES gives 0 and
// is still true.
struct TextCase {
    const char* text;
    std::int32_t intValue;
    bool boolValue;
};

TEST(ValueTest, TextToNumberRules) {
    // The integer comes from leading white space, a sign and digits, stopping at the first other
    // character: "  \t\n-17abc" gives -17 and x2 gives 0. Numbers outside 32 bits clamp to the
    // nearest limit instead of wrapping.
    const TextCase cases[] = {
        {"1", 1, true},
        {"2x", 2, true},
        {"x2", 0, false},
        {"", 0, false},
        {"  \t\n-17abc", -17, true},
        {"+0042", 42, true},
        {"0", 0, false},
        {"000", 0, false},
        {"0009", 9, true},
        {"YES", 0, true},
        {"yes", 0, true},
        {"true", 0, true},
        {"T", 0, true},
        {"NO", 0, false},
        {"false", 0, false},
        {" 3.9", 3, true},
        {"99999999999", std::numeric_limits<std::int32_t>::max(), true},
        {"-99999999999", std::numeric_limits<std::int32_t>::min(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Value(c.text).intValue(), c.intValue);
        // The free function and the member must follow the same rules.
        EXPECT_EQ(intValueOfText(c.text), c.intValue);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Value(c.text).boolValue(), c.boolValue);
    }
    EXPECT_FALSE(Value(" -0").boolValue());
    // This is one more than the largest 64-bit integer, so it clamps to it. Its negative is
    // exactly the smallest one and needs no clamping.
    EXPECT_EQ(Value("9223372036854775808").integerValue(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(Value("-9223372036854775808").integerValue(), std::numeric_limits<std::int64_t>::min());
}

TEST(ValueTest, DescriptionIsTheFormatText) {
    EXPECT_EQ(Value().description(), "(null)");
    EXPECT_EQ(Value(42).description(), "42");
    EXPECT_EQ(Value(-7LL).description(), "-7");
    EXPECT_EQ(Value(1.5).description(), "1.5");
    EXPECT_EQ(Value(3.0).description(), "3");
    EXPECT_EQ(Value(true).description(), "1");
    EXPECT_EQ(Value("水印").description(), "水印");
    EXPECT_EQ(Value(Date{0}).description(), "1970-01-01 00:00:00 +0000");
    EXPECT_EQ(Value(Array{Value(1), Value("a b")}).description(), "(\n    1,\n    \"a b\"\n)");
    EXPECT_EQ(Value(Dictionary{{"k", Value("v")}}).description(), "{\n    k = v;\n}");
}

TEST(ValueTest, NumbersConvertAcrossKinds) {
    // Fractions are cut toward zero, so -2.9 gives -2 and not -3. 5000000000 does not fit 32 bits
    // and clamps.
    EXPECT_EQ(Value(2.9).intValue(), 2);
    EXPECT_EQ(Value(-2.9).intValue(), -2);
    EXPECT_EQ(Value(5000000000LL).intValue(), std::numeric_limits<std::int32_t>::max());
    EXPECT_TRUE(Value(0.5).boolValue());
    EXPECT_FALSE(Value(0).boolValue());
    EXPECT_FALSE(Value().boolValue());
    EXPECT_EQ(Value("2.5e1").doubleValue(), 25.0);
    EXPECT_EQ(Value(true).intValue(), 1);
    // Numbers compare by value whatever their kind; other kinds never equal numbers.
    EXPECT_EQ(Value(1), Value(1.0));
    EXPECT_EQ(Value(true), Value(1));
    EXPECT_NE(Value("1"), Value(1));
    EXPECT_NE(Value(), Value(0));
}

TEST(ValueTest, ContainersAreValuesCopiedOnWrite) {
    Value original(Dictionary{{"list", Value(Array{Value(1)})}});
    Value copy = original;
    // Writes two levels down. Separating only the outer dictionary would let this push_back reach
    // the list inside original as well.
    copy.mutableDictionary()["list"].mutableArray().push_back(Value(2));
    copy.mutableDictionary()["new"] = Value("x");

    EXPECT_EQ(original["list"].array().size(), 1u);
    EXPECT_FALSE(original.contains("new"));
    EXPECT_EQ(copy["list"].array().size(), 2u);
    EXPECT_NE(original, copy);

    Value again = copy;
    EXPECT_EQ(again, copy);
    // Looking up a missing key, or a key in something that is not a dictionary, gives null instead
    // of failing.
    EXPECT_TRUE(copy["missing"].isNull());
    EXPECT_TRUE(Value(5)["anything"].isNull());
}

TEST(ValueTest, ObjectReferencesCompareByIdentityAndCheckTheirType) {
    // Two objects with the same text, so a comparison by content would wrongly find va and vb
    // equal.
    auto a = std::make_shared<std::string>("engine");
    auto b = std::make_shared<std::string>("engine");
    Value va(a), va2(a), vb(b);
    EXPECT_EQ(va, va2);
    EXPECT_NE(va, vb);
    EXPECT_EQ(va.objectAs<std::string>(), a);
    // A wrong type, or a value that holds no object, gives a null pointer.
    EXPECT_EQ(va.objectAs<int>(), nullptr);
    EXPECT_EQ(Value(7).objectAs<std::string>(), nullptr);
}

} // namespace
