/*
 * Reads dates and times typed as text and hands them back as calendar fields, ISO strings or Unix
 * seconds. ParseDateTime tries a timestamp with a zone first, then a date with a clock, then a
 * bare date, and passes the date portion to ParseDate. ParseDate works from the least ambiguous
 * spellings to the ones that need the column's chosen order, and reports an error when the order
 * of day and month can't be known. The parsers build their results through Make, so an impossible
 * date or clock counts as no match. The functions keep no state between calls beyond their
 * compiled patterns.
 */
#include "csvload/dates.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <array>
#include <charconv>
#include <vector>

#include "csvload/errors.h"
#include "csvload/text.h"

namespace orvane::csvload {
namespace {

// The position decides the month number and the lookups compare lower-cased words, so entries must
// stay in calendar order and in lower case.
constexpr std::array<std::string_view, 12> kMonths = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december"};
constexpr std::array<std::string_view, 7> kWeekdays = {
    "sunday",   "monday", "tuesday", "wednesday",
    "thursday", "friday", "saturday"};

// Gives 0 for an empty string, which the callers rely on for optional parts: a pattern without a
// clock leaves its groups empty and they read as midnight. A number too large for int also gives
// 0.
int ToInt(std::string_view s) {
  int v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

bool AllDigits(std::string_view s) {
  // An empty part must fail here, or the loop would accept it and ToInt would turn it into 0.
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsAsciiDigit(c)) return false;
  }
  return true;
}

// A run of spaces in the text matches one space of a form.
std::string CollapseSpaces(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out.push_back(c);
  }
  return out;
}

base::Error DateError(std::string message) {
  return base::Error(base::ErrorKind::kInvalidArgument, std::move(message));
}

// 1 to 12 for a full month name (full) or its three-letter abbreviation, any
// case.
int MonthOf(std::string_view word, bool full) {
  std::string w = LowerAscii(word);
  for (size_t i = 0; i < kMonths.size(); ++i) {
    // "sept" is neither a full name nor three letters, so it gives 0 here, while MonthNumber takes
    // it as a prefix. "may" passes in both modes.
    if (full ? w == kMonths[i] : w == kMonths[i].substr(0, 3))
      return static_cast<int>(i) + 1;
  }
  return 0;
}

bool WeekdayOf(std::string_view word, bool full) {
  std::string w = LowerAscii(word);
  for (auto d : kWeekdays) {
    if (full ? w == d : w == d.substr(0, 3)) return true;
  }
  return false;
}

std::optional<DateTime> Make(int y, int m, int d, int hh = 0, int mi = 0,
                             int ss = 0) {
  // The clock has upper bounds only, because the callers pass numbers read from digits, which
  // can't be negative. 24:00 and a leap second of 60 are refused.
  if (!ValidDate(y, m, d) || hh > 23 || mi > 59 || ss > 59) return std::nullopt;
  return DateTime{y, m, d, hh, mi, ss};
}

// The year-first forms read without a chosen order.
std::optional<DateTime> YearFirstForms(const std::string& t) {
  struct Form {
    RE2 re;
    int groups;
  };
  // Each pattern has either three groups or six. The empty groups () pad a shorter form to six,
  // because RE2 fails a match that is asked for more groups than the pattern has. A zone in the
  // first form is matched but dropped, leaving the clock as written. The patterns are built once,
  // on the first call.
  static const std::array<RE2*, 8> kForms = {
      new RE2(
          R"(^(\d{4})-(\d{2})-(\d{2})T(\d{1,2}):(\d{2}):(\d{2})(?:\.\d+)?(?:Z|[+-]\d{2}:\d{2})$)"),
      new RE2(R"(^(\d{4})-(\d{2})-(\d{2})$)"),
      new RE2(
          R"(^(\d{4})-(\d{2})-(\d{2})T(\d{1,2}):(\d{2}):(\d{2})(?:\.\d+)?$)"),
      new RE2(
          R"(^(\d{4})-(\d{2})-(\d{2}) (\d{1,2}):(\d{2}):(\d{2})(?:\.\d+)?$)"),
      new RE2(R"(^(\d{4})-(\d{2})-(\d{2}) (\d{1,2}):(\d{2})()$)"),
      new RE2(
          R"(^(\d{4})/(\d{2})/(\d{2}) (\d{1,2}):(\d{2}):(\d{2})(?:\.\d+)?$)"),
      new RE2(R"(^(\d{4})/(\d{2})/(\d{2})()()()$)"),
      new RE2(R"(^(\d{4})/(\d{1,2})/(\d{1,2})()()()$)"),
  };
  for (const RE2* re : kForms) {
    // Fresh strings for each form, so that groups a three-group pattern doesn't fill are empty and
    // read as hour, minute and second 0.
    std::string g[6];
    bool ok;
    if (re->NumberOfCapturingGroups() == 3) {
      ok = RE2::FullMatch(t, *re, &g[0], &g[1], &g[2]);
    } else {
      ok = RE2::FullMatch(t, *re, &g[0], &g[1], &g[2], &g[3], &g[4], &g[5]);
    }
    if (!ok) continue;
    auto dt = Make(ToInt(g[0]), ToInt(g[1]), ToInt(g[2]), ToInt(g[3]),
                   ToInt(g[4]), ToInt(g[5]));
    // A match that isn't a real date moves on to the next form: 2024/02/30 fits both slash forms,
    // fails in each and ends as no date.
    if (dt) return dt;
  }
  return std::nullopt;
}

