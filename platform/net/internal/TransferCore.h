#pragma once
// TransferCore: the network thread of one URLSession and its transfers on libcurl's multi
// interface: commands posted from any thread run on it between curl's turns; each
// transfer writes its body into its partial file and reports progress, the arrived file
// and its end to the session's delegate queue; the task table (tasks.plist) follows the
// running tasks. The session facade (URLSession.cpp) makes tasks and posts to it.
//
// Thread: the network thread, except post(), deliver() and the fields under `lock`.
// Owned by its URLSession (shared: posted commands hold it).

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/URLRequest.h"
#include "platform/net/ResumeData.h"
#include "platform/net/URLSession.h"
#include "platform/net/internal/CurlHandles.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace net {

namespace internal {

inline constexpr const char* kTableFile = "tasks.plist";
// libcurl's process-wide set-up, once.
void ensureCurl();
// -1 when there is no such file.
std::int64_t fileSize(const std::string& path);
// Resume data whose partial file is in `directory` and holds at least the bytes it says.
std::optional<ResumeInfo> usableResumeData(const foundation::Bytes& data, const std::string& directory,
                                           std::string& why);

} // namespace internal

struct Transfer {
    std::shared_ptr<URLSessionDownloadTask> task;
    internal::EasyPtr easy;
    internal::HeaderList headers;
    foundation::FileDescriptor file; // the partial file, written as the body comes
    ResumeInfo info;                 // url, partial name, validators, requests
    std::int64_t offset = 0;         // where this request's body starts in the file
    std::int64_t written = 0;
    std::int64_t expected = -1;
    std::int64_t lastReported = 0;
    std::chrono::steady_clock::time_point lastReportTime{};
    bool resumed = false;
    // The validators the partial bytes were fetched under: a 206 under others would splice
    // two versions of the file.
    std::string resumeEtag, resumeLastModified;
    long status = 0;
    std::int64_t contentLength = -1;
    std::string contentRange;
    bool discard = false;         // a 416 for a file we already have
    bool restartFromZero = false; // the server cannot continue our partial file
    bool restarted = false;
    std::optional<URLError> failure;
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
    char errorBuffer[CURL_ERROR_SIZE] = {};
    URLSession::Core* core = nullptr;
};

struct URLSession::Core : std::enable_shared_from_this<URLSession::Core> {
    std::string directory;
    URLSessionConfiguration config;
    std::weak_ptr<URLSessionDelegate> delegate;
    std::shared_ptr<foundation::DispatchQueue> queue;
    std::weak_ptr<URLSession> session;
    internal::MultiPtr multi;
    std::thread thread;
    std::atomic<std::uint64_t> nextIdentifier{1};

    // All the following fields are protected by lock.
    std::mutex lock;
    std::deque<std::function<void()>> commands;
    bool stopping = false;
    struct Pending {
        std::shared_ptr<URLSessionDownloadTask> task;
        foundation::URLRequest request;
        std::optional<ResumeInfo> resume;
        std::optional<URLError> resumeError;
        std::optional<foundation::Bytes> resumeData;
    };
    std::map<std::uint64_t, Pending> pending;

    // Network thread only.
    std::map<std::uint64_t, std::unique_ptr<Transfer>> transfers;

    void post(std::function<void()> command) {
        {
            std::lock_guard guard(lock);
            commands.push_back(std::move(command));
        }
        curl_multi_wakeup(multi.get());
    }

    template <class F> void deliver(F&& report) {
        queue->async([d = delegate, s = session, report = std::forward<F>(report)] {
            auto delegate = d.lock();
            auto session = s.lock();
            if (delegate && session)
                report(*delegate, *session);
        });
    }

    void run();
    void start(std::uint64_t id);
    // Sets the transfer's handle up; false when libcurl ran out of memory for it.
    bool setUp(Transfer& t);
    void finish(Transfer& t, CURLcode result);
    void succeed(Transfer& t);
    void fail(Transfer& t, URLError error);
    // A task that ends before its transfer could begin: ended, and its completion reported.
    void failBeforeTransfer(const std::shared_ptr<URLSessionDownloadTask>& task, URLError error);
    void cancel(std::uint64_t id, bool produceResumeData,
                std::function<void(std::optional<foundation::Bytes>)> completion);
    void report(Transfer& t, bool force);
    void detach(Transfer& t);
    std::optional<foundation::Bytes> resumeDataOf(const Transfer& t) const;
    void saveTable();

    static std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* userdata);
    static std::size_t onBody(char* data, std::size_t size, std::size_t n, void* userdata);
    static int onTransferInfo(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    void headersComplete(Transfer& t);
};

} // namespace net
