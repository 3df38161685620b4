// Caption files from course servers and teachers' folders: any bytes give cues in order,
// with times that make sense and markup that nests.

#include "platform/media/SubtitleReader.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto read = media::SubtitleReader::read(fuzzing::textOf(data, size));
    double last = 0;
    for (const auto& cue : read.cues) {
        fuzzing::require(std::isfinite(cue.start) && cue.start >= last && cue.end >= cue.start,
                         "cue out of order");
        last = cue.start;
        int depth = 0;
        for (std::size_t i = 0; i < cue.markup.size(); ++i)
            if (cue.markup[i] == '<') {
                depth += cue.markup.compare(i, 2, "</") == 0 ? -1 : 1;
                fuzzing::require(depth >= 0, "a style closed that was not open");
            }
        fuzzing::require(depth == 0, "a style left open");
    }
    return 0;
}
