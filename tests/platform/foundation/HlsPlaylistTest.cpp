/*
 * Feeds playlist texts to the parser and checks what comes out: variants and renditions for a
 * master playlist, and segments with their keys, maps and byte ranges for a media playlist.
 * Nothing is fetched; addresses are only resolved against a base. One test also writes a parsed
 * playlist with local names and parses the result again, so the writer is checked through the
 * reader. A bad address makes a whole media playlist fail, while in a master playlist just that
 * entry is dropped.
 */
#include "platform/foundation/HlsPlaylist.h"

#include <gtest/gtest.h>

using foundation::HlsPlaylist;

namespace {

const std::string kBase = "http://h:1/c/v/index.m3u8?t=1";

// Parses against kBase. The reason goes to the caller only when a pointer is given, and it is
// copied on success as well, so the returned optional alone tells whether parsing worked.
std::optional<HlsPlaylist> parse(const std::string& text, std::string* error = nullptr) {
    std::string why;
    auto p = HlsPlaylist::parse(text, kBase, why);
    if (error)
        *error = why;
    return p;
}

TEST(HlsPlaylistTest, MasterGivesVariantsAndRenditionsResolved) {
    auto p = parse(
        "#EXTM3U\n"
        "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"中文\",LANGUAGE=\"zh\",URI=\"subs/zh.m3u8\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=800000,AVERAGE-BANDWIDTH=600000,RESOLUTION=640x360,CODECS=\"avc1.4d401e,"
        "mp4a.40.2\"\n"
        "360/index.m3u8\r\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS=\"mp4a.40.2\"\n"
        "/audio.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=2800000,RESOLUTION=1280x720\n"
        "https://cdn.example/720.m3u8\n");
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->isMaster());
    ASSERT_EQ(p->variants().size(), 3u);
    // This address line ends in "\r\n" while the others end in "\n"; the carriage return must not
    // become part of the address.
    EXPECT_EQ(p->variants()[0].url, "http://h:1/c/v/360/index.m3u8");
    EXPECT_EQ(p->variants()[0].height, 360);
    EXPECT_EQ(p->variants()[0].bandwidth, 800000);
    EXPECT_EQ(p->variants()[0].averageBandwidth, 600000);
    // 0 means the attribute was absent, as with the height of the audio-only variant below.
    EXPECT_EQ(p->variants()[1].averageBandwidth, 0);
    // The comma inside the quotes belongs to the value. Splitting the attribute list at each comma
    // would cut this to "avc1.4d401e".
    EXPECT_EQ(p->variants()[0].codecs, "avc1.4d401e,mp4a.40.2");
    EXPECT_EQ(p->variants()[1].url, "http://h:1/audio.m3u8");
    EXPECT_EQ(p->variants()[1].height, 0);
    EXPECT_EQ(p->variants()[2].url, "https://cdn.example/720.m3u8");
    ASSERT_EQ(p->renditions().size(), 1u);
    EXPECT_EQ(p->renditions()[0].url, "http://h:1/c/v/subs/zh.m3u8");
    EXPECT_EQ(p->renditions()[0].language, "zh");
}

