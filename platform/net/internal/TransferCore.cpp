/*
 * Runs a session's downloads on one network thread. run() carries out posted commands, drives
 * libcurl and hands each ended transfer to finish(), which restarts it, fails it or lets it
 * succeed. Meanwhile libcurl calls onHeader(), onBody() and onTransferInfo(), which note their
 * verdict in the Transfer (failure, restartFromZero, discard) for finish() to act on. Transfers
 * belong to this thread and need no lock; pending tasks, commands and the stopping flag are shared
 * under the core's lock. Each change to the set of transfers is followed by a new task table.
 */
#include "platform/net/internal/TransferCore.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/net/ResumeData.h"
#include "platform/net/internal/CurlErrors.h"
#include "platform/net/internal/CurlHandles.h"
#include "platform/net/internal/ResponseHeaders.h"
#include "platform/net/internal/TaskTable.h"

#include <curl/curl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <random>
#include <strings.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using foundation::Bytes;
using foundation::log;
using foundation::LogLevel;
using foundation::URLRequest;
using foundation::Value;

namespace net {

namespace {

// Measured per transfer from its own last report, so a busy download does not hold back the
// progress of another.
constexpr auto kReportInterval = std::chrono::milliseconds(50);
// A long, because curl_easy_setopt() is variadic and reads its number as one.
constexpr long kBufferSize = 100 * 1024;

std::string newPartialName() {
    static std::mt19937_64 rng{std::random_device{}()};
    // Each session has its own network thread and they all share this generator, which is not made
    // for use by several threads at once.
    static std::mutex rngLock;
    std::lock_guard guard(rngLock);
    char name[64];
    // 18 characters of prefix, 16 hex digits and 4 of suffix make 38, well within the buffer.
    // start() opens the file without asking for a new one, so distinct names rest on the 64 random
    // bits.
    std::snprintf(name, sizeof name, "CFNetworkDownload_%016llX.tmp", static_cast<unsigned long long>(rng()));
    return name;
}

} // namespace

namespace internal {

namespace {
struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};
} // namespace

void ensureCurl() {
    // A static local is built once, by the first caller; others arriving meanwhile wait until it
    // is done.
    static CurlGlobal global;
}

std::int64_t fileSize(const std::string& path) {
    struct stat st {};
    // Callers count on -1 for a file that cannot be examined: it is less than any length resume
    // data can ask for and never more than an offset.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

std::optional<ResumeInfo> usableResumeData(const Bytes& data, const std::string& directory,
                                           std::string& why) {
    auto info = parseResumeData(data, why);
    // A longer file is fine, as start() cuts it: data for 1000 bytes is refused with a file of
    // 800, and accepted with one of 1200.
    if (info && fileSize(directory + "/" + info->partialName) < info->bytes) {
        why = "the partial file of the resume data is missing or shorter than it says";
        return std::nullopt;
    }
    return info;
}

} // namespace internal

using internal::fileSize;
using internal::kTableFile;
using internal::usableResumeData;

void URLSession::Core::run() {
    foundation::setCurrentThreadName("net." + config.identifier);
    for (;;) {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard guard(lock);
            // Taking the whole list at once lets the commands run without the lock, which start()
            // and cancel() take themselves.
            work.swap(commands);
            // Stopping waits for an empty list, so cancels posted before the end are still carried
            // out.
            if (stopping && work.empty())
                break;
        }
        for (auto& command : work)
            command();
        int running = 0;
        curl_multi_perform(multi.get(), &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            Transfer* t = nullptr;
            // setUp() stored this pointer in the handle. The Transfer does not move while it is in
            // the map, which holds it by unique_ptr.
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
            if (t)
                finish(*t, msg->data.result);
        }
        // Sleeps until there is network activity, a libcurl timer is due or curl_multi_wakeup() is
        // called, for one second at most.
        curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    }
    // Ending the session leaves running transfers as they are: their table entries and
    // partial files let a later session report them as interrupted.
    for (auto& [id, t] : transfers) {
        // A handle has to leave the multi handle before it is cleaned up, which the clear() below
        // does.
        curl_multi_remove_handle(multi.get(), t->easy.get());
    }
    transfers.clear(); // closes their files
}

