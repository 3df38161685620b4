/*
 * Answers HTTP/1.1 on the loopback address, one request per connection, with bytes generated from
 * a seed, held in memory or read from mapped folders, and can misbehave on chosen paths: redirect,
 * error status, short body, stall or reset. The constructor starts a thread that accepts
 * connections and gives each admitted one a worker running serve(). There the request is parsed,
 * its resource and fault are copied under m_lock, a body is taken if the resource wants one, and
 * the whole or one range is sent and logged. m_lock guards the tables, the log, the open sockets
 * and the workers; stop() ends the threads in a fixed order.
 */
#include "tools/qv-lesson-server/HttpServer.h"

#include "platform/foundation/FileManager.h"

#include "platform/foundation/Sha256.h"
#include "platform/foundation/URLEscaping.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace qvtools {

namespace {

bool sendAll(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that
        // has gone into an error return; without it SIGPIPE would by default end the whole
        // process.
        ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// The quotes are part of the tag. A file's tag comes from its size and modification time in hex,
// so size 4096 and time 255 give "1000-ff". Other resources use seed, size and generation: seed 1,
// size 4096, generation 2 give "1-1000-2".
std::string etagOf(const HttpServer::Resource& r, int generation) {
    char buf[64];
    if (!r.file.empty()) {
        std::snprintf(buf, sizeof buf, "\"%llx-%llx\"", static_cast<long long>(r.size),
                      static_cast<long long>(r.modified));
        return buf;
    }
    std::snprintf(buf, sizeof buf, "\"%x-%llx-%d\"", r.seed, static_cast<long long>(r.size), generation);
    return buf;
}

std::string httpDate(std::int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm gmt{};
    // gmtime_r fills the caller's own struct, so several workers can format dates at once; gmtime
    // would share one static buffer among them.
    gmtime_r(&t, &gmt);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &gmt);
    return buf;
}

// A made-up date for resources that have no file behind them. It depends on the generation alone,
// so it stays the same from request to request and moves when changeValidator() raises the
// generation.
std::string lastModifiedOf(int generation) {
    static const char* days[] = {"Mon", "Tue"};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d Dec 2026 10:00:00 GMT", days[generation % 2],
                  14 + generation % 10);
    return buf;
}

// The decoded path goes to realpath() as a C string, which would end at a decoded %00 and name
// another file than the one asked for. serve() therefore answers 400 to such a target before it
// calls findFile().
bool decodedHasNul(const std::string& target) {
    return foundation::stringByRemovingPercentEscapes(target).find('\0') != std::string::npos;
}

} // namespace

