/*
 * Turns stored calendar repeats into future moments and English phrases, and converts duration
 * texts to nanoseconds and back. ParseRepeat only normalises text and reports nothing about bad
 * fields; Validate judges them later, using the same Clock and Location that Next uses for its
 * arithmetic. Next works out the calendar day in the repeat's zone, builds a wall-clock reading
 * for a candidate day and passes it through WallToUnixSeconds, moving on one period if the result
 * is not later than the starting moment. Callers mix units: Next takes and returns milliseconds,
 * the zone lookups use seconds, and durations are nanoseconds.
 */
#include "workflows/schedule.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <limits>

#include "base/numtext.h"
#include "base/quote.h"
#include "design/filter_time.h"
#include "workflows/errors.h"
#include "workflows/values.h"

namespace orvane::workflows {
namespace {

// Sunday comes first so that an index here equals the c_encoding() of date::weekday, which Next
// subtracts from it. Reordering the names would shift weekly repeats to other days.
constexpr std::array<std::string_view, 7> kWeekdays = {
    "sunday",   "monday", "tuesday", "wednesday",
    "thursday", "friday", "saturday"};

// Folds ASCII letters only, independent of the locale; bytes of multi-byte characters pass through
// unchanged.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// An optional sign and digits, nothing else.
std::optional<int64_t> DecimalInt(std::string_view s) {
  if (s.empty()) return std::nullopt;
  size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  // A lone sign has no digits to read.
  if (i == s.size()) return std::nullopt;
  // Checking each character first is what refuses "15.9", "5th" and inner blanks, rather than
  // leaving that to the number parser.
  for (size_t j = i; j < s.size(); ++j) {
    if (s[j] < '0' || s[j] > '9') return std::nullopt;
  }
  return base::ParseInt64(s);
}

// Gives 0 for sunday to 6 for saturday, or -1. The match is exact, so the name must already be
// trimmed and lower-cased, as ParseRepeat does for `on`.
int Weekday(std::string_view name) {
  for (size_t i = 0; i < kWeekdays.size(); ++i) {
    if (kWeekdays[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// Days since the Unix epoch, negative before it. The month must already lie in 1 to 12; on_day_of
// in Next folds larger ones before calling.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  return date::sys_days(date::year{static_cast<int>(y)} /
                        date::month{static_cast<unsigned>(m)} /
                        date::day{static_cast<unsigned>(d)})
      .time_since_epoch()
      .count();
}

}  // namespace

std::optional<Repeat> ParseRepeat(const json::Value* v) {
  if (v == nullptr || !v->is_object()) return std::nullopt;
  Repeat r;
  // A missing key and a value of the wrong type both become empty text, so they surface later as
  // ordinary Validate errors.
  auto text = [&](std::string_view key) -> std::string {
    const json::Value* x = v->Find(key);
    return x != nullptr && x->is_string() ? x->as_string() : "";
  };
  r.every = Lower(TrimBlank(text("every")));
  r.at = std::string(TrimBlank(text("at")));
  // Not trimmed, unlike the other fields: " UTC" keeps its blank and is then refused as an unknown
  // zone.
  r.tz = text("tz");
  if (const json::Value* on = v->Find("on")) {
    // Numbers reach us as their exact text; a day written 15 or "15" reads the
    // same. (A fraction stays and is refused by Validate.)
    if (on->is_string()) {
      r.on = on->as_string();
    } else if (on->is_number()) {
      r.on = on->number_text();
    }
  }
  r.on = Lower(TrimBlank(r.on));
  return r;
}

// The checks run in the order day, time, zone, and the first failure is the one reported. For a
// daily repeat `on` is not looked at.
base::Status Repeat::Validate() const {
  if (every == "day") {
  } else if (every == "week") {
    if (Weekday(on) < 0) {
      return base::Fail(
          InvalidDefinition("weekly repeat needs a weekday in \"on\" (got " +
                            base::Quote(on) + ")"));
    }
  } else if (every == "month" || every == "quarter") {
    auto day = DecimalInt(on);
    // Stopping at 28 means the day exists in every month, February included, so Next needs no
    // clamping.
    if (!day || *day < 1 || *day > 28) {
      return base::Fail(InvalidDefinition(
          every + " repeat needs a day of the month 1–28 in \"on\" (got " +
          base::Quote(on) + ")"));
    }
  } else {
    return base::Fail(InvalidDefinition(
        "repeat \"every\" must be day, week, month or quarter (got " +
        base::Quote(every) + ")"));
  }
  ORVANE_RETURN_IF_ERROR(Clock());
  ORVANE_RETURN_IF_ERROR(Location());
  return base::Ok();
}

base::Result<std::pair<int, int>> Repeat::Clock() const {
  auto bad = [&] {
    return base::Fail(InvalidDefinition("repeat \"at\" must be HH:MM (got " +
                                        base::Quote(at) + ")"));
  };
  size_t colon = at.find(':');
  // Exactly one colon is required, so "09:00:00" is refused. Leading zeros are not: "9:05" reads
  // as hour 9, minute 5.
  if (colon == std::string::npos ||
      at.find(':', colon + 1) != std::string::npos)
    return bad();
  auto h = DecimalInt(std::string_view(at).substr(0, colon));
  auto m = DecimalInt(std::string_view(at).substr(colon + 1));
  if (!h || !m || *h < 0 || *h > 23 || *m < 0 || *m > 59) return bad();
  return std::pair<int, int>{static_cast<int>(*h), static_cast<int>(*m)};
}

base::Result<const date::time_zone*> Repeat::Location() const {
  if (tz.empty()) {
    return base::Fail(InvalidDefinition(
        "repeat needs a \"tz\" (an IANA zone such as America/Chicago)"));
  }
  auto zone = design::LocateZone(tz);
  if (!zone) {
    return base::Fail(
        InvalidDefinition("unknown time zone " + base::Quote(tz)));
  }
  return *zone;
}

// For 02:30 in New York on the night clocks jump from 02:00 to 03:00, the offset at 02:30 UTC is
// still -5 h, giving 07:30 UTC. That is past the change at 07:00 UTC, so the -4 h in force there
// is used and the result is 06:30 UTC, or 01:30 local. East of Greenwich the move goes the other
// way: Berlin's skipped 02:30 becomes 03:30.
int64_t WallToUnixSeconds(const date::time_zone* zone, int64_t local) {
  using std::chrono::seconds;
  auto offset_at = [&](int64_t unix_s) {
    return zone->get_info(date::sys_seconds{seconds{unix_s}});
  };
  date::sys_info first = offset_at(local);
  const int64_t found = local - first.offset.count();
  const int64_t begin = first.begin.time_since_epoch().count();
  const int64_t end = first.end.time_since_epoch().count();
  // The period is half-open: its end already belongs to the next offset.
  if (found >= begin && found < end) return found;
  return local - offset_at(found).offset.count();
}

std::optional<int64_t> Repeat::Next(int64_t from_ms) const {
  // Everything below relies on this check: `on` is dereferenced as a number or looked up as a
  // weekday without testing again.
  if (!Validate()) return std::nullopt;
  auto clock = Clock();
  auto zone = Location();
  if (!clock || !zone) return std::nullopt;
  const auto [hour, minute] = *clock;
  // The calendar of `from` in the repeat's zone.
  const int64_t from_s =
      from_ms >= 0 ? from_ms / 1000 : -((-from_ms + 999) / 1000);
  date::sys_info info =
      (*zone)->get_info(date::sys_seconds{std::chrono::seconds{from_s}});
  // Adding the offset makes the local reading look like UTC, so that dividing by 86400 yields the
  // local calendar day. The same downward rounding is needed before the epoch.
  const int64_t local_s = from_s + info.offset.count();
  const int64_t local_days =
      local_s >= 0 ? local_s / 86400 : -((-local_s + 86399) / 86400);
  const date::sys_days today_days{date::days{local_days}};
  const date::year_month_day today{today_days};
  const int y = static_cast<int>(today.year());
  const int m = static_cast<int>(static_cast<unsigned>(today.month()));

  // Each candidate is rebuilt from its wall-clock reading instead of adding 24 hours to an earlier
  // moment, so a 23- or 25-hour day does not shift the local time.
  auto at_day = [&](int64_t days) -> int64_t {
    const int64_t wall = days * 86400 + hour * 3600 + minute * 60;
    return WallToUnixSeconds(*zone, wall) * 1000;
  };
  auto on_day_of = [&](int yy, int mm) -> int64_t {
    // Month 13 becomes January of the following year; callers add 1 or 3 to the month without
    // caring about the year end.
    while (mm > 12) {
      mm -= 12;
      ++yy;
    }
    return at_day(DaysFromCivil(yy, mm, static_cast<int>(*DecimalInt(on))));
  };
  const int64_t today_n = today_days.time_since_epoch().count();
  // Each candidate below is at most a few periods ahead, so no loop can run
  // long; a moment that still is not after `from` (a zone quirk) is refused
  // rather than searched for.
  int64_t next = 0;
  if (every == "day") {
    next = at_day(today_n);
    // Equality also moves on, which keeps the result strictly after `from_ms`; a caller passing
    // the last occurrence gets the following one.
    if (next <= from_ms) next = at_day(today_n + 1);
  } else if (every == "week") {
    const int wd = static_cast<int>(date::weekday{today_days}.c_encoding());
    // Days until the wanted weekday, 0 when it is today. From Friday (5) to Monday (1): (1 - 5 +
    // 7) % 7 = 3. The +7 keeps the remainder from going negative.
    const int n = (Weekday(on) - wd + 7) % 7;
    next = at_day(today_n + n);
    if (next <= from_ms) next = at_day(today_n + n + 7);
  } else if (every == "month") {
    next = on_day_of(y, m);
    if (next <= from_ms) next = on_day_of(y, m + 1);
  } else if (every == "quarter") {
    // First month of the current quarter: November gives (11 - 1) / 3 * 3 + 1 = 10.
    const int first = (m - 1) / 3 * 3 + 1;
    next = on_day_of(y, first);
    if (next <= from_ms) next = on_day_of(y, first + 3);
  } else {
    return std::nullopt;
  }
  if (next <= from_ms) return std::nullopt;
  return next;
}

std::string Ordinal(std::string_view number) {
  auto n = DecimalInt(number);
  if (!n) return std::string(number);
  const int64_t a = *n < 0 ? -*n : *n;
  const int64_t last = a % 10, last2 = a % 100;
  std::string_view suffix = "th";
  // The last two digits matter because 11, 12 and 13 keep "th" while 21, 22 and 23 do not.
  if (last == 1 && last2 != 11) suffix = "st";
  if (last == 2 && last2 != 12) suffix = "nd";
  if (last == 3 && last2 != 13) suffix = "rd";
  return std::string(number) + std::string(suffix);
}

// Also works on a repeat that fails Validate: an unreadable time is shown as stored, and an
// unknown period gives a general phrase.
std::string Repeat::Describe() const {
  std::string time = at;
  if (auto c = Clock()) {
    const auto [h, m] = *c;
    // Hours 0 and 12 both print as 12, so 00:15 is "12:15 am" and 17:30 is "5:30 pm".
    const int h12 = h % 12 == 0 ? 12 : h % 12;
    time = fmt::format("{}:{:02d} {}", h12, m, h < 12 ? "am" : "pm");
  }
  std::string out;
  if (every == "day") {
    out = "every day at " + time;
  } else if (every == "week") {
    // The fallback word guarantees a first character for the capitalising below.
    std::string day = on.empty() ? "week" : on;
    day[0] =
        static_cast<char>(std::toupper(static_cast<unsigned char>(day[0])));
    out = "every " + day + " at " + time;
  } else if (every == "month") {
    out = "on the " + Ordinal(on) + " of every month at " + time;
  } else if (every == "quarter") {
    out = "on the " + Ordinal(on) + " of January, April, July and October at " +
          time;
  } else {
    out = "on a schedule";
  }
  if (!tz.empty() && tz != "UTC") out += " (" + tz + ")";
  return out;
}

// `on` is written as text even if it was read as a number; ParseRepeat accepts both forms.
json::Value Repeat::ToJSON() const {
  json::Object o;
  o.Set("every", json::Value(every));
  if (!on.empty()) o.Set("on", json::Value(on));
  o.Set("at", json::Value(at));
  o.Set("tz", json::Value(tz));
  return json::Value(std::move(o));
}

// ---- Durations. ----

namespace {

struct Unit {
  std::string_view name;
  int64_t ns;
};
constexpr std::array<Unit, 8> kUnits = {{{"ns", 1},
                                         {"us", 1000},
                                         {"\xC2\xB5s", 1000},  // micro sign
                                         {"\xCE\xBCs", 1000},  // Greek mu
                                         {"ms", 1000000},
                                         {"s", 1000000000},
                                         {"m", 60000000000},
                                         {"h", 3600000000000}}};

}  // namespace

// Sums number-and-unit pairs from left to right. Units may come in any order and may repeat, so
// "30m1h" equals "1h30m".
base::Result<int64_t> ParseDuration(std::string_view text) {
  auto bad = [&](std::string_view why) {
    return base::Fail(
        base::ErrorKind::kInvalidArgument,
        fmt::format("time: {} duration {}", why, base::Quote(text)));
  };
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Must come before the loop, which would refuse a bare number for lacking a unit. The sign is
  // already gone, so "-0" is zero too.
  if (s == "0") return int64_t{0};
  if (s.empty()) return bad("invalid");
  // Whole nanoseconds, kept below 2^63 (then the sign).
  constexpr uint64_t kMax = uint64_t{1} << 63;
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return bad("invalid");
    uint64_t whole = 0;
    size_t i = 0;
    bool digits = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Tested before multiplying, so that whole * 10 plus a digit up to 9 stays below 2^63.
      if (whole > (kMax - 9) / 10) return bad("invalid");
      whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
      ++i;
      digits = true;
    }
    double frac = 0, scale = 1;
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        scale *= 10;
        frac += (s[i] - '0') / scale;
        ++i;
        digits = true;
      }
    }
    if (!digits) return bad("invalid");
    s.remove_prefix(i);
    // The unit runs to the next digit or dot, blanks included: "5 m" yields the unit " m", which
    // is unknown.
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !(s[u] >= '0' && s[u] <= '9')) ++u;
    if (u == 0) return bad("missing unit in");
    std::string_view unit = s.substr(0, u);
    s.remove_prefix(u);
    const Unit* found = nullptr;
    for (const Unit& x : kUnits) {
      if (x.name == unit) found = &x;
    }
    if (found == nullptr) {
      return base::Fail(base::ErrorKind::kInvalidArgument,
                        fmt::format("time: unknown unit {} in duration {}",
                                    base::Quote(unit), base::Quote(text)));
    }
    const uint64_t unit_ns = static_cast<uint64_t>(found->ns);
    if (whole > kMax / unit_ns) return bad("invalid");
    uint64_t v = whole * unit_ns;
    // Anything finer than a nanosecond is cut off: "1.5ns" adds 1. For ".5h", 0.5 times the hour's
    // nanoseconds gives 30 minutes.
    v += static_cast<uint64_t>(frac * static_cast<double>(unit_ns));
    total += v;
    if (total > kMax) return bad("invalid");
  }
  if (!neg && total == kMax) return bad("invalid");
  const int64_t out = total == kMax ? std::numeric_limits<int64_t>::min()
                                    : static_cast<int64_t>(total);
  return neg ? -out : out;
}

