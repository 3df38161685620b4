/*
 * Converts between dates in seconds and integer microsecond stamps, and measures a stamp's age
 * against WallClock.
 */
#include "platform/foundation/TimeStamp.h"

#include "platform/foundation/Value.h"
#include "platform/foundation/WallClock.h"

namespace foundation::time_stamp {

std::int64_t fromDate(Date date) {
    return integerValueOfDouble(date.secondsSince1970 * 1000.0 * 1000.0);
}

Date toDate(std::int64_t stamp) {
    return Date{static_cast<double>(stamp) * 0.001 * 0.001};
}

std::int64_t secondsSince(std::int64_t stamp) {
    // A stamp 2.7 s old gives 2, and one 2.7 s ahead gives -2.
    return integerValueOfDouble(WallClock::now().secondsSince1970 - toDate(stamp).secondsSince1970);
}

std::int64_t now() {
    return fromDate(WallClock::now());
}

} // namespace foundation::time_stamp
