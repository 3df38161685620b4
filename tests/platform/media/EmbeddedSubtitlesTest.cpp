// Caption streams inside the media: found as the media opens, read into the same cues as
// caption files, from each container that carries them as text.
#include "platform/media/EmbeddedSubtitles.h"
#include "platform/media/internal/MediaInput.h"
#include "support/MediaFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

using media::EmbeddedSubtitles;

namespace {

// Writes the two cues that all the containers are made from: one with an italic tag and one of two
// lines. The stream closes at the end of its statement, so the file is complete when the path is
// returned.
std::string captionsFile(testing_support::TempDir& dir) {
    const std::string path = dir.file("source.srt");
    std::ofstream(path) << "1\n00:00:01,000 --> 00:00:02,500\n第一句 <i>First</i>\n\n"
                           "2\n00:00:03,000 --> 00:00:04,000\nsecond\nline\n\n";
    return path;
}

TEST(EmbeddedSubtitlesTest, EachContainersTextStreamGivesTheSameCues) {
    testing_support::TempDir dir;
    const std::string srt = captionsFile(dir);
    // Input 0 is the generated picture and input 1 the captions. Mapping them in that order makes
    // the captions stream 1, the index checked and read below. The trailing space lets each
    // container's codec option be appended.
    const std::string picture =
        "-f lavfi -t 5 -i testsrc2=size=160x90:rate=10 -i '" + srt +
        "' -map 0 -map 1 "
        "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -metadata:s:s:0 language=zho ";
    const struct {
        const char* name;
        const char* codec;
    } containers[] = {{"mov_text.mp4", "-c:s mov_text"},
                      {"srt.mkv", "-c:s srt"},
                      {"ass.mkv", "-c:s ass"},
                      {"webvtt.mkv", "-c:s webvtt"}};
    for (const auto& c : containers) {
        SCOPED_TRACE(c.name);
        const std::string media =
            testing_support::MediaFiles::shared().make(std::string("captions-") + c.name, picture + c.codec);
        media::MediaInput input;
        std::atomic<bool> abort{false};
        ASSERT_TRUE(input.open(media, {}, abort));
        // Stops the case before the indexing below, as does the check on the number of cues.
        ASSERT_EQ(input.subtitleStreams.size(), 1u);
        EXPECT_EQ(input.subtitleStreams[0].index, 1);
        EXPECT_EQ(input.subtitleStreams[0].language, "zho");

        // Works from the path and the stream index alone, not from the input opened above.
        const auto file = EmbeddedSubtitles::read(media, 1);
        EXPECT_EQ(file.error, "");
        ASSERT_EQ(file.cues.size(), 2u);
        // Containers store times in units of their own, so the times are compared to within 10 ms.
        EXPECT_NEAR(file.cues[0].start, 1.0, 0.01);
        EXPECT_NEAR(file.cues[0].end, 2.5, 0.01);
        EXPECT_NEAR(file.cues[1].start, 3.0, 0.01);
        EXPECT_NEAR(file.cues[1].end, 4.0, 0.01);
        // text has the tags taken out for plain use, while markup keeps them. The italics must
        // survive the trip through each container's own notation.
        EXPECT_EQ(file.cues[0].text, "第一句 First");
        EXPECT_EQ(file.cues[0].markup, "第一句 <i>First</i>");
        EXPECT_EQ(file.cues[1].text, "second\nline");
    }
    // Not a caption stream, and no media at all: a reason, no cues.
    const std::string plain = testing_support::MediaFiles::shared().video(2);
    // Stream 0 is there but holds no captions, so an existing index alone is not enough.
    EXPECT_NE(EmbeddedSubtitles::read(plain, 0).error, "");
    EXPECT_NE(EmbeddedSubtitles::read(plain, 7).error, "");
    EXPECT_NE(EmbeddedSubtitles::read(dir.file("missing.mkv"), 1).error, "");
}

TEST(EmbeddedSubtitlesTest, AssStylingBecomesCaptionTags) {
    // Braces hold ASS overrides. i1 and b1 open a tag, i0 and b0 close it, and a bare i closes it
    // as well. Both N and n break the line, and h becomes a space. Karaoke timings vanish and
    // leave their syllables joined. A brace that is never closed drops the rest of the text, so
    // only "cut " remains of the last case.
    const struct {
        const char* ass;
        const char* caption;
    } cases[] = {
        {"plain", "plain"},
        {"{\\i1}slanted{\\i0} and {\\b1}bold{\\b0}", "<i>slanted</i> and <b>bold</b>"},
        {"two\\Nlines\\nhere", "two\nlines\nhere"},
        {"hard\\hspace", "hard space"},
        {"{\\pos(10,20)\\fs30\\i1}placed{\\i}", "<i>placed</i>"}, // position and size dropped
        {"{\\k20}ka{\\k30}ra{\\k10}oke", "karaoke"},
        {"cut {\\i1 never closed", "cut "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EmbeddedSubtitles::fromAss(c.ass), c.caption) << c.ass;
}

} // namespace