std::string DurationText(int64_t d) {
  if (d == 0) return "0s";
  const bool neg = d < 0;
  // Adding 1 before negating keeps the most negative int64_t in range; the 1 is restored once the
  // value is unsigned.
  uint64_t u =
      neg ? static_cast<uint64_t>(-(d + 1)) + 1 : static_cast<uint64_t>(d);
  std::string out;
  // Digits come off lowest first and zeros are skipped until the first non-zero one, so 1050000000
  // with nine places gives ".05" and leaves 1 in `rest`.
  auto frac = [](uint64_t v, int prec, uint64_t& rest) {
    // Divides v by 10^prec and writes the fraction without trailing zeros.
    std::string digits;
    bool print = false;
    for (int i = 0; i < prec; ++i) {
      const uint64_t digit = v % 10;
      print = print || digit != 0;
      if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
      v /= 10;
    }
    rest = v;
    return print ? "." + digits : std::string();
  };
  if (u < 1000000000) {
    // Below a second: the largest unit that keeps a whole part.
    int prec = 0;
    std::string unit;
    if (u < 1000) {
      return (neg ? "-" : "") + std::to_string(u) + "ns";
    } else if (u < 1000000) {
      prec = 3;
      unit = "\xC2\xB5s";
    } else {
      prec = 6;
      unit = "ms";
    }
    uint64_t whole = 0;
    std::string f = frac(u, prec, whole);
    return (neg ? "-" : "") + std::to_string(whole) + f + unit;
  }
  uint64_t secs = 0;
  std::string f = frac(u, 9, secs);
  out = std::to_string(secs % 60) + f + "s";
  // Once a larger unit appears, the smaller ones stay even at zero: 3601 s is "1h0m1s" and 30
  // minutes is "30m0s". Hours are not split into days.
  uint64_t mins = secs / 60;
  if (mins > 0) {
    out = std::to_string(mins % 60) + "m" + out;
    uint64_t hours = mins / 60;
    if (hours > 0) out = std::to_string(hours) + "h" + out;
  }
  return (neg ? "-" : "") + out;
}

}  // namespace orvane::workflows
