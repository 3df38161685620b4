#pragma once
// Resume-data repair: resume data written by transfer services of an older layout names
// the entries of its archived requests "__nsurlrequest_proto_prop_obj_N" and
// "__nsurlrequest_proto_props" and its archive root "NSKeyedArchiveRootObjectKey"; this
// renames them to the numbered entries and the "root" key that the archive reader
// expects, then creates the task, giving it its requests when it lacks them. Every
// failure gives none at its own level and the level above falls back: a task is always
// created.
//
// Thread: any; no state.

#include "platform/foundation/Value.h"

#include <memory>
#include <optional>
#include <string_view>

namespace net {
class URLSession;
class URLSessionDownloadTask;
} // namespace net

// Whether resume data written on this system version needs the repair: versions 10.0 to
// 10.2.x, compared part by part ("10.2.1" is 10, 2, 1), never as one float.
bool resumeDataNeedsRepair(std::string_view systemVersion);

std::shared_ptr<net::URLSessionDownloadTask>
downloadTaskWithCorrectResumeData(net::URLSession& session, const foundation::Bytes& resumeData);
// Rewritten resume data as an XML property list, or none.
std::optional<foundation::Bytes> getCorrectResumeDataWithData(const std::optional<foundation::Bytes>& data);
// The property list of the data with mutable containers, or none.
std::optional<foundation::Value> getResumeDictionaryWithData(const std::optional<foundation::Bytes>& data);
// One archived request: the same bytes when it decodes already, rewritten bytes (binary
// property list), or none.
std::optional<foundation::Bytes> getCorrectRequestDataWithData(const std::optional<foundation::Bytes>& data);
