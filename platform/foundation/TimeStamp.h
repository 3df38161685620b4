#pragma once
// TimeStamp: the integer time stamps of the download records: microseconds since
// 1970-01-01 00:00:00 UTC, truncated, clamped to what an int64 holds; "now" is WallClock's.
//
// Thread: any; no state.

#include "platform/foundation/Value.h"

#include <cstdint>

namespace foundation::time_stamp {

std::int64_t fromDate(Date date);
Date toDate(std::int64_t stamp);
// Whole seconds from the stamp to now, truncated toward zero.
std::int64_t secondsSince(std::int64_t stamp);
// fromDate(WallClock::now()).
std::int64_t now();

} // namespace foundation::time_stamp
