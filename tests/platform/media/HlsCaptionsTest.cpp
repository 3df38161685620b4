// An HLS lesson's WebVTT caption renditions: found in the master playlist, read from their
// segments over HTTP, and addresses that lead off the web refused.
#include "platform/media/HlsCaptions.h"
#include "support/HlsLesson.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

using media::HlsCaptions;

namespace {

TEST(HlsCaptionsTest, AddressesResolveOnlyToTheWeb) {
    // Has a folder and a query, so the cases show that a relative reference replaces everything
    // after the last slash, token included.
    const std::string base = "https://cdn.example.org/course/lesson1/master.m3u8?token=a";
    // An empty result means refused. A reference starting with one slash keeps the base's scheme
    // and host, one starting with two keeps only the scheme, and a full http or https address
    // stands as it is. File, data and ftp addresses are refused, and so is an empty reference.
    const struct {
        const char* reference;
        const char* resolved;
    } cases[] = {
        {"subs/zh.m3u8", "https://cdn.example.org/course/lesson1/subs/zh.m3u8"},
        {"/other/zh.m3u8", "https://cdn.example.org/other/zh.m3u8"},
        {"//mirror.example.org/zh.m3u8", "https://mirror.example.org/zh.m3u8"},
        {"http://elsewhere.example.org/zh.vtt", "http://elsewhere.example.org/zh.vtt"},
        {"file:///etc/passwd", ""},
        {"data:text/vtt,WEBVTT", ""},
        {"ftp://example.org/zh.vtt", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HlsCaptions::resolve(c.reference, base), c.resolved) << c.reference;

    // Only the second media line qualifies: the first is audio and the third points to a local
    // file. Its quoted name contains a comma, so attributes cannot simply be split at commas, and
    // the line ends in a carriage return that must not get into the address.
    const std::string master =
        "#EXTM3U\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"main\",URI=\"a.m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"中文, 简体\",LANGUAGE=\"zh\",URI=\"zh.m3u8\"\r\n"
        "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"local\",URI=\"file:///tmp/x.m3u8\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=1000,SUBTITLES=\"s\"\nv.m3u8\n";
    const auto found = HlsCaptions::renditions(master, base);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0],
              (HlsCaptions::Rendition{"https://cdn.example.org/course/lesson1/zh.m3u8", "zh", "中文, 简体"}));
    // A playlist with one segment that leads off the web gives none at all.
    EXPECT_TRUE(
        HlsCaptions::segments("#EXTM3U\n#EXTINF:2,\na.vtt\n#EXTINF:2,\nfile:///etc/passwd\n", base).empty());
    // The same first segment on its own is accepted, so the refusal above comes from the second
    // address.
    EXPECT_EQ(HlsCaptions::segments("#EXTM3U\n#EXTINF:2,\na.vtt\n", base).size(), 1u);
    // The ending alone is not enough: a local path is no playlist address here, while a web
    // address counts even with a query after the ending.
    EXPECT_FALSE(HlsCaptions::isPlaylistAddress("/tmp/lesson.m3u8"));
    EXPECT_TRUE(HlsCaptions::isPlaylistAddress("http://127.0.0.1/l/master.m3u8?x=1"));
}

TEST(HlsCaptionsTest, ARenditionsCuesComeFromItsSegmentsOverHttp) {
    testing_support::TempDir dir;
    const std::string srt = dir.file("captions.srt");
    std::ofstream(srt) << "1\n00:00:01,000 --> 00:00:02,500\n第一句 <i>First</i>\n\n"
                          "2\n00:00:03,000 --> 00:00:04,000\nsecond\nline\n\n";
    testing_support::TestHttpServer server;
    ASSERT_TRUE(testing_support::serveHlsLesson(server, dir.file("hls"), srt, "/l/"));
    // list gives addresses already made absolute, so one can be passed straight to read.
    const auto found = HlsCaptions::list(server.url("/l/master.m3u8"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].url, server.url("/l/out_0_vtt.m3u8"));
    const auto file = HlsCaptions::read(found[0].url);
    EXPECT_EQ(file.error, "");
    ASSERT_EQ(file.cues.size(), 2u); // the cue at a segment's edge once
    // A wider margin than for captions inside a media file, 50 ms: the cues have been through
    // segmenting on their way here.
    EXPECT_NEAR(file.cues[0].start, 1.0, 0.05);
    EXPECT_NEAR(file.cues[0].end, 2.5, 0.05);
    EXPECT_EQ(file.cues[0].markup, "第一句 <i>First</i>");
    EXPECT_NEAR(file.cues[1].start, 3.0, 0.05);
    EXPECT_EQ(file.cues[1].text, "second\nline");
    // A rendition that is not there: a reason, no cues.
    EXPECT_NE(HlsCaptions::read(server.url("/l/missing.m3u8")).error, "");
}

} // namespace