// Reads three numbers separated by sep in the token's order; lens gives the
// allowed digit counts of day/month and year.
std::optional<DateTime> TokenForm(std::string_view t, char sep,
                                  std::string_view order, bool padded,
                                  bool two_digit_year) {
  // The separator must cut the text into exactly three parts, matched by position to the letters
  // of order: with "dmy", 4/3/2024 gives d = 4, m = 3, y = 2024.
  std::vector<std::string> parts = Split(t, std::string_view(&sep, 1));
  if (parts.size() != 3) return std::nullopt;
  int y = 0, m = 0, d = 0;
  for (size_t i = 0; i < 3; ++i) {
    const std::string& p = parts[i];
    if (!AllDigits(p)) return std::nullopt;
    if (order[i] == 'y') {
      if (p.size() != (two_digit_year ? 2u : 4u)) return std::nullopt;
      y = ToInt(p);
      // Two steps widen the year: 69 to 99 become 1969 to 1999 and 00 to 68 become 2000 to 2068,
      // then ExcelCentury moves 2030 to 2068 back a century. So 29 gives 2029, 30 gives 1930 and
      // 75 gives 1975.
      if (two_digit_year) y = ExcelCentury(y >= 69 ? 1900 + y : 2000 + y);
    } else {
      if (padded ? p.size() != 2 : (p.empty() || p.size() > 2))
        return std::nullopt;
      (order[i] == 'm' ? m : d) = ToInt(p);
    }
  }
  return Make(y, m, d);
}

}  // namespace

std::string DateTime::DateText() const {
  return fmt::format("{:04d}-{:02d}-{:02d}", year, month, day);
}

std::string DateTime::DateTimeText() const {
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", year, month,
                     day, hour, minute, second);
}

// The year itself has no range check; it only decides the length of February.
bool ValidDate(int y, int m, int d) {
  if (m < 1 || m > 12 || d < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30,
                                  31, 31, 30, 31, 30, 31};
  int max = kDays[m - 1];
  // Century years are leap years only when 400 divides them: 2000 has a 29 February, 1900 has not.
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) max = 29;
  return d <= max;
}

std::string DescribeLayout(std::string_view token) {
  if (token == kMonthFirst) return "month/day/year";
  if (token == kDayFirst) return "day/month/year";
  if (token == kYearFirst) return "year-month-day";
  return std::string(token);
}

std::string UnpaddedLayout(std::string_view token) {
  // Works on the token's own digits: "01/02/2006" becomes "1/2/2006". The year survives because
  // 2006 contains neither "01" nor "02".
  std::string out = ReplaceAll(token, "01", "1");
  return ReplaceAll(out, "02", "2");
}

// Expects a year already widened with the turn at 69, so just 2030 to 2068 have to move: 45
// arrives as 2045 and leaves as 1945. Don't apply it to years written with four digits, or a real
// 2045 would change too.
int ExcelCentury(int year) {
  return (year >= 2030 && year <= 2068) ? year - 100 : year;
}

