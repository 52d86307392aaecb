// Relative time windows of filters ("within", "not_within", "anniversary"),
// computed by calendar arithmetic in a named time zone: days across a
// daylight-saving change last 23 or 25 hours, weeks start on Monday.
#ifndef ORVANE_DESIGN_FILTER_TIME_H_
#define ORVANE_DESIGN_FILTER_TIME_H_

#include <date/tz.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "design/filter.h"

namespace orvane::design {

// A moment and the zone whose calendar it is read in.
struct ZonedTime {
  int64_t unix_ms = 0;
  const date::time_zone* zone =
      nullptr;  // never null in a value built by the helpers below
};

// The zone of an IANA name ("America/New_York"); kInvalidArgument when unknown.
base::Result<const date::time_zone*> LocateZone(std::string_view name);
// The process's local zone: the one the TZ variable names, as ZoneFromTZ
// reads it (UTC when it cannot be determined).
const date::time_zone* LocalZone();
// The zone a value of TZ names, read as the C library reads it: no value
// (null), the system's zone (/etc/localtime); empty, UTC; a zone name, with or
// without a leading ":"; a path into a zoneinfo folder, the zone of that file.
// A name or rule no zone of the database matches gives UTC.
const date::time_zone* ZoneFromTZ(const char* tz);
ZonedTime NowLocal();

inline constexpr std::array<std::string_view, 13> kWithinTokens = {
    "today",       "yesterday",    "tomorrow",    "before_today",
    "last_7_days", "last_30_days", "next_7_days", "next_30_days",
    "this_week",   "last_week",    "this_month",  "last_month",
    "this_year"};

// A window [start, end) as local calendar days and as instants.
struct TimeWindow {
  date::local_days start_day;
  date::local_days end_day;
  int64_t start_ms = 0;
  int64_t end_ms = 0;
};

// The window of `name` at `t`, or nullopt when the name is not a window.
std::optional<TimeWindow> WithinWindow(std::string_view name,
                                       const ZonedTime& t);

// A copy of the tree without "within", "not_within" and "anniversary"
// conditions: each becomes plain date comparisons at `t`.
FilterPtr ResolveTimeValues(const FilterPtr& f, const ZonedTime& t);
// The replacement of one window condition (the node itself when it has no
// window operator).
FilterPtr ResolveWindowCondition(const Filter& condition, const ZonedTime& t);

// Words for a window in sentences ("in the last 7 days").
std::string WindowPhrase(std::string_view name);

// The day offset within window `w` of the next anniversary of the date text
// `s`, and whether there is one in the window.
std::pair<int, bool> AnniversaryRank(std::string_view w, std::string_view s,
                                     const ZonedTime& t);

}  // namespace orvane::design

#endif  // ORVANE_DESIGN_FILTER_TIME_H_
