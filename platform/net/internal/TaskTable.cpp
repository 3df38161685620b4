/*
 * Converts the list of running transfers to a binary property list and back. saveTable() encodes
 * it on each change, and reportInterruptedTasks() decodes it in the next process. Decoding skips a
 * bad entry and keeps the rest, while encoding is all or nothing.
 */
#include "platform/net/internal/TaskTable.h"

#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

using foundation::Bytes;
using foundation::Dictionary;
using foundation::Value;

namespace net::internal {

std::optional<Bytes> encodeTaskTable(const TaskTable& table) {
    Dictionary tasks;
    for (const auto& [id, t] : table.tasks) {
        // Neither the byte count nor the current request is stored; the reader takes the count
        // from the partial file's size.
        Dictionary entry{{"description", Value(t.description)},
                         {"url", Value(t.info.url)},
                         {"partial", Value(t.info.partialName)},
                         {"etag", Value(t.info.etag)},
                         {"lastModified", Value(t.info.lastModified)}};
        if (t.info.original) {
            auto archive = foundation::KeyedArchiver::archivedDataWithRootObject(*t.info.original);
            // One request that cannot be archived fails the whole table, and the caller then
            // leaves the file on disk as it was.
            if (!archive)
                return std::nullopt;
            entry["original"] = Value(std::move(*archive));
        }
        // Property list dictionaries have text keys, so the number is written in decimal and
        // parsed again on reading.
        tasks[std::to_string(id)] = Value(std::move(entry));
    }
    Dictionary root{{"nextIdentifier", Value(static_cast<long long>(table.nextIdentifier))},
                    {"tasks", Value(std::move(tasks))}};
    return foundation::PropertyListSerialization::dataWithPropertyList(
        Value(std::move(root)), foundation::PropertyListSerialization::Format::Binary);
}

std::optional<TaskTable> decodeTaskTable(const Bytes& data) {
    auto root = foundation::PropertyListSerialization::propertyListWithData(data);
    if (!root || !root->isDictionary())
        return std::nullopt;
    TaskTable table;
    // A missing, zero or negative counter becomes 1, which keeps 0 out of use as an identifier.
    table.nextIdentifier =
        static_cast<std::uint64_t>(std::max<long long>(1, (*root)["nextIdentifier"].integerValue()));
    const Value& tasks = (*root)["tasks"];
    if (!tasks.isDictionary())
        return table;
    for (const auto& [idText, entry] : tasks.dictionary()) {
        if (!entry.isDictionary())
            continue;
        // strtoull sets errno only on failure, so a value left from an earlier call would make a
        // good number look too large.
        errno = 0;
        char* end = nullptr;
        const unsigned long long id = std::strtoull(idText.c_str(), &end, 10);
        // The whole key must be a number: "12x" leaves end at the x and is skipped, as are an
        // empty key, 0 and a number past the 64-bit range.
        if (idText.empty() || *end != '\0' || errno != 0 || id == 0)
            continue;
        TaskTableEntry t;
        t.description = entry["description"].text();
        t.info.url = entry["url"].text();
        t.info.partialName = entry["partial"].text();
        // The entry stays without its file name: the task is still reported, but no file is read
        // or deleted for it.
        if (!isPlainFileName(t.info.partialName))
            t.info.partialName.clear();
        t.info.etag = entry["etag"].text();
        t.info.lastModified = entry["lastModified"].text();
        if (entry["original"].isBytes())
            t.info.original = foundation::KeyedUnarchiver::unarchiveObjectWithData(entry["original"].bytes());
        table.tasks[id] = std::move(t);
        // Identifiers handed out later must not meet one of these.
        table.nextIdentifier = std::max<std::uint64_t>(table.nextIdentifier, id + 1);
    }
    return table;
}

} // namespace net::internal
