#pragma once
// What the fuzz targets share: the input as bytes or text, and a check that stops the
// run with a message (libFuzzer records the input that led there).

#include "platform/foundation/Value.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzzing {

inline foundation::Bytes bytesOf(const std::uint8_t* data, std::size_t size) {
    return foundation::Bytes(data, data + size);
}

inline std::string_view textOf(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

inline void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

// Walks a value the way callers do, asking every accessor and conversion of every node.
inline void touchAll(const foundation::Value& v, int depth = 0) {
    if (depth > 64)
        return;
    (void)v.description();
    (void)v.intValue();
    (void)v.integerValue();
    (void)v.doubleValue();
    (void)v.boolValue();
    (void)(v == v);
    for (const auto& item : v.array())
        touchAll(item, depth + 1);
    for (const auto& [key, item] : v.dictionary()) {
        (void)v[key];
        touchAll(item, depth + 1);
    }
}

} // namespace fuzzing
