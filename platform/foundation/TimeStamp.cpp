#include "platform/foundation/TimeStamp.h"

#include "platform/foundation/WallClock.h"

#include <cmath>
#include <limits>

namespace foundation::time_stamp {

namespace {

std::int64_t truncateToInt64(double d) {
    if (std::isnan(d))
        return 0;
    if (d >= 9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

} // namespace

std::int64_t fromDate(Date date) {
    return truncateToInt64(date.secondsSince1970 * 1000.0 * 1000.0);
}

Date toDate(std::int64_t stamp) {
    return Date{static_cast<double>(stamp) * 0.001 * 0.001};
}

std::int64_t secondsSince(std::int64_t stamp) {
    return truncateToInt64(WallClock::now().secondsSince1970 - toDate(stamp).secondsSince1970);
}

std::int64_t now() {
    return fromDate(WallClock::now());
}

} // namespace foundation::time_stamp
