// The formats a transfer session reads from outside: response header lines, Content-Range
// values, resume data and its own task table, each with what must be refused.

#include "platform/net/ResumeData.h"
#include "platform/net/internal/ResponseHeaders.h"
#include "platform/net/internal/TaskTable.h"

#include <gtest/gtest.h>

using namespace net;
using namespace net::internal;

namespace {

TEST(ResponseHeadersTest, LinesAndRanges) {
    EXPECT_EQ(parseHeaderLine("HTTP/1.1 206 Partial Content\r\n").status, 206);
    EXPECT_EQ(parseHeaderLine("HTTP/2 200\r\n").status, 200);
    // A letter inside the code gives 0, not the leading 2, so a damaged status cannot pass for a
    // real one.
    EXPECT_EQ(parseHeaderLine("HTTP/1.1 2x6 Odd\r\n").status, 0);
    EXPECT_EQ(parseHeaderLine("HTTP/1.1\r\n").kind, HeaderLine::Kind::Status);
    EXPECT_EQ(parseHeaderLine("\r\n").kind, HeaderLine::Kind::End);
    // Blanks around the value are dropped but the quotes stay, because they are part of an entity
    // tag and have to match when it is compared or sent back.
    HeaderLine field = parseHeaderLine("ETag:  \"abc\" \r\n");
    EXPECT_EQ(field.kind, HeaderLine::Kind::Field);
    EXPECT_EQ(field.name, "ETag");
    EXPECT_EQ(field.value, "\"abc\"");
    // A colon is not enough to make a field: with nothing before it, the line lands in the same
    // group as one with no colon.
    EXPECT_EQ(parseHeaderLine(": no name\r\n").kind, HeaderLine::Kind::Other);
    EXPECT_EQ(parseHeaderLine("no colon\r\n").kind, HeaderLine::Kind::Other);

    struct Case {
        const char* value;
        // A total of -1 is a real result, the "*" of an unknown length, so refusal needs a marker
        // of its own.
        std::int64_t first, total; // -2: refused
    };
    // The refused ones each break one rule: 99 lies before 100, and a last byte of 199 needs a
    // total of at least 200, not 150. 9223372036854775807 is the largest value 64 bits hold and
    // fails only because it lies past its end of 1; the number after it does not fit at all.
    const Case cases[] = {
        {"bytes 100-199/200", 100, 200},
        {"bytes 0-0/1", 0, 1},
        {"bytes 100-199/*", 100, -1},
        {"bytes 100-99/200", -2, -2},
        {"bytes 100-199/150", -2, -2},
        {"bytes -5-10/20", -2, -2},
        {"bytes 1-2", -2, -2},
        {"items 1-2/3", -2, -2},
        {"bytes 9223372036854775807-1/2", -2, -2},
        {"bytes 99999999999999999999-1/2", -2, -2},
    };
    for (const Case& c : cases) {
        auto r = parseContentRange(c.value);
        if (c.first == -2) {
            EXPECT_FALSE(r) << c.value;
        } else {
            ASSERT_TRUE(r) << c.value;
            EXPECT_EQ(r->first, c.first) << c.value;
            EXPECT_EQ(r->total, c.total) << c.value;
        }
    }
    EXPECT_EQ(parseUnsatisfiedRange("bytes */500"), 500);
    EXPECT_FALSE(parseUnsatisfiedRange("bytes */"));
    EXPECT_FALSE(parseUnsatisfiedRange("bytes 0-1/500"));
    EXPECT_EQ(parseByteCount(" 1024 "), 1024);
    EXPECT_FALSE(parseByteCount("12abc"));
    EXPECT_FALSE(parseByteCount("-1"));
}

TEST(TransferStateTest, ResumeDataAndTaskTableKeepWhatTheyShouldAndRefuseTheRest) {
    ResumeInfo info;
    info.url = "http://127.0.0.1/a.mp4";
    info.bytes = 4096;
    info.partialName = "CFNetworkDownload_1.tmp";
    info.etag = "\"v1\"";
    auto data = makeResumeData(info);
    ASSERT_TRUE(data);
    std::string why;
    auto back = parseResumeData(*data, why);
    ASSERT_TRUE(back) << why;
    EXPECT_EQ(back->url, info.url);
    EXPECT_EQ(back->bytes, 4096);
    EXPECT_EQ(back->partialName, info.partialName);
    EXPECT_EQ(back->etag, info.etag);
    // No original request was set above, so this one has to be built from the url.
    ASSERT_TRUE(back->original);
    EXPECT_EQ(back->original->url, info.url);

    // Making the data accepts these names, so the refusal has to come from reading it back.
    for (const char* name : {"../x", "a/b", ".", ".."}) {
        info.partialName = name;
        EXPECT_FALSE(parseResumeData(*makeResumeData(info), why)) << name;
    }
    EXPECT_FALSE(parseResumeData(foundation::Bytes{'<', '?'}, why));

    TaskTable table;
    // Set below the identifiers 7 and 8 on purpose: decoding has to raise it to 8 + 1 = 9, or the
    // next new task would in time collide with a listed one.
    table.nextIdentifier = 3;
    table.tasks[7] = TaskTableEntry{"lesson", {}};
    table.tasks[7].info.url = "http://127.0.0.1/b.mp4";
    table.tasks[7].info.partialName = "p.tmp";
    table.tasks[8] = TaskTableEntry{"escape", {}};
    table.tasks[8].info.partialName = "../../etc/passwd";
    auto decoded = decodeTaskTable(*encodeTaskTable(table));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->nextIdentifier, 9u); // never one that a listed task has
    EXPECT_EQ(decoded->tasks.at(7).description, "lesson");
    EXPECT_EQ(decoded->tasks.at(7).info.partialName, "p.tmp");
    EXPECT_EQ(decoded->tasks.at(8).info.partialName, ""); // not a plain name: dropped
    EXPECT_FALSE(decodeTaskTable(foundation::Bytes{1, 2, 3}));

    // A request no property list can hold (a NUL in a header) makes neither, and says so.
    foundation::URLRequest odd = foundation::URLRequest::withURL("http://127.0.0.1/c.mp4");
    // The explicit length of 3 keeps the NUL; without it the string would end at "a" and be quite
    // valid.
    odd.headers["X-Note"] = std::string("a\0b", 3);
    // The loop above left ".." here. With a plain name again, the header is the one thing that can
    // cause the refusal.
    info.partialName = "CFNetworkDownload_2.tmp";
    info.original = odd;
    EXPECT_FALSE(makeResumeData(info));
    table.tasks[7].info.original = odd;
    EXPECT_FALSE(encodeTaskTable(table));
}

} // namespace
