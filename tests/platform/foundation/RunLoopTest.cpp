/*
 * Drives the main run loop through delayed performs, timers, posts from other threads, nested
 * turns, stopping and a change of clock. Most cases queue work, move time with loop().advance and
 * then read a log or counter that the callbacks filled, so ten seconds of delay cost almost no
 * real time. The cases about other threads and about run() use real sleeps and the steady clock
 * instead. loop() and clock() come from the MainLoopTest base.
 */
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "support/MainLoopTest.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace foundation;
using testing_support::MainLoopTest;

namespace {

// Gives a perform something to be keyed on: the cases use its address for cancelling and its
// lifetime for ownership, while the labels reach the log through the fixture's own lambda.
struct Target {
    std::vector<std::string>* log;
};

class RunLoopTest : public MainLoopTest {
protected:
    std::vector<std::string> fired;
    std::shared_ptr<Target> a = std::make_shared<Target>(Target{&fired});
    std::shared_ptr<Target> b = std::make_shared<Target>(Target{&fired});

    // The block appends label to fired, so the log's order is the order of firing. Target and
    // action together are what cancelling looks up; label is only for the log, which lets two
    // performs share a key and still be told apart.
    void perform(const std::shared_ptr<Target>& t, const std::string& action, double delay,
                 std::string label) {
        loop().performAfter(t, action, seconds(delay), [this, label] { fired.push_back(label); });
    }
};

TEST_F(RunLoopTest, DelayedPerformsRunInDueOrderThenSchedulingOrder) {
    // The 2 s perform goes in first and the 0 s one last, so plain scheduling order would fail the
    // checks. The two at 1 s tie and must come out as they went in, b before a.
    perform(a, "hide", 2.0, "a.hide@2");
    perform(b, "show", 1.0, "b.show@1");
    perform(a, "show", 1.0, "a.show@1");
    perform(b, "zero", 0.0, "b.zero@0");

    // Even a zero delay waits for a turn of the loop. runUntilIdle gives that turn without moving
    // the manual clock, so the work at 1 s and 2 s stays pending.
    loop().runUntilIdle();
    EXPECT_EQ(fired, (std::vector<std::string>{"b.zero@0"}));

    // At 0.999 s the performs due at 1 s are still a millisecond away. The next step brings the
    // total to exactly 1 s, which already counts as due.
    loop().advance(seconds(0.999));
    EXPECT_EQ(fired.size(), 1u);
    loop().advance(seconds(0.001));
    EXPECT_EQ(fired, (std::vector<std::string>{"b.zero@0", "b.show@1", "a.show@1"}));
    loop().advance(seconds(5));
    EXPECT_EQ(fired.back(), "a.hide@2");
}

TEST_F(RunLoopTest, CancelMatchesTargetAndActionOnly) {
    perform(a, "hide", 1.0, "a.hide");
    perform(a, "hide", 2.0, "a.hide-second");
    perform(a, "show", 1.0, "a.show");
    perform(b, "hide", 1.0, "b.hide");

    // Takes both of a's hides, whatever their due times. a.show differs in the action and b.hide
    // in the target, so each of them must survive.
    loop().cancelPreviousPerformRequests(a.get(), "hide");
    EXPECT_FALSE(loop().hasPendingPerform(a.get(), "hide"));
    EXPECT_TRUE(loop().hasPendingPerform(a.get(), "show"));
    loop().advance(seconds(3));
    EXPECT_EQ(fired, (std::vector<std::string>{"a.show", "b.hide"}));

    fired.clear();
    perform(a, "hide", 1.0, "a.hide");
    perform(a, "show", 1.0, "a.show");
    perform(b, "show", 1.0, "b.show");
    // Without an action the target alone decides: a's hide and show both go and only b's show is
    // left.
    loop().cancelPreviousPerformRequests(a.get());
    loop().advance(seconds(3));
    EXPECT_EQ(fired, (std::vector<std::string>{"b.show"}));
}

TEST_F(RunLoopTest, CancelThenRescheduleRestartsTheDelay) {
    // The auto-hide pattern: every touch cancels the pending hide and schedules a new one.
    perform(a, "hide", 5.0, "hide");
    loop().advance(seconds(4));
    // At 4 s the first hide had one second to go. Its replacement is due 5 s from now, at 9 s, so
    // four more seconds (8 s) fire nothing and the last second fires it once. A cancel that missed
    // the old hide would show up at 5 s.
    loop().cancelPreviousPerformRequests(a.get(), "hide");
    perform(a, "hide", 5.0, "hide");
    loop().advance(seconds(4));
    EXPECT_TRUE(fired.empty());
    loop().advance(seconds(1));
    EXPECT_EQ(fired.size(), 1u);
}

TEST_F(RunLoopTest, PendingPerformKeepsItsTargetAlive) {
    std::weak_ptr<Target> watch = a;
    perform(a, "refresh", 1.5, "refresh");
    // Drops the fixture's reference, which leaves the pending perform as the one thing keeping the
    // target alive. Once it has fired the loop has to let go of it too, or watch would not expire.
    a.reset();
    EXPECT_FALSE(watch.expired());
    loop().advance(seconds(2));
    EXPECT_EQ(fired.size(), 1u);
    EXPECT_TRUE(watch.expired());
}

TEST_F(RunLoopTest, PerformSchedulingItselfWithoutDelayDoesNotStarveThePass) {
    int runs = 0;
    // The lambda reaches itself through a reference to again, so again has to be in scope whenever
    // a pass runs it.
    std::function<void()> again = [&] {
        ++runs;
        loop().performAfter(a, "again", Duration::zero(), again);
    };
    loop().performAfter(a, "again", Duration::zero(), again);
    // Work queued while a pass is running waits for the next pass, so each runOnce makes one run.
    // A pass that kept going until nothing was due would not return here.
    loop().runOnce(Duration::zero());
    EXPECT_EQ(runs, 1);
    loop().runOnce(Duration::zero());
    EXPECT_EQ(runs, 2);
}

TEST_F(RunLoopTest, TimersUnderTheManualClock) {
    int repeating = 0, once = 0;
    // Real time, not the manual clock: it proves at the end that ten simulated seconds passed in
    // under one real second.
    auto start = std::chrono::steady_clock::now();
    auto tick = Timer::scheduledTimer(seconds(1), true, [&](Timer&) { ++repeating; });
    auto single = Timer::scheduledTimer(seconds(4), false, [&](Timer&) { ++once; });

    // One call covers 10 s, yet the 1 s timer fires at 1, 2 and so on up to 10. So advance has to
    // stop at each due time on the way instead of jumping straight to the end.
    loop().advance(seconds(10));
    EXPECT_EQ(repeating, 10);
    EXPECT_EQ(once, 1);
    EXPECT_FALSE(single->isValid());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

    tick->invalidate();
    loop().advance(seconds(10));
    EXPECT_EQ(repeating, 10);
}

TEST_F(RunLoopTest, RepeatingTimerThatFallsBehindSkipsMissedFires) {
    int fires = 0;
    auto tick = Timer::scheduledTimer(seconds(1), true, [&](Timer&) { ++fires; });
    // Moves the clock without turning the loop, unlike loop().advance. The fires at 1, 2 and 3 s
    // are all missed and come out as a single late one.
    clock().advance(seconds(3.5)); // the loop did not run for 3.5 s
    loop().runUntilIdle();
    EXPECT_EQ(fires, 1);
    // Now at 3.9 s. A timer that counted its next interval from the late fire at 3.5 s would be
    // due at 4.5 s and fail the last check.
    loop().advance(seconds(0.4));
    EXPECT_EQ(fires, 1);
    loop().advance(seconds(0.1)); // keeps its phase: next fire at 4.0
    EXPECT_EQ(fires, 2);
    tick->invalidate();
}

TEST_F(RunLoopTest, TimerInvalidatingItselfFromItsCallback) {
    int fires = 0;
    // The returned handle is dropped at once, so the timer must live on without it and the
    // callback can reach it only through its argument.
    Timer::scheduledTimer(seconds(1), true, [&](Timer& t) {
        if (++fires == 3)
            t.invalidate();
    });
    loop().advance(seconds(10));
    EXPECT_EQ(fires, 3);
}

TEST_F(RunLoopTest, PostsFromOtherThreadsRunOnTheMainThreadInOrder) {
    std::vector<int> order;
    std::atomic<bool> allOnMain{true};
    // i is captured by value because the poster moves on before the task runs. order has no lock:
    // the tasks are expected to run one after another on the main thread, which allOnMain checks.
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i)
            loop().post([&, i] {
                allOnMain = allOnMain && RunLoop::isMainThread();
                order.push_back(i);
            });
    });
    // The main thread does not turn the loop until the poster has ended, so all 100 tasks are
    // waiting when runUntil starts.
    poster.join();
    // An ASSERT, because the loop below reads order up to index 99.
    ASSERT_TRUE(loop().runUntil([&] { return order.size() == 100; }, std::chrono::seconds(5)));
    EXPECT_TRUE(allOnMain);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST_F(RunLoopTest, ATaskThatTurnsTheLoopRunsThoseQueuedAfterIt) {
    // A modal wait inside a posted task (the fatal alert's hold) must not swallow the
    // tasks posted before it began, such as the watchdog's ping.
    bool later = false, sawLater = false;
    // Turns the loop from inside a task, up to 20 times 5 ms, and leaves early once the second
    // task has run. sawLater records whether that happened before this task returned, not merely
    // at some time.
    RunLoop::main().post([&] {
        for (int i = 0; i < 20 && !later; ++i)
            RunLoop::main().runOnce(std::chrono::milliseconds(5));
        sawLater = later;
    });
    RunLoop::main().post([&] { later = true; });
    // One outer pass is enough: it starts the first task, whose nested passes must pick up the
    // second although both were queued before the pass began.
    RunLoop::main().runOnce(std::chrono::milliseconds(5));
    EXPECT_TRUE(sawLater);
}

