/*
 * Gives callers the session and task objects and passes their wishes on to the session's core,
 * whose network thread runs the transfers. create() fills the core, reports what an earlier
 * process left unfinished and starts the thread last. A new task waits in the core's pending map
 * until resume() posts a start; cancelling is posted the same way, so running transfers change
 * only on the network thread. A task's own fields are shared under its m_lock, the pending map and
 * the stopping flag under the core's lock.
 */
#include "platform/net/URLSession.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/net/internal/TaskTable.h"
#include "platform/net/internal/TransferCore.h"

#include <thread>
#include <unistd.h>

using foundation::Bytes;
using foundation::log;
using foundation::LogLevel;
using foundation::URLRequest;
using foundation::Value;

namespace net {

using internal::ensureCurl;
using internal::fileSize;
using internal::kTableFile;
using internal::usableResumeData;

// ---------------------------------------------------------------------------------------
// Tasks

std::string URLSessionDownloadTask::taskDescription() const {
    // saveTable() calls this on the network thread while the owner may be setting a new text, so
    // the copy is made under the lock.
    std::lock_guard guard(m_lock);
    return m_description;
}

void URLSessionDownloadTask::setTaskDescription(std::string description) {
    std::lock_guard guard(m_lock);
    // The task table picks up the new text at the next saveTable(); nothing is written here.
    m_description = std::move(description);
}

void URLSessionDownloadTask::setExpectedLength(std::int64_t length) {
    std::lock_guard guard(m_lock);
    // start() reads this value, and only for a task made from resume data, so a later change does
    // not reach a running transfer.
    m_expectedLength = length;
}

std::optional<URLRequest> URLSessionDownloadTask::originalRequest() const {
    std::lock_guard guard(m_lock);
    return m_original;
}

std::optional<URLRequest> URLSessionDownloadTask::currentRequest() const {
    std::lock_guard guard(m_lock);
    return m_current;
}

void URLSessionDownloadTask::setOriginalRequest(std::optional<URLRequest> request) {
    std::lock_guard guard(m_lock);
    m_original = std::move(request);
}

void URLSessionDownloadTask::setCurrentRequest(std::optional<URLRequest> request) {
    std::lock_guard guard(m_lock);
    m_current = std::move(request);
}

URLSessionDownloadTask::State URLSessionDownloadTask::state() const {
    std::lock_guard guard(m_lock);
    return m_state;
}

void URLSessionDownloadTask::resume() {
    auto session = m_session.lock();
    if (!session)
        return;
    {
        std::lock_guard guard(m_lock);
        // The check and the change share one lock, so of two calls at the same moment only one
        // posts a start.
        if (m_state != State::Suspended)
            return;
        m_state = State::Running;
    }
    auto core = session->m_core;
    // The command holds the core and the number, not the task or the session, so neither has to
    // live until it runs. If a cancel got there first, start() finds no pending entry and returns.
    core->post([core, id = m_identifier] { core->start(id); });
}

void URLSession::discardResumeData(const Bytes& resumeData) {
    auto plist = foundation::PropertyListSerialization::propertyListWithData(resumeData);
    if (!plist || !plist->isDictionary())
        return;
    const Value& name = (*plist)[kResumeDataTempFileNameKey];
    if (name.isText() && isPlainFileName(name.text()))
        ::unlink((m_directory + "/" + name.text()).c_str());
}

// Leaves m_state alone: the task turns Completed when the network thread handles the command. A
// number that is in neither of the core's maps by then is ignored.
void URLSessionDownloadTask::cancel() {
    if (auto session = m_session.lock()) {
        auto core = session->m_core;
        core->post([core, id = m_identifier] { core->cancel(id, false, nullptr); });
    }
}

void URLSessionDownloadTask::cancelByProducingResumeData(
    std::function<void(std::optional<Bytes>)> completion) {
    auto session = m_session.lock();
    // Without the session there is no way to its queue, so the completion runs here, on the
    // caller's thread, before this returns.
    if (!session) {
        if (completion)
            completion(std::nullopt);
        return;
    }
    {
        std::lock_guard guard(m_lock);
        // A completed task keeps its state, but the command is still posted: the core then finds
        // no such task and answers the completion with nothing.
        if (m_state == State::Running || m_state == State::Suspended)
            m_state = State::Canceling;
    }
    auto core = session->m_core;
    core->post([core, id = m_identifier, completion = std::move(completion)] {
        core->cancel(id, true, completion);
    });
}

// ---------------------------------------------------------------------------------------
// Session

URLSessionConfiguration
URLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(std::string identifier) {
    URLSessionConfiguration c;
    c.identifier = std::move(identifier);
    return c;
}

URLSession::URLSession(URLSessionConfiguration configuration, std::weak_ptr<URLSessionDelegate> delegate,
                       std::shared_ptr<foundation::DispatchQueue> delegateQueue)
    : m_configuration(std::move(configuration))
    , m_delegate(std::move(delegate))
    , m_delegateQueue(std::move(delegateQueue)) {
    // The identifier names the default folder, which is how a later process with the same
    // identifier finds the task table.
    m_directory = m_configuration.directory.empty()
                      ? foundation::Paths::dataDirectory() + "/sessions/" + m_configuration.identifier
                      : m_configuration.directory;
}

std::shared_ptr<URLSession> URLSession::create(URLSessionConfiguration configuration,
                                               std::weak_ptr<URLSessionDelegate> delegate,
                                               std::shared_ptr<foundation::DispatchQueue> delegateQueue) {
    // libcurl's global set-up has to come before curl_multi_init() below.
    ensureCurl();
    if (!delegateQueue)
        delegateQueue = foundation::DispatchQueue::create("URLSession.delegate");
    std::shared_ptr<URLSession> session(
        new URLSession(std::move(configuration), std::move(delegate), std::move(delegateQueue)));
    // The session is made all the same; its tasks then fail one by one when start() cannot open
    // their files.
    if (!foundation::Paths::ensureDirectory(session->m_directory))
        log(LogLevel::Error, "transfer session: cannot create ", session->m_directory);
    auto core = std::make_shared<Core>();
    core->directory = session->m_directory;
    core->config = session->m_configuration;
    core->delegate = session->m_delegate;
    core->queue = session->m_delegateQueue;
    core->session = session;
    core->multi.reset(curl_multi_init());
    if (!core->multi) {
        // Only when memory ran out: nothing a session could do would work either.
        log(LogLevel::Error, "transfer session: out of memory starting a session");
        std::abort();
    }
    // m_core must be set first, because the reporting uses it, and the thread comes last, so that
    // nothing else touches the core while it is filled. The reporting cannot move into the
    // constructor: weak_from_this() is empty until a shared_ptr owns the session.
    session->m_core = core;
    session->reportInterruptedTasks();
    // The thread's own reference keeps the core alive for run(), even when the destructor detaches
    // the thread.
    core->thread = std::thread([core] { core->run(); });
    return session;
}

void URLSession::reportInterruptedTasks() {
    std::string contents;
    const std::string tablePath = m_directory + "/" + kTableFile;
    foundation::FileManager::defaultManager().removeStaleTemporaries(tablePath);
    if (!foundation::FileManager::defaultManager().readFile(tablePath, contents))
        return;
    auto table = internal::decodeTaskTable(Bytes(contents.begin(), contents.end()));
    if (!table) {
        log(LogLevel::Warn, "transfer session ", m_configuration.identifier,
            ": unreadable task table dropped");
        ::unlink(tablePath.c_str());
        return;
    }
    // Numbering goes on where the earlier process stopped, so a new task does not share a number
    // with one reported here.
    m_core->nextIdentifier = table->nextIdentifier;
    std::size_t reported = 0;
    for (auto& [id, entry] : table->tasks) {
        std::shared_ptr<URLSessionDownloadTask> task(new URLSessionDownloadTask(id));
        task->m_session = weak_from_this();
        task->m_description = entry.description;
        task->m_state = URLSessionDownloadTask::State::Completed;
        ResumeInfo& info = entry.info;
        task->m_original = info.original;
        // The table stores no current request, so the original one is used for both.
        task->m_current = info.original;
        URLError error{
            URLErrorCancelled, "The operation couldn't be completed. (background task cancelled)", {}};
        error.userInfo[kURLErrorBackgroundTaskCancelledReasonKey] = Value(0);
        if (!info.partialName.empty()) {
            const std::string partial = m_directory + "/" + info.partialName;
            // The size on disk decides, as the table stores no count; a missing file gives -1,
            // raised to 0. A partial file of 4096 bytes with an ETag yields resume data for 4096
            // bytes; the same file with neither ETag nor Last-Modified is deleted.
            info.bytes = std::max<std::int64_t>(0, fileSize(partial));
            std::optional<Bytes> resume;
            if (info.bytes > 0 && (!info.etag.empty() || !info.lastModified.empty()))
                resume = makeResumeData(info);
            if (resume)
                error.userInfo[kURLSessionDownloadTaskResumeData] = Value(*resume);
            else
                ::unlink(partial.c_str());
        }
        m_core->deliver(
            [task, error](URLSessionDelegate& d, URLSession& s) { d.didCompleteWithError(s, *task, error); });
        ++reported;
    }
    ::unlink(tablePath.c_str());
    // Sent after all the completions above, and only if there was at least one.
    if (reported > 0)
        m_core->deliver(
            [](URLSessionDelegate& d, URLSession& s) { d.didFinishEventsForBackgroundURLSession(s); });
}

URLSession::~URLSession() {
    {
        // run() reads the flag under this lock, together with the command list.
        std::lock_guard guard(m_core->lock);
        m_core->stopping = true;
    }
    // Ends a poll that could otherwise keep the join below waiting for up to a second.
    curl_multi_wakeup(m_core->multi.get());
    // The last reference to the session may be dropped on the network thread itself, and a thread
    // cannot join itself. Detached, it finishes run() with its own reference to the core.
    if (m_core->thread.get_id() == std::this_thread::get_id())
        m_core->thread.detach();
    else if (m_core->thread.joinable())
        m_core->thread.join();
}

std::shared_ptr<URLSessionDownloadTask> URLSession::downloadTaskWithRequest(const URLRequest& request) {
    std::uint64_t id = m_core->nextIdentifier++;
    std::shared_ptr<URLSessionDownloadTask> task(new URLSessionDownloadTask(id));
    task->m_session = weak_from_this();
    task->m_original = request;
    task->m_current = request;
    std::lock_guard guard(m_core->lock);
    // Nothing is on disk yet: a task enters the table in start(), so one that was never resumed is
    // not reported by a later process.
    m_core->pending[id] = Core::Pending{task, request, std::nullopt, std::nullopt, std::nullopt};
    return task;
}

std::shared_ptr<URLSessionDownloadTask> URLSession::downloadTaskWithResumeData(const Bytes& resumeData) {
    std::uint64_t id = m_core->nextIdentifier++;
    std::shared_ptr<URLSessionDownloadTask> task(new URLSessionDownloadTask(id));
    task->m_session = weak_from_this();
    // The raw bytes are kept even if they prove unusable, so that cancelling before the start can
    // hand the same data back.
    Core::Pending p{task, URLRequest{}, std::nullopt, std::nullopt, resumeData};
    std::string why;
    if (auto info = usableResumeData(resumeData, m_directory, why)) {
        // The requests are read out of info before it is moved into p.
        p.request = info->original.value_or(URLRequest::withURL(info->url));
        p.resume = std::move(info);
        task->m_original = p.resume->original;
        task->m_current = p.resume->current;
    } else {
        // The error only waits here; start() delivers it, so the caller gets a task in either case
        // and hears of the failure through the delegate.
        p.resumeError =
            URLError{URLErrorCannotResumeDownload, "The operation couldn't be completed. (" + why + ")", {}};
    }
    std::lock_guard guard(m_core->lock);
    m_core->pending[id] = std::move(p);
    return task;
}

void URLSession::invalidateAndCancel() {
    auto core = m_core;
    core->post([core] {
        // The numbers are collected first because cancel() erases from both maps, which would
        // upset a loop over them. The lock is let go before the cancelling, since cancel() takes
        // it for a waiting task.
        std::vector<std::uint64_t> ids;
        for (auto& [id, t] : core->transfers)
            ids.push_back(id);
        {
            std::lock_guard guard(core->lock);
            for (auto& [id, p] : core->pending)
                ids.push_back(id);
        }
        for (auto id : ids)
            core->cancel(id, false, nullptr);
        std::lock_guard guard(core->lock);
        // Set after the cancelling, in the same command; run() then ends once no further commands
        // are waiting.
        core->stopping = true;
    });
}

} // namespace net
