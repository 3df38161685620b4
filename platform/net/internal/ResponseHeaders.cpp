/*
 * Reads single HTTP response lines and the byte ranges and counts in their values.
 * Core::onHeader() passes each line through parseHeaderLine(), and headersComplete() later checks
 * the stored Content-Range with the range parsers. All numbers go through number(), so a malformed
 * one makes its value absent instead of half read.
 */
#include "platform/net/internal/ResponseHeaders.h"

#include <charconv>

namespace net::internal {

namespace {

// Line ends are cut only at the back, blanks and tabs on both sides.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// A non-negative decimal number filling `s` exactly.
std::optional<std::int64_t> number(std::string_view s) {
    if (s.empty())
        return std::nullopt;
    std::int64_t v = 0;
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars stops at the first character that does not fit, so "12x" is caught by the end
    // check; too large a number sets the error, and "-5" is caught by the sign check.
    if (error != std::errc() || end != s.data() + s.size() || v < 0)
        return std::nullopt;
    return v;
}

} // namespace

HeaderLine parseHeaderLine(std::string_view line) {
    HeaderLine h;
    if (line.starts_with("HTTP/")) {
        // A new response (the first, or one after a redirect).
        h.kind = HeaderLine::Kind::Status;
        auto space = line.find(' ');
        // The three characters after the first blank are the code: "HTTP/1.1 206 Partial Content"
        // has its blank at 8, so 9 to 11 give 206. A shorter line leaves 0.
        if (space != std::string_view::npos && line.size() >= space + 4)
            h.status = static_cast<long>(number(line.substr(space + 1, 3)).value_or(0));
        return h;
    }
    std::string_view text = trimmed(line);
    if (text.empty()) {
        h.kind = HeaderLine::Kind::End;
        return h;
    }
    auto colon = text.find(':');
    // No colon, or no name before it: the line stays Other and is ignored.
    if (colon == std::string_view::npos || colon == 0)
        return h;
    h.kind = HeaderLine::Kind::Field;
    h.name = std::string(trimmed(text.substr(0, colon)));
    h.value = std::string(trimmed(text.substr(colon + 1)));
    return h;
}

std::optional<ContentRange> parseContentRange(std::string_view value) {
    value = trimmed(value);
    if (!value.starts_with("bytes "))
        return std::nullopt;
    value.remove_prefix(6);
    auto dash = value.find('-');
    auto slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash)
        return std::nullopt;
    auto first = number(value.substr(0, dash));
    auto last = number(value.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first)
        return std::nullopt;
    ContentRange r;
    r.first = *first;
    std::string_view total = value.substr(slash + 1);
    if (total != "*") {
        auto t = number(total);
        // Positions count from 0, so the total must exceed the last one: "bytes 1000-4999/5000"
        // passes, "bytes 1000-5000/5000" does not. With "*" the total stays -1.
        if (!t || *t <= *last)
            return std::nullopt;
        r.total = *t;
    }
    return r;
}

std::optional<std::int64_t> parseUnsatisfiedRange(std::string_view value) {
    value = trimmed(value);
    if (!value.starts_with("bytes */"))
        return std::nullopt;
    return number(value.substr(8));
}

std::optional<std::int64_t> parseByteCount(std::string_view value) {
    return number(trimmed(value));
}

} // namespace net::internal
