#pragma once
// HTTPClient: one HTTP request with its whole answer in memory: for small documents
// (a script bundle, a catalogue, a report upload), not for media. Speaks http and https
// only, also after redirects; certificates are verified. A transfer that fails (no
// route, refused, timed out, a bad certificate) answers status 0 with the reason.
//
// Thread: send() from any thread; the request runs on the client's own queue and the
// completion is called there. sendSync() runs on the calling thread.

#include <functional>
#include <map>
#include <string>

namespace net {

struct HTTPRequest {
    HTTPRequest(std::string u = {}, std::string m = "GET", std::map<std::string, std::string> h = {},
                std::string b = {}, double timeout = 30)
        : url(std::move(u))
        , method(std::move(m))
        , headers(std::move(h))
        , body(std::move(b))
        , timeoutSeconds(timeout) {}
    std::string url;
    std::string method;
    std::map<std::string, std::string> headers;
    std::string body;
    double timeoutSeconds;
    // Redirects are followed only to the same scheme, host and port (a request that
    // carries something private, such as a crash report, must not be sent elsewhere);
    // another one is answered as it came (a 3xx, not ok).
    bool sameOriginRedirectsOnly = false;
    // The most of the answer's body kept (0: all of it): past it the transfer stops and the
    // answer comes as far as it got, marked truncated, so that an answer nobody needs whole
    // (or a hostile one) never fills the memory.
    std::size_t maxBodyBytes = 0;
};

struct HTTPResponse {
    int status = 0;                             // 0: no answer (see error)
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    bool truncated = false; // the body stopped at the request's maxBodyBytes
    std::string error;
    bool ok() const { return status >= 200 && status < 300; }
};

class HTTPClient {
public:
    static void send(HTTPRequest request, std::function<void(HTTPResponse)> completion);
    static HTTPResponse sendSync(const HTTPRequest& request);
    // Whether the address is one this client will fetch (http or https).
    static bool isWebAddress(const std::string& url);

private:
    // One exchange; a redirect is followed by libcurl when `follow`, else its target is
    // put in `redirect`.
    static HTTPResponse sendOnce(const HTTPRequest& request, bool follow, std::string* redirect);
};

} // namespace net