// Counts in years that start in March, so the leap day falls at the end of a year and the month
// lengths before it follow one formula. The result is whole 400-year eras of 146097 days plus the
// day within the era, less the 719468 days from 0000-03-01 to 1970-01-01. For 1970-01-01 that is 4
// * 146097 + 135080 - 719468 = 0. The date is not validated here.
int64_t DaysFromCivil(int y, int m, int d) {
  // January and February belong to the March-based year that began the year before.
  y -= m <= 2;
  // Division truncates towards zero, so a negative year is shifted by 399 first to round down;
  // that keeps yoe between 0 and 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // (153 * n + 2) / 5 is the number of days before the nth month after March: 31 for April (n =
  // 1), 61 for May (n = 2).
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, going from era to year to month with the same March-based year.
// The clock fields stay 0.
DateTime CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The divisions take the leap days out of the day count before dividing by 365. Without them the
  // last days of a leap year would spill into the next year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // Months 0 to 9 are March to December, 10 and 11 are January and February; for those two the
  // year goes up by one below.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  DateTime out;
  out.year = static_cast<int>(y + (m <= 2));
  out.month = static_cast<int>(m);
  out.day = static_cast<int>(d);
  return out;
}

int MonthNumber(std::string_view word) {
  std::string w = LowerAscii(word);
  // Every name starts with the empty string, so without this test an empty word would be January.
  if (w.empty()) return 0;
  for (size_t i = 0; i < kMonths.size(); ++i) {
    // The first name in calendar order wins for a short prefix: "ju" gives 6 and "ma" gives 3.
    if (kMonths[i].starts_with(w)) return static_cast<int>(i) + 1;
  }
  return 0;
}

// Cuts a clock off the end and returns a view into the caller's text, so that text must outlive
// the result. "3/4/2024 9:05 am" gives "3/4/2024"; a comma before the clock stays, and a clock
// followed by a zone is not cut.
std::string_view StripClockSuffix(std::string_view text) {
  static const RE2 kSuffix(
      R"(([ T]\d{1,2}:\d{2}(?::\d{2}(?:\.\d+)?)?(?:\s*[AaPp][Mm])?)$)");
  re2::StringPiece match;
  re2::StringPiece input(text.data(), text.size());
  if (!kSuffix.Match(input, 0, input.size(), RE2::UNANCHORED, &match, 1))
    return text;
  // The match points into text itself, so the distance between the two pointers is the length to
  // keep.
  return text.substr(0, static_cast<size_t>(match.data() - text.data()));
}

