/*
 * Returns the system time as fractional seconds, or what a test's replacement function returns
 * while one is set.
 */
#include "platform/foundation/WallClock.h"

#include <chrono>
#include <mutex>

namespace foundation {

namespace {
std::mutex g_lock;
std::function<Date()> g_override; // protected by g_lock
} // namespace

Date WallClock::now() {
    {
        std::lock_guard guard(g_lock);
        // Runs with g_lock held, so the replacement must not call WallClock itself: the mutex is
        // not recursive.
        if (g_override)
            return g_override();
    }
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return Date{std::chrono::duration<double>(since).count()};
}

void WallClock::setNowForTesting(std::function<Date()> now) {
    std::lock_guard guard(g_lock);
    g_override = std::move(now);
}

} // namespace foundation
