#pragma once
// RunLoop: the main thread's loop. There is exactly one, RunLoop::main(), and it runs
// only on the process's main thread. Each pass runs the tasks posted so far, then the
// timers and delayed performs that are due, in order of due time and then of
// scheduling. A host (window or headless) drives it with runOnce(); tests drive it
// with runUntilIdle(), runUntil() and, under a ManualClock, advance().
//
// Thread: post() and stop() from any thread; everything else on the main thread only
// (asserted). Delayed performs keep their target alive until they run or are
// cancelled, so a view stays alive until its pending perform has run.

#include "platform/foundation/Clock.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace foundation {

class Timer;

class RunLoop {
public:
    static RunLoop& main();
    static bool isMainThread();
    // Ends the process with a message naming `what` when called off the main thread.
    static void assertOnMainThread(std::string_view what = {});

    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // Any thread. The task runs on the main thread in a later pass, in posting order.
    void post(std::function<void()> task);
    // Main thread. Runs `task` after `delay`, not keyed (the main queue's asyncAfter).
    void postAfter(Duration delay, std::function<void()> task);

    // Main thread. Runs `action` on `target` after `delay`; the pair (target, name) is the
    // key that cancelPreviousPerformRequests matches.
    void performAfter(std::shared_ptr<const void> target, std::string actionName, Duration delay,
                      std::function<void()> action);
    void cancelPreviousPerformRequests(const void* target, std::string_view actionName);
    void cancelPreviousPerformRequests(const void* target);
    bool hasPendingPerform(const void* target, std::string_view actionName) const;

    // Main thread. Replacing the clock keeps what is scheduled at the same distance from now.
    void setClock(std::shared_ptr<Clock> clock);
    TimePoint now() const;
    // The manual clock in use, or null under the system clock.
    ManualClock* manualClock() const;

    // Main thread. Runs what is due; when nothing was, waits up to maxWait (real time, and
    // under the system clock no longer than the next due timer) for a post, then runs what
    // is due again. Answers whether anything ran.
    bool runOnce(Duration maxWait);
    // Runs until nothing is posted and nothing is due now. Does not wait.
    void runUntilIdle();
    // Runs until `done` holds or `timeout` of real time has passed; answers `done()`.
    bool runUntil(const std::function<bool()>& done, Duration timeout = std::chrono::seconds(10));
    // Manual clock only: moves time forward by `d`, stopping at each due time on the way
    // to run what became due, so timers fire in order and at their own times.
    void advance(Duration d);
    // Runs until stop() is called.
    void run();
    void stop();
    // Called from any thread whenever a post arrives, so a host that sleeps in its own
    // event wait (SDL) can wake up.
    void setWakeUpHandler(std::function<void()> handler);
    // When the next timer or delayed perform is due, if any (main thread).
    std::optional<TimePoint> nextDueTime() const { return nextDue(); }
    // Whether tasks are posted and waiting to run.
    bool hasPostedTasks() const;
    // Drops everything posted and scheduled; for tests that start from a clean loop.
    void discardAllWork();

    // The passes that ran work since the last call (main thread): how many, their time in
    // all and the longest (what a frame's main-thread work costs, for the benchmarks), by
    // the clock and by the main thread's own processor time (the work without the waits
    // for a processor that other threads held).
    struct PassStats {
        std::uint64_t passes = 0;
        double totalSeconds = 0, longestSeconds = 0;
        double longestWorkSeconds = 0;
    };
    PassStats takePassStats();

private:
    friend class Timer;
    RunLoop();

    struct Scheduled {
        std::shared_ptr<const void> target;
        std::string actionName;
        std::function<void()> action;
        std::shared_ptr<Timer> timer;
    };
    using Key = std::pair<TimePoint, std::uint64_t>;

    void schedule(TimePoint due, Scheduled item);
    void scheduleTimer(const std::shared_ptr<Timer>& timer, TimePoint due);
    bool runDueWork();
    bool runDueWorkOnce();
    std::optional<TimePoint> nextDue() const;

    // Main thread only.
    std::shared_ptr<Clock> m_clock;
    std::map<Key, Scheduled> m_scheduled;
    std::uint64_t m_nextSequence = 0;
    PassStats m_passStats;

    // All the following fields are protected by m_postLock.
    mutable std::mutex m_postLock;
    std::condition_variable m_postArrived;
    std::deque<std::function<void()>> m_posted;
    bool m_stopRequested = false;
    std::function<void()> m_wakeUpHandler;
};

} // namespace foundation
