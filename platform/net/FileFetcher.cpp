/*
 * Downloads a whole resource or a byte range over HTTP with libcurl, into a file or a string.
 * toFile() and toMemory() each prepare a sink and pass it to run(), which makes one blocking
 * transfer and judges its outcome. Meanwhile onHeader() learns the status and where the body
 * starts, onBody() cuts out the wanted bytes and writes them to the sink, and onProgress() stops a
 * cancelled or silent transfer. The three share one Exchange, where a callback that stops on an
 * error leaves the reason for run().
 */
#include "platform/net/FileFetcher.h"

#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/FileManager.h"
#include "platform/net/internal/CurlErrors.h"
#include "platform/net/internal/CurlHandles.h"
#include "platform/net/internal/ResponseHeaders.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <strings.h>
#include <unistd.h>

namespace net {

struct FileFetcher::Handle {
    internal::EasyPtr easy;
};

struct FileFetcher::Sink {
    virtual ~Sink() = default;
    virtual bool write(const char* data, std::size_t n) = 0;
    virtual void reset() = 0; // a redirect's or a retried answer's body is not kept
};

namespace {

struct FileSink : FileFetcher::Sink {
    foundation::FileDescriptor fd;
    const std::function<void(std::int64_t)>* onBytes = nullptr;
    bool write(const char* data, std::size_t n) override {
        if (!foundation::writeAll(fd.get(), data, n))
            return false;
        if (onBytes && *onBytes)
            (*onBytes)(static_cast<std::int64_t>(n));
        return true;
    }
    void reset() override {
        // Cutting the file does not move the write position: after 500 bytes the next write would
        // land at 500, behind a gap of zeros, so the position goes back too.
        if (::ftruncate(fd.get(), 0) == 0)
            ::lseek(fd.get(), 0, SEEK_SET);
    }
};

struct MemorySink : FileFetcher::Sink {
    std::string* out = nullptr;
    bool write(const char* data, std::size_t n) override {
        out->append(data, n);
        return true;
    }
    void reset() override { out->clear(); }
};

// Lives on run()'s stack for one request. The callbacks run inside curl_easy_perform, on the
// thread that called it, so these fields need no lock.
struct Exchange {
    FileFetcher::Sink* sink = nullptr;
    const std::atomic<bool>* abort = nullptr;
    std::int64_t offset = 0, length = -1, maxBytes = 0;
    long status = 0;
    std::int64_t position = 0; // where in the whole resource the next body byte is
    std::int64_t resourceSize = -1;
    std::int64_t kept = 0;
    std::optional<TransferEnd> failure; // set by a callback that stopped the transfer
    double timeout = 60;
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
};

std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* user) {
    auto& x = *static_cast<Exchange*>(user);
    x.lastActivity = std::chrono::steady_clock::now();
    const internal::HeaderLine h = internal::parseHeaderLine(std::string_view(data, size * n));
    // Each answer in a redirect chain opens with its own status line, so what was learned from the
    // one before is dropped here, before the new body arrives.
    if (h.kind == internal::HeaderLine::Kind::Status) {
        x.status = h.status;
        x.position = x.kept = 0;
        x.resourceSize = -1;
        x.sink->reset();
    } else if (h.kind == internal::HeaderLine::Kind::Field && !strcasecmp(h.name.c_str(), "Content-Range")) {
        if (auto range = internal::parseContentRange(h.value)) {
            x.position = range->first;
            x.resourceSize = range->total;
        }
    } else if (h.kind == internal::HeaderLine::Kind::Field && !strcasecmp(h.name.c_str(), "Content-Length") &&
               x.status == 200) {
        // Only a 200's length is that of the whole resource; a 206's counts just the part sent.
        x.resourceSize = internal::parseByteCount(h.value).value_or(-1);
    }
    return size * n;
}

std::size_t onBody(char* data, std::size_t size, std::size_t n, void* user) {
    auto& x = *static_cast<Exchange*>(user);
    const std::size_t length = size * n;
    x.lastActivity = std::chrono::steady_clock::now();
    // Taking the bytes as if used lets the transfer finish, so run() can report the HTTP status
    // instead of a write error.
    if (x.status < 200 || x.status >= 300)
        return length; // an error page, not kept
    // A whole body for a range request: the bytes outside the range are skipped.
    const std::int64_t at = x.position;
    if (static_cast<std::int64_t>(length) > INT64_MAX - at) {
        x.failure =
            TransferEnd::failed("the server's byte range runs past any file", URLErrorBadServerResponse);
        // A count other than the one handed in makes libcurl stop; run() then reports x.failure.
        return 0;
    }
    x.position += static_cast<std::int64_t>(length);
    // For offset 100 and length 50, a whole body's first chunk of 120 bytes has at 0, begin 100
    // and end 120: 20 bytes are kept. A next chunk of 80 has at 120, begin 0 and end 30, the other
    // 30 bytes. A chunk outside the range gets end <= begin.
    const std::int64_t wantEnd = x.length >= 0 ? x.offset + x.length : INT64_MAX;
    const std::int64_t begin = std::max(at, x.offset) - at;
    const std::int64_t end = std::min(x.position, wantEnd) - at;
    if (end > begin) {
        if (x.kept + (end - begin) > x.maxBytes) {
            x.failure =
                TransferEnd::failed("larger than " + std::to_string(x.maxBytes >> 20) + " MB: refused",
                                    URLErrorDataLengthExceedsMaximum);
            return 0;
        }
        if (!x.sink->write(data + begin, static_cast<std::size_t>(end - begin))) {
            x.failure = TransferEnd::failed(std::string("cannot write: ") + std::strerror(errno),
                                            URLErrorCannotWriteToFile);
            return 0;
        }
        x.kept += end - begin;
    }
    return length;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& x = *static_cast<Exchange*>(user);
    if (x.abort->load())
        return 1;
    // Measures silence, not total time: each header line or body chunk restarts the count, so a
    // slow but steady download goes on. Time spent connecting counts as silence.
    if (std::chrono::steady_clock::now() - x.lastActivity > std::chrono::duration<double>(x.timeout)) {
        x.failure = TransferEnd::failed("The request timed out.", URLErrorTimedOut);
        return 1;
    }
    return 0;
}

} // namespace

