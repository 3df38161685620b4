#pragma once
// TaskTable: the transfers a session runs, as the property list it keeps in its folder so
// that the next process can report them. Decoding takes any bytes; entries that make no
// sense are dropped, never trusted (a partial name that is not a plain file name stays out).
//
// Thread: any; no state.

#include "platform/foundation/Value.h"
#include "platform/net/ResumeData.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace net::internal {

struct TaskTableEntry {
    std::string description;
    ResumeInfo info; // url, partial name, validators and original request; bytes unused
};

struct TaskTable {
    std::uint64_t nextIdentifier = 1;
    std::map<std::uint64_t, TaskTableEntry> tasks;
};

std::optional<foundation::Bytes> encodeTaskTable(const TaskTable& table);
// None when the bytes are not a task table at all.
std::optional<TaskTable> decodeTaskTable(const foundation::Bytes& data);

} // namespace net::internal
