#pragma once
// FileFetcher: fetches one web address, or one byte range of it, into a file or into
// memory, on the calling thread, keeping its connection for the next fetch (a stream's
// segments come from one server). http(s) only, also after redirects; a body over the
// given cap or a connection idle for the timeout ends the fetch with the reason. A server
// that answers a range request with the whole body is read past the bytes not asked for.
//
// Thread: one thread at a time (it blocks); abort() from any thread.

#include "platform/net/TransferEnd.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace net {

class FileFetcher {
public:
    struct Result {
        int status = 0;                 // the HTTP status; 0 when there was no answer
        std::int64_t bytes = 0;         // body bytes kept
        TransferEnd end;                // finished when the whole body (or range) arrived
        std::int64_t resourceSize = -1; // the whole resource's size, when the answer tells it
        bool ok() const { return end.isFinished(); }
    };
    explicit FileFetcher(double timeoutSeconds = 60);
    ~FileFetcher();
    FileFetcher(const FileFetcher&) = delete;
    FileFetcher& operator=(const FileFetcher&) = delete;

    // [offset, offset + length) of the body (length -1: all of it) into a new file at `path`.
    // `onBytes` hears of every piece written.
    Result toFile(const std::string& url, std::int64_t offset, std::int64_t length, const std::string& path,
                  std::int64_t maxBytes, const std::function<void(std::int64_t)>& onBytes = {});
    Result toMemory(const std::string& url, std::int64_t offset, std::int64_t length, std::int64_t maxBytes,
                    std::string& out);
    // Makes the fetch under way (and every later one) end at once.
    void abort() { m_abort = true; }
    bool aborted() const { return m_abort; }

    struct Sink;   // where a body goes (FileFetcher.cpp)
    struct Handle; // the connection kept between fetches

private:
    Result run(const std::string& url, std::int64_t offset, std::int64_t length, std::int64_t maxBytes,
               Sink& sink);

    std::unique_ptr<Handle> m_handle;
    double m_timeout;
    std::atomic<bool> m_abort{false};
};

} // namespace net
