/*
 * Converts, prints and compares a variant that holds one of eleven kinds. kind() is the variant's
 * index, so Value::Kind and Storage must keep the same order, or the switches here would pick the
 * wrong alternative. Accessors asked for the wrong kind return empty values instead of failing,
 * and the numeric getters pass text to the free text-to-number functions. Bytes, arrays and
 * dictionaries sit behind shared pointers, and copies share them until mutableArray or
 * mutableDictionary separates them. description and describe call each other to print nested
 * containers.
 */
#include "platform/foundation/Value.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <ostream>

namespace foundation {

namespace {

const std::string kEmptyText;
const Bytes kEmptyBytes;
const Array kEmptyArray;
const Dictionary kEmptyDictionary;
const ObjectRef kNoObject;
const Value kNull;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view skipSpace(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && isSpace(s[i]))
        ++i;
    return s.substr(i);
}

std::string formatDouble(double d) {
    if (std::isnan(d))
        return "nan";
    if (std::isinf(d))
        return d < 0 ? "-inf" : "inf";
    // to_chars writes the shortest digits that read back as the same double, whatever the locale:
    // 0.1 gives "0.1" and 2.0 gives "2".
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    if (ec != std::errc())
        return "0";
    return std::string(buf, end);
}

void appendIndent(std::string& out, int depth) {
    out.append(static_cast<std::size_t>(depth) * 4, ' ');
}

// Texts inside a container description are quoted unless they are a plain word, as the
// old-style property list text does.
void appendQuotedIfNeeded(std::string& out, const std::string& text) {
    bool plain = !text.empty();
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (!(std::isalnum(u) || c == '_' || c == '.' || c == '/' || c == '$' || c == '-' || u >= 0x80))
            plain = false;
    }
    if (plain) {
        out += text;
        return;
    }
    out += '"';
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    out += '"';
}

// Writes v at the current position and indents only the lines it starts itself, four spaces a
// level, as the caller has already indented the first. An array of 1 and "a b" at depth 0 gives an
// opening parenthesis, each element on its own indented line with "a b" in quotes, and a closing
// parenthesis.
void describe(const Value& v, std::string& out, int depth) {
    switch (v.kind()) {
    case Value::Kind::Array: {
        out += "(\n";
        const auto& a = v.array();
        for (std::size_t i = 0; i < a.size(); ++i) {
            appendIndent(out, depth + 1);
            describe(a[i], out, depth + 1);
            out += i + 1 < a.size() ? ",\n" : "\n";
        }
        appendIndent(out, depth);
        out += ')';
        return;
    }
    case Value::Kind::Dictionary: {
        out += "{\n";
        for (const auto& [key, item] : v.dictionary()) {
            appendIndent(out, depth + 1);
            appendQuotedIfNeeded(out, key);
            out += " = ";
            describe(item, out, depth + 1);
            out += ";\n";
        }
        appendIndent(out, depth);
        out += '}';
        return;
    }
    case Value::Kind::Text:
        if (depth > 0) {
            appendQuotedIfNeeded(out, v.text());
            return;
        }
        out += v.text();
        return;
    default:
        // The remaining kinds go back to description. Arrays and dictionaries are handled above,
        // which keeps the two functions from calling each other forever.
        out += v.description();
    }
}

} // namespace