TEST(HlsPlaylistTest, MediaPlaylistSegmentsKeysMapsAndRanges) {
    auto p = parse("#EXTM3U\n#EXT-X-VERSION:6\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:7\n"
                   "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"700@0\"\n"
                   "#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\",IV=0x0102\n"
                   "#EXTINF:4.0,\n#EXT-X-BYTERANGE:1000@700\nall.m4s\n"
                   "#EXTINF:3.5,\n#EXT-X-BYTERANGE:500\nall.m4s\n"
                   "#EXT-X-KEY:METHOD=NONE\n#EXT-X-DISCONTINUITY\n"
                   "#EXTINF:2,\nlast.m4s\n#EXT-X-ENDLIST\n");
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->isMaster());
    EXPECT_TRUE(p->ended());
    ASSERT_EQ(p->segments().size(), 3u);
    const auto& s = p->segments();
    // Sequence numbers count up from EXT-X-MEDIA-SEQUENCE, so the three segments are 7, 8 and 9.
    EXPECT_EQ(s[0].sequence, 7);
    EXPECT_EQ(s[2].sequence, 9);
    EXPECT_EQ(s[0].range.offset, 700);
    EXPECT_EQ(s[0].range.length, 1000);
    // The first range covers 1000 bytes from 700, so the next one of all.m4s starts at 700 + 1000
    // = 1700.
    EXPECT_EQ(s[1].range.offset, 1700) << "a range without an offset follows the last one of its resource";
    // A length of -1 marks a segment without a byte range, which is the whole resource.
    EXPECT_EQ(s[2].range.length, -1);
    // Key and map are indexes into keys() and maps(). A key tag holds for the segments after it
    // until the next key tag, so METHOD=NONE gives the last segment -1.
    EXPECT_EQ(s[0].key, 0);
    EXPECT_EQ(s[2].key, -1);
    EXPECT_TRUE(s[2].discontinuity);
    EXPECT_EQ(s[0].map, 0);
    EXPECT_EQ(p->maps()[0].range.length, 700);
    EXPECT_EQ(p->keys()[0].url, "http://h:1/c/v/k.key");
    // 4.0 + 3.5 + 2 seconds.
    EXPECT_DOUBLE_EQ(p->duration(), 9.5);

    // Written back at other places: the same segments in the same order, ranges gone,
    // the media sequence kept (an AES-128 segment without an IV is decrypted by it).
    const std::string local = p->write({{"d/7.m4s", "d/8.m4s", "d/9.m4s"}, {"d/k.key"}, {"d/init.mp4"}});
    std::string error;
    auto again = HlsPlaylist::parse(local, "http://x/y.m3u8", error);
    ASSERT_TRUE(again) << error;
    ASSERT_EQ(again->segments().size(), 3u);
    EXPECT_EQ(again->segments()[1].url, "http://x/d/8.m4s");
    // The second segment was bytes 1700 to 2199 of all.m4s. It now names a file of its own, where
    // that offset would no longer fit.
    EXPECT_EQ(again->segments()[1].range.length, -1);
    EXPECT_EQ(again->segments()[0].sequence, 7);
    // The IV is kept as the text that was read, neither padded to 16 bytes nor turned into a
    // number.
    EXPECT_EQ(again->keys()[0].iv, "0x0102");
    // The key would carry over to this segment if the written text did not end it first.
    EXPECT_EQ(again->segments()[2].key, -1);
    EXPECT_EQ(again->maps()[0].url, "http://x/d/init.mp4");
    EXPECT_NE(local.find("#EXT-X-ENDLIST"), std::string::npos);
}