HttpServer::HttpServer(int port) {
    m_listen.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Lets the port be bound again while connections of an earlier run still linger in TIME_WAIT.
    int on = 1;
    ::setsockopt(m_listen.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(m_listen.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listen.get(), 64) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    // With port 0 the kernel picks a free port, so the real number is read back from the socket;
    // url() depends on it.
    socklen_t len = sizeof addr;
    ::getsockname(m_listen.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    // Started last: the thread needs a listening socket, and the throw above must happen while
    // there is no thread yet to join.
    m_acceptor = std::thread([this] { acceptLoop(); });
}

HttpServer::~HttpServer() {
    stop();
}

void HttpServer::stop() {
    // Only the first call does the work, so the destructor may follow an explicit stop(). A second
    // call returns at once, even if the first is still joining threads.
    if (m_stopping.exchange(true))
        return;
    ::shutdown(m_listen.get(), SHUT_RDWR);
    // The shutdown above wakes the blocked accept4(). The acceptor is joined before the descriptor
    // is closed, so it cannot accept on a number already reused, and before the workers are
    // collected, so no new one can appear.
    if (m_acceptor.joinable())
        m_acceptor.join();
    m_listen.close();
    std::vector<Worker> workers;
    {
        std::lock_guard guard(m_lock);
        // Shutting a socket down makes a worker's blocked recv() or send() return, so its join
        // need not wait for the idle timeout.
        for (int fd : m_openSockets)
            ::shutdown(fd, SHUT_RDWR);
        // Taken out under the lock but joined outside it: workers need m_lock in record() and
        // finish(), so joining while holding it would deadlock.
        workers.swap(m_workers);
    }
    for (auto& w : workers)
        w.thread.join();
}

std::string HttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

HttpServer::Resource HttpServer::contentResource(std::string bytes) {
    Resource r;
    // The size is read before the bytes are moved away. The shared pointer lets serve() copy a
    // Resource for each request without copying its content.
    r.size = static_cast<std::int64_t>(bytes.size());
    r.content = std::make_shared<const std::string>(std::move(bytes));
    return r;
}

// Takes uploads and answers "{}". Bodies stay out of the log and go to bodyFile, one line per
// upload; a Range header is ignored, so the answer is always whole.
HttpServer::Resource HttpServer::progressEndpoint(std::string bodyFile) {
    Resource r = contentResource("{}");
    r.contentType = "application/json";
    r.acceptsBody = true;
    r.logsBody = false;
    r.ranges = false;
    r.bodyFile = std::move(bodyFile);
    return r;
}

// Folders are tried in the order they were added, and the same prefix may be given twice: a file
// missing from the first folder is then looked for in the next.
void HttpServer::addDirectory(const std::string& prefix, const std::string& folder) {
    std::lock_guard guard(m_lock);
    m_directories.emplace_back(prefix, folder);
}

std::string HttpServer::contentTypeOf(const std::string& path) {
    static const std::pair<const char*, const char*> types[] = {{".json", "application/json"},
                                                                {".mp4", "video/mp4"},
                                                                {".m4a", "audio/mp4"},
                                                                {".mp3", "audio/mpeg"},
                                                                {".m3u8", "application/vnd.apple.mpegurl"},
                                                                {".ts", "video/mp2t"},
                                                                {".m4s", "video/iso.segment"},
                                                                {".png", "image/png"},
                                                                {".jpg", "image/jpeg"},
                                                                {".jpeg", "image/jpeg"},
                                                                {".gif", "image/gif"},
                                                                {".js", "application/javascript"},
                                                                {".jsbundle", "application/javascript"},
                                                                {".html", "text/html; charset=utf-8"},
                                                                {".txt", "text/plain; charset=utf-8"}};
    // Compares the end of the path without regard to case, so "A.TS" is video/mp2t. Each extension
    // starts with its only dot, so none is the ending of another ("app.jsbundle" does not match
    // ".js") and the order of the table does not matter.
    for (auto [ext, type] : types) {
        const std::size_t n = std::strlen(ext);
        if (path.size() >= n && strcasecmp(path.c_str() + path.size() - n, ext) == 0)
            return type;
    }
    return "application/octet-stream";
}

bool HttpServer::findFile(const std::string& target, Resource& out) {
    std::vector<std::pair<std::string, std::string>> directories;
    {
        std::lock_guard guard(m_lock);
        // Copied so that the file system calls below run without the lock; a slow disk then does
        // not hold up other connections.
        directories = m_directories;
    }
    for (const auto& [prefix, folder] : directories) {
        if (target.compare(0, prefix.size(), prefix) != 0)
            continue;
        // Percent-escapes in the path are undone; what results must stay inside the folder.
        const std::string relative = foundation::stringByRemovingPercentEscapes(target.substr(prefix.size()));
        char root[PATH_MAX], resolved[PATH_MAX];
        // realpath() resolves ".." and symbolic links on both sides, so the comparison below is
        // between real locations. It fails for a path that does not exist, and the next folder
        // gets its turn.
        if (!::realpath(folder.c_str(), root) || !::realpath((folder + "/" + relative).c_str(), resolved))
            continue;
        // The trailing slash matters: with root /srv/a, the file /srv/ab/x would pass a comparison
        // without it. The folder itself does not match either.
        const std::string base = std::string(root) + "/";
        if (std::string(resolved).compare(0, base.size(), base) != 0)
            continue; // outside the folder
        struct stat st {};
        if (::stat(resolved, &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // Starts from a fresh Resource so nothing of an earlier one remains; out is left untouched
        // when no file is found.
        out = Resource{};
        out.size = st.st_size;
        out.file = resolved;
        out.modified = st.st_mtime;
        out.contentType = contentTypeOf(resolved);
        return true;
    }
    return false;
}

void HttpServer::addResource(const std::string& path, Resource resource) {
    std::lock_guard guard(m_lock);
    m_resources[path] = resource;
    // Adding a path again starts its generation over, so its tag and date go back to those of
    // generation 0.
    m_generation[path] = 0;
}

// Replaces a fault already set for the path. Its times field counts the requests it still applies
// to: positive counts down, 0 is spent, negative never runs out.
void HttpServer::setFault(const std::string& path, Fault fault) {
    std::lock_guard guard(m_lock);
    m_faults[path] = std::move(fault);
}

void HttpServer::clearFault(const std::string& path) {
    std::lock_guard guard(m_lock);
    m_faults.erase(path);
}

// Makes the resource look changed on the server: the generation alters the tag and the made-up
// date, and the new seed alters generated bytes. Content held in memory keeps its bytes. Call it
// for a path already added, as operator[] creates missing entries.
void HttpServer::changeValidator(const std::string& path) {
    std::lock_guard guard(m_lock);
    ++m_generation[path];
    m_resources[path].seed += 7919;
}

std::vector<HttpServer::LogEntry> HttpServer::log() const {
    std::lock_guard guard(m_lock);
    return {m_log.begin(), m_log.end()};
}

void HttpServer::setLogFile(const std::string& path) {
    std::lock_guard guard(m_lock);
    m_logFile = path;
}

// Writes n bytes of the seed's endless pattern starting at offset, so any range can be produced
// without the bytes before it. The same seed and offset give the same bytes, which lets body() and
// sha256Of() state what a client should have received.
void HttpServer::fill(std::uint32_t seed, std::int64_t offset, char* out, std::size_t n) {
    // A pseudo-random pattern per seed with a prime period, copied rather than computed,
    // so that serving keeps up with loopback speed; any misplaced range still shows.
    constexpr std::size_t kPeriod = 1048573;
    static std::mutex cacheLock;
    static std::map<std::uint32_t, std::shared_ptr<const std::vector<char>>> cache;
    std::shared_ptr<const std::vector<char>> pattern;
    {
        // Held while a pattern is built, so two workers asking for a new seed do not both build
        // it. The copying below needs no lock, since the pattern is never changed once stored.
        std::lock_guard guard(cacheLock);
        auto& slot = cache[seed];
        if (!slot) {
            auto p = std::make_shared<std::vector<char>>(kPeriod);
            for (std::size_t i = 0; i < kPeriod; ++i) {
                std::uint64_t x = (static_cast<std::uint64_t>(i) ^ seed) * 0x9E3779B97F4A7C15ull;
                (*p)[i] = static_cast<char>(x >> 56);
            }
            slot = p;
        }
        pattern = slot;
    }
    // The copy wraps at the end of the pattern. Offset 1048570 with n = 10 copies the last 3
    // bytes, then 7 from the start.
    std::size_t at = static_cast<std::size_t>(offset % static_cast<std::int64_t>(kPeriod));
    while (n > 0) {
        std::size_t run = std::min(n, kPeriod - at);
        std::memcpy(out, pattern->data() + at, run);
        out += run;
        n -= run;
        at = 0;
    }
}

// Built from seed and size alone, so it matches what is served only for generated resources, not
// for those with content or a file. The whole body is held in memory.
std::string HttpServer::body(const Resource& r) {
    std::string b(static_cast<std::size_t>(r.size), '\0');
    fill(r.seed, 0, b.data(), b.size());
    return b;
}

std::string HttpServer::sha256Of(const Resource& r) {
    return foundation::sha256Hex(body(r));
}

// Turns a Range header into inclusive first and last positions. For size 1000, "bytes=0-99" gives
// 0 to 99, "bytes=900-" gives 900 to 999, "bytes=-200" gives 800 to 999, and "bytes=1000-" is
// unsatisfiable.
HttpServer::RangeRequest HttpServer::parseRange(const std::string& header, std::int64_t size) {
    RangeRequest none;
    if (header.size() < 6 || strncasecmp(header.c_str(), "bytes=", 6) != 0)
        return none;
    // Each element is "a-b", "a-" or "-n"; anything else makes the whole header invalid,
    // and an invalid header is ignored (the whole file).
    auto number = [](const std::string& text, std::size_t from, std::size_t to, std::int64_t& out) {
        // Rejects an empty number, and one of more than 18 digits: eighteen nines still fit in 64
        // bits, so the sum below cannot overflow.
        if (from >= to || to - from > 18)
            return false;
        out = 0;
        for (std::size_t i = from; i < to; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(text[i])))
                return false;
            out = out * 10 + (text[i] - '0');
        }
        return true;
    };
    std::vector<std::pair<std::int64_t, std::int64_t>> specs; // -1 first: a suffix of `second` bytes
    std::size_t at = 6;
    while (at <= header.size()) {
        std::size_t end = header.find(',', at);
        if (end == std::string::npos)
            end = header.size();
        std::size_t a = at, b = end;
        while (a < b && (header[a] == ' ' || header[a] == '\t'))
            ++a;
        while (b > a && (header[b - 1] == ' ' || header[b - 1] == '\t'))
            --b;
        // Moved on before the checks so that the continue below still advances. At the last
        // element it becomes size + 1, which ends the loop.
        at = end + 1;
        if (a == b)
            continue; // an empty element of the list
        const std::size_t dash = header.find('-', a);
        // The search runs past the element, so a dash at or beyond b belongs to a later one: in
        // "bytes=5,7-9" the "5" has none of its own.
        if (dash == std::string::npos || dash >= b)
            return none;
        // The value -1 means not given: "5-" becomes (5, -1), and "-5" becomes (-1, 5), where the
        // second number is a count and not a position.
        std::int64_t first = -1, last = -1;
        if (dash == a) {
            if (!number(header, dash + 1, b, last))
                return none;
        } else {
            if (!number(header, a, dash, first))
                return none;
            if (dash + 1 < b && !number(header, dash + 1, b, last))
                return none;
            if (last >= 0 && last < first)
                return none;
        }
        specs.emplace_back(first, last);
    }
    if (specs.size() != 1)
        return none; // several ranges are answered with the whole file
    auto [first, last] = specs.front();
    RangeRequest r;
    r.kind = RangeRequest::Unsatisfiable;
    if (first < 0) { // the last `last` bytes
        // "bytes=-0" asks for nothing and an empty resource has no last byte, so neither can be
        // satisfied.
        if (last == 0 || size == 0)
            return r;
        // A suffix longer than the resource gives all of it: -5000 of 1000 bytes is 0 to 999.
        r.first = std::max<std::int64_t>(0, size - last);
        r.last = size - 1;
    } else {
        if (first >= size)
            return r;
        r.first = first;
        r.last = last < 0 ? size - 1 : std::min(last, size - 1);
    }
    r.kind = RangeRequest::One;
    return r;
}

void HttpServer::acceptLoop() {
    while (!m_stopping) {
        // Shared by the worker that serves it and this loop, which may still have to turn it away.
        auto connection = std::make_shared<foundation::FileDescriptor>(
            ::accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC));
        const int fd = connection->get();
        if (fd < 0) {
            if (m_stopping)
                return;
            // Out of descriptors or memory: the connection waits in the backlog, and the
            // loop waits for a connection to end instead of failing again at once.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // A connection that neither sends nor takes anything for this long is closed.
        timeval idle{};
        // Split into whole seconds and microseconds: 2.5 becomes 2 and 500000. A timeout of 0
        // means waiting without limit to the socket calls.
        const double seconds = m_idleTimeout.load();
        idle.tv_sec = static_cast<time_t>(seconds);
        idle.tv_usec = static_cast<suseconds_t>((seconds - static_cast<double>(idle.tv_sec)) * 1e6);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &idle, sizeof idle);
        std::lock_guard guard(m_lock);
        // Threads that have served their connection are joined as new ones come.
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            if (it->done->load()) {
                // Safe to join while holding m_lock: done is set after serve() has returned, so
                // the thread no longer needs the lock.
                it->thread.join();
                it = m_workers.erase(it);
            } else {
                ++it;
            }
        }
        // Counted by open connections: a served one stops counting when its socket closes.
        if (m_openSockets.size() >= m_maxConnections) {
            static const char busy[] = "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\n"
                                       "Content-Length: 0\r\nConnection: close\r\n\r\n";
            // The size less one leaves out the string's terminating NUL.
            sendAll(fd, busy, sizeof busy - 1);
            continue;
        }
        // The flag is shared because the worker sets it while its Worker entry may be moved about
        // inside the vector.
        auto done = std::make_shared<std::atomic<bool>>(false);
        try {
            std::thread worker([this, connection, done] {
                serve(*connection);
                *done = true;
            });
            // m_lock is still held here, so even a worker that finishes at once must wait in
            // finish() until its socket is listed. Otherwise it would erase nothing and the closed
            // descriptor would stay counted.
            m_openSockets.push_back(fd);
            m_workers.push_back({std::move(worker), done});
        } catch (const std::system_error&) {
            // No thread to be had (out of memory or descriptors): this connection is told
            // to come back, and the server goes on.
            static const char busy[] = "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\n"
                                       "Content-Length: 0\r\nConnection: close\r\n\r\n";
            sendAll(fd, busy, sizeof busy - 1);
        }
    }
}