// Gives a date without its clock, which is cut off and not checked. The patterns below run one
// after another, and one that matches without yielding a real date lets the later ones try.
std::optional<DateTime> ParseMonthName(std::string_view text) {
  std::string_view t = Trim(text);
  t = Trim(StripClockSuffix(t));
  // Cutting the clock from "March 4, 2024, 10:30" leaves a comma at the end, which no pattern
  // below would accept.
  if (t.ends_with(",")) t = Trim(t.substr(0, t.size() - 1));
  std::string s = CollapseSpaces(t);
  std::string a, b, c, w;
  auto year4 = [](const std::string& y) { return ToInt(y); };
  // The same century rule as in TokenForm: 29 is 2029, 30 is 1930.
  auto year2 = [](const std::string& y) {
    int v = ToInt(y);
    return ExcelCentury(v >= 69 ? 1900 + v : 2000 + v);
  };
  static const RE2 kMonDY(R"(^([A-Za-z]+) (\d{1,2}),? (\d{4})$)");
  static const RE2 kMonDCommaY(R"(^([A-Za-z]+) (\d{1,2}), (\d{4})$)");
  static const RE2 kDMonY(R"(^(\d{1,2}) ([A-Za-z]+) (\d{4})$)");
  static const RE2 kDashY4(R"(^(\d{1,2})-([A-Za-z]+)-(\d{4})$)");
  static const RE2 kDashY2(R"(^(\d{1,2})-([A-Za-z]+)-(\d{2})$)");
  static const RE2 kSlashY2(R"(^(\d{1,2})/([A-Za-z]+)/(\d{2})$)");
  static const RE2 kSlashY4(R"(^(\d{1,2})/([A-Za-z]+)/(\d{4})$)");
  static const RE2 kWkdMonDY(
      R"(^([A-Za-z]+), ([A-Za-z]+) (\d{1,2}), (\d{4})$)");
  static const RE2 kWkdDMonY(R"(^([A-Za-z]+), (\d{1,2}) ([A-Za-z]+) (\d{4})$)");
  // Forms 1 to 4: Month D, YYYY / Month D YYYY / Mon D, YYYY / Mon D YYYY.
  if (RE2::FullMatch(s, kMonDY, &a, &b, &c)) {
    int m = MonthOf(a, true);
    // The full name is tried first, then the abbreviation, so one pattern serves both spellings.
    if (m == 0) m = MonthOf(a, false);
    if (m != 0) {
      if (auto d = Make(year4(c), m, ToInt(b))) return d;
    }
  }
  // Forms 5 and 6: D Month YYYY / D Mon YYYY.
  if (RE2::FullMatch(s, kDMonY, &a, &b, &c)) {
    int m = MonthOf(b, true);
    if (m == 0) m = MonthOf(b, false);
    if (m != 0) {
      if (auto d = Make(year4(c), m, ToInt(a))) return d;
    }
  }
  // Forms 7 to 9: D-Mon-YYYY / D-Mon-YY / D-Month-YYYY.
  if (RE2::FullMatch(s, kDashY4, &a, &b, &c)) {
    int m = MonthOf(b, false);
    if (m == 0) m = MonthOf(b, true);
    if (m != 0) {
      if (auto d = Make(year4(c), m, ToInt(a))) return d;
    }
  }
  if (RE2::FullMatch(s, kDashY2, &a, &b, &c)) {
    // With a two-digit year only the abbreviation counts: 4-Mar-24 is read, 4-March-24 is not. The
    // slash forms below are equally strict.
    if (int m = MonthOf(b, false)) {
      if (auto d = Make(year2(c), m, ToInt(a))) return d;
    }
  }
  // Forms 10 and 11: D/Mon/YY / D/Mon/YYYY.
  if (RE2::FullMatch(s, kSlashY2, &a, &b, &c)) {
    if (int m = MonthOf(b, false)) {
      if (auto d = Make(year2(c), m, ToInt(a))) return d;
    }
  }
  if (RE2::FullMatch(s, kSlashY4, &a, &b, &c)) {
    if (int m = MonthOf(b, false)) {
      if (auto d = Make(year4(c), m, ToInt(a))) return d;
    }
  }
  // Forms 12 and 13: Weekday, Month D, YYYY / Wkd, Mon D, YYYY.
  if (RE2::FullMatch(s, kWkdMonDY, &w, &a, &b, &c)) {
    int m = 0;
    // Weekday and month must be written in the same style: "Monday, March 4, 2024" and "Mon, Mar
    // 4, 2024" are read, "Monday, Mar 4, 2024" is not. The weekday is not compared with the date,
    // so a wrong one passes.
    if (WeekdayOf(w, true)) m = MonthOf(a, true);
    if (m == 0 && WeekdayOf(w, false)) m = MonthOf(a, false);
    if (m != 0) {
      if (auto d = Make(year4(c), m, ToInt(b))) return d;
    }
  }
  // Form 14: Weekday, D Month YYYY.
  if (RE2::FullMatch(s, kWkdDMonY, &w, &a, &b, &c) && WeekdayOf(w, true)) {
    if (int m = MonthOf(b, true)) {
      if (auto d = Make(year4(c), m, ToInt(a))) return d;
    }
  }
  return std::nullopt;
}

