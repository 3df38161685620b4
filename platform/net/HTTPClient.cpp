/*
 * Runs one request per fresh curl handle and gathers the answer into an HTTPResponse through two
 * callbacks, one for body pieces and one for header lines. send() passes the work to one of four
 * queues, where it goes through sendSync(), which either lets libcurl follow redirects or walks
 * them itself to compare origins. Both ways end in sendOnce(), which sets up, performs and reads
 * out a single transfer. No connection or cookie is carried from one call to the next.
 */
#include "platform/net/HTTPClient.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/net/internal/CurlHandles.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <memory>

namespace net {

using foundation::log;
using foundation::LogLevel;

namespace {

// What onBody() needs during a transfer. It lives on sendOnce()'s stack and points at that call's
// response, so it must outlast curl_easy_perform().
struct BodySink {
    HTTPResponse* response;
    std::size_t most; // 0: no bound
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    std::string& body = sink->response->body;
    const std::size_t n = size * count;
    // With a bound of 10, 8 bytes held and a piece of 5, 13 exceeds 10, so 2 bytes are kept and
    // the answer is marked truncated. A body of exactly 10 bytes passes unmarked.
    if (sink->most && body.size() + n > sink->most) {
        body.append(data, sink->most - body.size());
        sink->response->truncated = true;
        // libcurl takes any count other than the piece's size as a write error. sendOnce() tells
        // this stop from a real failure by the truncated flag.
        return 0; // stops the transfer: the rest is not wanted
    }
    body.append(data, n);
    return n;
}

// libcurl calls this once for each header line, status lines and the closing blank line included.
// It must return the full size even for lines it skips, or the transfer fails.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* response = static_cast<HTTPResponse*>(user);
    std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        response->headers.clear(); // a redirect's or 100-continue's headers are not the answer's
        return size * count;
    }
    auto colon = line.find(':');
    if (colon == std::string::npos)
        return size * count;
    std::string name = line.substr(0, colon);
    // Lower case makes lookups independent of how the server spells a name. A name that comes
    // twice keeps its last value only.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string value = line.substr(colon + 1);
    const auto first = value.find_first_not_of(" \t");
    const auto last = value.find_last_not_of(" \t\r\n");
    // The line still carries its CR LF, which is trimmed here with the outer blanks. A value made
    // only of blanks becomes empty instead of reaching substr() with npos.
    value = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    response->headers[name] = value;
    return size * count;
}

} // namespace

bool HTTPClient::isWebAddress(const std::string& url) {
    auto lower = url.substr(0, 8);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

// "scheme://host:port" of an absolute address, empty when it cannot be read.
static std::string originOf(const std::string& url) {
    internal::UrlPtr handle(curl_url());
    // Without flags, libcurl refuses an address that has no scheme, so a relative one gives an
    // empty origin.
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return {};
    std::string origin;
    for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
        char* text = nullptr;
        if (curl_url_get(handle.get(), part, &text, part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0) !=
            CURLUE_OK)
            return {};
        origin += text;
        origin += '|';
        // curl_url_get() allocates each part, and the caller has to free it.
        curl_free(text);
    }
    return origin;
}

HTTPResponse HTTPClient::sendSync(const HTTPRequest& request) {
    if (!request.sameOriginRedirectsOnly)
        return sendOnce(request, true, nullptr);
    // Only the address of this copy changes, so each hop repeats the method, headers and body, and
    // has the full timeout to itself.
    HTTPRequest hop = request;
    const std::string origin = originOf(request.url);
    for (int redirects = 0;; ++redirects) {
        std::string next;
        HTTPResponse response = sendOnce(hop, false, &next);
        // At most ten redirects are followed, which makes eleven exchanges. If the last one
        // redirects again, its 3xx answer is returned, whereas in the libcurl-followed mode too
        // many redirects are an error with status 0.
        if (next.empty() || redirects == 10)
            return response;
        // Two unreadable addresses would both give an empty origin and compare equal, so an empty
        // one is refused explicitly.
        if (originOf(next) != origin || origin.empty()) {
            log(LogLevel::Info, "http: a redirect to another host is not followed: ", next);
            return response;
        }
        hop.url = next;
    }
}