// Keeps the newest kLogLimit entries. The log file is written under the same lock, so lines from
// different workers do not mix.
void HttpServer::record(const LogEntry& entry) {
    std::lock_guard guard(m_lock);
    if (m_log.size() >= kLogLimit)
        m_log.pop_front();
    m_log.push_back(entry);
    if (m_logFile.empty())
        return;
    char line[128];
    // The buffer holds only the numbers; the path is joined as a string and cannot be cut. A line
    // reads "GET /a.mp4 206 100 50": status, first byte, bytes sent.
    std::snprintf(line, sizeof line, " %d %lld %lld\n", entry.status, static_cast<long long>(entry.first),
                  static_cast<long long>(entry.sent));
    const std::string text = entry.method + " " + entry.path + line;
    if (m_logFile == "-") {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    } else {
        std::ofstream(m_logFile, std::ios::app) << text;
    }
}

void HttpServer::serve(foundation::FileDescriptor& connection) {
    const int fd = connection.get();
    auto finish = [&] {
        {
            std::lock_guard guard(m_lock);
            // Taken off the list before closing: once closed, the number can be given to another
            // connection, and stop() would shut that one down.
            std::erase(m_openSockets, fd);
        }
        connection.close();
    };
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // The peer closed, failed or stayed silent past the timeout, or the header grew past the
        // limit. The connection ends without an answer or a log entry.
        if (n <= 0 || request.size() > 65536) {
            finish();
            return;
        }
        request.append(buf, static_cast<std::size_t>(n));
    }
    // A far server's round trip, when asked for: every answer waits this long.
    if (const double delay = m_responseDelay.load(); delay > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    std::istringstream lines(request);
    std::string method, target, version;
    lines >> method >> target >> version;
    target = target.substr(0, target.find('?')); // a static file ignores the query, as servers do
    std::string line, range, ifRange;
    std::int64_t contentLength = 0;
    bool chunked = false;
    // Consumes what is left of the request line, so the loop starts at the first header. getline()
    // strips only "\n", which is why the blank line reads as "\r".
    std::getline(lines, line);
    while (std::getline(lines, line) && line != "\r") {
        auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon), value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' '))
            value.erase(0, 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == ' '))
            value.pop_back();
        if (!strcasecmp(name.c_str(), "Range"))
            range = value;
        else if (!strcasecmp(name.c_str(), "If-Range"))
            ifRange = value;
        else if (!strcasecmp(name.c_str(), "Content-Length"))
            contentLength = std::strtoll(value.c_str(), nullptr, 10);
        else if (!strcasecmp(name.c_str(), "Transfer-Encoding"))
            chunked = true;
    }

    Resource res;
    bool found = false;
    int generation = 0;
    Fault fault;
    bool faulty = false;
    LogEntry entry;
    {
        // Resource, generation and fault are copied in one hold of the lock, so they belong
        // together, and later calls to setFault() or addResource() do not disturb this answer.
        std::lock_guard guard(m_lock);
        auto r = m_resources.find(target);
        if (r != m_resources.end()) {
            res = r->second;
            found = true;
            generation = m_generation[target];
        }
        auto f = m_faults.find(target);
        if (f != m_faults.end() && f->second.times != 0) {
            fault = f->second;
            faulty = true;
            if (f->second.times > 0)
                --f->second.times;
        }
        // Numbered when the request is looked up but logged when it ends, so a long transfer may
        // stand in the log after requests with higher numbers.
        entry.sequence = m_nextSequence++;
    }
    entry.path = target;
    entry.method = method;
    entry.ifRange = !ifRange.empty();
    const bool head = method == "HEAD";
    // Sends a short answer, logs it and closes, so the caller must return at once. A HEAD request
    // gets the length of the text but not the text.
    auto respond = [&](int status, const std::string& headers, const std::string& text) {
        entry.status = status;
        std::string reply = "HTTP/1.1 " + std::to_string(status) + " X\r\n" + headers +
                            "Content-Length: " + std::to_string(text.size()) +
                            "\r\nConnection: close\r\n\r\n" + (head ? std::string() : text);
        sendAll(fd, reply.data(), reply.size());
        record(entry);
        finish();
    };
    // Faults that replace the answer come before any look at the body or the resource, so they
    // work for paths that do not exist too. A redirect wins over a status.
    if (faulty && !fault.redirectTo.empty())
        return respond(fault.redirectStatus, "Location: " + fault.redirectTo + "\r\n", "");
    if (faulty && fault.status)
        return respond(fault.status, "", "fault");
    // Only a resource made to take uploads takes a body; a folder of files takes none, and
    // a body is never read to be thrown away.
    const bool takesBody = found && res.acceptsBody;
    if ((contentLength > 0 || chunked) && !takesBody)
        return respond(method == "GET" || head ? 413 : 405, "Allow: GET, HEAD\r\n", "no body here");
    // The loop below counts down a length known beforehand, so a chunked body, which has none, is
    // refused.
    if (contentLength < 0 || contentLength > kBodyLimit || chunked)
        return respond(413, "", "too large");
    if (takesBody) {
        // The body goes where it is wanted as it arrives (the log, a file), and is kept
        // nowhere else: an upload costs no memory past its buffer.
        foundation::FileDescriptor file;
        std::unique_lock<std::mutex> fileTurn; // one body at a time, so lines never mix
        if (!res.bodyFile.empty()) {
            fileTurn = std::unique_lock(m_bodyFileLock);
            file.reset(::open(res.bodyFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
        }
        // The first part of the body may have arrived with the headers. With a length of 10 and 4
        // bytes already here, 6 remain to be received; bytes beyond the length are dropped.
        std::string piece = request.substr(request.find("\r\n\r\n") + 4);
        std::int64_t left = contentLength;
        for (;;) {
            if (static_cast<std::int64_t>(piece.size()) > left)
                piece.resize(static_cast<std::size_t>(left));
            left -= static_cast<std::int64_t>(piece.size());
            // Logged before line breaks are replaced, so the log keeps the body as sent, while the
            // file gets one line for each upload.
            if (res.logsBody)
                entry.body += piece;
            if (file) {
                std::replace(piece.begin(), piece.end(), '\n', ' ');
                std::replace(piece.begin(), piece.end(), '\r', ' ');
                foundation::writeAll(file.get(), piece.data(), piece.size());
            }
            if (left <= 0)
                break;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            piece.assign(buf, static_cast<std::size_t>(n));
        }
        // Also written when the connection broke off early, so the next upload still starts on its
        // own line.
        if (file)
            foundation::writeAll(file.get(), "\n", 1);
        entry.keepBody = res.logsBody;
    }
    // Folders are searched only when no resource was added under this path, so an added one hides
    // a file of the same name.
    if (!found && (method == "GET" || head)) {
        if (decodedHasNul(target))
            return respond(400, "", "bad path");
        found = findFile(target, res);
    }
    if (!found)
        return respond(404, "", "not found");

    const std::string etag = faulty && !fault.etag.empty() ? fault.etag : etagOf(res, generation);
    const std::string modified = res.file.empty() ? lastModifiedOf(generation) : httpDate(res.modified);
    foundation::FileDescriptor file;
    // Opened before any header is sent, while a failure can still be answered with 404.
    if (!res.file.empty() &&
        !(file = foundation::FileDescriptor(::open(res.file.c_str(), O_RDONLY | O_CLOEXEC))))
        return respond(404, "", "not found");
    std::int64_t first = 0, last = res.size - 1;
    bool partial = false;
    // If-Range asks for the part only if the resource is unchanged. When neither tag nor date
    // matches, the whole is sent with 200, so the client does not join new bytes to old. The
    // ignoreIfRange fault sends the part regardless.
    const bool validatorMatches =
        ifRange.empty() || ifRange == etag || ifRange == modified || (faulty && fault.ignoreIfRange);
    if (res.ranges && !range.empty() && validatorMatches) {
        RangeRequest asked = parseRange(range, res.size);
        if (asked.kind == RangeRequest::Unsatisfiable)
            return respond(416, "Content-Range: bytes */" + std::to_string(res.size) + "\r\n", "");
        if (asked.kind == RangeRequest::One) {
            first = asked.first;
            last = asked.last;
            partial = true;
        }
    }
    // Both ends are inclusive: 800 to 999 is 200 bytes. An empty resource has last = -1, which
    // gives 0.
    const std::int64_t length = last - first + 1;
    std::string headText =
        std::string("HTTP/1.1 ") + (partial ? "206 Partial Content" : "200 OK") + "\r\nETag: " + etag +
        "\r\nLast-Modified: " + modified +
        (res.contentType.empty() ? std::string() : "\r\nContent-Type: " + res.contentType) +
        "\r\nAccept-Ranges: bytes\r\nContent-Length: " + std::to_string(length) +
        (partial ? "\r\nContent-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                       std::to_string(res.size)
                 : "") +
        "\r\nConnection: close\r\n\r\n";
    entry.status = partial ? 206 : 200;
    entry.first = first;
    if (!sendAll(fd, headText.data(), headText.size()) || head) {
        record(entry);
        finish();
        return;
    }
    // The header has already promised the full length; faults only lower what is sent, so the
    // client sees a body cut short. The smallest limit wins: of 5000 bytes with resetAfter 3000
    // and a stall, 1024 are sent.
    std::int64_t limit = length;
    if (faulty && fault.resetAfter >= 0)
        limit = std::min(limit, fault.resetAfter);
    if (faulty && fault.truncateAfter >= 0)
        limit = std::min(limit, fault.truncateAfter);
    if (faulty && fault.stallSeconds > 0)
        limit = std::min<std::int64_t>(limit, 1024);
    auto start = std::chrono::steady_clock::now();
    char chunk[16384];
    std::int64_t sent = 0;
    while (sent < limit && !m_stopping) {
        std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(sizeof chunk, limit - sent));
        if (file) {
            // Reads at an absolute position, and a short read shortens this chunk. If the file has
            // shrunk since, the read gives 0 and the answer ends early.
            ssize_t got = ::pread(file.get(), chunk, n, first + sent);
            if (got <= 0)
                break;
            n = static_cast<std::size_t>(got);
        } else if (res.content)
            std::memcpy(chunk, res.content->data() + first + sent, n);
        else
            fill(res.seed, first + sent, chunk, n);
        if (!sendAll(fd, chunk, n))
            break;
        sent += static_cast<std::int64_t>(n);
        // Counts complete chunks handed to the socket; one that failed part way is not included.
        entry.sent = sent;
        double rate = m_throttle.load();
        if (rate > 0) {
            // The due time is reckoned from the start, so delays do not add up: at 16384 bytes a
            // second, 32768 bytes are due 2 seconds in. The rate is read anew for each chunk and
            // can change during a transfer.
            auto due = start + std::chrono::duration<double>(static_cast<double>(sent) / rate);
            std::this_thread::sleep_until(due);
        }
    }
    if (faulty && fault.stallSeconds > 0) {
        // Keeps the connection open and silent, sleeping in short steps so that stop() does not
        // have to wait out the whole stall.
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(fault.stallSeconds);
        while (!m_stopping && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (faulty && fault.resetAfter >= 0) {
        // Must be set before finish() closes the socket. Bytes still in the send buffer are
        // discarded, so the client may receive fewer than entry.sent.
        linger l{1, 0}; // close with a reset, as a dropped connection does
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    // Logged before closing, so a client that waits for the connection to end finds its request in
    // log().
    record(entry);
    finish();
}

} // namespace qvtools
