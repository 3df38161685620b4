/*
 * Forwards time stamp conversions to foundation::time_stamp and text measuring to
 * util::getHeightByWidth, adding no checks and keeping no state, so units, rounding and the
 * handling of unusual values are those of the called functions.
 */
#include "util/HWToolBox.h"

#include "platform/foundation/TimeStamp.h"
#include "util/LabelUtilities.h"

std::int64_t HWToolBox::getTimeStampWithDate(foundation::Date date) {
    return foundation::time_stamp::fromDate(date);
}

foundation::Date HWToolBox::getDateWithTimeStamp(std::int64_t timeStamp) {
    return foundation::time_stamp::toDate(timeStamp);
}

std::int64_t HWToolBox::getIntervalsWithTimeStamp(std::int64_t timeStamp) {
    return foundation::time_stamp::secondsSince(timeStamp);
}

double HWToolBox::getHeightByWidth(double width, const std::string& title, const ui::Font& font) {
    return util::getHeightByWidth(width, title, font);
}
