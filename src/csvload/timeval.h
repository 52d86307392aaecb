// Moments and lengths of time that a plain date reader misses: Unix timestamps,
// hours and minutes as a duration, day counts, bare clock times, a date
// column's time twin, and days without a year ("0000-03-05").
#ifndef ORVANE_CSVLOAD_TIMEVAL_H_
#define ORVANE_CSVLOAD_TIMEVAL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "csvload/text.h"

namespace orvane::csvload {

// Seconds since 1970 of a 10-digit (seconds) or 13-digit (milliseconds) count
// within 2000 to 2099.
std::optional<int64_t> EpochMoment(std::string_view value);
std::optional<double> ClockMinutes(std::string_view value);
std::optional<double> DayCount(std::string_view value);
std::optional<std::string> BareClock(std::string_view value);
inline bool IsBareClock(std::string_view value) {
  return BareClock(value).has_value();
}
std::optional<std::string> TimeTwin(std::string_view header);
int TwinIndex(const Row& headers, size_t index);
std::string WithTwinTime(std::string_view date_cell, const Row& row,
                         size_t twin);
bool BirthdayNamed(std::string_view header);
std::optional<std::string> YearlessDay(std::string_view value);
bool IsBirthdayValue(std::string_view value);

}  // namespace orvane::csvload

#endif  // ORVANE_CSVLOAD_TIMEVAL_H_
