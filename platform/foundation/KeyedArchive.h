#pragma once
// KeyedArchiver / KeyedUnarchiver: the keyed-archive form of a URLRequest that resume
// data carries, in the standard layout ($archiver, $objects, $top with the root under
// "root", $version). The request's own fields are the numbered entries $0 (address),
// $1 (method), $2 (timeout) and $3 (headers) of its object; further numbered entries are
// left alone. Decoding gives none for anything that is not a well-formed archive of a
// request, including archives whose entries still carry the names written by the old
// proto-property layout (the resume-data repair renames those).
//
// Thread: any; no state.

#include "platform/foundation/URLRequest.h"
#include "platform/foundation/Value.h"

#include <optional>

namespace foundation {

class KeyedArchiver {
public:
    // A binary property list; none for a request a property list cannot hold (a NUL in
    // its address, method or a header).
    static std::optional<Bytes> archivedDataWithRootObject(const URLRequest& request);
    // The same archive as a property-list value, for callers that edit it.
    static Value archiveOf(const URLRequest& request);
};

class KeyedUnarchiver {
public:
    static std::optional<URLRequest> unarchiveObjectWithData(const Bytes& data);
    static std::optional<URLRequest> unarchiveObjectWithArchive(const Value& archive);
};

} // namespace foundation