// Writes the whole table afresh from the running transfers. It belongs on the network thread,
// which owns them, and no task's m_lock may be held here, since taskDescription() takes it. A
// failed write is only logged: the downloads go on, but a later process sees the older table.
void URLSession::Core::saveTable() {
    internal::TaskTable table;
    table.nextIdentifier = nextIdentifier.load();
    for (auto& [id, t] : transfers)
        table.tasks[id] = internal::TaskTableEntry{t->task->taskDescription(), t->info};
    auto data = internal::encodeTaskTable(table);
    std::string error;
    if (!data || !foundation::FileManager::defaultManager().writeFileAtomically(
                     directory + "/" + kTableFile, data->data(), data->size(), &error))
        log(LogLevel::Error, "transfer session ", config.identifier, ": task table not saved: ", error);
}

// Turns a waiting task into a running transfer: takes it out of pending, opens and positions its
// file, sets up the handle, and only then lists it in transfers. A failure before that point
// reaches the delegate without the task ever having been in the table.
void URLSession::Core::start(std::uint64_t id) {
    Pending p;
    {
        std::lock_guard guard(lock);
        auto found = pending.find(id);
        if (found == pending.end())
            return;
        // Removed under the lock, so a start and a cancel cannot both take the same entry.
        p = std::move(found->second);
        pending.erase(found);
    }
    if (p.resumeError) {
        failBeforeTransfer(p.task, *p.resumeError);
        return;
    }
    auto t = std::make_unique<Transfer>();
    t->core = this;
    t->task = p.task;
    if (p.resume) {
        t->info = *p.resume;
        t->resumed = t->info.bytes > 0;
        // Copies of the old validators, because onHeader() overwrites those in info with the
        // answer's, and headersComplete() compares the two.
        t->resumeEtag = t->info.etag;
        t->resumeLastModified = t->info.lastModified;
        // The owner may still call setExpectedLength() on another thread.
        std::lock_guard guard(p.task->m_lock);
        if (p.task->m_expectedLength > 0)
            t->expected = p.task->m_expectedLength;
    } else {
        t->info.url = p.request.url;
        t->info.partialName = newPartialName();
        t->info.original = p.request;
        t->info.current = p.request;
    }
    std::string path = directory + "/" + t->info.partialName;
    // Opened without O_TRUNC, which would throw away the bytes a resumed download builds on.
    t->file.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    if (!t->file) {
        failBeforeTransfer(t->task,
                           URLError{URLErrorCannotWriteToFile,
                                    std::string("cannot create the download file: ") + std::strerror(errno),
                                    {}});
        return;
    }
    // Continue exactly where the resume data says; anything past it is not vouched for.
    // Truncate only when there is something to cut: ext4 flushes on close any file that was
    // truncated to zero and written again, which would stall a large download for seconds.
    t->offset = p.resume ? t->info.bytes : 0;
    // With an offset of 1000, a file of 1200 bytes is cut to 1000, and a new, empty one at offset
    // 0 is not touched. The seek is needed because a freshly opened file writes from its start.
    if ((fileSize(path) > t->offset && ::ftruncate(t->file.get(), t->offset) != 0) ||
        ::lseek(t->file.get(), t->offset, SEEK_SET) < 0) {
        failBeforeTransfer(t->task,
                           URLError{URLErrorCannotWriteToFile, "cannot prepare the download file", {}});
        return;
    }
    // written counts from the start of the file, so the totals the delegate sees cover the earlier
    // run too. Starting lastReported at the same value keeps those old bytes out of the first
    // report's increase.
    t->written = t->offset;
    t->lastReported = t->offset;
    // Without a validator a partial file cannot be trusted to match: fetch it whole.
    if (t->resumed && t->info.etag.empty() && t->info.lastModified.empty()) {
        t->resumed = false;
        t->offset = t->written = t->lastReported = 0;
        if (::ftruncate(t->file.get(), 0) != 0)
            log(LogLevel::Warn, "cannot truncate ", path);
        ::lseek(t->file.get(), 0, SEEK_SET);
    }
    t->easy.reset(curl_easy_init());
    if (!t->easy || !setUp(*t)) {
        failBeforeTransfer(t->task, URLError{URLErrorUnknown, "cannot make a transfer handle", {}});
        return;
    }
    // The move hands over the ownership only; the object stays where it is, so this reference and
    // the pointers setUp() gave to libcurl remain valid.
    Transfer& ref = *t;
    transfers.emplace(id, std::move(t));
    // Saved before the first byte can arrive, so a process that ends at any moment from here on
    // leaves an entry for its partial file.
    saveTable();
    curl_multi_add_handle(multi.get(), ref.easy.get());
}

