// Resume data from outside (stored records, older layouts): reading it, repairing it and
// telling which system versions need the repair are safe for any bytes; a partial file
// name that comes out is always a plain name, and repaired data reads back.

#include "download/URLSessionResumeRepair.h"
#include "platform/net/ResumeData.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const foundation::Bytes bytes = fuzzing::bytesOf(data, size);
    (void)resumeDataNeedsRepair(fuzzing::textOf(data, size));
    std::string why;
    if (auto info = net::parseResumeData(bytes, why)) {
        fuzzing::require(net::isPlainFileName(info->partialName), "a partial file name that is not plain");
        fuzzing::require(info->bytes >= 0, "a negative byte count");
        auto written = net::makeResumeData(*info);
        fuzzing::require(written && net::parseResumeData(*written, why),
                         "resume data we wrote cannot be read");
    }
    if (auto repaired = getCorrectResumeDataWithData(bytes))
        fuzzing::require(getResumeDictionaryWithData(repaired).has_value(),
                         "repaired resume data cannot be read");
    (void)getCorrectRequestDataWithData(bytes);
    return 0;
}
