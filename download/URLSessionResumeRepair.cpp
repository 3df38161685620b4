/*
 * Rewrites the request archives inside a download's resume data so that the keyed unarchiver can
 * read them, then starts the download task from the result. The data is a property list whose
 * current and original request entries are themselves keyed archives, so the repair works on two
 * levels: the outer dictionary is parsed, each inner archive is corrected, and both are serialized
 * again. Requests the new task still lacks are then filled in from the same data. A separate
 * version test tells callers whether the repair applies; the repair functions do not consult it.
 */
#include "download/URLSessionResumeRepair.h"

#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"
#include "platform/net/ResumeData.h"
#include "platform/net/URLSession.h"

using foundation::Bytes;
using foundation::Dictionary;
using foundation::PropertyListSerialization;
using foundation::Value;

namespace {
const char* const kCurrent = net::kResumeDataCurrentRequestKey;
const char* const kOriginal = net::kResumeDataOriginalRequestKey;
} // namespace

std::optional<Value> getResumeDictionaryWithData(const std::optional<Bytes>& data) {
    if (!data)
        return std::nullopt;
    return PropertyListSerialization::propertyListWithData(*data);
}

// An archive that already unarchives comes back unchanged, so a second pass does no harm. Nothing
// is returned for absent data or for bytes that are not a property list dictionary.
std::optional<Bytes> getCorrectRequestDataWithData(const std::optional<Bytes>& data) {
    if (!data)
        return std::nullopt;
    if (foundation::KeyedUnarchiver::unarchiveObjectWithData(*data))
        return data;
    auto archive = PropertyListSerialization::propertyListWithData(*data);
    if (!archive || !archive->isDictionary())
        return std::nullopt;
    Dictionary& top = archive->mutableDictionary();
    auto objectsIt = top.find("$objects");
    // An archive without a dictionary as its second object is left as it is.
    if (objectsIt != top.end() && objectsIt->second.isArray() && objectsIt->second.array().size() > 1 &&
        objectsIt->second.array()[1].isDictionary()) {
        Dictionary& fields = objectsIt->second.mutableArray()[1].mutableDictionary();
        // The first free "$" number, so that renamed fields follow the existing ones without
        // overwriting them. With "$0" and "$1" present k is 2; three numbered objects then become
        // "$2" to "$4", and the props entry becomes "$5".
        long k = 0;
        while (fields.count("$" + std::to_string(k)))
            ++k;
        long moved = 0;
        // Stops at the first missing number, so the numbered fields are expected to run from 0
        // without gaps.
        for (long g = 0;; ++g) {
            auto old = fields.find("__nsurlrequest_proto_prop_obj_" + std::to_string(g));
            if (old == fields.end())
                break;
            // Renaming is copy, then remove: never a key renamed in place.
            Value value = old->second;
            fields.erase(old);
            fields["$" + std::to_string(k + g)] = std::move(value);
            ++moved;
        }
        auto props = fields.find("__nsurlrequest_proto_props");
        if (props != fields.end()) {
            Value value = props->second;
            fields.erase(props);
            fields["$" + std::to_string(k + moved)] = std::move(value);
        }
    }
    // Done whether or not any field was renamed above; an existing "root" entry is replaced.
    auto topIt = top.find("$top");
    if (topIt != top.end() && topIt->second.isDictionary()) {
        Dictionary& named = topIt->second.mutableDictionary();
        auto literal = named.find("NSKeyedArchiveRootObjectKey");
        if (literal != named.end()) {
            Value root = literal->second;
            named.erase(literal);
            named["root"] = std::move(root);
        }
    }
    return PropertyListSerialization::dataWithPropertyList(*archive,
                                                           PropertyListSerialization::Format::Binary);
}

// A request entry that is missing, not bytes or beyond correction is removed, while the other keys
// stay as they were. Nothing is returned only when the outer data is no dictionary.
std::optional<Bytes> getCorrectResumeDataWithData(const std::optional<Bytes>& data) {
    auto plist = getResumeDictionaryWithData(data);
    if (!plist || !plist->isDictionary())
        return std::nullopt;
    Dictionary& d = plist->mutableDictionary();
    for (const char* key : {kCurrent, kOriginal}) {
        auto entry = d.find(key);
        std::optional<Bytes> fixed;
        if (entry != d.end() && entry->second.isBytes())
            fixed = getCorrectRequestDataWithData(entry->second.bytes());
        if (fixed)
            d[key] = Value(std::move(*fixed));
        else
            d.erase(key);
    }
    return PropertyListSerialization::dataWithPropertyList(*plist, PropertyListSerialization::Format::Xml);
}

std::shared_ptr<net::URLSessionDownloadTask> downloadTaskWithCorrectResumeData(net::URLSession& session,
                                                                               const Bytes& resumeData) {
    // Data that cannot be corrected is passed on as it came.
    Bytes data = getCorrectResumeDataWithData(resumeData).value_or(resumeData);
    auto task = session.downloadTaskWithResumeData(data);
    // Reads back the bytes given to the session, so the requests set below are the corrected ones.
    // A request the task already has is kept.
    if (auto d = getResumeDictionaryWithData(data); d && d->isDictionary()) {
        if (!task->originalRequest() && (*d)[kOriginal].isBytes()) {
            if (auto request = foundation::KeyedUnarchiver::unarchiveObjectWithData((*d)[kOriginal].bytes()))
                task->setOriginalRequest(request);
        }
        if (!task->currentRequest() && (*d)[kCurrent].isBytes()) {
            if (auto request = foundation::KeyedUnarchiver::unarchiveObjectWithData((*d)[kCurrent].bytes()))
                task->setCurrentRequest(request);
        }
    }
    return task;
}

// True for "10" and for 10.0 to 10.2 with any suffix, such as "10.2.1"; false for "10.3", "11",
// "10." and text without a leading number.
bool resumeDataNeedsRepair(std::string_view version) {
    auto part = [&](std::size_t& at) -> std::optional<long> {
        if (at >= version.size() || version[at] < '0' || version[at] > '9')
            return std::nullopt;
        long n = 0;
        // The bound on n keeps a long run of digits from overflowing.
        while (at < version.size() && version[at] >= '0' && version[at] <= '9' && n < 100000)
            n = n * 10 + (version[at++] - '0');
        return n;
    };
    std::size_t at = 0;
    auto major = part(at);
    if (!major || *major != 10)
        return false;
    if (at >= version.size())
        return true; // "10"
    if (version[at] != '.')
        return false;
    ++at;
    auto minor = part(at);
    return minor && *minor <= 2;
}
