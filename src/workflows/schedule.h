// Schedules of "scheduled" workflows: calendar repeats (every day, every week
// on a weekday, every month or quarter on a day, at a wall-clock time in a
// named zone) with their next occurrence and their phrase, and the duration
// texts of interval schedules ("30m", "24h", "1h30m").
#ifndef ORVANE_WORKFLOWS_SCHEDULE_H_
#define ORVANE_WORKFLOWS_SCHEDULE_H_

#include <date/tz.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/json.h"

namespace orvane::workflows {

struct Repeat {
  std::string every;  // trimmed, lower-cased
  std::string on;     // trimmed, lower-cased
  std::string at;     // trimmed
  std::string tz;     // as stored

  // The first failure as "invalid workflow definition: ..." sentences.
  base::Status Validate() const;
  // Hour and minute of `at`.
  base::Result<std::pair<int, int>> Clock() const;
  base::Result<const date::time_zone*> Location() const;
  // The first occurrence strictly after `from_ms`; nullopt when the repeat is
  // not valid (callers treat that as never due).
  std::optional<int64_t> Next(int64_t from_ms) const;
  // "every Monday at 5:30 pm (Europe/Paris)".
  std::string Describe() const;
  json::Value ToJSON() const;
};

// A repeat from a trigger's "repeat" value; nullopt for anything that is not
// an object. Never fails: bad values show in Validate.
std::optional<Repeat> ParseRepeat(const json::Value* v);

// "1st", "22nd", "13th"; a text that is not a decimal integer is unchanged.
std::string Ordinal(std::string_view number);

// A duration text: an optional sign, then one or more decimal numbers, each
// with an optional fraction and a unit (ns, us or µs, ms, s, m, h); "0" alone
// is zero. Gives nanoseconds, or an error sentence.
base::Result<int64_t> ParseDuration(std::string_view text);
// Nanoseconds in the compact unit form: "1h2m3s", "1m30s", "1.5s", "500ms",
// "0s".
std::string DurationText(int64_t ns);

// The wall-clock reading `local` (as if it were UTC, in seconds) turned into a
// moment in `zone`: the offset in force at that reading taken as UTC is
// subtracted; when the moment found lies outside that offset's period, the
// offset in force at the found moment is used instead. A skipped reading moves
// by the gap; a repeated one gives one of its two moments.
int64_t WallToUnixSeconds(const date::time_zone* zone, int64_t local);

}  // namespace orvane::workflows

#endif  // ORVANE_WORKFLOWS_SCHEDULE_H_
