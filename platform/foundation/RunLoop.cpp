/*
 * Queues work for the main thread and runs it in passes. Posted tasks wait in a deque under
 * m_postLock, since any thread may add to it; timers and delayed performs wait in a map sorted by
 * due time and then by a running number, which the main thread uses without a lock. A pass runs
 * the posted tasks first and then what is due. The public ways to drive the loop differ in how
 * they wait, or move a manual clock, between passes. Work runs with the lock released, so it may
 * post, schedule, cancel or turn the loop again.
 */
#include "platform/foundation/RunLoop.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Timer.h"

#include <algorithm>
#include <ctime>
#include <thread>
#include <utility>

namespace foundation {

namespace {

// Static initialisation runs on the process's main thread, before any other thread exists.
const std::thread::id g_mainThreadId = std::this_thread::get_id();

// Counts only the time the calling thread spent on a processor, so sleeps and waits are left out;
// 2 s and 500000000 ns give 2.5.
double threadProcessorSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

} // namespace

RunLoop::RunLoop()
    : m_clock(std::make_shared<SystemClock>()) {}

RunLoop& RunLoop::main() {
    static RunLoop* loop = new RunLoop(); // never destroyed: threads may post during exit
    return *loop;
}

bool RunLoop::isMainThread() {
    return std::this_thread::get_id() == g_mainThreadId;
}

void RunLoop::assertOnMainThread(std::string_view what) {
    if (!isMainThread())
        fatalError(std::string(what.empty() ? "this call" : what) + " must run on the main thread, not on '" +
                   currentThreadName() + "'");
}

void RunLoop::post(std::function<void()> task) {
    std::function<void()> wake;
    {
        std::lock_guard lock(m_postLock);
        m_posted.push_back(std::move(task));
        // Copied under the lock but called after its release, so the handler may call back into
        // the loop without deadlocking on the non-recursive mutex.
        wake = m_wakeUpHandler;
    }
    m_postArrived.notify_one();
    if (wake)
        wake();
}

void RunLoop::postAfter(Duration delay, std::function<void()> task) {
    assertOnMainThread("RunLoop::postAfter");
    schedule(now() + delay, Scheduled{nullptr, {}, std::move(task), nullptr});
}

void RunLoop::performAfter(std::shared_ptr<const void> target, std::string actionName, Duration delay,
                           std::function<void()> action) {
    assertOnMainThread("RunLoop::performAfter");
    schedule(now() + delay, Scheduled{std::move(target), std::move(actionName), std::move(action), nullptr});
}

void RunLoop::cancelPreviousPerformRequests(const void* target, std::string_view actionName) {
    assertOnMainThread("RunLoop::cancelPreviousPerformRequests");
    std::erase_if(m_scheduled, [&](const auto& entry) {
        const Scheduled& s = entry.second;
        // The target is compared by address. Entries from postAfter() have no target, so they
        // never match, not even a null argument.
        return !s.timer && s.target && s.target.get() == target && s.actionName == actionName;
    });
}

void RunLoop::cancelPreviousPerformRequests(const void* target) {
    assertOnMainThread("RunLoop::cancelPreviousPerformRequests");
    std::erase_if(m_scheduled, [&](const auto& entry) {
        const Scheduled& s = entry.second;
        return !s.timer && s.target && s.target.get() == target;
    });
}

bool RunLoop::hasPendingPerform(const void* target, std::string_view actionName) const {
    for (const auto& [key, s] : m_scheduled) {
        if (!s.timer && s.target && s.target.get() == target && s.actionName == actionName)
            return true;
    }
    return false;
}

void RunLoop::setClock(std::shared_ptr<Clock> clock) {
    assertOnMainThread("RunLoop::setClock");
    TimePoint oldNow = m_clock->now();
    TimePoint newNow = clock->now();
    // Keys in a map cannot be changed in place, so the entries move to a new one. Something due in
    // 5 s stays due in 5 s, and something overdue stays overdue by as much; the kept sequence
    // numbers preserve the order among equal due times.
    std::map<Key, Scheduled> rebased;
    for (auto& [key, item] : m_scheduled)
        rebased.emplace(Key{newNow + (key.first - oldNow), key.second}, std::move(item));
    m_scheduled = std::move(rebased);
    m_clock = std::move(clock);
}

TimePoint RunLoop::now() const {
    return m_clock->now();
}

ManualClock* RunLoop::manualClock() const {
    return m_clock->isManual() ? static_cast<ManualClock*>(m_clock.get()) : nullptr;
}

void RunLoop::schedule(TimePoint due, Scheduled item) {
    // The sequence number makes each key unique, so emplace() cannot drop an entry, and entries
    // with equal due times run in scheduling order.
    m_scheduled.emplace(Key{due, m_nextSequence++}, std::move(item));
}

void RunLoop::scheduleTimer(const std::shared_ptr<Timer>& timer, TimePoint due) {
    assertOnMainThread("Timer");
    schedule(due, Scheduled{nullptr, {}, nullptr, timer});
}

std::optional<TimePoint> RunLoop::nextDue() const {
    if (m_scheduled.empty())
        return std::nullopt;
    return m_scheduled.begin()->first.first;
}

// Runs one pass and measures it in real time, whatever clock the loop uses; idle passes are not
// counted. A task that waits 50 ms and computes for 5 ms adds about 55 ms to the total but 5 ms of
// work. When a task turns the loop, the inner pass is counted by itself and again within the outer
// one.
bool RunLoop::runDueWork() {
    const auto began = std::chrono::steady_clock::now();
    const double workBegan = threadProcessorSeconds();
    const bool ran = runDueWorkOnce();
    if (ran) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        ++m_passStats.passes;
        m_passStats.totalSeconds += seconds;
        m_passStats.longestSeconds = std::max(m_passStats.longestSeconds, seconds);
        m_passStats.longestWorkSeconds =
            std::max(m_passStats.longestWorkSeconds, threadProcessorSeconds() - workBegan);
    }
    return ran;
}

