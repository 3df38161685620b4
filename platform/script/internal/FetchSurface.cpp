// The fetch surface: an http(s) request from the script, answered on the main thread
// with its status, headers and body, or an error.

#include "platform/net/HTTPClient.h"
#include "platform/script/internal/RuntimeImpl.h"
#include "platform/script/internal/Surfaces.h"

#include <js/PropertyAndElement.h>

namespace script::internal {

using foundation::Value;
using Impl = ScriptRuntime::Impl;

namespace {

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

const JSFunctionSpec kFunctions[] = {JS_FN("fetch", nFetch, 5, 0), JS_FS_END};

} // namespace

bool defineFetch(JSContext* cx, JS::HandleObject native) {
    return JS_DefineFunctions(cx, native, kFunctions);
}

} // namespace script::internal
