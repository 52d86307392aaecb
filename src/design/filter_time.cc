/*
 * Rewrites conditions on named time windows, such as "last_week", into plain comparisons with
 * calendar dates. A ZonedTime supplies the moment and the zone; WithinWindow turns a name and that
 * moment into a half-open range of local days, and ResolveWindowCondition builds the replacement
 * conditions from it. ResolveTimeValues applies this over a whole tree without changing the input,
 * sharing some nodes with it. The only state kept between calls is the zone cached in LocalZone,
 * guarded by a mutex.
 */
#include "design/filter_time.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <mutex>

namespace orvane::design {
namespace {

using std::chrono::milliseconds;

bool IsTimeWindowName(std::string_view name) {
  return std::find(kWithinTokens.begin(), kWithinTokens.end(), name) !=
         kWithinTokens.end();
}

// Where clocks go back over midnight and it occurs twice, `earliest` picks the first one, so the
// day keeps its full length.
int64_t MidnightMs(const date::time_zone* zone, date::local_days day) {
  // A midnight that a daylight-saving jump skips is taken as the first moment
  // of that day.
  auto sys =
      zone->to_sys(date::local_time<milliseconds>(day), date::choose::earliest);
  return sys.time_since_epoch().count();
}

// Counts from the first of the target month: 2024-01-31 plus one month is 2024-02-01 plus 30 days,
// which is 2024-03-02. Negative months work the same way. A day that is the first of a month never
// overflows.
date::local_days AddLocalMonths(date::local_days day, int months) {
  date::year_month_day ymd{day};
  auto ym = date::year_month{ymd.year(), ymd.month()} + date::months{months};
  // Day overflow rolls into the next month, as calendar arithmetic does (31 Jan
  // + 1 month).
  return date::local_days{ym / date::day{1}} +
         date::days{static_cast<unsigned>(ymd.day()) - 1};
}

// 29 February moves to 1 March when the target year is not a leap year, by the same overflow.
date::local_days AddYears(date::local_days day, int years) {
  return AddLocalMonths(day, 12 * years);
}

// Zero padding keeps byte order equal to date order; year 1, the start of "before_today", becomes
// "0001-01-01".
std::string DateText(date::local_days day) {
  date::year_month_day ymd{day};
  return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

// The leading hyphen ties the key to the month. Without it, "03-10" would also be found inside
// "2003-10-05".
std::string DayKey(date::local_days day) {
  date::year_month_day ymd{day};
  return fmt::format("-{:02d}-{:02d}", static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

bool IsFeb28OfCommonYear(date::local_days day) {
  date::year_month_day ymd{day};
  return ymd.month() == date::February && ymd.day() == date::day{28} &&
         !ymd.year().is_leap();
}

FilterPtr Condition(const std::string& field, std::string op,
                    std::optional<json::Value> value) {
  auto f = std::make_shared<Filter>();
  f->field = field;
  f->op = std::move(op);
  f->value = std::move(value);
  return f;
}

FilterPtr Group(std::string kind, std::vector<FilterPtr> children) {
  auto f = std::make_shared<Filter>();
  f->kind = std::move(kind);
  f->children = std::move(children);
  return f;
}

// Builds a condition that no record can meet, since a value cannot be both empty and not empty. It
// stands in for windows that cannot be resolved, so that they admit nothing, even under
// "not_within".
FilterPtr Never(const std::string& field) {
  return Group("and", {Condition(field, "empty", std::nullopt),
                       Condition(field, "not_empty", std::nullopt)});
}

// For "this_year", the start plus one year equals the exclusive end, so the comparison must allow
// equality. "before_today" begins in year 1 and counts as well.
bool CoversAYear(const TimeWindow& w) {
  return AddYears(w.start_day, 1) <= w.end_day;
}

// Matches month and day in any year by looking for keys such as "-03-10" in the field's text, one
// "contains" per day of the window. A window of a year or more holds every key, so it is reduced
// to "not_empty", which also avoids walking day by day from year 1.
FilterPtr ResolveAnniversary(const std::string& field, std::string_view name,
                             const ZonedTime& t) {
  std::optional<TimeWindow> w = WithinWindow(name, t);
  if (!w) return Never(field);
  if (CoversAYear(*w)) return Condition(field, "not_empty", std::nullopt);
  std::vector<FilterPtr> conditions;
  std::vector<std::string> seen;
  bool leap_day_added = false;
  for (date::local_days d = w->start_day; d < w->end_day; d += date::days{1}) {
    std::string key = DayKey(d);
    if (std::find(seen.begin(), seen.end(), key) == seen.end()) {
      seen.push_back(key);
      conditions.push_back(Condition(field, "contains", json::Value(key)));
    }
    // In a common year, dates on 29 February are observed on the 28th. In a leap year the loop
    // reaches the 29th itself, so nothing is added.
    if (IsFeb28OfCommonYear(d) && !leap_day_added) {
      leap_day_added = true;
      conditions.push_back(Condition(field, "contains", json::Value("-02-29")));
    }
  }
  return Group("or", std::move(conditions));
}

FilterPtr ResolveNode(const FilterPtr& f, const ZonedTime& t, int depth) {
  if (f == nullptr) return nullptr;
  if (f->IsGroup()) {
    // Trees this deep never come from a design (the reader refuses them); hand
    // such a subtree back whole rather than recurse without end. Evaluation
    // refuses it in turn.
    if (depth >= 256) return f;
    auto out = std::make_shared<Filter>();
    out->kind = f->kind;
    // A nil child comes back as nil and keeps its place, so the new group has as many children as
    // the old one.
    for (const FilterPtr& c : f->children)
      out->children.push_back(ResolveNode(c, t, depth + 1));
    return out;
  }
  if (f->IsCondition()) return ResolveWindowCondition(*f, t);
  return f;
}

}  // namespace

// Unlike ZoneFromTZ, this reports an unknown name to the caller instead of falling back to UTC.
base::Result<const date::time_zone*> LocateZone(std::string_view name) {
  try {
    return date::locate_zone(name);
  } catch (const std::exception& e) {
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      fmt::format("unknown time zone {}: {}", name, e.what()));
  }
}

namespace {

// Gives nullptr when even UTC cannot be found. WithinWindow accepts a null zone and returns
// nothing, so window conditions then admit no record.
const date::time_zone* UTCZone() {
  try {
    return date::locate_zone("UTC");
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

const date::time_zone* ZoneFromTZ(const char* tz) {
  if (tz == nullptr) {
    // The zone database reads only /etc/localtime; that is the system's zone
    // when TZ says nothing.
    try {
      return date::current_zone();
    } catch (const std::exception&) {
      return UTCZone();
    }
  }
  std::string_view name = tz;
  if (name.starts_with(':')) name.remove_prefix(1);
  // A path is cut down to the zone name after the last "/zoneinfo/":
  // "/usr/share/zoneinfo/Europe/Paris" gives "Europe/Paris". A path without that folder leaves an
  // empty name and so ends as UTC.
  if (name.starts_with('/')) {
    constexpr std::string_view kFolder = "/zoneinfo/";
    size_t at = name.rfind(kFolder);
    name = at == std::string_view::npos ? std::string_view()
                                        : name.substr(at + kFolder.size());
  }
  if (name.empty()) return UTCZone();
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return UTCZone();
  }
}

const date::time_zone* LocalZone() {
  // Read on every call but resolved once per value of TZ: windows are
  // resolved per record, and TZ stays as it is in a running program.
  static std::mutex mu;
  static std::optional<std::string> seen;  // nullopt: TZ unset
  static const date::time_zone* zone = nullptr;
  // Needed for the first call: with TZ unset, `seen` already matches, and without this flag the
  // null `zone` would be returned.
  static bool resolved = false;
  const char* tz = std::getenv("TZ");
  std::lock_guard lock(mu);
  // Unset and empty TZ are kept apart because they resolve differently: unset means the system's
  // zone, empty means UTC.
  const bool same =
      resolved &&
      (tz == nullptr ? !seen.has_value() : seen.has_value() && *seen == tz);
  if (!same) {
    zone = ZoneFromTZ(tz);
    seen = tz == nullptr ? std::nullopt : std::optional<std::string>(tz);
    resolved = true;
  }
  return zone;
}

ZonedTime NowLocal() {
  auto now = std::chrono::time_point_cast<milliseconds>(
      std::chrono::system_clock::now());
  return ZonedTime{now.time_since_epoch().count(), LocalZone()};
}

// The end day is exclusive. On Sunday 2024-03-10, "last_7_days" runs from 2024-03-04 up to but not
// including 2024-03-11, so today is one of the seven; "next_7_days" also counts today.
std::optional<TimeWindow> WithinWindow(std::string_view name,
                                       const ZonedTime& t) {
  if (t.zone == nullptr || !IsTimeWindowName(name)) return std::nullopt;
  const auto sys = date::sys_time<milliseconds>(milliseconds(t.unix_ms));
  const auto local = t.zone->to_local(sys);
  // The day is taken from local time, not UTC, and floor rounds down, so moments before 1970 also
  // land on the right day.
  const date::local_days d0 = date::floor<date::days>(local);
  const date::year_month_day ymd{d0};
  const date::weekday wd{d0};
  // Weeks begin on Monday, which is 1 in ISO numbering. For Sunday 2024-03-10, which is 7, six
  // days are taken off, giving 2024-03-04.
  const date::local_days w0 = d0 - date::days{wd.iso_encoding() - 1};
  const date::local_days m0{ymd.year() / ymd.month() / date::day{1}};
  const date::local_days y0{ymd.year() / date::January / date::day{1}};
  const date::days day{1};

  date::local_days start, end;
  if (name == "today") {
    start = d0, end = d0 + day;
  } else if (name == "yesterday") {
    start = d0 - day, end = d0;
  } else if (name == "tomorrow") {
    start = d0 + day, end = d0 + 2 * day;
  } else if (name == "before_today") {
    start = date::local_days{date::year{1} / date::January / date::day{1}},
    end = d0;
  } else if (name == "last_7_days") {
    start = d0 - 6 * day, end = d0 + day;
  } else if (name == "last_30_days") {
    start = d0 - 29 * day, end = d0 + day;
  } else if (name == "next_7_days") {
    start = d0, end = d0 + 7 * day;
  } else if (name == "next_30_days") {
    start = d0, end = d0 + 30 * day;
  } else if (name == "this_week") {
    start = w0, end = w0 + 7 * day;
  } else if (name == "last_week") {
    start = w0 - 7 * day, end = w0;
  } else if (name == "this_month") {
    start = m0, end = AddLocalMonths(m0, 1);
  } else if (name == "last_month") {
    start = AddLocalMonths(m0, -1), end = m0;
  } else {  // this_year
    start = y0, end = AddYears(y0, 1);
  }
  return TimeWindow{start, end, MidnightMs(t.zone, start),
                    MidnightMs(t.zone, end)};
}

FilterPtr ResolveWindowCondition(const Filter& f, const ZonedTime& t) {
  const bool within = f.op == "within";
  const bool not_within = f.op == "not_within";
  if (!within && !not_within && f.op != "anniversary") {
    auto copy = std::make_shared<Filter>();
    copy->kind = f.kind;
    copy->field = f.field;
    copy->op = f.op;
    copy->value = f.value;
    return copy;
  }
  std::string name =
      f.value && f.value->is_string() ? f.value->as_string() : "";
  if (!within && !not_within) return ResolveAnniversary(f.field, name, t);
  std::optional<TimeWindow> w = WithinWindow(name, t);
  if (!w) return Never(f.field);
  json::Value start(DateText(w->start_day));
  json::Value end(DateText(w->end_day));
  if (within) {
    return Group("and", {Condition(f.field, "gte", start),
                         Condition(f.field, "lt", end)});
  }
  return Group(
      "or", {Condition(f.field, "empty", std::nullopt),
             Condition(f.field, "lt", start), Condition(f.field, "gte", end)});
}

FilterPtr ResolveTimeValues(const FilterPtr& f, const ZonedTime& t) {
  return ResolveNode(f, t, 0);
}

std::string WindowPhrase(std::string_view name) {
  if (name == "today" || name == "tomorrow" || name == "yesterday")
    return std::string(name);
  if (name == "before_today") return "before today";
  std::string spaced(name);
  std::replace(spaced.begin(), spaced.end(), '_', ' ');
  const bool relative_days =
      (name.starts_with("last_") || name.starts_with("next_")) &&
      name.ends_with("_days");
  return relative_days ? "in the " + spaced : spaced;
}

std::pair<int, bool> AnniversaryRank(std::string_view w, std::string_view s,
                                     const ZonedTime& t) {
  std::optional<TimeWindow> window = WithinWindow(w, t);
  if (!window || CoversAYear(*window) || s.size() < 10) return {0, false};
  const std::string_view key = s.substr(4, 6);
  int counter = 0;
  for (date::local_days d = window->start_day; d < window->end_day;
       d += date::days{1}) {
    if (DayKey(d) == key) return {counter, true};
    if (key == "-02-29" && IsFeb28OfCommonYear(d)) return {counter, true};
    ++counter;
  }
  return {0, false};
}

}  // namespace orvane::design
