/*
 * Reads cell text as moments, durations, clock times or yearless days, and pairs a date column
 * with its time column. The cell readers trim first, and a text that does not fit gives nullopt,
 * so a caller can try another reading. For split dates, TwinIndex finds the partner column through
 * TimeTwin, and WithTwinTime then joins that column's clock to the date cell.
 */
#include "csvload/timeval.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <charconv>

#include "base/numtext.h"
#include "csvload/dates.h"
#include "csvload/words.h"

namespace orvane::csvload {

std::optional<int64_t> EpochMoment(std::string_view value) {
  std::string_view v = Trim(value);
  // The length alone decides the unit: 1700000000 and 1700000000123 both give 1700000000.
  if (v.size() != 10 && v.size() != 13) return std::nullopt;
  auto n = base::ParseInt64(v);
  if (!n) return std::nullopt;
  int64_t s = v.size() == 13 ? *n / 1000 : *n;
  constexpr int64_t kFrom = 946684800;    // 2000-01-01T00:00:00Z
  constexpr int64_t kUntil = 4102444800;  // 2100-01-01T00:00:00Z
  // The upper bound is exclusive. This also drops negative counts and ones padded with leading
  // zeros.
  if (s < kFrom || s >= kUntil) return std::nullopt;
  return s;
}

// The result is in minutes, and hours may pass 24: "90:30" gives 5430 and "1:30:30" gives 90.5.
std::optional<double> ClockMinutes(std::string_view value) {
  static const RE2 kClock(R"(^(\d{1,4}):([0-5]\d)(?::([0-5]\d))?$)");
  int h = 0, m = 0;
  // The seconds are captured as text because the group is optional, and RE2 cannot parse an absent
  // one into an int.
  std::string s;
  if (!RE2::FullMatch(Trim(value), kClock, &h, &m, &s)) return std::nullopt;
  double sec = s.empty() ? 0 : std::stoi(s);
  return h * 60.0 + m + sec / 60.0;
}

std::optional<double> DayCount(std::string_view value) {
  std::string_view v = Trim(value);
  // Zero needs no unit; other counts do, so "2.5 d" gives 2.5 while "3" gives nullopt.
  if (v == "0") return 0.0;
  static const RE2 kDays(R"(^(\d+(?:\.\d+)?)\s*[dD]$)");
  std::string n;
  if (!RE2::FullMatch(v, kDays, &n)) return std::nullopt;
  return base::ParseDouble(n);
}

std::optional<std::string> BareClock(std::string_view value) {
  std::string_view v = Trim(value);
  if (auto t = TimeOfDayOnly(v)) return t;
  // SplitClock expects a date before the clock, so "d" stands in for one. Getting exactly "d" back
  // shows that the whole cell was clock.
  auto c = SplitClock("d " + std::string(v));
  if (c && c->date_part == "d") return std::string(v);
  return std::nullopt;
}

std::optional<std::string> TimeTwin(std::string_view header) {
  // "date" must not touch other letters, so "Update" fails while "Start Date" passes.
  static const RE2 kDateWord(R"((?i)(?:^|[^a-z])date(?:$|[^a-z]))");
  if (!RE2::PartialMatch(header, kDateWord)) return std::nullopt;
  std::string n = NormalizeHeader(header);
  // A normalized "dateopened" becomes "timeopened", and "startdate" becomes "starttime". A "date"
  // in the middle has no twin.
  if (n.starts_with("date")) return "time" + n.substr(4);
  if (n.ends_with("date")) return n.substr(0, n.size() - 4) + "time";
  return std::nullopt;
}

int TwinIndex(const Row& headers, size_t index) {
  if (index >= headers.size()) return -1;
  auto twin = TimeTwin(headers[index]);
  if (!twin) return -1;
  for (size_t i = 0; i < headers.size(); ++i) {
    if (i != index && NormalizeHeader(headers[i]) == *twin)
      return static_cast<int>(i);
  }
  // Only a header that normalizes to plain "date" may fall back to these names, and only after no
  // column matched exactly. The leftmost match wins.
  if (*twin == "time") {
    for (size_t i = 0; i < headers.size(); ++i) {
      std::string n = NormalizeHeader(headers[i]);
      if (i != index && (n == "timein" || n == "begintime" ||
                         n == "starttime" || n == "timestart")) {
        return static_cast<int>(i);
      }
    }
  }
  return -1;
}

std::string WithTwinTime(std::string_view date_cell, const Row& row,
                         size_t twin) {
  // Covers short rows, and also a -1 from TwinIndex, which becomes a huge size_t.
  if (twin >= row.size()) return std::string(date_cell);
  auto clock = BareClock(row[twin]);
  if (!clock || ZonedTimestamp(date_cell)) return std::string(date_cell);
  std::string base(date_cell);
  // A real clock in the date cell wins over the twin. Otherwise only the date part is kept, so
  // that the result does not carry two clocks.
  if (auto c = SplitClock(date_cell)) {
    if (HasRealClock(date_cell)) return std::string(date_cell);
    base = c->date_part;
  }
  return base + " " + *clock;
}

bool BirthdayNamed(std::string_view header) {
  for (const auto& w : Tokenize(header)) {
    if (w == "dob" || w == "bday" || w == "birth" || w == "birthday" ||
        w == "birthdays" || w == "birthdate" || w == "anniversary" ||
        w == "anniversaries") {
      return true;
    }
  }
  return false;
}

// "--03-05", "March 5th" and "5-Mar" all give "0000-03-05".
std::optional<std::string> YearlessDay(std::string_view value) {
  static const RE2 kNumeric(R"(^--(\d{2})-?(\d{2})$)");
  static const RE2 kMonthDay(
      R"(^([A-Za-z]{3,9})\.?\s+(\d{1,2})(?:st|nd|rd|th)?$)");
  static const RE2 kDayMonth(
      R"(^(\d{1,2})(?:st|nd|rd|th)?[\s-]+([A-Za-z]{3,9})\.?$)");
  std::string_view v = Trim(value);
  int month = 0, day = 0;
  std::string word;
  // The match itself has filled month and day, so nothing is left to do.
  if (RE2::FullMatch(v, kNumeric, &month, &day)) {
  } else if (RE2::FullMatch(v, kMonthDay, &word, &day)) {
    month = MonthNumber(word);
  } else if (RE2::FullMatch(v, kDayMonth, &day, &word)) {
    month = MonthNumber(word);
  } else {
    return std::nullopt;
  }
  // Checking against a leap year lets 29 February through.
  if (!ValidDate(2000, month, day)) return std::nullopt;  // 2000 is a leap year
  return fmt::format("0000-{:02d}-{:02d}", month, day);
}

bool IsBirthdayValue(std::string_view value) {
  return YearlessDay(value).has_value() || ParseDate(value, "").has_value();
}

}  // namespace orvane::csvload
