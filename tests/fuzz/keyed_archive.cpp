// Keyed archives of requests from outside (resume data carries them): any bytes decode
// safely, and a request that decodes is archived and decoded again to the same address.

#include "platform/foundation/KeyedArchive.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto request = foundation::KeyedUnarchiver::unarchiveObjectWithData(fuzzing::bytesOf(data, size));
    if (!request)
        return 0;
    auto archive = foundation::KeyedArchiver::archivedDataWithRootObject(*request);
    if (!archive)
        return 0; // a request a property list cannot hold (a NUL inside) has no archive
    auto again = foundation::KeyedUnarchiver::unarchiveObjectWithData(*archive);
    fuzzing::require(again.has_value(), "an archive we wrote cannot be read back");
    fuzzing::require(again->url == request->url, "the address changed on the way through an archive");
    return 0;
}
