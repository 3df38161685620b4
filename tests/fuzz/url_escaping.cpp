// Escaping addresses and keys from the script application: safe for any bytes, and what
// comes out holds only the RFC 2396 characters and well-formed escapes.

#include "platform/foundation/URLEscaping.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cctype>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string escaped = foundation::stringByAddingPercentEscapes(fuzzing::textOf(data, size));
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(escaped[i]);
        if (c == '%') {
            fuzzing::require(i + 2 < escaped.size() &&
                                 std::isxdigit(static_cast<unsigned char>(escaped[i + 1])) &&
                                 std::isxdigit(static_cast<unsigned char>(escaped[i + 2])),
                             "a broken escape");
            i += 2;
            continue;
        }
        fuzzing::require(c != 0 && (std::isalnum(c) || std::strchr("-_.!~*'();/?:@&=+$,", c) != nullptr),
                         "a character that should have been escaped");
    }
    return 0;
}
