/*
 * Grants or refuses snapshots against one process-wide list of accepted seconds.
 */
#include "player/ScreenShotTimer.h"

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/WallClock.h"

#include <algorithm>
#include <cmath>

ScreenShotTimer& ScreenShotTimer::shareTimer() {
    static ScreenShotTimer timer; // initialised once, also under concurrent first calls
    return timer;
}

bool ScreenShotTimer::caputerNew() {
    foundation::RunLoop::assertOnMainThread("ScreenShotTimer::caputerNew");
    const auto now = static_cast<std::int64_t>(std::trunc(foundation::WallClock::now().secondsSince1970));
    const std::size_t count = m_shotTimeStamps.size();
    // Looks at the third newest stamp; the count test comes first so the unsigned index cannot
    // wrap. With stamps 100, 110 and 120, second 160 is refused and 161 accepted.
    if (count < kShotsPerWindow || m_shotTimeStamps[count - kShotsPerWindow] + kWindowSeconds < now) {
        m_shotTimeStamps.push_back(now);
        return true;
    }
    return false;
}

void ScreenShotTimer::forgetShot(std::int64_t stamp) {
    foundation::RunLoop::assertOnMainThread("ScreenShotTimer::forgetShot");
    auto it = std::find(m_shotTimeStamps.rbegin(), m_shotTimeStamps.rend(), stamp);
    // A reverse iterator's base lies one element further on, hence the step before converting.
    if (it != m_shotTimeStamps.rend())
        m_shotTimeStamps.erase(std::next(it).base());
}