HTTPResponse HTTPClient::sendOnce(const HTTPRequest& request, bool follow, std::string* redirect) {
    // A function-local static is initialised once even when several threads arrive together. Its
    // result stays, so a failed start fails every later request too.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    HTTPResponse response;
    if (!initialised) {
        response.error = "the network library did not start";
        return response;
    }
    if (!isWebAddress(request.url)) {
        response.error = "only http and https addresses can be fetched: " + request.url;
        return response;
    }
    internal::EasyPtr easy(curl_easy_init());
    if (!easy) {
        response.error = "out of memory";
        return response;
    }
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects that libcurl follows do not pass through isWebAddress(), so the limit on schemes
    // has to be set here as well.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    // Keeps libcurl from using signals for its timeouts, which would not suit transfers on several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    // Connecting gets at most 15 s of the total: a timeout of 30 allows 15000 ms to connect and
    // 30000 ms overall, while a timeout of 5 sets both to 5000 ms.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::min(request.timeoutSeconds, 15.0) * 1000));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeoutSeconds * 1000));
    BodySink sink{&response, request.maxBodyBytes};
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &response);
    // libcurl keeps only a pointer to this list, so it must stay alive until the transfer is done.
    internal::HeaderList headers;
    for (const auto& [name, value] : request.headers) {
        if (!internal::appendHeader(headers, name + ": " + value)) {
            response.error = "out of memory";
            return response;
        }
    }
    if (headers)
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    if (request.method == "GET") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        // This changes only the method word. The body is attached below, and for POST and PUT even
        // an empty one is, so that they go out as requests with a body of length 0. A body given
        // with GET or HEAD is not sent.
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
            // libcurl does not copy these bytes: the request must stay unchanged until
            // curl_easy_perform() returns. The explicit size lets the body contain zero bytes.
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        }
    }
    char errors[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errors);
    CURLcode code = curl_easy_perform(e);
    if (code == CURLE_WRITE_ERROR && response.truncated)
        code = CURLE_OK; // stopped on purpose: the answer so far stands
    if (code != CURLE_OK) {
        // Whatever arrived before the failure is dropped, so a caller never sees half an answer
        // beside an error. The buffer's text is more specific than the code's general one, but
        // libcurl may leave it empty.
        response.status = 0;
        response.headers.clear();
        response.body.clear();
        response.error = errors[0] ? errors : curl_easy_strerror(code);
        return response;
    }
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    char* location = nullptr;
    // libcurl gives the target as an absolute address, even for a relative Location. The text
    // belongs to the handle, so it is copied before the handle goes.
    if (redirect && status >= 300 && status < 400 &&
        curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
        *redirect = location;
    return response;
}

void HTTPClient::send(HTTPRequest request, std::function<void(HTTPResponse)> completion) {
    // A few queues, so one slow server does not hold up every other request.
    static const std::array<std::shared_ptr<foundation::DispatchQueue>, 4> queues = {
        foundation::DispatchQueue::create("http-client-1"),
        foundation::DispatchQueue::create("http-client-2"),
        foundation::DispatchQueue::create("http-client-3"),
        foundation::DispatchQueue::create("http-client-4")};
    static std::atomic<unsigned> next{0};
    // Requests take the queues in turn: 0, 1, 2, 3, 0. When the counter wraps the turn is
    // unbroken, since its range is a multiple of 4.
    queues[next++ % queues.size()]->async([request = std::move(request), completion = std::move(completion)] {
        HTTPResponse response = sendSync(request);
        if (completion)
            completion(std::move(response));
    });
}

} // namespace net