TEST(HlsPlaylistTest, RefusesWhatItMustNotFollow) {
    std::string many = "#EXTM3U\n";
    // The loop runs up to and including kMaxSegments, so the text has exactly one segment more
    // than is accepted.
    for (std::size_t i = 0; i <= HlsPlaylist::kMaxSegments; ++i)
        many += "#EXTINF:1,\ns" + std::to_string(i) + ".ts\n";
    // Each text breaks one rule. The range "10@9223372036854775800" has two readable numbers, but
    // its end would be ...810, past the 64-bit maximum of ...807, so the sum has to be checked as
    // well as its parts.
    const std::pair<const char*, std::string> cases[] = {
        {"a file: segment", "#EXTM3U\n#EXTINF:1,\na.ts\n#EXTINF:1,\nfile:///etc/passwd\n"},
        {"a data: key",
         "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"data:text/plain,1234\"\n#EXTINF:1,\na.ts\n"},
        {"another scheme", "#EXTM3U\n#EXT-X-MAP:URI=\"ftp://h/init.mp4\"\n#EXTINF:1,\na.ts\n"},
        {"no header", "#EXTINF:1,\na.ts\n"},
        {"a range that cannot be read", "#EXTM3U\n#EXT-X-BYTERANGE:x@1\n#EXTINF:1,\na.ts\n"},
        {"a range that follows nothing", "#EXTM3U\n#EXT-X-BYTERANGE:10\n#EXTINF:1,\na.ts\n"},
        {"too many segments", many},
        // Numbers no lesson has, which would overflow what is computed from them.
        {"a duration of 1e300", "#EXTM3U\n#EXTINF:1e300,\na.ts\n#EXT-X-ENDLIST\n"},
        {"an endless duration", "#EXTM3U\n#EXTINF:inf,\na.ts\n"},
        {"a duration that is no number", "#EXTM3U\n#EXTINF:nan,\na.ts\n"},
        {"a negative duration", "#EXTM3U\n#EXTINF:-4,\na.ts\n"},
        {"a target duration past a day",
         "#EXTM3U\n#EXT-X-TARGETDURATION:9223372036854775807\n#EXTINF:1,\na.ts\n"},
        {"a media sequence at the 64-bit limit",
         "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:9223372036854775807\n#EXTINF:1,\na.ts\n"},
        {"a media sequence past 64 bits",
         "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:99999999999999999999\n#EXTINF:1,\na.ts\n"},
        {"a negative media sequence", "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:-3\n#EXTINF:1,\na.ts\n"},
        {"a range past 64 bits", "#EXTM3U\n#EXT-X-BYTERANGE:99999999999999999999@0\n#EXTINF:1,\na.ts\n"},
        {"a range that ends past 64 bits",
         "#EXTM3U\n#EXT-X-BYTERANGE:10@9223372036854775800\n#EXTINF:1,\na.ts\n"},
    };
    for (const auto& [what, text] : cases) {
        std::string error;
        EXPECT_FALSE(parse(text, &error)) << what;
        // A refusal must also give a reason.
        EXPECT_FALSE(error.empty()) << what;
    }
}

TEST(HlsPlaylistTest, AMastersEntriesThatLeadElsewhereAreLeftOut) {
    auto p = parse("#EXTM3U\n#EXT-X-MEDIA:TYPE=SUBTITLES,NAME=\"x\",URI=\"file:///tmp/x.m3u8\"\n"
                   "#EXT-X-STREAM-INF:BANDWIDTH=1\nftp://h/v.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=2\nv.m3u8\n");
    ASSERT_TRUE(p);
    // The bandwidths 1 and 2 serve as labels: the survivor with 2 is the http variant, so the ftp
    // entry went together with its own attributes and did not pass them on to the next.
    ASSERT_EQ(p->variants().size(), 1u);
    EXPECT_EQ(p->variants()[0].bandwidth, 2);
    EXPECT_TRUE(p->renditions().empty());
}

TEST(HlsPlaylistTest, ResolvesAddresses) {
    // An empty result means the reference is refused. "../" is joined as it stands and not
    // collapsed, and the scheme is matched without regard to case but keeps its spelling.
    const std::pair<const char*, const char*> cases[] = {
        {"a.ts", "http://h:1/c/v/a.ts"},
        {"../a.ts", "http://h:1/c/v/../a.ts"},
        {"/a.ts?x=1", "http://h:1/a.ts?x=1"},
        {"//cdn/a.ts", "http://cdn/a.ts"},
        {"HTTPS://cdn/a.ts", "HTTPS://cdn/a.ts"},
        {"file:///a.ts", ""},
        {"javascript:x", ""},
    };
    for (const auto& [reference, expected] : cases)
        EXPECT_EQ(HlsPlaylist::resolve(reference, kBase), expected) << reference;
    EXPECT_TRUE(HlsPlaylist::isPlaylistAddress("https://h/a/index.m3u8?token=1"));
    // The extension is looked for in the path, so ".m3u8" in the query does not count. The local
    // path below has the right extension but is no http or https address.
    EXPECT_FALSE(HlsPlaylist::isPlaylistAddress("https://h/a/index.mp4?x=.m3u8"));
    EXPECT_FALSE(HlsPlaylist::isPlaylistAddress("/home/a/index.m3u8"));
}

} // namespace