TEST_F(RunLoopTest, StopFromAnotherThreadEndsRunWithoutWaitingOutItsSleep) {
    auto start = std::chrono::steady_clock::now();
    std::thread stopper([] {
        // Gives run() time to settle into its idle sleep, so that stop() has a sleeping loop to
        // wake.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        RunLoop::main().stop();
    });
    loop().run(); // sleeps up to a second per pass when idle
    stopper.join();
    // Below the one second an idle pass may sleep: a stop that only set a flag would be noticed
    // too late.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

TEST_F(RunLoopTest, SwappingTheClockKeepsDistanceToDueWork) {
    perform(a, "later", 3.0, "later");
    // A hundred hours from the epoch of TimePoint. A due time kept as a fixed point would mean
    // another distance on this clock, so the swap has to carry over the 3 s that remain.
    auto other = std::make_shared<ManualClock>(TimePoint{} + std::chrono::hours(100));
    loop().setClock(other);
    clock().advance(seconds(10)); // the old clock no longer drives anything
    loop().runUntilIdle();
    EXPECT_TRUE(fired.empty());
    loop().advance(seconds(3));
    EXPECT_EQ(fired.size(), 1u);
}

TEST(RunLoopDeathTest, PerformOffTheMainThreadIsFatal) {
    // The statement runs in a child process, so the fatal check ends that child and not the test
    // program. The text must appear in what the child writes to stderr.
    EXPECT_DEATH(
        {
            std::thread t([] { RunLoop::main().postAfter(seconds(1), [] {}); });
            t.join();
        },
        "must run on the main thread");
}

} // namespace
