// The fetch surface: an http(s) request from the script, answered on the main thread
// with its status, headers and body, or an error. A body is kept up to the script's
// maxBytes (else kDefaultMaxBytes) and marked truncated past it; redirects are followed,
// or with redirect 'same-origin' only within the request's scheme, host and port.

#include "platform/net/HTTPClient.h"
#include "platform/script/internal/RuntimeImpl.h"
#include "platform/script/internal/Surfaces.h"

#include <js/Conversions.h>
#include <js/PropertyAndElement.h>

#include <algorithm>

namespace script::internal {

using foundation::Value;
using Impl = ScriptRuntime::Impl;

namespace {

// What a script may ask of one answer without saying so: a catalogue of tens of thousands of
// lessons is a few megabytes.
constexpr std::size_t kDefaultMaxBytes = 32 << 20;

Value resultOf(const net::HTTPResponse& response) {
    foundation::Dictionary result;
    if (response.status == 0) {
        result["error"] = Value(response.error);
        return Value(std::move(result));
    }
    foundation::Dictionary headers;
    for (const auto& [k, v] : response.headers)
        headers[k] = Value(v);
    result["status"] = Value(response.status);
    result["headers"] = Value(std::move(headers));
    result["body"] = Value(response.body);
    result["truncated"] = Value(response.truncated);
    return Value(std::move(result));
}

bool nFetch(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto& impl = Impl::of(cx);
    int id = 0;
    if (!argInt(cx, args, 0, id))
        return false;
    net::HTTPRequest request;
    request.url = argText(cx, args, 1);
    request.method = argText(cx, args, 2);
    Value headers;
    if (!toValue(cx, args.get(3), headers))
        return false;
    if (headers.isDictionary())
        for (const auto& [k, v] : headers.dictionary())
            request.headers[k] = v.description();
    request.body = argText(cx, args, 4);
    double most = 0;
    if (!JS::ToNumber(cx, args.get(5), &most))
        return false;
    request.maxBodyBytes = most >= 1 ? static_cast<std::size_t>(std::min(most, 1e15)) : kDefaultMaxBytes;
    const std::string redirect = argText(cx, args, 6);
    if (redirect != "follow" && redirect != "same-origin") {
        JS_ReportErrorUTF8(cx, "fetch's redirect is 'follow' or 'same-origin', not '%s'", redirect.c_str());
        return false;
    }
    request.sameOriginRedirectsOnly = redirect == "same-origin";
    if (!refuseNul(cx, request.url, "fetch", "an address"))
        return false;
    for (const auto& [name, value] : request.headers)
        if (!refuseNul(cx, name + value, "fetch", "a header"))
            return false;
    if (!net::HTTPClient::isWebAddress(request.url)) {
        JS_ReportErrorUTF8(cx, "fetch speaks only http and https, not %s", request.url.c_str());
        return false;
    }
    net::HTTPClient::send(std::move(request), [gen = impl.generation, id](net::HTTPResponse response) {
        Impl::post(gen, [id, result = resultOf(response)](Impl& i) { i.call("fetch", {Value(id), result}); });
    });
    args.rval().setUndefined();
    return true;
}

const JSFunctionSpec kFunctions[] = {JS_FN("fetch", nFetch, 7, 0), JS_FS_END};

} // namespace

bool defineFetch(JSContext* cx, JS::HandleObject native) {
    return JS_DefineFunctions(cx, native, kFunctions);
}

} // namespace script::internal
