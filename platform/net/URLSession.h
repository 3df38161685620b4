#pragma once
// URLSession: background download transfers on libcurl's multi interface, driven by one
// network thread per session. Every report reaches the delegate on the session's serial
// delegate queue, in order: progress (at most one per task every 50 ms, always one with
// the final count before the file arrives), the arrived file (in a temporary place in the
// session's folder, removed when the report returns unless the delegate moved it), and
// completion with or without an error.
//
// The session keeps its running tasks in its folder (a task table written atomically and
// the partial files). A later process that creates a session with the same identifier
// hears of every task the end of the earlier process interrupted: a completion with the
// background-cancel reason and resume data made from the partial file, then the end of
// background events. Resuming sends Range with If-Range, so no byte is fetched twice.
//
// Thread: tasks may be created, resumed and cancelled from any thread. Owned by
// shared_ptr; the delegate is held weakly.

#include "platform/foundation/Clock.h"
#include "platform/foundation/URLRequest.h"
#include "platform/foundation/Value.h"
#include "platform/net/TransferEnd.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace foundation {
class DispatchQueue;
}

namespace net {

class URLSession;
class URLSessionDownloadTask;

class URLSessionDelegate {
public:
    virtual ~URLSessionDelegate() = default;
    virtual void didWriteData(URLSession&, URLSessionDownloadTask&, std::int64_t bytesWritten,
                              std::int64_t totalBytesWritten, std::int64_t totalBytesExpectedToWrite) {
        (void)bytesWritten, (void)totalBytesWritten, (void)totalBytesExpectedToWrite;
    }
    virtual void didFinishDownloadingToURL(URLSession&, URLSessionDownloadTask&,
                                           const std::string& location) {
        (void)location;
    }
    virtual void didCompleteWithError(URLSession&, URLSessionDownloadTask&,
                                      const std::optional<URLError>& error) {
        (void)error;
    }
    virtual void didFinishEventsForBackgroundURLSession(URLSession&) {}
};

struct URLSessionConfiguration {
    std::string identifier;
    bool allowsCellularAccess = true;
    // Seconds a transfer may receive nothing (or fail to connect) before it fails.
    double timeoutIntervalForRequest = 60;
    int maximumRedirects = 10;
    // Where the session keeps its state; empty: the application's data folder.
    std::string directory;

    static URLSessionConfiguration backgroundSessionConfigurationWithIdentifier(std::string identifier);
};

class URLSessionDownloadTask {
public:
    enum class State { Suspended, Running, Canceling, Completed };

    std::uint64_t taskIdentifier() const { return m_identifier; }
    std::string taskDescription() const;
    void setTaskDescription(std::string description);
    std::optional<foundation::URLRequest> originalRequest() const;
    std::optional<foundation::URLRequest> currentRequest() const;
    void setOriginalRequest(std::optional<foundation::URLRequest> request);
    void setCurrentRequest(std::optional<foundation::URLRequest> request);
    // The whole file's length as an earlier run learnt it (a task from resume data): a
    // resumed answer for a file of another length is another version, even under the
    // same validator, and the file starts again from zero. Set before resume(); 0: unknown.
    void setExpectedLength(std::int64_t length);
    State state() const;

    void resume();
    void cancel();
    // Stops the task; `completion` runs exactly once on the delegate queue, with resume
    // data or none. The delegate then hears of a completion with URLErrorCancelled.
    void cancelByProducingResumeData(std::function<void(std::optional<foundation::Bytes>)> completion);

private:
    friend class URLSession;
    explicit URLSessionDownloadTask(std::uint64_t identifier)
        : m_identifier(identifier) {}
    const std::uint64_t m_identifier;
    std::weak_ptr<URLSession> m_session;
    // All the following fields are protected by m_lock.
    mutable std::mutex m_lock;
    std::string m_description;
    std::optional<foundation::URLRequest> m_original, m_current;
    std::int64_t m_expectedLength = 0;
    State m_state = State::Suspended;
};

class URLSession : public std::enable_shared_from_this<URLSession> {
public:
    static std::shared_ptr<URLSession> create(URLSessionConfiguration configuration,
                                              std::weak_ptr<URLSessionDelegate> delegate,
                                              std::shared_ptr<foundation::DispatchQueue> delegateQueue);
    ~URLSession();
    URLSession(const URLSession&) = delete;
    URLSession& operator=(const URLSession&) = delete;

    std::shared_ptr<URLSessionDownloadTask> downloadTaskWithRequest(const foundation::URLRequest& request);
    // A task that continues from resume data; data that cannot be used fails the task
    // (with an error) when it is resumed.
    std::shared_ptr<URLSessionDownloadTask> downloadTaskWithResumeData(const foundation::Bytes& resumeData);
    // Cancels every task and stops the session for good.
    void invalidateAndCancel();
    // Removes the partial file that resume data of this session names (nothing else: the
    // name must be a plain file name in the session's folder).
    void discardResumeData(const foundation::Bytes& resumeData);

    const URLSessionConfiguration& configuration() const { return m_configuration; }
    const std::string& directory() const { return m_directory; }
    const std::shared_ptr<foundation::DispatchQueue>& delegateQueue() const { return m_delegateQueue; }

    struct Core; // the network thread and its tasks (URLSession.cpp)

private:
    friend class URLSessionDownloadTask;
    URLSession(URLSessionConfiguration configuration, std::weak_ptr<URLSessionDelegate> delegate,
               std::shared_ptr<foundation::DispatchQueue> delegateQueue);
    void reportInterruptedTasks();

    URLSessionConfiguration m_configuration;
    std::string m_directory;
    std::weak_ptr<URLSessionDelegate> m_delegate;
    std::shared_ptr<foundation::DispatchQueue> m_delegateQueue;
    std::shared_ptr<Core> m_core;
};

} // namespace net
