#include "platform/foundation/PropertyList.h"

#include "platform/foundation/Utf8.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

namespace foundation {

namespace {

// Property-list dates count from 2001-01-01; ours from 1970-01-01.
constexpr double kAppleEpochOffset = 978307200.0;
constexpr int kMaxDepth = 512;

struct PlistDeleter {
    void operator()(void* p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// libplist's binary writer stops a string at its first byte that is not UTF-8, dropping
// the rest without a word, and its readers hand over whatever bytes a file holds: text
// crosses as well-formed UTF-8 both ways (wellFormedUtf8).
std::optional<Value> toValue(plist_t node, bool uidDictionaries, int depth) {
    if (!node || depth > kMaxDepth)
        return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return Value(b != 0);
    }
    case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        // Property lists store signed integers; libplist hands them over as their bit pattern.
        return Value(static_cast<long long>(static_cast<std::int64_t>(u)));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return Value(d);
    }
    case PLIST_STRING: {
        // By pointer: the copying getter asserts (aborts the process) on a string with a
        // NUL inside, which an XML file can hold. The text ends at that NUL, as libplist
        // keeps it (the length it reports still counts the bytes after).
        uint64_t length = 0;
        const char* s = plist_get_string_ptr(node, &length);
        return Value(s ? wellFormedUtf8({s, ::strnlen(s, static_cast<std::size_t>(length))}) : std::string());
    }
    case PLIST_DATA: {
        char* data = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &data, &length);
        Bytes bytes(data, data + (data ? length : 0));
        std::free(data);
        return Value(std::move(bytes));
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        return Value(Date{sec + usec / 1e6 + kAppleEpochOffset});
    }
    case PLIST_UID: {
        uint64_t u = 0;
        plist_get_uid_val(node, &u);
        return Value(Uid{u});
    }
    case PLIST_ARRAY: {
        Array array;
        uint32_t n = plist_array_get_size(node);
        array.reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
            auto item = toValue(plist_array_get_item(node, i), uidDictionaries, depth + 1);
            if (!item)
                return std::nullopt;
            array.push_back(std::move(*item));
        }
        return Value(std::move(array));
    }
    case PLIST_DICT: {
        Dictionary dict;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        bool ok = true;
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            if (!item) {
                std::free(key);
                break;
            }
            auto v = toValue(item, uidDictionaries, depth + 1);
            if (!v || !key)
                ok = false;
            else
                dict.insert_or_assign(wellFormedUtf8(key), std::move(*v));
            std::free(key);
            if (!ok)
                break;
        }
        std::free(it);
        if (!ok)
            return std::nullopt;
        // The XML reader of libplist 2.2 leaves a UID as {"CF$UID": n}; make it a UID again.
        if (uidDictionaries && dict.size() == 1) {
            auto found = dict.find("CF$UID");
            if (found != dict.end() && found->second.kind() == Value::Kind::Integer &&
                found->second.integerValue() >= 0)
                return Value(Uid{static_cast<std::uint64_t>(found->second.integerValue())});
        }
        return Value(std::move(dict));
    }
    default:
        return std::nullopt;
    }
}

PlistPtr toPlist(const Value& v, int depth) {
    if (depth > kMaxDepth)
        return nullptr;
    switch (v.kind()) {
    case Value::Kind::Bool:
        return PlistPtr(plist_new_bool(v.boolValue() ? 1 : 0));
    case Value::Kind::Integer:
        return PlistPtr(plist_new_uint(static_cast<uint64_t>(v.integerValue())));
    case Value::Kind::Double:
        return PlistPtr(plist_new_real(v.doubleValue()));
    case Value::Kind::Text:
        if (std::memchr(v.text().data(), '\0', v.text().size()))
            return nullptr; // libplist keeps C strings
        return PlistPtr(plist_new_string(wellFormedUtf8(v.text()).c_str()));
    case Value::Kind::Bytes:
        return PlistPtr(plist_new_data(reinterpret_cast<const char*>(v.bytes().data()), v.bytes().size()));
    case Value::Kind::Date: {
        double since2001 = v.date().secondsSince1970 - kAppleEpochOffset;
        if (since2001 > std::numeric_limits<int32_t>::max() ||
            since2001 < std::numeric_limits<int32_t>::min())
            return nullptr;
        double whole = std::floor(since2001);
        return PlistPtr(
            plist_new_date(static_cast<int32_t>(whole), static_cast<int32_t>((since2001 - whole) * 1e6)));
    }
    case Value::Kind::Uid:
        return PlistPtr(plist_new_uid(v.uid().index));
    case Value::Kind::Array: {
        PlistPtr array(plist_new_array());
        for (const auto& item : v.array()) {
            auto node = toPlist(item, depth + 1);
            if (!node)
                return nullptr;
            plist_array_append_item(array.get(), node.release());
        }
        return array;
    }
    case Value::Kind::Dictionary: {
        PlistPtr dict(plist_new_dict());
        for (const auto& [key, item] : v.dictionary()) {
            auto node = toPlist(item, depth + 1);
            if (!node || key.find('\0') != std::string::npos)
                return nullptr;
            plist_dict_set_item(dict.get(), wellFormedUtf8(key).c_str(), node.release());
        }
        return dict;
    }
    default:
        return nullptr;
    }
}

