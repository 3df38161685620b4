// The watermark movement: the steps of both modes for known areas, the worker's reports
// and its two fixed lines on standard error, and restarts.

#include "player/PlayTools.h"
#include "player/watermark_ctrl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using Position = watermark_ctrl::Position;

std::atomic<int> g_reports{0};
void countingCallback(const std::shared_ptr<void>&, int, int, int, double) {
    ++g_reports;
}

// Starts the worker, lets it make its first report, and stops it: what is left are the
// stored sizes and the movement state, stepped by hand with next_pos().
void startForOneReport(watermark_ctrl& ctrl, int mode, int vWidth, int vHeight, int width, int height) {
    g_reports = 0;
    ctrl.setTickForTesting(std::chrono::hours(1));
    ctrl.start(mode, vWidth, vHeight, width, height, countingCallback, nullptr);
    for (int i = 0; i < 5000 && g_reports == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ctrl.stopAndJoin();
    ASSERT_EQ(g_reports.load(), 1);
}

TEST(WatermarkTest, TypeOnePicksSideLanesEveryOtherTypeWanders) {
    EXPECT_EQ(PlayTools::modeForType(1), 2);
    for (int type : {2, 3, -1, 7})
        EXPECT_EQ(PlayTools::modeForType(type), 1) << type;
}

TEST(WatermarkTest, WanderingStartsRightwardsAlongTheTopMargin) {
    watermark_ctrl ctrl; // a fresh engine: mode-1 state at 0, heading right
    startForOneReport(ctrl, 1, 800, 600, 80, 20);
    // The worker's one report was (12, 10); the steps go on from there.
    std::vector<std::pair<int, int>> steps;
    for (int i = 0; i < 3; ++i) {
        Position p = ctrl.next_pos();
        EXPECT_EQ(p.alpha, 1.0);
        EXPECT_FALSE(p.end);
        steps.emplace_back(p.x, p.y);
    }
    EXPECT_EQ(steps, (std::vector<std::pair<int, int>>{{14, 10}, {16, 10}, {18, 10}}));
}

TEST(WatermarkTest, WanderingStaysInsideItsAreaAndTurnsAtEdges) {
    watermark_ctrl ctrl;
    ctrl.setSeedForTesting(7);
    // W = 200 - 40 - 20 = 140, H = 100 - 20 - 20 = 60.
    startForOneReport(ctrl, 1, 200, 100, 40, 20);
    std::set<std::pair<int, int>> headings;
    Position last = ctrl.next_pos();
    for (int i = 0; i < 2000; ++i) {
        Position p = ctrl.next_pos();
        // Two points a tick on each axis that moves; an axis held at an edge stays put.
        EXPECT_LE(std::abs(p.x - last.x), 2);
        EXPECT_LE(std::abs(p.y - last.y), 2);
        // A tick may overshoot an edge by one step before the turn is drawn.
        EXPECT_GE(p.x, 10 - 2);
        EXPECT_LE(p.x, 10 + 140 + 2);
        EXPECT_GE(p.y, 10 - 2);
        EXPECT_LE(p.y, 10 + 60 + 2);
        headings.insert({p.x - last.x, p.y - last.y});
        last = p;
    }
    EXPECT_GE(headings.size(), 5u) << "the label should have wandered in several directions";
}

TEST(WatermarkTest, SideLanesOfAFullScreenPlayer) {
    // 812 x 375 points, a 120 x 17 text: W = 672, H = 338, a lane runs 168 points.
    watermark_ctrl ctrl;
    startForOneReport(ctrl, 2, 812, 375, 120, 17);
    const std::set<int> laneHeights{77, 145, 212, 280};
    // The worker's first report built the lanes and held the label at its lane's start.
    Position p = ctrl.next_pos();
    ASSERT_TRUE(laneHeights.count(p.y)) << p.y;
    ASSERT_TRUE(p.x == 10 || p.x == 682) << p.x;
    for (int lanes = 0; lanes < 3; ++lanes) {
        const bool fromLeft = p.x == 10;
        const int y = p.y;
        // Held, fully opaque, for 30 ticks (3 s): `p` was one of them, and on the first lane
        // the worker's own report was another.
        for (int held = lanes == 0 ? 2 : 1; held < 30; ++held) {
            Position q = ctrl.next_pos();
            ASSERT_EQ(q.x, p.x);
            ASSERT_EQ(q.alpha, 1.0);
        }
        // Then 168 ticks (16.8 s) inward at a point a tick, fading linearly.
        double lastAlpha = 1.1;
        for (int i = 0; i < 168; ++i) {
            Position q = ctrl.next_pos();
            ASSERT_EQ(q.y, y);
            ASSERT_EQ(q.x, fromLeft ? 10 + i : 682 - i);
            ASSERT_NEAR(q.alpha, 1.0 - i / 168.0, 1e-9);
            ASSERT_LT(q.alpha, lastAlpha);
            ASSERT_FALSE(q.end);
            lastAlpha = q.alpha;
        }
        // The last position once more, invisible, and the end of the lane.
        Position last = ctrl.next_pos();
        EXPECT_EQ(last.x, fromLeft ? 178 : 514);
        EXPECT_EQ(last.alpha, 0.0);
        EXPECT_TRUE(last.end);
        // The next lane starts on the other side.
        p = ctrl.next_pos();
        EXPECT_EQ(p.x, fromLeft ? 682 : 10);
        EXPECT_TRUE(laneHeights.count(p.y));
    }
}

TEST(WatermarkTest, NothingIsReportedForAnEmptyPlayer) {
    g_reports = 0;
    watermark_ctrl ctrl;
    ctrl.setTickForTesting(std::chrono::milliseconds(1));
    ctrl.start(1, 0, 200, 80, 20, countingCallback, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ctrl.stopAndJoin();
    EXPECT_EQ(g_reports.load(), 0);
}

struct Recorder {
    std::mutex lock;
    std::vector<Position> reports;
    std::thread::id thread;
};

TEST(WatermarkTest, TheWorkerReportsOnItsThreadWritesTheEndLinesAndRestarts) {
    auto recorder = std::make_shared<Recorder>();
    auto callback = [](const std::shared_ptr<void>& data, int one, int x, int y, double alpha) {
        auto* r = static_cast<Recorder*>(data.get());
        EXPECT_EQ(one, 1);
        std::lock_guard guard(r->lock);
        r->reports.push_back({x, y, alpha, false});
        r->thread = std::this_thread::get_id();
    };
    watermark_ctrl ctrl;
    ctrl.setTickForTesting(std::chrono::milliseconds(1));
    // W = 8: lanes run two points, so the label reaches a lane's end after the 3 s hold.
    testing::internal::CaptureStderr();
    ctrl.start(2, 48, 100, 20, 20, callback, recorder);
    auto waitFor = [&](auto done) {
        for (int i = 0; i < 5000 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return done();
    };
    // 30 held ticks, 2 moving ticks, the end, then a pause of 100 to 140 ticks.
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard guard(recorder->lock);
        return recorder->reports.size() > 40;
    }));
    ctrl.stopAndJoin();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("======= End tick  1\n======= End tick  2\n"), std::string::npos) << err;
    {
        std::lock_guard guard(recorder->lock);
        EXPECT_NE(recorder->thread, std::this_thread::get_id());
        int zeros = 0;
        for (auto& r : recorder->reports)
            zeros += r.alpha == 0.0;
        EXPECT_GE(zeros, 1);
        recorder->reports.clear();
    }
    // A new start replaces the movement: the old worker has ended before the new one runs.
    ctrl.start(1, 400, 300, 50, 20, callback, recorder);
    ctrl.start(1, 400, 300, 50, 20, callback, recorder);
    EXPECT_TRUE(ctrl.isRunning());
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard guard(recorder->lock);
        return recorder->reports.size() > 3;
    }));
    ctrl.stopAndJoin();
    EXPECT_FALSE(ctrl.isRunning());
    std::lock_guard guard(recorder->lock);
    for (auto& r : recorder->reports)
        EXPECT_EQ(r.alpha, 1.0);
}

} // namespace
