#include "player/ScreenShotTimer.h"
#include "platform/foundation/WallClock.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Ask {
    double at; // seconds since 1970
    bool accepted;
};

class ScreenShotTimerTest : public ::testing::TestWithParam<std::vector<Ask>> {
protected:
    void TearDown() override {
        foundation::WallClock::setNowForTesting({});
        ScreenShotTimer::shareTimer().resetForTesting();
    }
};

TEST_P(ScreenShotTimerTest, AtMostThreeWithinSixtyWholeSeconds) {
    auto& timer = ScreenShotTimer::shareTimer();
    timer.resetForTesting();
    const double base = 1'700'000'000;
    std::size_t acceptedSoFar = 0;
    for (const Ask& ask : GetParam()) {
        foundation::WallClock::setNowForTesting([&] { return foundation::Date{base + ask.at}; });
        EXPECT_EQ(timer.caputerNew(), ask.accepted) << "at " << ask.at;
        acceptedSoFar += ask.accepted;
        // A refusal leaves the list as it was.
        EXPECT_EQ(timer.shotTimeStamps().size(), acceptedSoFar);
    }
    ASSERT_FALSE(timer.shotTimeStamps().empty());
    EXPECT_EQ(timer.shotTimeStamps().front(), static_cast<std::int64_t>(base + GetParam().front().at));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenShotTimerTest,
    ::testing::Values(
        // Three in one second, then refusals for the next minute.
        std::vector<Ask>{{0.1, true}, {0.5, true}, {0.9, true}, {1, false}, {60.9, false}, {61, true}},
        // 0, 10, 20: refused at 60 (exactly 60 after the third-newest), accepted at 61; then 70
        // refused and 71 accepted.
        std::vector<Ask>{{0, true}, {10, true}, {20, true}, {60, false}, {61, true}, {70, false}, {71, true}},
        // Fractions are cut off: 60.99 counts as 60.
        std::vector<Ask>{{0.99, true}, {1, true}, {2, true}, {60.99, false}, {61.0, true}},
        // Pressing again and again does not move the window.
        std::vector<Ask>{{0, true}, {0, true}, {0, true}, {5, false}, {30, false}, {59, false}, {61, true}}));

} // namespace