FileFetcher::FileFetcher(double timeoutSeconds)
    : m_handle(std::make_unique<Handle>())
    , m_timeout(timeoutSeconds) {}

FileFetcher::~FileFetcher() = default;

FileFetcher::Result FileFetcher::toFile(const std::string& url, std::int64_t offset, std::int64_t length,
                                        const std::string& path, std::int64_t maxBytes,
                                        const std::function<void(std::int64_t)>& onBytes) {
    FileSink sink;
    sink.onBytes = &onBytes;
    // An existing file is emptied before the request starts, and a failed transfer leaves in place
    // what was written.
    sink.fd.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!sink.fd) {
        Result r;
        r.end = TransferEnd::failed("cannot create " + path + ": " + std::strerror(errno),
                                    URLErrorCannotWriteToFile);
        return r;
    }
    Result r = run(url, offset, length, maxBytes, sink);
    // Some write errors show only at close; they replace a success but not an earlier failure.
    if (!sink.fd.close() && r.ok())
        r.end = TransferEnd::failed(std::string("cannot write: ") + std::strerror(errno),
                                    URLErrorCannotWriteToFile);
    return r;
}

FileFetcher::Result FileFetcher::toMemory(const std::string& url, std::int64_t offset, std::int64_t length,
                                          std::int64_t maxBytes, std::string& out) {
    MemorySink sink;
    sink.out = &out;
    out.clear();
    return run(url, offset, length, maxBytes, sink);
}

FileFetcher::Result FileFetcher::run(const std::string& url, std::int64_t offset, std::int64_t length,
                                     std::int64_t maxBytes, Sink& sink) {
    Result r;
    if (m_abort) {
        r.end = TransferEnd::cancelled();
        return r;
    }
    // Keeps offset + length within 64 bits for the sums below and in onBody(); a negative length
    // means up to the end.
    if (offset < 0 || (length >= 0 && length > INT64_MAX - offset)) {
        r.end = TransferEnd::failed("a byte range past any file", URLErrorBadURL);
        return r;
    }
    if (!m_handle->easy)
        m_handle->easy.reset(curl_easy_init());
    CURL* e = m_handle->easy.get();
    if (!e) {
        r.end = TransferEnd::failed("cannot make a transfer handle");
        return r;
    }
    curl_easy_reset(e); // the connection stays, the last request's options go
    Exchange x;
    x.sink = &sink;
    x.abort = &m_abort;
    x.offset = offset;
    x.length = length;
    x.maxBytes = maxBytes;
    x.timeout = m_timeout;
    // libcurl keeps only pointers to this buffer, the header list and x, so all three must live
    // until curl_easy_perform returns.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    internal::HeaderList headers;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    // At least 1, since 0 selects libcurl's own default: a timeout of 0.4 would be cut to 0.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, static_cast<long>(std::max(1.0, m_timeout)));
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &x);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(e, CURLOPT_USERAGENT, "qvplayer/1.0");
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    if (offset > 0 || length >= 0) {
        // Both ends are inclusive: offset 100 and length 50 ask for 100-149, and no length gives
        // "100-". A length of 0 would give 100-99, which is no valid range, so it is answered
        // without a request.
        const std::string range = "Range: bytes=" + std::to_string(offset) + "-" +
                                  (length >= 0 ? std::to_string(offset + length - 1) : std::string());
        if (length == 0) {
            r.status = 200;
            return r;
        }
        if (!internal::appendHeader(headers, range)) {
            r.end = TransferEnd::failed("out of memory");
            return r;
        }
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    }
    const CURLcode code = curl_easy_perform(e);
    r.status = static_cast<int>(x.status);
    r.bytes = x.kept;
    r.resourceSize = x.resourceSize;
    // The order matters: a stop by a callback also gives a curl error code, so cancelling and the
    // callback's own reason are looked at before that general code.
    if (m_abort) {
        r.end = TransferEnd::cancelled();
    } else if (x.failure) {
        r.end = *x.failure;
    } else if (code != CURLE_OK) {
        const URLError error = internal::errorForCurlCode(code, errorBuffer);
        r.end = TransferEnd::failed(error.description, error.code);
    } else if (x.status < 200 || x.status >= 300) {
        r.end = TransferEnd::failed("HTTP error " + std::to_string(x.status), URLErrorBadServerResponse);
    } else if (length >= 0 && x.kept != length) {
        // Also reached when the resource ends inside the range: 200 bytes asked from 900 of a
        // 1000-byte file keep 100.
        r.end = TransferEnd::failed("The network connection was lost. (short body)",
                                    URLErrorNetworkConnectionLost);
    }
    return r;
}

} // namespace net
