// Dates and times as DOS keeps them: the packed words of a directory entry
// and the calendar the clock accepts. Nothing here reads the host clock.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace tallix {

// A moment as a directory entry packs it.
struct PackedStamp {
    std::uint16_t date;  // (year - 1980) << 9 | month << 5 | day
    std::uint16_t time;  // hour << 11 | minute << 5 | seconds / 2
};

// Packs a local date and time; years before 1980 read as 1 January 1980
// 00:00, years after 2107 as 31 December 2107 23:59:58.
PackedStamp packStamp(int year, int month, int day, int hour, int minute, int second);

// A date the clock may be set to: 1980 to 2099, a real month and day.
bool isValidDosDate(int year, int month, int day);

// Days from 1 January 1970 to `date` (proleptic Gregorian), and back.
std::int64_t dayNumber(const DosDate& date);
DosDate dateOfDayNumber(std::int64_t days);

}  // namespace tallix
