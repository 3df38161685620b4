/*
 * Checks the conversion between dates and whole microsecond stamps, and the count of whole seconds
 * from a stamp to now. That count reads WallClock, so the tests pin the clock with fixNow to get
 * exact answers, and the fixture lets it go after each test. The last test checks that a released
 * clock follows the system again.
 */
#include "util/HWToolBox.h"
#include "platform/foundation/WallClock.h"

#include <gtest/gtest.h>

#include <chrono>

using foundation::Date;
using foundation::WallClock;

namespace {

class HWToolBoxTest : public ::testing::Test {
protected:
    // The fixed clock outlives the fixture object, so without this a later test would still see
    // the pinned moment.
    void TearDown() override { WallClock::setNowForTesting(nullptr); }
    void fixNow(double seconds) {
        WallClock::setNowForTesting([seconds] { return Date{seconds}; });
    }
};

TEST_F(HWToolBoxTest, TimeStampsAreMicrosecondsTruncated) {
    // Rounding would end in 457, as the seventh decimal is a 7; truncation keeps 456.
    EXPECT_EQ(HWToolBox::getTimeStampWithDate(Date{1700000000.1234567}), 1700000000123456);
    EXPECT_EQ(HWToolBox::getTimeStampWithDate(Date{-1.5}), -1500000);
    EXPECT_EQ(HWToolBox::getTimeStampWithDate(Date{0}), 0);
    EXPECT_DOUBLE_EQ(HWToolBox::getDateWithTimeStamp(1700000000500000).secondsSince1970, 1700000000.5);
}

TEST_F(HWToolBoxTest, IntervalsTruncateTowardZero) {
    const double now = 1765000000.0;
    fixNow(now);
    const std::int64_t stamp = HWToolBox::getTimeStampWithDate(Date{now - 1.9});
    EXPECT_EQ(HWToolBox::getIntervalsWithTimeStamp(stamp), 1);
    EXPECT_EQ(HWToolBox::getIntervalsWithTimeStamp(HWToolBox::getTimeStampWithDate(Date{now - 0.4})), 0);
    // A stamp 2.5 seconds ahead gives -2, where rounding down would give -3.
    EXPECT_EQ(HWToolBox::getIntervalsWithTimeStamp(HWToolBox::getTimeStampWithDate(Date{now + 2.5})), -2);
    EXPECT_EQ(HWToolBox::getIntervalsWithTimeStamp(HWToolBox::getTimeStampWithDate(Date{now - 3600})), 3600);
}

// A clock fixed by a test goes back to the system's when it is let go: stamps made after
// that are the system's time, not the fixed moment's.
TEST_F(HWToolBoxTest, ATestClockLetGoGivesTheSystemsTimeBack) {
    fixNow(1000);
    EXPECT_EQ(HWToolBox::getTimeStampWithDate(WallClock::now()), 1000000000);
    WallClock::setNowForTesting(nullptr);
    const double system =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_NEAR(WallClock::now().secondsSince1970, system, 1.0);
    // The few moments since `system` was read only add to the five seconds, and truncation drops
    // them.
    EXPECT_EQ(HWToolBox::getIntervalsWithTimeStamp(HWToolBox::getTimeStampWithDate(Date{system - 5})), 5);
}

} // namespace
