#pragma once
// HWToolBox: the integer time stamps of the download records (microseconds since
// 1970-01-01 00:00:00 UTC) and their conversions. "Now" comes from WallClock, which
// tests can fix.
//
// Thread: any; no state.

#include "platform/foundation/Value.h"

#include <cstdint>

class HWToolBox {
public:
    static std::int64_t getTimeStampWithDate(foundation::Date date);
    static foundation::Date getDateWithTimeStamp(std::int64_t timeStamp);
    // Whole seconds from the time stamp to now, truncated toward zero.
    static std::int64_t getIntervalsWithTimeStamp(std::int64_t timeStamp);
};