RunLoop::PassStats RunLoop::takePassStats() {
    assertOnMainThread("RunLoop::takePassStats");
    return std::exchange(m_passStats, PassStats{});
}

bool RunLoop::runDueWorkOnce() {
    bool ran = false;
    // Only what was posted before this pass runs in it; each task is taken from the queue
    // as it runs, so a task that turns the loop itself (a modal wait) runs the ones after it.
    std::size_t count = 0;
    {
        std::lock_guard lock(m_postLock);
        count = m_posted.size();
    }
    for (std::size_t i = 0; i < count; ++i) {
        std::function<void()> task;
        {
            std::lock_guard lock(m_postLock);
            // The queue may hold fewer than count tasks by now, because an earlier task turned the
            // loop or called discardAllWork().
            if (m_posted.empty())
                break;
            task = std::move(m_posted.front());
            m_posted.pop_front();
        }
        task();
        ran = true;
    }

    // Only what was scheduled before this pass runs in it, so a perform that schedules
    // itself with no delay cannot keep the pass from ending.
    const std::uint64_t passLimit = m_nextSequence;
    // Read once, so items that fall due while this pass works wait for the next one.
    const TimePoint passNow = now();
    for (auto it = m_scheduled.begin(); it != m_scheduled.end();) {
        if (it->first.first > passNow)
            break;
        // Skipped instead of ending the search, because an older entry with a later due time may
        // follow.
        if (it->first.second >= passLimit) {
            ++it;
            continue;
        }
        Key key = it->first;
        // Taken out of the map before it runs, as the work may schedule, cancel or turn the loop
        // and so leave the iterator dangling. For the same reason the search starts over from
        // begin() afterwards.
        Scheduled item = std::move(it->second);
        m_scheduled.erase(it);
        ran = true;
        if (item.timer) {
            std::shared_ptr<Timer> timer = item.timer;
            if (timer->isValid()) {
                timer->fire();
                if (timer->isValid() && timer->repeats()) {
                    TimePoint next = key.first + timer->timeInterval();
                    if (next <= passNow) { // skip the fires we missed, keep the phase
                        // With a 10 ms interval, a timer due at 0 and a pass at 35 ms, missed is 3
                        // and the next fire is at 40 ms, still a multiple of the interval from the
                        // original due time.
                        auto missed = (passNow - key.first) / timer->timeInterval();
                        next = key.first + (missed + 1) * timer->timeInterval();
                    }
                    scheduleTimer(timer, next);
                } else {
                    // A one-shot timer becomes invalid once it has fired, so whoever still holds
                    // it sees isValid() turn false.
                    timer->invalidate();
                }
            }
        } else if (item.action) {
            item.action();
        }
        it = m_scheduled.begin();
    }
    return ran;
}

