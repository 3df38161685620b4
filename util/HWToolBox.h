#pragma once
// HWToolBox: the integer time stamps of the download records (microseconds since
// 1970-01-01 00:00:00 UTC, see foundation's TimeStamp) and their conversions, and text
// measuring. "Now" comes from WallClock, which tests can fix.
//
// Thread: the time stamps on any thread; measuring on the main thread.

#include "platform/foundation/Value.h"
#include "platform/ui/Font.h"

#include <cstdint>
#include <string>

class HWToolBox {
public:
    static std::int64_t getTimeStampWithDate(foundation::Date date);
    static foundation::Date getDateWithTimeStamp(std::int64_t timeStamp);
    // Whole seconds from the time stamp to now, truncated toward zero.
    static std::int64_t getIntervalsWithTimeStamp(std::int64_t timeStamp);
    // The height of the text wrapped to the width (see LabelUtilities).
    static double getHeightByWidth(double width, const std::string& title, const ui::Font& font);
};
