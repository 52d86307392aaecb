// Dates and times as people write them in spreadsheets: year-first forms,
// numeric dates in a chosen day/month order, month names, dotted
// day.month.year, clocks with AM/PM, timestamps with zones, and the Access zero
// date on which bare times are stored.
#ifndef ORVANE_CSVLOAD_DATES_H_
#define ORVANE_CSVLOAD_DATES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::csvload {

// The date-order tokens of an import.
inline constexpr std::string_view kDayFirst = "02/01/2006";
inline constexpr std::string_view kMonthFirst = "01/02/2006";
inline constexpr std::string_view kYearFirst = "2006-01-02";

struct DateTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  std::string DateText() const;      // 2024-03-04
  std::string DateTimeText() const;  // 2024-03-04T10:30:00
};

bool ValidDate(int year, int month, int day);
// The words of a date order ("day/month/year"), or the token itself.
std::string DescribeLayout(std::string_view token);
std::string UnpaddedLayout(std::string_view token);
// Two-digit years read as 19yy from 30 on, else 20yy.
int ExcelCentury(int year);

base::Result<DateTime> ParseDate(std::string_view text, std::string_view token);
base::Result<std::string> ParseDateTime(std::string_view text,
                                        std::string_view token);
std::optional<DateTime> ParseMonthName(std::string_view text);

struct Zoned {
  DateTime local;
  int offset_minutes = 0;
  std::string Rfc3339() const;  // in its own offset, "Z" for zero
  int64_t UnixSeconds() const;
};
std::optional<Zoned> ZonedTimestamp(std::string_view text);

struct Clock {
  std::string date_part;
  int hour = 0, minute = 0, second = 0;
  std::string meridiem;  // "AM", "PM" or empty
  int Hour24() const;
};
std::optional<Clock> SplitClock(std::string_view text);
bool HasRealClock(std::string_view text);
// A time of day written on the Access zero date ("12/30/1899 9:05:00 am" gives
// "9:05 AM").
std::optional<std::string> TimeOfDayOnly(std::string_view text);
// Whether the text ends in a time of day.
std::string_view StripClockSuffix(std::string_view text);

// Days from 1970-01-01 and back.
int64_t DaysFromCivil(int y, int m, int d);
DateTime CivilFromDays(int64_t days);
// The month number of an English month name or its prefix ("sept" 9), or 0.
int MonthNumber(std::string_view word);

}  // namespace orvane::csvload

#endif  // ORVANE_CSVLOAD_DATES_H_
