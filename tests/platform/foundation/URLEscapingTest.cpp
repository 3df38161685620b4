/*
 * Checks percent escaping against a table of inputs and their exact outputs.
 */
#include "platform/foundation/URLEscaping.h"

#include <gtest/gtest.h>

using foundation::stringByAddingPercentEscapes;

namespace {

TEST(URLEscapingTest, EscapesLikeTheRfc2396UrlSet) {
    // A percent sign is escaped like other reserved text, so my%20lesson turns into my%2520lesson
    // and escaping twice is not harmless. Non-ASCII text is escaped byte by byte from its UTF-8
    // form.
    const std::pair<const char*, const char*> cases[] = {
        {"my lesson.mp4", "my%20lesson.mp4"},
        {"my%20lesson.mp4", "my%2520lesson.mp4"},
        {"http://h:80/a/b?x=1&y=2+3;z=$,@!~*'()-_.", "http://h:80/a/b?x=1&y=2+3;z=$,@!~*'()-_."},
        {"/课程/第1课.m3u8", "/%E8%AF%BE%E7%A8%8B/%E7%AC%AC1%E8%AF%BE.m3u8"},
        {"a#b[c]{d}|e\"f<g>h^i`j\\k", "a%23b%5Bc%5D%7Bd%7D%7Ce%22f%3Cg%3Eh%5Ei%60j%5Ck"},
        {"", ""},
        {"\n\t", "%0A%09"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(stringByAddingPercentEscapes(in), out);
    }
}

} // namespace