// An empty token means that no order was chosen for the column. A clock at the end is dropped;
// ParseDateTime reads it separately.
base::Result<DateTime> ParseDate(std::string_view text,
                                 std::string_view token) {
  // The ISO form, which most files hold, read without the patterns below:
  // they would find the same date (an impossible one still goes through them
  // for its message).
  if (std::string_view iso = Trim(text);
      iso.size() == 10 && iso[4] == '-' && iso[7] == '-') {
    bool digits = true;
    for (size_t i = 0; i < iso.size(); ++i) {
      digits = digits && (i == 4 || i == 7 || IsAsciiDigit(iso[i]));
    }
    // Reads n digits from position at, which is sound only after the digits test: in 2024-03-04
    // the calls take 2024, 03 and 04.
    auto number = [&](size_t at, size_t n) {
      int v = 0;
      for (size_t i = at; i < at + n; ++i) v = v * 10 + (iso[i] - '0');
      return v;
    };
    if (digits) {
      if (auto d = Make(number(0, 4), number(5, 2), number(8, 2))) return *d;
    }
  }
  static const RE2 kDotted(
      R"(^(\d{1,2})\.(\d{1,2})\.(\d{4})(?:(?:,? |T)\d{1,2}:\d{2}(?::\d{2})?(?:\s*[AaPp][Mm])?)?$)");
  static const RE2 kYearFirstPrefix(R"(^\d{4}[-/]\d{1,2}[-/]\d{1,2})");
  std::string t = CollapseSpaces(Trim(StripClockSuffix(text)));
  std::string a, b, c;
  // Dotted dates are day first whatever the token says: 4.3.2024 is 4 March in a month-first
  // column too. Once the shape fits, an impossible date is an error at once and no other order is
  // tried.
  if (RE2::FullMatch(t, kDotted, &a, &b, &c)) {
    if (auto d = Make(ToInt(c), ToInt(b), ToInt(a))) return *d;
    return base::Fail(DateError("not a real date (day.month.year)"));
  }
  // Text opening with a four-digit year bypasses the token, so 2024/03/04 is read year first even
  // in a day-first column.
  bool year_first = RE2::PartialMatch(t, kYearFirstPrefix);
  if (!token.empty() && !year_first) {
    // A month in words leaves no doubt about the order, so it is accepted under any token.
    if (auto d = ParseMonthName(t)) return *d;
    char sep = 0;
    std::string order;
    if (token == kDayFirst) {
      sep = '/';
      order = "dmy";
    } else if (token == kMonthFirst) {
      sep = '/';
      order = "mdy";
    } else if (token == kYearFirst) {
      sep = '-';
      order = "ymd";
    }
    // A token other than the three known ones leaves sep at 0 and goes straight to the error.
    if (sep != 0) {
      for (bool two : {false, true}) {
        if (auto d = TokenForm(t, sep, order, true, two)) return *d;
        if (auto d = TokenForm(t, sep, order, false, two)) return *d;
      }
    }
    return base::Fail(DateError(
        fmt::format("does not match the date order chosen for this column ({})",
                    DescribeLayout(token))));
  }
  if (auto d = YearFirstForms(t)) return *d;
  if (auto d = ParseMonthName(t)) return *d;
  // Two separators suggest a numeric date such as 3/4/2024, whose order nobody has chosen, and
  // that gets its own error. Only the separators are counted; the parts need not be numbers.
  if (!year_first && (Count(t, "/") == 2 || Count(t, "-") == 2)) {
    return base::Fail(AmbiguousDateError(t));
  }
  return base::Fail(DateError("not a recognizable date"));
}

// Needs a zone at the end and returns nothing without one. The clock stays as written, with its
// distance from UTC beside it, and fractions of a second are dropped.
std::optional<Zoned> ZonedTimestamp(std::string_view text) {
  static const RE2 kZoned(
      R"(^(\d{4}-\d{2}-\d{2})[ T](\d{1,2}):(\d{2})(?::(\d{2})(\.\d+)?)?\s*(Z|z|(?i:utc|gmt)|[+-]\d{2}(?::?\d{2})?(?:\s+(?:[A-Za-z]{2,5}|[+-]\d{4}))?)$)");
  std::string date, hh, mi, ss, frac, zone;
  if (!RE2::FullMatch(Trim(text), kZoned, &date, &hh, &mi, &ss, &frac, &zone)) {
    return std::nullopt;
  }
  Zoned z;
  // Only the first word of the zone counts: in "+0000 UTC" or "-0500 EST" the offset decides and
  // the name after it is ignored.
  std::string first = zone.substr(0, zone.find_first_of(" \t\n\r\f\v"));
  first = UpperAscii(first);
  if (first == "Z" || first == "UTC" || first == "GMT") {
    z.offset_minutes = 0;
  } else {
    std::string digits;
    for (char ch : first.substr(1)) {
      if (ch != ':') digits.push_back(ch);
    }
    // An offset of hours alone gets zero minutes: +05 becomes 0500.
    if (digits.size() == 2) digits += "00";
    if (digits.size() != 4) return std::nullopt;
    int oh = ToInt(digits.substr(0, 2)), om = ToInt(digits.substr(2));
    if (oh > 23 || om > 59) return std::nullopt;
    // The sign applies to hours and minutes together: -05:30 is -330.
    z.offset_minutes = (first[0] == '-' ? -1 : 1) * (oh * 60 + om);
  }
  // The pattern fixes the date at ten characters, so year, month and day sit at positions 0, 5 and
  // 8.
  auto d = Make(ToInt(date.substr(0, 4)), ToInt(date.substr(5, 2)),
                ToInt(date.substr(8, 2)), ToInt(hh), ToInt(mi),
                ss.empty() ? 0 : ToInt(ss));
  if (!d) return std::nullopt;
  z.local = *d;
  return z;
}