// For a task that is not in transfers: there is no table entry to remove and no handle to detach,
// just the state and the report.
void URLSession::Core::failBeforeTransfer(const std::shared_ptr<URLSessionDownloadTask>& task,
                                          URLError error) {
    {
        std::lock_guard guard(task->m_lock);
        task->m_state = URLSessionDownloadTask::State::Completed;
    }
    log(LogLevel::Warn, "transfer ", task->taskIdentifier(),
        " failed before it started: ", error.description);
    deliver([task, error](URLSessionDelegate& d, URLSession& s) { d.didCompleteWithError(s, *task, error); });
}

// Used for the first attempt and again by finish() on the same handle, so whatever differs between
// attempts must be set each time. It answers false only when a header line could not be added. The
// Transfer must outlive the handle, which keeps pointers to it and to its error buffer.
bool URLSession::Core::setUp(Transfer& t) {
    CURL* e = t.easy.get();
    const URLRequest request = t.info.original.value_or(URLRequest::withURL(t.info.url));
    curl_easy_setopt(e, CURLOPT_URL, t.info.url.c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Only web addresses: an address from outside must not read local files or other schemes.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(config.maximumRedirects));
    // At least one whole second, because libcurl reads 0 as its own, much longer default.
    // Fractions are cut: 2.7 becomes 2.
    auto timeout = static_cast<long>(std::max(1.0, config.timeoutIntervalForRequest));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, timeout);
    // The idle timeout is ours (onTransferInfo): libcurl's low-speed check averages over
    // several seconds and would let a stalled transfer hang on far longer than asked.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Core::onTransferInfo);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    // The idle time counts from here, so a restarted transfer does not inherit the silence of its
    // first attempt.
    t.lastActivity = std::chrono::steady_clock::now();
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kBufferSize);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, "qvplayer/1.0");
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorBuffer);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Core::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Core::onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    // GET is what libcurl does unasked; this option replaces just the method's name in the
    // request.
    if (!request.httpMethod.empty() && request.httpMethod != "GET")
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.httpMethod.c_str());
    internal::HeaderList headers;
    for (const auto& [name, value] : request.headers) {
        // Which bytes to ask for follows from t.offset alone; a range from the caller would clash
        // with the one added below.
        if (!strcasecmp(name.c_str(), "Range") || !strcasecmp(name.c_str(), "If-Range"))
            continue;
        if (!internal::appendHeader(headers, name + ": " + value))
            return false;
    }
    if (t.resumed) {
        // The ETag is preferred. With 1000 bytes at hand this sends "Range: bytes=1000-", and
        // If-Range asks for the whole file with status 200 if the validator no longer matches.
        const std::string& validator = t.info.etag.empty() ? t.info.lastModified : t.info.etag;
        if (!internal::appendHeader(headers, "Range: bytes=" + std::to_string(t.offset) + "-") ||
            !internal::appendHeader(headers, "If-Range: " + validator))
            return false;
    }
    // The handle keeps pointing at the list it was given: the old one goes only after.
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    t.headers = std::move(headers);
    return true;
}

int URLSession::Core::onTransferInfo(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(userdata);
    auto idle = std::chrono::steady_clock::now() - t.lastActivity;
    // libcurl calls this again and again, also while nothing arrives. lastActivity moves on with
    // each header line and each piece of body written, so a slow but steady download does not time
    // out.
    if (idle < std::chrono::duration<double>(std::max(0.1, t.core->config.timeoutIntervalForRequest)))
        return 0;
    // libcurl reports the abort as a callback error; finish() looks at this failure first, so the
    // delegate hears of a timeout.
    t.failure = URLError{URLErrorTimedOut, "The request timed out.", {}};
    return 1; // abort
}

std::size_t URLSession::Core::onHeader(char* data, std::size_t size, std::size_t n, void* userdata) {
    auto& t = *static_cast<Transfer*>(userdata);
    t.lastActivity = std::chrono::steady_clock::now();
    const std::size_t length = size * n;
    const internal::HeaderLine h = internal::parseHeaderLine(std::string_view(data, length));
    switch (h.kind) {
    case internal::HeaderLine::Kind::Status:
        // A new response (the first, or one after a redirect) starts over.
        t.status = h.status;
        // What a redirect said about its own body must not be applied to the answer that follows
        // it.
        t.contentLength = -1;
        t.contentRange.clear();
        break;
    case internal::HeaderLine::Kind::End:
        // The blank line ends one response head; with redirects this happens once for each
        // response.
        t.core->headersComplete(t);
        break;
    case internal::HeaderLine::Kind::Field:
        if (!strcasecmp(h.name.c_str(), "ETag"))
            t.info.etag = h.value;
        else if (!strcasecmp(h.name.c_str(), "Last-Modified"))
            t.info.lastModified = h.value;
        else if (!strcasecmp(h.name.c_str(), "Content-Length"))
            t.contentLength = internal::parseByteCount(h.value).value_or(-1);
        else if (!strcasecmp(h.name.c_str(), "Content-Range"))
            t.contentRange = h.value;
        break;
    case internal::HeaderLine::Kind::Other:
        break;
    }
    // Any other count would make libcurl abort the transfer.
    return length;
}

