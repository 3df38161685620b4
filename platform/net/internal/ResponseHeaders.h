#pragma once
// ResponseHeaders: the lines of an HTTP response head as libcurl hands them over, one at a
// time, and the Content-Range values a resumed download checks. Any bytes are safe to give.
//
// Thread: any; no state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace net::internal {

struct HeaderLine {
    enum class Kind { Status, Field, End, Other };
    Kind kind = Kind::Other;
    long status = 0;   // Status: the code (0 when unreadable)
    std::string name;  // Field: as sent
    std::string value; // Field: without surrounding blanks
};

HeaderLine parseHeaderLine(std::string_view line);

// "bytes FIRST-LAST/TOTAL" (TOTAL may be "*"): FIRST, and TOTAL when known.
struct ContentRange {
    std::int64_t first = -1;
    std::int64_t total = -1;
};
std::optional<ContentRange> parseContentRange(std::string_view value);
// "bytes */TOTAL", the answer to a range past the end: TOTAL.
std::optional<std::int64_t> parseUnsatisfiedRange(std::string_view value);

// A decimal count of bytes ("Content-Length"); none unless the whole value is one.
std::optional<std::int64_t> parseByteCount(std::string_view value);

} // namespace net::internal
