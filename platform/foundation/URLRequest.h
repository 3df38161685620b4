#pragma once
// URLRequest: what a transfer asks of a server (address, method, headers, timeout).
// Resume data carries it as a keyed archive (KeyedArchive.h).
//
// Thread: none; a plain value.

#include <map>
#include <string>

namespace foundation {

struct URLRequest {
    std::string url;
    std::string httpMethod = "GET";
    std::map<std::string, std::string> headers;
    double timeoutInterval = 60.0;

    static URLRequest withURL(std::string url) {
        URLRequest r;
        r.url = std::move(url);
        return r;
    }

    bool operator==(const URLRequest&) const = default;
};

} // namespace foundation
