// What the learner watched: stretches merged so nothing counts twice, recorded from where
// the media is while it plays, written as it grows and merged with what another player
// wrote, complete at 90 %.

#include "platform/foundation/NotificationCenter.h"
#include "player/PlayerTestSupport.h"
#include "player/WatchRecorder.h"
#include "player/WatchedStretches.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using testing_support::PlayerTest;
using Stretch = WatchedStretches::Stretch;

namespace {

TEST(WatchedStretchesTest, MergesWhatOverlapsOrTouchesAndLeavesOutWhatIsNoStretch) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* what;
        std::vector<Stretch> added;
        std::vector<Stretch> kept;
    } cases[] = {
        {"apart, in any order", {{10, 20}, {0, 5}}, {{0, 5}, {10, 20}}},
        {"played twice", {{0, 10}, {0, 10}, {2, 8}}, {{0, 10}}},
        {"overlapping", {{0, 10}, {5, 15}}, {{0, 15}}},
        {"touching", {{0, 10}, {10, 12}}, {{0, 12}}},
        {"one spanning several", {{1, 2}, {3, 4}, {5, 6}, {0, 10}}, {{0, 10}}},
        {"bridging two", {{0, 4}, {6, 9}, {3, 7}}, {{0, 9}}},
        {"no stretches", {{5, 5}, {6, 2}, {-1, 3}, {0, inf}, {std::nan(""), 3}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WatchedStretches s;
        for (const auto& a : c.added)
            s.add(a.start, a.end);
        EXPECT_EQ(s.stretches(), c.kept);
        WatchedStretches back = WatchedStretches::fromValue(s.toValue());
        EXPECT_EQ(back.stretches(), c.kept);
    }
    WatchedStretches a, b;
    a.add(0, 10);
    b.add(5, 20);
    b.add(30, 31);
    a.merge(b);
    EXPECT_DOUBLE_EQ(a.watched(), 21);
    // A stored value someone else wrote: what is no pair of numbers is left out.
    foundation::Value junk(foundation::Array{foundation::Value("x"),
                                             foundation::Value(foundation::Array{1, 3}),
                                             foundation::Value(foundation::Array{4})});
    EXPECT_EQ(WatchedStretches::fromValue(junk).stretches(), (std::vector<Stretch>{{1, 3}}));
}

class WatchRecorderTest : public PlayerTest {};

TEST_F(WatchRecorderTest, RecordsWhatPlayedNotWhereItJumpedAndWritesAsItGrows) {
    const std::string lesson =
        "course/watched-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed());
    int told = 0;
    auto token = foundation::NotificationCenter::defaultCenter().addObserver(
        kWatchedProgressDidChangeNotification, {}, [&](const foundation::Notification& n) {
            if (n.userInfo.at("lesson").text() == lesson)
                ++told;
        });
    WatchRecorder recorder(lesson);
    std::uint64_t seeks = 1;
    auto play = [&](double from, double to) {
        for (double at = from; at <= to + 1e-9; at += 0.5)
            recorder.observe(at, true, seeks, 100);
    };
    play(0, 4.5);
    EXPECT_EQ(told, 0); // under five seconds played: nothing written yet
    play(5, 6);         // the same run goes on
    EXPECT_EQ(told, 1);
    EXPECT_DOUBLE_EQ(WatchRecorder::read(lesson).watched(), 5);

    ++seeks; // back to 2: played again, counted once
    play(2, 6);
    ++seeks; // on to 50, the first look while the seek is under way (the old place reads)
    recorder.observe(std::nan(""), true, seeks, 100);
    play(50, 52);
    ++seeks; // on to 57, the count seen first, the old place still read
    recorder.observe(52, true, seeks, 100);
    recorder.observe(std::nan(""), true, seeks, 100);
    recorder.observe(57, true, seeks, 100);
    recorder.observe(80, true, seeks, 100);    // a jump with no seek asked: a clock, not playing
    recorder.observe(80.5, false, seeks, 100); // paused: what played is written
    auto kept = WatchRecorder::read(lesson);
    EXPECT_EQ(kept.stretches.stretches(), (std::vector<Stretch>{{0, 6}, {50, 52}, {80, 80.5}}));
    EXPECT_DOUBLE_EQ(kept.duration, 100);
    EXPECT_FALSE(kept.complete());
    const int writes = told;
    recorder.observe(80.5, false, seeks, 100);
    recorder.flush();
    EXPECT_EQ(told, writes); // nothing new, nothing written

    // Another player of the same lesson (or a later run) adds to it; 90 % is complete.
    WatchRecorder other(lesson);
    ++seeks;
    for (double at = 6; at <= 92; at += 0.5)
        other.observe(at, true, seeks, 100);
    other.flush();
    kept = WatchRecorder::read(lesson);
    EXPECT_NEAR(kept.watched(), 92, 1e-9);
    EXPECT_TRUE(kept.complete());
    const auto described = kept.describe();
    EXPECT_TRUE(described.at("complete").boolValue());
    EXPECT_NEAR(described.at("share").doubleValue(), 0.92, 1e-9);
    const auto recorded = WatchRecorder::lessons();
    EXPECT_NE(std::find(recorded.begin(), recorded.end(), lesson), recorded.end());

    // Without an identity nothing is recorded.
    WatchRecorder none;
    none.observe(0, true, 1, 10);
    none.observe(9, false, 1, 10);
    EXPECT_TRUE(WatchRecorder::read("").stretches.empty());
    foundation::NotificationCenter::defaultCenter().removeObserver(token);
}

} // namespace
