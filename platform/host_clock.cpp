// The program's clock: the host's local date moved by the days the program
// set, so that a date set once keeps running with the host's.
#include <ctime>
#include <optional>

#include "dos_time.h"
#include "host_services.h"
#include "platform/platform.h"

namespace tallix {
namespace {

// The program's date as days after the host's local date.
std::int64_t dateOffset = 0;

DosDate hostDate() {
    const time_t now = time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

}  // namespace

DosDate getDate() { return dateOfDayNumber(dayNumber(hostDate()) + dateOffset); }

bool setDate(int year, int month, int day) {
    if (!isValidDosDate(year, month, day)) return false;
    dateOffset = dayNumber({year, month, day}) - dayNumber(hostDate());
    return true;
}

void resetProgramClock(std::optional<DosDate> date) {
    dateOffset = date ? dayNumber(*date) - dayNumber(hostDate()) : 0;
}

}  // namespace tallix
