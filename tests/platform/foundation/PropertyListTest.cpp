#include "platform/foundation/PropertyList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

using namespace foundation;
using Format = PropertyListSerialization::Format;

namespace {

Bytes bytesOf(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

Value sampleArchiveLike() {
    return Value(Dictionary{
        {"$archiver", Value("NSKeyedArchiver")},
        {"$version", Value(100000)},
        {"$top", Value(Dictionary{{"root", Value(Uid{1})}})},
        {"$objects",
         Value(Array{Value("$null"),
                     Value(Dictionary{{"$class", Value(Uid{2})}, {"$0", Value(Uid{3})}, {"$1", Value(-1)}}),
                     Value(Dictionary{{"$classname", Value("NSURLRequest")}}), Value("第一课 lesson")})},
        {"blob", Value(Bytes{0, 255, 7})},
        {"when", Value(Date{1700000000.0})}, // XML dates keep whole seconds
        {"rate", Value(1.25)},
        {"big", Value(-9223372036854775807LL - 1)},
        {"flag", Value(true)},
    });
}

TEST(PropertyListTest, RoundTripsXmlBinaryXmlWithUidsIntact) {
    const Value original = sampleArchiveLike();
    auto xml = PropertyListSerialization::dataWithPropertyList(original, Format::Xml);
    ASSERT_TRUE(xml);
    Format format{};
    auto fromXml = PropertyListSerialization::propertyListWithData(*xml, &format);
    ASSERT_TRUE(fromXml);
    EXPECT_EQ(format, Format::Xml);
    EXPECT_EQ(*fromXml, original);
    EXPECT_EQ((*fromXml)["$top"]["root"].kind(), Value::Kind::Uid);

    auto binary = PropertyListSerialization::dataWithPropertyList(*fromXml, Format::Binary);
    ASSERT_TRUE(binary);
    auto fromBinary = PropertyListSerialization::propertyListWithData(*binary, &format);
    ASSERT_TRUE(fromBinary);
    EXPECT_EQ(format, Format::Binary);
    EXPECT_EQ(*fromBinary, original);

    auto xmlAgain = PropertyListSerialization::dataWithPropertyList(*fromBinary, Format::Xml);
    ASSERT_TRUE(xmlAgain);
    EXPECT_EQ(*xmlAgain, *xml);
    EXPECT_NE(std::string(xml->begin(), xml->end()).find("<key>CF$UID</key>"), std::string::npos);
}

TEST(PropertyListTest, LargeDictionariesKeepEveryKey) {
    Dictionary big;
    for (int i = 0; i < 2000; ++i)
        big["$" + std::to_string(i)] = Value(i);
    auto data = PropertyListSerialization::dataWithPropertyList(Value(big), Format::Binary);
    auto back = PropertyListSerialization::propertyListWithData(*data);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->dictionary().size(), 2000u);
    EXPECT_EQ((*back)["$1999"], Value(1999));
}

TEST(PropertyListTest, UnrepresentableValuesGiveNone) {
    EXPECT_FALSE(PropertyListSerialization::dataWithPropertyList(Value(), Format::Xml));
    EXPECT_FALSE(PropertyListSerialization::dataWithPropertyList(Value(Array{Value()}), Format::Binary));
    EXPECT_FALSE(
        PropertyListSerialization::dataWithPropertyList(Value(std::make_shared<int>(1)), Format::Binary));
}

TEST(PropertyListTest, BadInputGivesNoneNeverACrash) {
    auto good = *PropertyListSerialization::dataWithPropertyList(sampleArchiveLike(), Format::Binary);
    std::vector<Bytes> inputs = {
        {},
        bytesOf("garbage"),
        bytesOf("<?xml version=\"1.0\"?><plist><dict><key>a</key>"),
        bytesOf("bplist00"),
        Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)), // truncated
    };
    Bytes badTrailer = good;
    badTrailer[badTrailer.size() - 1] = 0xFF; // offset table beyond the end
    inputs.push_back(badTrailer);
    Bytes badTop = good;
    badTop[badTop.size() - 9] = 0x7F; // top object beyond the object count
    inputs.push_back(badTop);
    for (const auto& input : inputs)
        EXPECT_FALSE(PropertyListSerialization::propertyListWithData(input)) << input.size();

    // Random damage to the object area must not crash; whatever comes back is a value.
    std::mt19937 rng(12345);
    for (int round = 0; round < 300; ++round) {
        Bytes damaged = good;
        for (int k = 0; k < 3; ++k)
            damaged[8 + rng() % (damaged.size() - 8 - 32)] = static_cast<std::uint8_t>(rng());
        (void)PropertyListSerialization::propertyListWithData(damaged);
    }
}

// Writes {"kkkk": "vvvv", "u": "课k"} and puts the given bytes in place of the first
// occurrence of `find` in the binary form.
Bytes patchedBinary(const std::string& find, const std::string& replacement) {
    Value plist(Dictionary{{"kkkk", Value("vvvv")}, {"u", Value("课k")}});
    Bytes data = *PropertyListSerialization::dataWithPropertyList(plist, Format::Binary);
    const Bytes pattern = bytesOf(find);
    auto at = std::search(data.begin(), data.end(), pattern.begin(), pattern.end());
    EXPECT_NE(at, data.end()) << find;
    std::copy(replacement.begin(), replacement.end(), at);
    return data;
}

TEST(PropertyListTest, StringsFromOutsideCrossAsWellFormedText) {
    using namespace std::string_literals;
    // A NUL in a key or a string makes libplist abort the process when read: such lists
    // are refused, in one-byte and in two-byte strings alike.
    for (const auto& [find, replacement] : std::vector<std::pair<std::string, std::string>>{
             {"kkkk", "k\0kk"s}, {"vvvv", "vv\0v"s}, {"\x8B\xFE\0k"s, "\x8B\xFE\0\0"s}}) {
        SCOPED_TRACE(find);
        EXPECT_FALSE(PropertyListSerialization::propertyListWithData(patchedBinary(find, replacement)));
    }
    // A byte that is no UTF-8 reads as U+FFFD, the rest of the text kept.
    auto read = PropertyListSerialization::propertyListWithData(patchedBinary("vvvv", "v\xD8vv"));
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)["kkkk"].text(), "v\uFFFDvv");
    EXPECT_EQ((*read)["u"].text(), "课k");
    // libplist's XML reader lets a raw NUL through: the text ends there, as libplist keeps
    // it, so what was read can always be written back.
    const std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k</key>"
                            "<string>a"s +
                            '\0' + "b</string></dict></plist>";
    auto fromXml = PropertyListSerialization::propertyListWithData(bytesOf(xml));
    ASSERT_TRUE(fromXml);
    EXPECT_EQ((*fromXml)["k"].text(), "a");
    EXPECT_TRUE(PropertyListSerialization::dataWithPropertyList(*fromXml, Format::Binary));

    // Written, such text kept everything after the broken byte too (libplist's binary
    // writer used to stop the string there).
    for (auto format : {Format::Binary, Format::Xml}) {
        auto written = PropertyListSerialization::dataWithPropertyList(
            Value(Dictionary{{"a\xFFkey", Value("lesson\xC3 one")}}), format);
        ASSERT_TRUE(written);
        auto again = PropertyListSerialization::propertyListWithData(*written);
        ASSERT_TRUE(again);
        EXPECT_EQ((*again)["a\uFFFDkey"].text(), "lesson\uFFFD one");
    }
}

} // namespace