void URLSession::Core::headersComplete(Transfer& t) {
    // A 304 is no redirect to follow: it goes on below without a verdict, and finish() turns it
    // down as an unexpected status.
    if (t.status >= 300 && t.status < 400 && t.status != 304)
        return; // a redirect: the next response decides
    // The server continues the file. The part is accepted only if it begins exactly at our offset
    // and nothing shows another version; otherwise the bytes would not join up. With no validator
    // in the answer, info still holds the old one and the two compare equal.
    if (t.status == 206 && t.resumed) {
        auto range = internal::parseContentRange(t.contentRange);
        // A server that ignores If-Range answers 206 for another version: its validator
        // (the ETag, else Last-Modified) or its total differs from the partial file's.
        const bool otherVersion = !t.resumeEtag.empty() ? t.info.etag != t.resumeEtag
                                                        : !t.resumeLastModified.empty() &&
                                                              t.info.lastModified != t.resumeLastModified;
        // Totals are compared only when both are known, the earlier one from setExpectedLength().
        const bool otherTotal = range && range->total > 0 && t.expected > 0 && range->total != t.expected;
        if (otherVersion || otherTotal)
            log(LogLevel::Warn, "transfer ", t.task->taskDescription(),
                ": the server sent part of another version of the file; starting again from zero");
        if (!range || range->first != t.offset || otherVersion || otherTotal) {
            // Nothing is undone here, inside libcurl's callback: onBody() refuses the data, and
            // finish() starts again.
            t.restartFromZero = true;
            return;
        }
        // "bytes 1000-4999/5000" gives 5000 at once. With "*" as the total, the offset of 1000 and
        // a Content-Length of 4000 give the same; with neither, the length is unknown, -1.
        t.expected =
            range->total > 0 ? range->total : (t.contentLength >= 0 ? t.offset + t.contentLength : -1);
    } else if (t.status == 416 && t.resumed) {
        auto total = internal::parseUnsatisfiedRange(t.contentRange);
        if (total && *total == t.offset) {
            t.discard = true; // we hold the whole file already
            t.expected = *total;
        } else {
            t.restartFromZero = true;
        }
        return;
    } else if (t.status >= 200 && t.status < 300) {
        // Not reached for a download from zero, so its file is never truncated here.
        if (t.offset > 0) {
            // The server sends the whole file (validator changed or no ranges): start over.
            if (::ftruncate(t.file.get(), 0) != 0 || ::lseek(t.file.get(), 0, SEEK_SET) < 0) {
                t.failure = URLError{URLErrorCannotWriteToFile, "cannot truncate the download file", {}};
                return;
            }
            t.offset = t.written = t.lastReported = 0;
        }
        // The answer's own length replaces any expected before; -1 turns off the length check in
        // finish().
        t.expected = t.contentLength;
    } else if (t.status >= 400) {
        // Kept as a failure so that the error page is not written to the file: onBody() refuses
        // it, and finish() reports this error even if the body was empty.
        t.failure = URLError{URLErrorBadServerResponse, "HTTP error " + std::to_string(t.status), {}};
        return;
    }
    saveTable(); // the validators of this response
}

std::size_t URLSession::Core::onBody(char* data, std::size_t size, std::size_t n, void* userdata) {
    auto& t = *static_cast<Transfer*>(userdata);
    const std::size_t length = size * n;
    // The body of a 416 is a message, not part of the file. Claiming to have taken it lets the
    // transfer end normally.
    if (t.discard)
        return length;
    // A count smaller than the one offered makes libcurl end the transfer with a write error.
    if (t.failure || t.restartFromZero)
        return 0; // abort: finish() knows why
    t.lastActivity = std::chrono::steady_clock::now();
    if (!foundation::writeAll(t.file.get(), data, length)) {
        t.failure = URLError{URLErrorCannotWriteToFile,
                             std::string("cannot write the download file: ") + std::strerror(errno),
                             {}};
        return 0;
    }
    t.written += static_cast<std::int64_t>(length);
    t.core->report(t, false);
    return length;
}