bool RunLoop::runOnce(Duration maxWait) {
    assertOnMainThread("RunLoop::runOnce");
    if (runDueWork())
        return true;
    Duration wait = maxWait;
    // A manual clock does not move with real time, so its due times say nothing about how long to
    // sleep. An overdue item gives a wait of zero, not a negative one.
    if (auto due = nextDue(); due && !m_clock->isManual())
        wait = std::min(wait, std::max(Duration::zero(), *due - now()));
    {
        std::unique_lock lock(m_postLock);
        // The predicate is checked before sleeping, so a post or stop() that came just before the
        // wait is not missed. The stop flag is left set for run() to consume.
        m_postArrived.wait_for(lock, wait, [&] { return !m_posted.empty() || m_stopRequested; });
    }
    return runDueWork();
}

void RunLoop::runUntilIdle() {
    assertOnMainThread("RunLoop::runUntilIdle");
    // Work that posts or schedules more work due at once leads to another pass, so a task that
    // keeps reposting itself would keep this from returning.
    while (runDueWork()) {
    }
}

bool RunLoop::runUntil(const std::function<bool()>& done, Duration timeout) {
    assertOnMainThread("RunLoop::runUntil");
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= Duration::zero())
            return done();
        // Short slices make sure that a condition changed by another thread without a post is
        // noticed within about 10 ms.
        runOnce(std::min<Duration>(left, std::chrono::milliseconds(10)));
    }
    return true;
}

void RunLoop::advance(Duration d) {
    assertOnMainThread("RunLoop::advance");
    ManualClock* clock = manualClock();
    if (!clock)
        fatalError("RunLoop::advance needs a ManualClock");
    // Fixed before any work runs. With items due at 3 s and 7 s, advance(10 s) stops at 3, at 7
    // and finally at 10, and items scheduled on the way run too if they fall due by then.
    const TimePoint target = clock->now() + d;
    runUntilIdle();
    while (auto due = nextDue()) {
        if (*due > target)
            break;
        if (*due > clock->now())
            clock->setNow(*due);
        runUntilIdle();
    }
    clock->setNow(target);
    runUntilIdle();
}

void RunLoop::run() {
    assertOnMainThread("RunLoop::run");
    for (;;) {
        {
            std::lock_guard lock(m_postLock);
            if (m_stopRequested) {
                // Cleared so that run() can be called again. A stop() made before run() is
                // remembered and makes it return before its first pass.
                m_stopRequested = false;
                return;
            }
        }
        runOnce(std::chrono::seconds(1));
    }
}

void RunLoop::stop() {
    {
        std::lock_guard lock(m_postLock);
        m_stopRequested = true;
    }
    m_postArrived.notify_one();
}

bool RunLoop::hasPostedTasks() const {
    std::lock_guard lock(m_postLock);
    return !m_posted.empty();
}

void RunLoop::setWakeUpHandler(std::function<void()> handler) {
    std::lock_guard lock(m_postLock);
    m_wakeUpHandler = std::move(handler);
}

void RunLoop::discardAllWork() {
    assertOnMainThread("RunLoop::discardAllWork");
    // Timers held elsewhere must stop reporting themselves valid, since the loop will no longer
    // fire them.
    for (auto& [key, item] : m_scheduled) {
        if (item.timer)
            item.timer->m_valid = false;
    }
    m_scheduled.clear();
    std::lock_guard lock(m_postLock);
    m_posted.clear();
    m_stopRequested = false;
}

} // namespace foundation