std::int64_t integerValueOfDouble(double d) {
    if (std::isnan(d))
        return 0;
    // The literal is 2^63, one more than the largest int64_t. Casting a double at or past it is
    // undefined, so both ends are clamped first.
    if (d >= 9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

std::int64_t integerValueOfText(std::string_view text) {
    std::string_view s = skipSpace(text);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // Accumulate as a negative number so that INT64_MIN is reachable; clamp on overflow.
    std::int64_t acc = 0;
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    for (char c : s) {
        if (c < '0' || c > '9')
            break;
        int digit = c - '0';
        // Tests whether acc * 10 - digit would pass kMin without computing it. With acc at
        // -922337203685477580, digit 8 passes and lands exactly on kMin; digit 9 makes the bound
        // -922337203685477579, so the result clamps.
        if (acc < (kMin + digit) / 10)
            return negative ? kMin : std::numeric_limits<std::int64_t>::max();
        acc = acc * 10 - digit;
    }
    if (negative)
        return acc;
    // 2^63 without a minus sign has no positive int64_t, and negating kMin would overflow.
    return acc == kMin ? std::numeric_limits<std::int64_t>::max() : -acc;
}

std::int32_t intValueOfText(std::string_view text) {
    std::int64_t v = integerValueOfText(text);
    if (v > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// "-007" leaves "7" and is true; "0.5" leaves ".5" and is false, although the Double 0.5 is true
// in boolValue.
bool boolValueOfText(std::string_view text) {
    std::string_view s = skipSpace(text);
    if (!s.empty() && (s[0] == '+' || s[0] == '-'))
        s.remove_prefix(1);
    while (!s.empty() && s[0] == '0')
        s.remove_prefix(1);
    if (s.empty())
        return false;
    char c = s[0];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

double doubleValueOfText(std::string_view text) {
    // from_chars takes neither leading white space nor a plus sign, so both are removed first. It
    // stops at the first character that doesn't fit: "3.5px" gives 3.5, and text without a number
    // gives 0.
    std::string_view s = skipSpace(text);
    if (!s.empty() && s[0] == '+')
        s.remove_prefix(1);
    double d = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), d, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        bool negative = !s.empty() && s[0] == '-';
        return negative ? -HUGE_VAL : HUGE_VAL;
    }
    return ec == std::errc() ? d : 0.0;
}

const std::string& Value::text() const {
    auto* p = std::get_if<std::string>(&m_v);
    return p ? *p : kEmptyText;
}

const Bytes& Value::bytes() const {
    auto* p = std::get_if<std::shared_ptr<Bytes>>(&m_v);
    return p ? **p : kEmptyBytes;
}

const Array& Value::array() const {
    auto* p = std::get_if<std::shared_ptr<Array>>(&m_v);
    return p ? **p : kEmptyArray;
}

const Dictionary& Value::dictionary() const {
    auto* p = std::get_if<std::shared_ptr<Dictionary>>(&m_v);
    return p ? **p : kEmptyDictionary;
}

Date Value::date() const {
    auto* p = std::get_if<Date>(&m_v);
    return p ? *p : Date{};
}

Uid Value::uid() const {
    auto* p = std::get_if<Uid>(&m_v);
    return p ? *p : Uid{};
}

const ObjectRef& Value::object() const {
    auto* p = std::get_if<ObjectRef>(&m_v);
    return p ? *p : kNoObject;
}

// Gives this Value an array of its own before handing it out for writing: another kind is replaced
// by an empty array, and a shared array is cloned. Finish with the reference before copying the
// Value again, since the copy shares the same array and would see later writes through it.
Array& Value::mutableArray() {
    auto* p = std::get_if<std::shared_ptr<Array>>(&m_v);
    if (!p) {
        m_v = std::make_shared<Array>();
        p = std::get_if<std::shared_ptr<Array>>(&m_v);
    } else if (p->use_count() > 1) {
        *p = std::make_shared<Array>(**p);
    }
    return **p;
}

// Works as mutableArray does. The clone is shallow, so nested containers stay shared until they
// are written in turn.
Dictionary& Value::mutableDictionary() {
    auto* p = std::get_if<std::shared_ptr<Dictionary>>(&m_v);
    if (!p) {
        m_v = std::make_shared<Dictionary>();
        p = std::get_if<std::shared_ptr<Dictionary>>(&m_v);
    } else if (p->use_count() > 1) {
        *p = std::make_shared<Dictionary>(**p);
    }
    return **p;
}

// A miss returns the shared null, so lookups chain: v["a"]["b"] is null when "a" is absent or is
// not a dictionary.
const Value& Value::operator[](std::string_view key) const {
    const auto& d = dictionary();
    auto it = d.find(key);
    return it == d.end() ? kNull : it->second;
}

bool Value::contains(std::string_view key) const {
    const auto& d = dictionary();
    return d.find(key) != d.end();
}

std::string Value::description() const {
    switch (kind()) {
    case Kind::Null:
        return "(null)";
    case Kind::Bool:
        return std::get<bool>(m_v) ? "1" : "0";
    case Kind::Integer:
        return std::to_string(std::get<std::int64_t>(m_v));
    case Kind::Double:
        return formatDouble(std::get<double>(m_v));
    case Kind::Text:
        return text();
    case Kind::Bytes: {
        std::string out = "<";
        char hex[3];
        const auto& b = bytes();
        for (std::size_t i = 0; i < b.size(); ++i) {
            // Groups the digits by four bytes: the bytes 1 to 5 print as 01020304 05 between the
            // angle brackets.
            if (i > 0 && i % 4 == 0)
                out += ' ';
            std::snprintf(hex, sizeof hex, "%02x", b[i]);
            out += hex;
        }
        return out + ">";
    }
    case Kind::Array:
    case Kind::Dictionary: {
        std::string out;
        describe(*this, out, 0);
        return out;
    }
    case Kind::Date: {
        // floor keeps times before 1970 in the right second: -0.5 becomes -1, which is 23:59:59 of
        // the day before, where a plain cast would give 0.
        auto seconds = static_cast<std::time_t>(std::floor(date().secondsSince1970));
        std::tm tm{};
        gmtime_r(&seconds, &tm);
        char buf[40];
        std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
        return buf;
    }
    case Kind::Uid:
        return "<CFKeyedArchiverUID>{value = " + std::to_string(uid().index) + "}";
    case Kind::Object: {
        char buf[40];
        std::snprintf(buf, sizeof buf, "<object %p>", object().address());
        return buf;
    }
    }
    return {};
}

std::int64_t Value::integerValue() const {
    switch (kind()) {
    case Kind::Bool:
        return std::get<bool>(m_v) ? 1 : 0;
    case Kind::Integer:
        return std::get<std::int64_t>(m_v);
    case Kind::Double:
        return integerValueOfDouble(std::get<double>(m_v));
    case Kind::Text:
        return integerValueOfText(text());
    default:
        return 0;
    }
}

// Narrows the 64-bit result by clamping, so 3000000000 gives 2147483647 and does not wrap to a
// negative number.
std::int32_t Value::intValue() const {
    std::int64_t v = integerValue();
    if (v > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

double Value::doubleValue() const {
    switch (kind()) {
    case Kind::Bool:
        return std::get<bool>(m_v) ? 1.0 : 0.0;
    case Kind::Integer:
        return static_cast<double>(std::get<std::int64_t>(m_v));
    case Kind::Double:
        return std::get<double>(m_v);
    case Kind::Text:
        return doubleValueOfText(text());
    // A date counts as its seconds here, while integerValue and boolValue answer 0 and false for
    // it.
    case Kind::Date:
        return date().secondsSince1970;
    default:
        return 0.0;
    }
}

bool Value::boolValue() const {
    switch (kind()) {
    case Kind::Bool:
        return std::get<bool>(m_v);
    case Kind::Integer:
        return std::get<std::int64_t>(m_v) != 0;
    case Kind::Double:
        return std::get<double>(m_v) != 0.0;
    case Kind::Text:
        return boolValueOfText(text());
    default:
        return false;
    }
}

bool Value::operator==(const Value& other) const {
    if (kind() != other.kind()) {
        // Numbers compare by value across their kinds, as script and property-list numbers do.
        if (isNumber() && other.isNumber())
            return doubleValue() == other.doubleValue();
        return false;
    }
    // Bytes, arrays and dictionaries are held by shared_ptr, whose own comparison is by address,
    // so their contents are compared instead. Elements come back through this operator, which
    // makes an array of Integer 1 equal to one of Double 1.0.
    switch (kind()) {
    case Kind::Bytes:
        return bytes() == other.bytes();
    case Kind::Array:
        return array() == other.array();
    case Kind::Dictionary:
        return dictionary() == other.dictionary();
    default:
        return m_v == other.m_v;
    }
}

std::ostream& operator<<(std::ostream& out, const Value& value) {
    return out << value.description();
}

} // namespace foundation