// Sends progress if there is any and the last report is old enough, or if force is set. Having
// written 5000 with 3000 last reported, it announces 2000 new bytes and a total of 5000. Even a
// forced call stays silent when the count has not changed, so the final report is not sent twice.
void URLSession::Core::report(Transfer& t, bool force) {
    auto now = std::chrono::steady_clock::now();
    if (t.written == t.lastReported || (!force && now - t.lastReportTime < kReportInterval))
        return;
    std::int64_t delta = t.written - t.lastReported;
    t.lastReported = t.written;
    t.lastReportTime = now;
    // The numbers and the task are copied, because the delegate may be called after the Transfer
    // is gone.
    deliver([task = t.task, delta, written = t.written, expected = t.expected](URLSessionDelegate& d,
                                                                               URLSession& s) {
        d.didWriteData(s, *task, delta, written, expected);
    });
}

std::optional<Bytes> URLSession::Core::resumeDataOf(const Transfer& t) const {
    // No bytes means nothing to continue, and no validator means the server could not tell whether
    // they still fit.
    if (t.written <= 0 || (t.info.etag.empty() && t.info.lastModified.empty()))
        return std::nullopt;
    ResumeInfo info = t.info;
    // info.bytes still holds the count this run began with, so the present one replaces it.
    info.bytes = t.written;
    return makeResumeData(info);
}

// Lets go of everything the transfer holds but leaves the Transfer itself to the caller, who still
// reads its names before erasing it. The order matters: the handle leaves the multi handle, then
// it is freed, and only then the header list it points to. It takes the task's m_lock, so the
// caller must not hold it.
void URLSession::Core::detach(Transfer& t) {
    curl_multi_remove_handle(multi.get(), t.easy.get());
    t.easy.reset();
    t.headers.reset();
    if (!t.file.close())
        log(LogLevel::Warn, "closing a download file failed: ", std::strerror(errno));
    std::lock_guard guard(t.task->m_lock);
    t.task->m_state = URLSessionDownloadTask::State::Completed;
}

// Decides how an ended transfer goes on, and the order of the questions matters. A restart and a
// noted failure come before libcurl's result, which shows just a generic abort for both; discard
// comes before the status, which is 416 then. Afterwards the Transfer may be gone, so the caller
// must not use it.
void URLSession::Core::finish(Transfer& t, CURLcode result) {
    if (t.restartFromZero && !t.restarted) {
        // Once per task: drop the partial file and fetch the whole file afresh.
        curl_multi_remove_handle(multi.get(), t.easy.get());
        t.restartFromZero = false;
        t.restarted = true;
        // Without this setUp() would ask for a range again. It also ends the matter, since
        // headersComplete() asks for a restart only while resumed is set.
        t.resumed = false;
        t.discard = false;
        t.failure.reset();
        t.offset = t.written = t.lastReported = 0;
        if (::ftruncate(t.file.get(), 0) != 0 || ::lseek(t.file.get(), 0, SEEK_SET) < 0) {
            fail(t, URLError{URLErrorCannotWriteToFile, "cannot truncate the download file", {}});
            return;
        }
        if (!setUp(t)) {
            fail(t, URLError{URLErrorUnknown, "cannot make a transfer handle", {}});
            return;
        }
        curl_multi_add_handle(multi.get(), t.easy.get());
        return;
    }
    if (t.failure) {
        fail(t, *t.failure);
        return;
    }
    if (result != CURLE_OK) {
        fail(t, t.restartFromZero
                    ? URLError{URLErrorCannotResumeDownload, "the server cannot continue the download", {}}
                    : internal::errorForCurlCode(result, t.errorBuffer));
        return;
    }
    if (t.discard) {
        succeed(t);
        return;
    }
    // libcurl counts any complete answer as success, so a status such as 304 has to be caught
    // here.
    if (t.status < 200 || t.status >= 300) {
        fail(t,
             URLError{URLErrorBadServerResponse, "unexpected HTTP status " + std::to_string(t.status), {}});
        return;
    }
    // If 5000 bytes were announced and 4800 arrived, the transfer counts as a lost connection, and
    // fail() can offer the 4800 for resuming.
    if (t.expected >= 0 && t.written != t.expected) {
        fail(t, URLError{URLErrorNetworkConnectionLost, "The network connection was lost. (short body)", {}});
        return;
    }
    succeed(t);
}

