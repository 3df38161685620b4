/*
 * Checks the order, exclusion and lifetime rules of serial queues, and how the main queue differs
 * by running on the run loop. Private queues work in real time beside the test's thread, so these
 * tests wait on promises or on an empty sync, which returns once earlier tasks are done.
 * Main-queue tests drive the loop themselves, with runUntil for work arriving from other threads
 * and advance for delays on its clock. Tasks write to the test's locals by reference, so a test
 * has to wait for them before it reads or leaves. A sync that could never finish ends the process
 * with a message, which the death tests match.
 */
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "support/MainLoopTest.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace foundation;
using testing_support::MainLoopTest;

namespace {

TEST(DispatchQueueTest, TasksRunOneAtATimeInSubmissionOrder) {
    auto queue = DispatchQueue::create("test.serial");
    std::vector<int> order; // touched only by the queue's tasks
    // Counts the tasks inside their body at this moment. fetch_add returns the count from before,
    // so anything but 0 means that another task was still running.
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> submitters;
    std::mutex submitLock; // makes submission order observable: each submitter appends under it
    std::vector<int> submitted;
    for (int t = 0; t < 4; ++t) {
        submitters.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // Recording the id and submitting it must be one step. Otherwise one thread could
                // record 0, another record and submit 100, and the two lists would differ with the
                // queue behaving correctly.
                std::lock_guard guard(submitLock);
                int id = t * 100 + i;
                submitted.push_back(id);
                queue->async([&, id] {
                    if (inside.fetch_add(1) != 0)
                        overlapped = true;
                    order.push_back(id);
                    inside.fetch_sub(1);
                });
            }
        });
    }
    for (auto& s : submitters)
        s.join();
    // Returns after the 200 submitted tasks have run, which makes it fine to read order here
    // without a lock.
    queue->sync([] {});
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(order, submitted);
}

TEST(DispatchQueueTest, SyncRunsOnTheCallersThreadAfterEarlierTasks) {
    auto queue = DispatchQueue::create("test.sync");
    std::atomic<bool> earlierDone{false};
    // The sleep keeps this task unfinished while syncResult is called, so a sync that jumped the
    // queue would be seen.
    queue->async([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        earlierDone = true;
    });
    // Plain variables are enough: the block runs on this very thread and is over before they are
    // read.
    bool wasCurrent = false;
    std::thread::id ranOn;
    int result = queue->syncResult([&] {
        wasCurrent = queue->isCurrent();
        ranOn = std::this_thread::get_id();
        return 42;
    });
    EXPECT_TRUE(earlierDone);
    EXPECT_TRUE(wasCurrent);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(result, 42);
    EXPECT_FALSE(queue->isCurrent());

    // While the caller holds the queue, nothing submitted later runs beside it.
    std::atomic<bool> later{false};
    // Calling async while holding the queue is allowed since it doesn't wait; the sleep gives a
    // wrongly parallel task time to show itself.
    queue->sync([&] {
        queue->async([&] { later = true; });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(later);
    });
    queue->sync([] {});
    EXPECT_TRUE(later);
}

TEST(DispatchQueueTest, AsyncAfterRunsLaterAndAfterEarlierDeadlines) {
    auto queue = DispatchQueue::create("test.after");
    std::mutex lock;
    std::vector<std::string> order;
    auto record = [&](std::string s) {
        std::lock_guard guard(lock);
        order.push_back(std::move(s));
    };
    std::promise<void> done;
    // Submitted with the longest delay first, so the expected order can only come from the
    // deadlines. The promise is set after recording, so the entry is in place when the wait ends.
    queue->asyncAfter(seconds(0.06), [&] {
        record("60ms");
        done.set_value();
    });
    queue->asyncAfter(seconds(0.02), [&] { record("20ms"); });
    queue->async([&] { record("now"); });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    std::lock_guard guard(lock);
    EXPECT_EQ(order, (std::vector<std::string>{"now", "20ms", "60ms"}));
}

