/*
 * Turns a ResumeInfo into an XML property list and back. Both directions use the same keys, and
 * the two requests are nested inside as keyed archives of their own. Reading is stricter than
 * writing: makeResumeData() stores the fields as given, while parseResumeData() checks them before
 * anything is handed on.
 */
#include "platform/net/ResumeData.h"

#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"

using foundation::Bytes;
using foundation::Dictionary;
using foundation::URLRequest;
using foundation::Value;

namespace net {

// "part.tmp" passes; "..", "a/b" and an empty name do not. A zero byte is refused because C file
// calls would end the name there and open a different file.
bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::optional<Bytes> makeResumeData(const ResumeInfo& info) {
    Dictionary d{{kResumeDataURLKey, Value(info.url)},
                 {kResumeDataBytesReceivedKey, Value(static_cast<long long>(info.bytes))},
                 {kResumeDataTempFileNameKey, Value(info.partialName)},
                 {kResumeDataVersionKey, Value(2)}};
    if (!info.etag.empty())
        d[kResumeDataEntityTagKey] = Value(info.etag);
    if (!info.lastModified.empty())
        d[kResumeDataServerDateKey] = Value(info.lastModified);
    // Without an original request, a plain one for the address stands in, and without a current
    // request the original does, so both keys are always written.
    URLRequest original = info.original.value_or(URLRequest::withURL(info.url));
    auto originalArchive = foundation::KeyedArchiver::archivedDataWithRootObject(original);
    auto currentArchive =
        foundation::KeyedArchiver::archivedDataWithRootObject(info.current.value_or(original));
    // One request that cannot be archived makes the whole result none, rather than data with a
    // request left out.
    if (!originalArchive || !currentArchive)
        return std::nullopt;
    d[kResumeDataOriginalRequestKey] = Value(std::move(*originalArchive));
    d[kResumeDataCurrentRequestKey] = Value(std::move(*currentArchive));
    return foundation::PropertyListSerialization::dataWithPropertyList(
        Value(std::move(d)), foundation::PropertyListSerialization::Format::Xml);
}

// `why` is written only on failure and otherwise keeps what the caller had in it. The stored
// version number is not looked at.
std::optional<ResumeInfo> parseResumeData(const Bytes& data, std::string& why) {
    auto plist = foundation::PropertyListSerialization::propertyListWithData(data);
    if (!plist || !plist->isDictionary()) {
        why = "resume data is not a property list";
        return std::nullopt;
    }
    const Value& p = *plist;
    ResumeInfo info;
    info.url = p[kResumeDataURLKey].text();
    info.partialName = p[kResumeDataTempFileNameKey].text();
    info.bytes = p[kResumeDataBytesReceivedKey].integerValue();
    info.etag = p[kResumeDataEntityTagKey].text();
    info.lastModified = p[kResumeDataServerDateKey].text();
    // A request that is absent or not stored as bytes is left unset and does not fail the read.
    if (p[kResumeDataOriginalRequestKey].isBytes())
        info.original =
            foundation::KeyedUnarchiver::unarchiveObjectWithData(p[kResumeDataOriginalRequestKey].bytes());
    if (p[kResumeDataCurrentRequestKey].isBytes())
        info.current =
            foundation::KeyedUnarchiver::unarchiveObjectWithData(p[kResumeDataCurrentRequestKey].bytes());
    // Must come before the check below, so that data whose address is only in the original request
    // is still accepted.
    if (info.url.empty() && info.original)
        info.url = info.original->url;
    // A count of 0 is valid and means starting from the first byte; only a negative one is
    // refused.
    if (info.url.empty() || info.bytes < 0 || !isPlainFileName(info.partialName)) {
        why = "resume data lacks its address, byte count or partial file";
        return std::nullopt;
    }
    return info;
}

} // namespace net
