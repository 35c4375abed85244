/*
 * Packs dates and times into two 16-bit DOS words, checks dates, and converts them to day numbers
 * and back. Day 0 is 1 January 1970. Since dateOfDayNumber undoes dayNumber, a date can be moved
 * by adding days between the two calls.
 */
#include "dos_time.h"

namespace tallix {
namespace {

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month indexes the table, so it must be 1 to 12; isValidDosDate tests that first.
int daysInMonth(int year, int month) {
    static constexpr int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return (month == 2 && isLeapYear(year)) ? 29 : lengths[month - 1];
}

}  // namespace

// Years outside 1980 to 2107, the range of the seven-bit year field, are clamped to its ends; the
// other fields are packed unchecked.
PackedStamp packStamp(int year, int month, int day, int hour, int minute, int second) {
    if (year < 1980) return {static_cast<std::uint16_t>(1 << 5 | 1), 0};
    if (year > 2107) {
        year = 2107, month = 12, day = 31;
        hour = 23, minute = 59, second = 58;
    }
    // A leap second (60) still fits the two-second count.
    const auto date = static_cast<std::uint16_t>((year - 1980) << 9 | month << 5 | day);
    // Seconds are halved to fit five bits: 13:45:31 packs to 28079, which reads back as 13:45:30.
    const auto time = static_cast<std::uint16_t>(hour << 11 | minute << 5 | second / 2);
    return {date, time};
}

bool isValidDosDate(int year, int month, int day) {
    if (year < 1980 || year > 2099 || month < 1 || month > 12) return false;
    return day >= 1 && day <= daysInMonth(year, month);
}

// The civil-date conversions count in eras of 400 years, in which the
// calendar repeats exactly; March starts the counted year so that the leap
// day falls at its end.
std::int64_t dayNumber(const DosDate& date) {
    const std::int64_t year = date.year - (date.month <= 2 ? 1 : 0);
    // Division truncates toward zero, so negative years are shifted first to round down: year -1
    // falls in era -1.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    // Days before the month, counted from March: April gives (153 + 2) / 5 = 31.
    const std::int64_t dayOfYear = (153 * (date.month + (date.month > 2 ? -3 : 9)) + 2) / 5 + date.day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

DosDate dateOfDayNumber(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    // Leap days are taken out before dividing: day 1460, a 29 February, gives 1459 / 365 = 3, not
    // 4.
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    const int year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
    return {year, month, day};
}

}  // namespace tallix
