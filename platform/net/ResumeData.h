#pragma once
// ResumeData: what a stopped download needs to continue, as the property list a transfer
// session hands out and takes back. The keys are the format's own; everything that reads
// or writes resume data uses these names.
//
// Thread: any; no state.

#include "platform/foundation/URLRequest.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <optional>
#include <string>

namespace net {

inline constexpr const char* kResumeDataURLKey = "NSURLSessionDownloadURL";
inline constexpr const char* kResumeDataBytesReceivedKey = "NSURLSessionResumeBytesReceived";
inline constexpr const char* kResumeDataTempFileNameKey = "NSURLSessionResumeInfoTempFileName";
inline constexpr const char* kResumeDataEntityTagKey = "NSURLSessionResumeEntityTag";
inline constexpr const char* kResumeDataServerDateKey = "NSURLSessionResumeServerDownloadDate";
inline constexpr const char* kResumeDataOriginalRequestKey = "NSURLSessionResumeOriginalRequest";
inline constexpr const char* kResumeDataCurrentRequestKey = "NSURLSessionResumeCurrentRequest";
inline constexpr const char* kResumeDataVersionKey = "NSURLSessionResumeInfoVersion";

// What a resumable task knows: enough to continue from its partial file.
struct ResumeInfo {
    std::string url;
    std::int64_t bytes = 0;
    std::string partialName; // a plain file name in the session's folder
    std::string etag, lastModified;
    std::optional<foundation::URLRequest> original, current;
};

// A partial file's name comes back from stored data: it must name a plain file in the
// session's folder and nothing else.
bool isPlainFileName(const std::string& name);

// Resume data as an XML property list (none only when it cannot be encoded).
std::optional<foundation::Bytes> makeResumeData(const ResumeInfo& info);

// Reads resume data; any bytes at all are safe to give. Answers none, with the reason in
// `why`, when they are not resume data or lack the address, the byte count or a plain
// partial file name. Whether the partial file exists is the caller's to check.
std::optional<ResumeInfo> parseResumeData(const foundation::Bytes& data, std::string& why);

} // namespace net
