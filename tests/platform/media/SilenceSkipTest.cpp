// Skipping silence: the stretches found in the decoded sound (checked against FFmpeg's own
// silencedetect), and playing with skips: no sound skipped, the silence gone, the switch
// heeded both ways.
#include "platform/foundation/RunLoop.h"
#include "platform/media/PlaybackEngine.h"
#include "platform/media/SilenceFinder.h"
#include "support/MediaFiles.h"
#include "support/SilenceDetect.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using foundation::RunLoop;
using media::PlaybackEngine;
using media::SilenceFinder;
using Stretches = std::vector<std::pair<double, double>>;

namespace {

// 20 s: a tone ("speech") with quiet gaps of 1 s, 0.3 s (a pause within speech, kept)
// and 3 s, under a moving picture.
const Stretches kGaps = {{3, 4}, {10, 13}};
std::string lecture() {
    return testing_support::MediaFiles::shared().make(
        "silences.mp4",
        "-f lavfi -i testsrc2=size=320x180:rate=25:duration=20 -f lavfi -i "
        "\"aevalsrc=0.5*sin(2*PI*220*t)*not(between(t\\,3\\,4))*not(between(t\\,7\\,7.3))*not(between(t\\,"
        "10\\,13))"
        ":s=48000:d=20\" -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 50 -c:a aac -shortest");
}

// FFmpeg's silencedetect over the file's sound, at the finder's threshold and shortest length.
Stretches silencedetect(const std::string& file) {
    return testing_support::silencedetect("-i '" + file + "'", SilenceFinder::kThresholdDb,
                                          SilenceFinder::kShortest);
}

void expectStretches(const Stretches& got, const Stretches& want, double within) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].first, want[i].first, within) << i;
        EXPECT_NEAR(got[i].second, want[i].second, within) << i;
    }
}

TEST(SilenceSkipTest, TheStretchesFoundAreFFmpegsSilences) {
    const std::string file = lecture();
    SilenceFinder finder(file);
    finder.start();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return finder.isDone(); }, std::chrono::seconds(20)));
    EXPECT_NEAR(finder.judgedUpTo(), 20, 0.1);
    expectStretches(finder.stretches(), kGaps, 0.05);
    expectStretches(finder.stretches(), silencedetect(file), 0.05);
    // Where a skip goes: from past a stretch's kept start to its kept end, nowhere else.
    const double m = SilenceFinder::kMargin;
    EXPECT_FALSE(finder.skipTo(2.0));
    EXPECT_FALSE(finder.skipTo(3.0 + m / 2));
    EXPECT_NEAR(finder.skipTo(3.0 + 2 * m).value_or(-1), 4 - m, 0.05);
    EXPECT_FALSE(finder.skipTo(7.1)); // the short pause
    EXPECT_NEAR(finder.skipTo(11).value_or(-1), 13 - m, 0.05);
    EXPECT_FALSE(finder.skipTo(13 - m / 2));

    // Not media, and no sound at all: nothing found, no hang.
    SilenceFinder nothing("/nonexistent/lesson.mp4");
    nothing.start();
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return nothing.isDone(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(nothing.stretches().empty());
}

TEST(SilenceSkipTest, PlayingSkipsTheSilenceAndNoSound) {
    const std::string file = lecture();
    auto engine = PlaybackEngine::create(file, media::PlaybackOptions::defaultOptions());
    engine->setShouldAutoplay(true);
    engine->prepareToPlay();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return engine->isPreparedToPlay(); }));
    engine->setPlaybackRate(2.0f);
    engine->setSkipsSilence(true);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return engine->silenceFinder()->isDone(); }));
    // Watched at each turn of the loop: every jump forward lies within a silent gap.
    double last = engine->currentPlaybackTime();
    Stretches jumps;
    auto watch = [&] {
        const double now = engine->currentPlaybackTime();
        if (now - last > 0.3)
            jumps.push_back({last, now});
        last = now;
    };
    ASSERT_TRUE(RunLoop::main().runUntil([&] {
        watch();
        return engine->currentPlaybackTime() >= 8.5;
    }));
    // Off before the long gap: it plays through.
    engine->setSkipsSilence(false);
    ASSERT_TRUE(RunLoop::main().runUntil([&] {
        watch();
        return engine->currentPlaybackTime() >= 11;
    }));
    EXPECT_FALSE(engine->skipsSilence());
    // On inside it: the rest of it skipped (how soon: bench-learner).
    engine->setSkipsSilence(true);
    ASSERT_TRUE(RunLoop::main().runUntil([&] {
        watch();
        return engine->currentPlaybackTime() >= 12.5;
    }));
    ASSERT_TRUE(RunLoop::main().runUntil([&] {
        watch();
        return engine->currentPlaybackTime() >= 15;
    }));

    ASSERT_EQ(jumps.size(), 2u);
    for (const auto& [from, to] : jumps) {
        const bool inAGap = (from >= 3 && to <= 4) || (from >= 10 && to <= 13);
        EXPECT_TRUE(inAGap) << from << " → " << to;
    }
    EXPECT_NEAR(jumps[0].second, 4 - SilenceFinder::kMargin, 0.05);
    EXPECT_NEAR(jumps[1].second, 13 - SilenceFinder::kMargin, 0.05);
    EXPECT_EQ(engine->seekCount(), 0u); // none of the learner's
    engine->shutdown();
}

} // namespace