TEST(DispatchQueueTest, ReleasingTheLastReferenceInsideItsOwnTaskIsSafe) {
    auto queue = DispatchQueue::create("test.self-release");
    std::promise<void> ran;
    auto* raw = queue.get();
    // The move leaves queue empty, so the call goes through raw, and the task then owns the last
    // reference. The closure must outlive the queue object, because ran is still used after the
    // reset.
    raw->async([keep = std::move(queue), &ran]() mutable {
        keep.reset(); // the queue is destroyed from its own thread
        ran.set_value();
    });
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST(DispatchQueueTest, DestroyingAQueueRunsWhatWasAlreadySubmitted) {
    std::atomic<int> ran{0};
    {
        auto queue = DispatchQueue::create("test.drain");
        for (int i = 0; i < 10; ++i)
            queue->async([&] { ++ran; });
        // Work that is not yet due is dropped on destruction instead of being waited for: running
        // it would make the total 110.
        queue->asyncAfter(seconds(60), [&] { ran += 100; });
    }
    EXPECT_EQ(ran, 10);
}

class MainQueueTest : public MainLoopTest {};

TEST_F(MainQueueTest, MainQueueRunsOnTheRunLoopAndFollowsItsClock) {
    auto queue = DispatchQueue::create("test.to-main");
    std::atomic<bool> ranOnMain{false};
    queue->async([&] { DispatchQueue::main()->async([&] { ranOnMain = RunLoop::isMainThread(); }); });
    // The test's thread is the main one, so the posted task can't run until the loop is driven
    // here.
    ASSERT_TRUE(loop().runUntil([&] { return ranOnMain.load(); }, std::chrono::seconds(5)));

    bool late = false;
    DispatchQueue::main()->asyncAfter(seconds(30), [&] { late = true; });
    // The delay follows the loop's clock, so no real time passes: nothing at 29 seconds, and at
    // exactly 30 the task is due.
    loop().advance(seconds(29));
    EXPECT_FALSE(late);
    loop().advance(seconds(1));
    EXPECT_TRUE(late);
}

TEST_F(MainQueueTest, SyncFromAnotherQueueOntoMainWaitsForTheMainLoop) {
    auto queue = DispatchQueue::create("test.sync-main");
    std::atomic<bool> finished{false};
    bool ranOnMain = false;
    // The worker blocks inside sync until the loop below runs its block; finished is set after
    // that, so ranOnMain is settled when it is read.
    queue->async([&] {
        DispatchQueue::main()->sync([&] { ranOnMain = RunLoop::isMainThread(); });
        finished = true;
    });
    ASSERT_TRUE(loop().runUntil([&] { return finished.load(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(ranOnMain);
}

TEST(DispatchQueueDeathTest, SyncOntoTheCurrentQueueIsFatalAndNamesIt) {
    EXPECT_DEATH(
        {
            auto queue = DispatchQueue::create("com.example.store");
            queue->sync([&] { queue->sync([] {}); });
        },
        "sync onto queue 'com.example.store'");
}

// The innermost queue is store, but the same thread still holds manager further out and would wait
// for itself. The check must therefore look at the outer holds too.
TEST(DispatchQueueDeathTest, SyncBackOntoAQueueHeldByAnOuterSyncIsFatal) {
    EXPECT_DEATH(
        {
            auto store = DispatchQueue::create("store.queue");
            auto manager = DispatchQueue::create("manager.queue");
            manager->sync([&] { store->sync([&] { manager->sync([] {}); }); });
        },
        "sync onto queue 'manager.queue'");
}

TEST(DispatchQueueDeathTest, SyncOntoMainFromMainIsFatal) {
    EXPECT_DEATH(DispatchQueue::main()->sync([] {}), "sync onto queue 'main'");
}

// The message gives the required queue first, then the one actually running.
TEST(DispatchQueueDeathTest, AssertCurrentNamesBothQueues) {
    EXPECT_DEATH(
        {
            auto store = DispatchQueue::create("db.queue");
            auto other = DispatchQueue::create("module.queue");
            other->sync([&] { store->assertCurrent(); });
        },
        "expected to run on queue 'db.queue' but running on 'module.queue'");
}

} // namespace
