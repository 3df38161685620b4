#include "util/HWToolBox.h"

#include "platform/foundation/WallClock.h"
#include "util/LabelUtilities.h"

#include <cmath>
#include <limits>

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

std::int64_t HWToolBox::getTimeStampWithDate(foundation::Date date) {
    return truncateToInt64(date.secondsSince1970 * 1000.0 * 1000.0);
}

foundation::Date HWToolBox::getDateWithTimeStamp(std::int64_t timeStamp) {
    return foundation::Date{static_cast<double>(timeStamp) * 0.001 * 0.001};
}

std::int64_t HWToolBox::getIntervalsWithTimeStamp(std::int64_t timeStamp) {
    double since =
        foundation::WallClock::now().secondsSince1970 - getDateWithTimeStamp(timeStamp).secondsSince1970;
    return truncateToInt64(since);
}

double HWToolBox::getHeightByWidth(double width, const std::string& title, const ui::Font& font) {
    return util::getHeightByWidth(width, title, font);
}
