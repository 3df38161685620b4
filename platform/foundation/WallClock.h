#pragma once
// WallClock: the current date (seconds since 1970, UTC) for time stamps. Tests replace
// it to make "now" a fixed moment.
//
// Thread: any.

#include "platform/foundation/Value.h"

#include <functional>

namespace foundation {

class WallClock {
public:
    static Date now();
    // An empty function goes back to the system's clock.
    static void setNowForTesting(std::function<Date()> now);
};

} // namespace foundation
