#pragma once
// CurlErrors: libcurl's result codes as the transfer session's errors.
//
// Thread: any; no state.

#include "platform/net/URLSession.h"

#include <curl/curl.h>

namespace net::internal {

// The error for a failed transfer; `detail` is libcurl's error buffer (may be empty).
URLError errorForCurlCode(CURLcode code, const char* detail);

} // namespace net::internal
