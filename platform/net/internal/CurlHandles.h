#pragma once
// Owners for libcurl's handles: each frees its handle once, on every path out. A header
// list grows only through appendHeader, which keeps the list when libcurl cannot add to it.
//
// Thread: a handle is used on the thread that holds it, as libcurl asks.

#include <curl/curl.h>

#include <memory>
#include <string>

namespace net::internal {

struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiCleanup {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct UrlCleanup {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

using EasyPtr = std::unique_ptr<CURL, EasyCleanup>;
using UrlPtr = std::unique_ptr<CURLU, UrlCleanup>;
using MultiPtr = std::unique_ptr<CURLM, MultiCleanup>;
using HeaderList = std::unique_ptr<curl_slist, ListFree>;

// Answers false (the list as it was) when libcurl could not add the line.
inline bool appendHeader(HeaderList& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown)
        return false;
    list.release(); // the same list, one line longer (or a new one when it was empty)
    list.reset(grown);
    return true;
}

} // namespace net::internal
