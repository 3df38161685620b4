/*
 * Turns the libcurl result of a failed transfer into one of the session's own errors, grouping
 * codes that mean the same to a caller and adding libcurl's text in brackets.
 */
#include "platform/net/internal/CurlErrors.h"

#include <string>

namespace net::internal {

URLError errorForCurlCode(CURLcode code, const char* detail) {
    // The error buffer says more but can be empty; then the general text for the code is used, so
    // a timeout still reads "(Timeout was reached)".
    std::string text = detail && *detail ? detail : curl_easy_strerror(code);
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return {URLErrorTimedOut, "The request timed out. (" + text + ")", {}};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return {URLErrorCannotFindHost,
                "A server with the specified hostname could not be found. (" + text + ")",
                {}};
    case CURLE_COULDNT_CONNECT:
        return {URLErrorCannotConnectToHost, "Could not connect to the server. (" + text + ")", {}};
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        return {URLErrorNetworkConnectionLost, "The network connection was lost. (" + text + ")", {}};
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return {URLErrorUnsupportedURL, "unsupported URL (" + text + ")", {}};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
        return {URLErrorSecureConnectionFailed,
                "A TLS error caused the secure connection to fail. (" + text + ")",
                {}};
    case CURLE_TOO_MANY_REDIRECTS:
        return {URLErrorBadServerResponse, "too many HTTP redirects", {}};
    // Aborts by the session's own callbacks would land here too, but finish() looks at the failure
    // they noted before it asks for this mapping.
    default:
        return {URLErrorUnknown, "The operation couldn't be completed. (" + text + ")", {}};
    }
}

} // namespace net::internal
