// Watermark colours from the script application: any text gives a colour in range.

#include "tests/fuzz/FuzzSupport.h"
#include "util/HexadecimalColor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ui::Color c = util::colorWithHexString(fuzzing::textOf(data, size), 0.5);
    for (double part : {c.red, c.green, c.blue, c.alpha})
        fuzzing::require(part >= 0 && part <= 1, "a colour component out of range");
    return 0;
}
