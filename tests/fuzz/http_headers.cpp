// Response heads from any server: every line, and the range and length values, read safely;
// a range that is accepted is one a download can continue from.

#include "platform/net/internal/ResponseHeaders.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace net::internal;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzzing::textOf(data, size);
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
        text.remove_prefix(line.size());
        HeaderLine h = parseHeaderLine(line);
        fuzzing::require(h.status >= 0 && h.status <= 999, "a status outside three digits");
        if (h.kind == HeaderLine::Kind::Field) {
            if (auto range = parseContentRange(h.value))
                fuzzing::require(range->first >= 0 && (range->total == -1 || range->total > range->first),
                                 "an accepted range that makes no sense");
            if (auto total = parseUnsatisfiedRange(h.value))
                fuzzing::require(*total >= 0, "a negative total");
            if (auto count = parseByteCount(h.value))
                fuzzing::require(*count >= 0, "a negative length");
        }
    }
    return 0;
}