void URLSession::Core::succeed(Transfer& t) {
    // Forced, so the last bytes are announced even within the reporting interval, and ahead of the
    // file's arrival.
    report(t, true);
    if (t.expected < 0)
        t.expected = t.written;
    // No fsync: the bytes are in the page cache, which outlives this process, and a 1 GiB
    // flush would cost seconds that no other downloader makes its user wait.
    detach(t);
    std::string location = directory + "/" + t.info.partialName;
    auto task = t.task;
    // This destroys t, which is why the task and the location were copied out first.
    transfers.erase(task->taskIdentifier());
    // The entry goes before the delegate is told, so a later process does not report a finished
    // task as interrupted.
    saveTable();
    // The arrival, the removal and the completion share one call, so they keep this order and
    // nothing else on the serial queue comes between them.
    deliver([task, location](URLSessionDelegate& d, URLSession& s) {
        d.didFinishDownloadingToURL(s, *task, location);
        ::unlink(location.c_str()); // gone unless the delegate moved it
        d.didCompleteWithError(s, *task, std::nullopt);
    });
}

// Ends a transfer for good: its partial file is kept when resume data can name it and deleted
// otherwise. The error is taken by value because it may be a copy of t.failure, and t is destroyed
// on the way.
void URLSession::Core::fail(Transfer& t, URLError error) {
    auto resume = resumeDataOf(t);
    detach(t);
    if (resume)
        error.userInfo[kURLSessionDownloadTaskResumeData] = Value(*resume);
    else
        ::unlink((directory + "/" + t.info.partialName).c_str());
    auto task = t.task;
    transfers.erase(task->taskIdentifier());
    saveTable();
    // Why a transfer failed reaches the log; a stop that was asked for is no failure.
    log(endOf(error).isCancelled() ? LogLevel::Debug : LogLevel::Warn, "transfer ", task->taskIdentifier(),
        " failed: ", error.description);
    deliver([task, error](URLSessionDelegate& d, URLSession& s) { d.didCompleteWithError(s, *task, error); });
}

// Runs on the network thread and finds the task in one of three places: among the transfers, still
// pending, or nowhere. A running one is detached and its file kept only for resume data; a waiting
// one has no open file, and the partial file its resume data names is left in place.
void URLSession::Core::cancel(std::uint64_t id, bool produceResumeData,
                              std::function<void(std::optional<Bytes>)> completion) {
    std::optional<Bytes> resume;
    std::shared_ptr<URLSessionDownloadTask> task;
    auto running = transfers.find(id);
    if (running != transfers.end()) {
        Transfer& t = *running->second;
        // Sent before the end, so the delegate's last count matches the bytes in the resume data.
        report(t, true);
        resume = produceResumeData ? resumeDataOf(t) : std::nullopt;
        detach(t);
        if (!resume)
            ::unlink((directory + "/" + t.info.partialName).c_str());
        task = t.task;
        transfers.erase(running);
        saveTable();
    } else {
        std::lock_guard guard(lock);
        auto waiting = pending.find(id);
        if (waiting != pending.end()) {
            task = waiting->second.task;
            // A task made from resume data gets its own bytes back, and one made from a request
            // has none.
            if (produceResumeData)
                resume = waiting->second.resumeData; // nothing fetched since: the same data
            pending.erase(waiting);
            // The task's lock is taken inside the core's. Code that takes both must keep this
            // order, or two threads could block each other.
            std::lock_guard taskGuard(task->m_lock);
            task->m_state = URLSessionDownloadTask::State::Completed;
        }
    }
    if (!task) {
        // Already finished: the completion still runs, once, with nothing.
        if (completion)
            queue->async([completion] { completion(std::nullopt); });
        return;
    }
    URLError error{URLErrorCancelled, "cancelled", {}};
    if (resume)
        error.userInfo[kURLSessionDownloadTaskResumeData] = Value(*resume);
    // Queued ahead of the report below, so the caller has its resume data before the delegate
    // hears that the task was cancelled.
    queue->async([completion, resume] {
        if (completion)
            completion(resume);
    });
    deliver([task, error](URLSessionDelegate& d, URLSession& s) { d.didCompleteWithError(s, *task, error); });
}

} // namespace net
