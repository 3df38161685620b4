// A transfer session's task table (a file in its folder, read by the next process): any
// bytes decode safely, partial names that come out are plain, and a table survives a trip
// through its own encoding.

#include "platform/net/internal/TaskTable.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto table = net::internal::decodeTaskTable(fuzzing::bytesOf(data, size));
    if (!table)
        return 0;
    for (const auto& [id, entry] : table->tasks) {
        fuzzing::require(entry.info.partialName.empty() || net::isPlainFileName(entry.info.partialName),
                         "a partial file name that is not plain");
        fuzzing::require(table->nextIdentifier > id || id == UINT64_MAX,
                         "an identifier that can be handed out again");
    }
    auto written = net::internal::encodeTaskTable(*table);
    fuzzing::require(written.has_value(), "a task table that cannot be written");
    auto again = net::internal::decodeTaskTable(*written);
    fuzzing::require(again && again->tasks.size() == table->tasks.size(),
                     "a task table lost entries on the way");
    return 0;
}
