#pragma once
// PropertyListSerialization: property lists (XML or binary) to and from Value. Reading
// gives mutable containers; keyed-archive references (UIDs) survive every round trip,
// also through XML. Bad input gives none, never a crash.
//
// Thread: any; no state.

#include "platform/foundation/Value.h"

#include <optional>

namespace foundation {

class PropertyListSerialization {
public:
    enum class Format { Xml = 100, Binary = 200 };

    static std::optional<Value> propertyListWithData(const Bytes& data, Format* formatOut = nullptr);
    // None when the value holds something a property list cannot (null, an object reference).
    static std::optional<Bytes> dataWithPropertyList(const Value& plist, Format format);
};

} // namespace foundation
