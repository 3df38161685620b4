// Caption files as learners and teachers bring them: SubRip and WebVTT from different
// tools, line endings and encodings, and files that are broken in part.
#include "platform/media/SubtitleReader.h"

#include <gtest/gtest.h>

#include <string>

using media::SubtitleCue;
using media::SubtitleReader;

namespace {

TEST(SubtitleReaderTest, SubRipAndWebVttGiveTheSameCues) {
    const std::string srt =
        "\xEF\xBB\xBF"
        "1\r\n00:00:01,000 --> 00:00:03,500\r\n第一行 First line\r\n<i>second</i> line\r\n\r\n"
        "2\r\n00:00:04,250 --> 00:00:06,000\r\nA &amp; B {\\an8}<b>bold</b>\r\n\r\n";
    const std::string vtt = "WEBVTT - made by a tool\n\nNOTE a comment\nover two lines\n\n"
                            "STYLE\n::cue { color: yellow }\n\n"
                            "intro\n00:01.000 --> 00:03.500 align:start line:90%\n第一行 First line\n"
                            "<i.loud>second</i> line\n\n"
                            "00:00:04.250 --> 00:00:06.000\n<v Teacher>A &amp; B <b>bold</b></v>\n";
    for (const std::string& file : {srt, vtt}) {
        SCOPED_TRACE(file.substr(0, 12));
        const auto read = SubtitleReader::read(file);
        EXPECT_EQ(read.error, "");
        EXPECT_EQ(read.skipped, 0u);
        ASSERT_EQ(read.cues.size(), 2u);
        EXPECT_EQ(read.cues[0], (SubtitleCue{1.0, 3.5, "第一行 First line\nsecond line",
                                             "第一行 First line\n<i>second</i> line"}));
        EXPECT_EQ(read.cues[1], (SubtitleCue{4.25, 6.0, "A & B bold", "A &amp; B <b>bold</b>"}));
    }
}

TEST(SubtitleReaderTest, BrokenCuesAreLeftOutAndTheRestIsKept) {
    const std::string file = "1\n00:00:01,000 --> 00:00:02,000\nkept\n\n"
                             "2\nno timing here\n\n"                           // no timing line
                             "3\n00:00:05,000 --> 00:00:04,000\nbackwards\n\n" // ends before it starts
                             "4\n00:61:00,000 --> 00:62:00,000\nno such minute\n\n"
                             "5\n00:00:03,000 --> \nno end\n\n"
                             "6\n00:00:06,000 --> 00:00:07,000\n\n" // nothing to show
                             "7\n00:00:08,000 --> 00:00:09,000\nlast <b>unclosed <i>tags\n";
    const auto read = SubtitleReader::read(file);
    EXPECT_EQ(read.skipped, 4u);
    ASSERT_EQ(read.cues.size(), 2u);
    EXPECT_EQ(read.cues[0].text, "kept");
    // Markup stays well formed: what a cue opened, it closes.
    EXPECT_EQ(read.cues[1].markup, "last <b>unclosed <i>tags</i></b>");
}

TEST(SubtitleReaderTest, TextThatIsNotMarkupOrNotUtf8StaysReadable) {
    // A stray end tag, a byte that is not UTF-8, tags we do not draw, a "<" that opens no tag.
    const std::string file =
        "00:00:01.000 --> 00:00:02.000\na & b </i> \xFF <ruby>字<rt>zì</rt></ruby> 2 > 1, 3 < 4\n";
    const auto read = SubtitleReader::read(file);
    ASSERT_EQ(read.cues.size(), 1u);
    EXPECT_EQ(read.cues[0].text, "a & b  \xEF\xBF\xBD 字zì 2 > 1, 3 < 4");
    EXPECT_EQ(read.cues[0].markup, "a &amp; b  \xEF\xBF\xBD 字zì 2 &gt; 1, 3 &lt; 4");
}

TEST(SubtitleReaderTest, TimesAndTheSizeLimit) {
    struct Case {
        const char* text;
        double seconds;
    } cases[] = {{"00:00:01,000", 1},
                 {"01:02:03.5", 3723.5},
                 {"02:03.250", 123.25},
                 {"100:00:00,000", 360000},
                 {" 00:00:07,1 ", 7.1},
                 {"1:2", 62},
                 {"00:60:00,000", -1},
                 {"00:00:xx,000", -1},
                 {"5", -1},
                 {"", -1},
                 {"00:00:01,000,5", -1},
                 {"-00:00:01,000", -1}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(SubtitleReader::parseTime(c.text), c.seconds) << c.text;

    std::string big = "WEBVTT\n\n";
    big.resize(SubtitleReader::kMaxBytes + 1, 'x');
    const auto refused = SubtitleReader::read(big);
    EXPECT_NE(refused.error, "");
    EXPECT_TRUE(refused.cues.empty());
}

TEST(SubtitleReaderTest, OverlappingCuesShowTogetherInOrder) {
    const auto read = SubtitleReader::read("00:00:03.000 --> 00:00:06.000\nsecond\n\n"
                                           "00:00:01.000 --> 00:00:04.000\nfirst\n\n"
                                           "00:00:06.000 --> 00:00:07.000\nthird\n");
    ASSERT_EQ(read.cues.size(), 3u);
    EXPECT_EQ(read.cues[0].text, "first"); // by start, whatever the file's order
    using V = std::vector<std::size_t>;
    EXPECT_EQ(media::cuesAt(read.cues, 0.5), V{});
    EXPECT_EQ(media::cuesAt(read.cues, 1.0), V{0});
    EXPECT_EQ(media::cuesAt(read.cues, 3.5), (V{0, 1}));
    EXPECT_EQ(media::cuesAt(read.cues, 6.0), V{2}); // one leaves as the next comes
    EXPECT_EQ(media::cuesAt(read.cues, 7.0), V{});
}

} // namespace