// libplist 2.2 trusts the trailer of a binary property list; refuse trailers that point
// outside the data before it reads them.
// The big-endian number of `size` bytes at `at`, when it lies before `end`.
bool readBigEndian(const Bytes& data, std::uint64_t at, unsigned size, std::uint64_t end,
                   std::uint64_t& out) {
    if (size > 8 || at > end || size > end - at)
        return false;
    out = 0;
    for (unsigned i = 0; i < size; ++i)
        out = (out << 8) | data[at + i];
    return true;
}

// What a binary list's trailer says of its objects.
struct BinaryTrailer {
    unsigned offsetSize = 0;
    std::uint64_t objects = 0;
    std::uint64_t tableOffset = 0;
    std::uint64_t body = 0; // bytes before the trailer
};

// The trailer, when it describes an offset table that lies inside the list.
std::optional<BinaryTrailer> saneBinaryTrailer(const Bytes& data) {
    constexpr std::size_t kHeader = 8, kTrailer = 32;
    if (data.size() < kHeader + kTrailer + 1)
        return std::nullopt;
    BinaryTrailer t;
    t.body = data.size() - kTrailer;
    t.offsetSize = data[t.body + 6];
    const unsigned refSize = data[t.body + 7];
    std::uint64_t top = 0;
    readBigEndian(data, t.body + 8, 8, data.size(), t.objects);
    readBigEndian(data, t.body + 16, 8, data.size(), top);
    readBigEndian(data, t.body + 24, 8, data.size(), t.tableOffset);
    if (t.offsetSize < 1 || t.offsetSize > 8 || refSize < 1 || refSize > 8)
        return std::nullopt;
    if (t.objects == 0 || top >= t.objects || t.tableOffset < kHeader || t.tableOffset >= t.body)
        return std::nullopt;
    if (t.objects > (t.body - t.tableOffset) / t.offsetSize)
        return std::nullopt;
    return t;
}

// libplist aborts the process when asked for a dictionary key that holds a NUL (a check it
// keeps in release builds), and a binary list can hold one in any string object. Such a list
// is refused before libplist reads it. An object this walk cannot read is left to libplist,
// which refuses it too.
bool binaryStringsHoldNul(const Bytes& data, const BinaryTrailer& t) {
    for (std::uint64_t i = 0; i < t.objects; ++i) {
        std::uint64_t offset = 0;
        if (!readBigEndian(data, t.tableOffset + i * t.offsetSize, t.offsetSize, t.body, offset) ||
            offset >= t.body)
            continue;
        const unsigned marker = data[offset];
        const unsigned type = marker >> 4;
        if (type != 0x5 && type != 0x6) // ASCII and UTF-16 strings
            continue;
        std::uint64_t count = marker & 0xF;
        std::uint64_t at = offset + 1;
        if (count == 0xF) {
            if (at >= t.body || (data[at] >> 4) != 0x1)
                continue;
            const unsigned size = 1u << (data[at] & 0xF);
            if (!readBigEndian(data, at + 1, size, t.body, count))
                continue;
            at += 1 + size;
        }
        const unsigned unit = type == 0x5 ? 1 : 2;
        if (at > t.body || count > (t.body - at) / unit)
            continue;
        for (std::uint64_t k = 0; k < count; ++k) {
            bool zero = true;
            for (unsigned b = 0; b < unit; ++b)
                zero = zero && data[at + k * unit + b] == 0;
            if (zero)
                return true;
        }
    }
    return false;
}

} // namespace

std::optional<Value> PropertyListSerialization::propertyListWithData(const Bytes& data, Format* formatOut) {
    if (data.empty() || data.size() > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    const auto* chars = reinterpret_cast<const char*>(data.data());
    const auto length = static_cast<uint32_t>(data.size());
    const bool binary = plist_is_binary(chars, length) != 0;
    plist_t root = nullptr;
    if (binary) {
        const auto trailer = saneBinaryTrailer(data);
        if (!trailer || binaryStringsHoldNul(data, *trailer))
            return std::nullopt;
        plist_from_bin(chars, length, &root);
    } else {
        plist_from_xml(chars, length, &root);
    }
    PlistPtr owner(root);
    auto value = toValue(root, !binary, 0);
    if (value && formatOut)
        *formatOut = binary ? Format::Binary : Format::Xml;
    return value;
}

std::optional<Bytes> PropertyListSerialization::dataWithPropertyList(const Value& plist, Format format) {
    PlistPtr root = toPlist(plist, 0);
    if (!root)
        return std::nullopt;
    char* out = nullptr;
    uint32_t length = 0;
    if (format == Format::Binary) {
        plist_to_bin(root.get(), &out, &length);
        if (!out)
            return std::nullopt;
        Bytes bytes(out, out + length);
        plist_to_bin_free(out);
        return bytes;
    }
    plist_to_xml(root.get(), &out, &length);
    if (!out)
        return std::nullopt;
    Bytes bytes(out, out + length);
    plist_to_xml_free(out);
    return bytes;
}

} // namespace foundation