std::string Zoned::Rfc3339() const {
  std::string out = local.DateTimeText();
  if (offset_minutes == 0) return out + "Z";
  // Splits the size and writes the sign apart, because dividing -330 directly would put a minus on
  // the minutes as well. The result is -05:30.
  int m = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  return out + fmt::format("{}{:02d}:{:02d}", offset_minutes < 0 ? '-' : '+',
                           m / 60, m % 60);
}

// Subtracting the offset turns local time into UTC: 10:30 at +02:00 counts as 08:30. The day count
// is 64 bits wide, which keeps the product with 86400 from overflowing an int.
int64_t Zoned::UnixSeconds() const {
  return DaysFromCivil(local.year, local.month, local.day) * 86400 +
         local.hour * 3600 + local.minute * 60 + local.second -
         offset_minutes * 60;
}

int Clock::Hour24() const {
  // 12 AM is hour 0, while 12 PM falls through both tests and stays 12. Without a meridiem the
  // hour is already on the 24-hour scale.
  if (meridiem == "AM" && hour == 12) return 0;
  if (meridiem == "PM" && hour >= 1 && hour <= 11) return hour + 12;
  return hour;
}

std::optional<Clock> SplitClock(std::string_view text) {
  // The first group takes as little as it can, so the cut falls at the first space or T after
  // which the rest is a complete clock. In "March 4, 2024 9:05 am" that is the space before the 9.
  static const RE2 kSplit(
      R"(^(.*?)[ T](\d{1,2}):(\d{2})(?::(\d{2})(?:\.\d+)?)?\s*([AaPp][Mm])?$)");
  std::string date, hh, mi, ss, mer;
  if (!RE2::FullMatch(Trim(text), kSplit, &date, &hh, &mi, &ss, &mer))
    return std::nullopt;
  Clock c;
  std::string_view dp = Trim(date);
  if (dp.ends_with(",")) dp = Trim(dp.substr(0, dp.size() - 1));
  c.date_part = std::string(dp);
  c.hour = ToInt(hh);
  c.minute = ToInt(mi);
  c.second = ss.empty() ? 0 : ToInt(ss);
  c.meridiem = UpperAscii(mer);
  if (c.minute > 59 || c.second > 59 || c.hour > 23) return std::nullopt;
  // With AM or PM the hour must be 1 to 12, so "13:05 PM" and "0:05 AM" are refused.
  if (!c.meridiem.empty() && (c.hour < 1 || c.hour > 12)) return std::nullopt;
  return c;
}

// Midnight counts as no clock, whether written 00:00:00 or 12:00 AM. The zoned form is tried first
// because SplitClock does not match text that ends in a zone.
bool HasRealClock(std::string_view text) {
  if (auto z = ZonedTimestamp(text)) {
    return z->local.hour != 0 || z->local.minute != 0 || z->local.second != 0;
  }
  if (auto c = SplitClock(text))
    return c->Hour24() != 0 || c->minute != 0 || c->second != 0;
  return false;
}

std::optional<std::string> TimeOfDayOnly(std::string_view text) {
  // Every text cell of an import comes here: most hold no year 1899, and the
  // clock's pattern is the costlier test.
  if (text.find("1899") == std::string_view::npos) return std::nullopt;
  auto c = SplitClock(text);
  // The date must be spelled exactly in one of these two ways, after SplitClock has removed the
  // clock and a trailing comma.
  if (!c || (c->date_part != "12/30/1899" && c->date_part != "1899-12-30"))
    return std::nullopt;
  std::string out = fmt::format("{}:{:02d}", c->hour, c->minute);
  if (c->second != 0) out += fmt::format(":{:02d}", c->second);
  if (!c->meridiem.empty()) out += " " + c->meridiem;
  return out;
}

base::Result<std::string> ParseDateTime(std::string_view text,
                                        std::string_view token) {
  std::string_view t = Trim(text);
  // The token plays no part here: the date is year first and the result keeps the written offset.
  if (auto z = ZonedTimestamp(t)) return z->Rfc3339();
  if (auto c = SplitClock(t)) {
    // A failure from ParseDate is returned unchanged, so the caller sees its message about the
    // date.
    ORVANE_ASSIGN_OR_RETURN(DateTime d, ParseDate(c->date_part, token));
    d.hour = c->Hour24();
    d.minute = c->minute;
    d.second = c->second;
    return d.DateTimeText();
  }
  ORVANE_ASSIGN_OR_RETURN(DateTime d, ParseDate(t, token));
  // A date without a clock comes out at midnight, as in 2024-03-04T00:00:00.
  return d.DateTimeText();
}

}  // namespace orvane::csvload
