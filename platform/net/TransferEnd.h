#pragma once
// TransferEnd: how a transfer ended, by kind: finished whole, cancelled by the application,
// or failed, with a code (the URLErrorCode numbers) and a text for the log and for what is
// stored or shown. Code decides by the kind and the code, never by the text, which may
// carry what a server sent. URLError is the transfer session's own error (with resume data
// and reasons in its user info); endOf() reads one as an end.
//
// Thread: none of its own; values.

#include "platform/foundation/Value.h"

#include <optional>
#include <string>

namespace net {

inline constexpr const char* kURLSessionDownloadTaskResumeData = "NSURLSessionDownloadTaskResumeData";
inline constexpr const char* kURLErrorBackgroundTaskCancelledReasonKey =
    "NSURLErrorBackgroundTaskCancelledReasonKey";

enum URLErrorCode : int {
    URLErrorUnknown = -1,
    URLErrorCancelled = -999,
    URLErrorBadURL = -1000,
    URLErrorTimedOut = -1001,
    URLErrorUnsupportedURL = -1002,
    URLErrorCannotFindHost = -1003,
    URLErrorCannotConnectToHost = -1004,
    URLErrorNetworkConnectionLost = -1005,
    URLErrorBadServerResponse = -1011,
    URLErrorDataLengthExceedsMaximum = -1103,
    URLErrorSecureConnectionFailed = -1200,
    URLErrorCannotWriteToFile = -3003,
    URLErrorCannotResumeDownload = -3006,
};

struct URLError {
    int code = URLErrorUnknown;
    std::string description;
    foundation::Dictionary userInfo;
};

struct TransferEnd {
    enum class Kind { Finished, Cancelled, Failed };
    Kind kind = Kind::Finished;
    int code = 0;
    std::string text;

    static TransferEnd finished() { return {}; }
    static TransferEnd cancelled() { return {Kind::Cancelled, URLErrorCancelled, "cancelled"}; }
    static TransferEnd failed(std::string text, int code = URLErrorUnknown) {
        return {Kind::Failed, code, std::move(text)};
    }
    bool isFinished() const { return kind == Kind::Finished; }
    bool isCancelled() const { return kind == Kind::Cancelled; }
    bool isFailed() const { return kind == Kind::Failed; }
};

// A session's completion as an end: none is finished; the application's own cancel is
// cancelled (an end the process's exit interrupted is a failure that carries resume data);
// anything else failed.
inline TransferEnd endOf(const std::optional<URLError>& error) {
    if (!error)
        return TransferEnd::finished();
    if (error->code == URLErrorCancelled && !error->userInfo.count(kURLErrorBackgroundTaskCancelledReasonKey))
        return TransferEnd::cancelled();
    return TransferEnd::failed(error->description, error->code);
}

} // namespace net
