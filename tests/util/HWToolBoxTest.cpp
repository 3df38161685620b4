#include "util/HWToolBox.h"
#include "platform/foundation/WallClock.h"

#include <gtest/gtest.h>

using foundation::Date;
using foundation::WallClock;

namespace {

class HWToolBoxTest : public ::testing::Test {
protected:
    void TearDown() override { WallClock::setNowForTesting(nullptr); }
    void fixNow(double seconds) {
        WallClock::setNowForTesting([seconds] { return Date{seconds}; });
    }
};

TEST_F(HWToolBoxTest, TimeStampsAreMicrosecondsTruncated) {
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
    EXPECT_EQ(HWToolBox::getIntervalsWithTimeStamp(HWToolBox::getTimeStampWithDate(Date{now + 2.5})), -2);
    EXPECT_EQ(HWToolBox::getIntervalsWithTimeStamp(HWToolBox::getTimeStampWithDate(Date{now - 3600})), 3600);
}

TEST_F(HWToolBoxTest, UsesTheSystemClockByDefault) {
    WallClock::setNowForTesting(nullptr);
    auto stamp = HWToolBox::getTimeStampWithDate(WallClock::now());
    EXPECT_GT(stamp, 1700000000000000); // after November 2023
    EXPECT_EQ(HWToolBox::getIntervalsWithTimeStamp(stamp), 0);
}

} // namespace
