// Number formats of workbook cells: how a stored number is shown, serial dates,
// money.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/numtext.h"
#include "csvload/dates.h"
#include "csvload/text.h"
#include "csvload/xlsx.h"

namespace orvane::csvload {

// Month, hour and second letters do not count, since "m" can also mean minutes. Skipping brackets
// matters for codes like "[Red]0.00", where the "d" belongs to a colour. An unclosed quote or
// bracket gives false.
bool IsDateFormatCode(std::string_view code) {
  std::string c = LowerAscii(code);
  for (size_t i = 0; i < c.size(); ++i) {
    char ch = c[i];
    if (ch == '\\') {
      ++i;
    } else if (ch == '"') {
      size_t end = c.find('"', i + 1);
      if (end == std::string::npos) return false;
      i = end;
    } else if (ch == '[') {
      size_t end = c.find(']', i + 1);
      if (end == std::string::npos) return false;
      i = end;
    } else if (ch == 'd' || ch == 'y') {
      return true;
    }
  }
  return false;
}

// Expects a number without a sign, because a "-" would be counted as a digit: "-123456" would give
// "-,123,456". Fixed and Money therefore pass magnitudes and add the sign afterwards.
std::string GroupThousands(std::string_view number) {
  size_t dot = number.find('.');
  std::string_view whole = number.substr(0, dot);
  std::string out;
  for (size_t i = 0; i < whole.size(); ++i) {
    // A comma goes in wherever the digits still to come are a multiple of three; i > 0 keeps one
    // from leading, as in "123456".
    if (i > 0 && (whole.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(whole[i]);
  }
  if (dot != std::string_view::npos) out.append(number.substr(dot));
  return out;
}

namespace xlsx_internal {
namespace {

struct Moment {
  DateTime dt;
  int64_t total_seconds = 0;  // from the serial's own zero, for elapsed hours
};

// Splits a serial, whole days plus a fraction of a day, into a calendar date and a time. Negative,
// non-finite and too large serials give nothing.
std::optional<Moment> FromSerial(double serial, bool date1904) {
  if (!std::isfinite(serial) || serial < 0 || serial > 2958466)
    return std::nullopt;
  // Rounding to whole seconds comes before the split into day and time, so it can carry over:
  // 1.999999 is 172799.9 seconds, rounds to 172800 and becomes day 2 at midnight, not second 60 of
  // day 1.
  int64_t total = static_cast<int64_t>(std::floor(serial * 86400.0 + 0.5));
  int64_t days = total / 86400;
  int64_t secs = total % 86400;
  int64_t epoch_days;
  if (date1904) {
    epoch_days = DaysFromCivil(1904, 1, 1) + days;
  } else if (days == 60) {
    return std::nullopt;  // the 29th of February 1900 that never was
  } else if (days < 60) {
    // The 1900 system counts a 29 February that did not exist, so the base day moves by one around
    // it: serial 59 is 28 February 1900 and serial 61, from the earlier base, is 1 March.
    epoch_days = DaysFromCivil(1899, 12, 31) + days;
  } else {
    epoch_days = DaysFromCivil(1899, 12, 30) + days;
  }
  Moment m;
  m.dt = CivilFromDays(epoch_days);
  m.dt.hour = static_cast<int>(secs / 3600);
  m.dt.minute = static_cast<int>(secs / 60 % 60);
  m.dt.second = static_cast<int>(secs % 60);
  m.total_seconds = total;
  return m;
}

constexpr std::string_view kMonthNames[] = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr std::string_view kDayNames[] = {"Sunday",    "Monday",   "Tuesday",
                                          "Wednesday", "Thursday", "Friday",
                                          "Saturday"};

// Shows a moment in a date or time code: y, m, d, h, s runs, AM/PM, elapsed
// [h], quoted and escaped literals.
std::string FormatDateCode(std::string_view code, const Moment& m) {
  std::string c(code);
  // The first section only: dates have no negative form worth showing.
  size_t semi = std::string::npos;
  // Looks for the first semicolon outside quotes and escapes, as one inside a literal does not end
  // the section.
  for (size_t i = 0; i < c.size(); ++i) {
    if (c[i] == '"') {
      size_t e = c.find('"', i + 1);
      if (e == std::string::npos) break;
      i = e;
    } else if (c[i] == '\\') {
      ++i;
    } else if (c[i] == ';') {
      semi = i;
      break;
    }
  }
  if (semi != std::string::npos) c.resize(semi);
  std::string lower = LowerAscii(c);
  // Settled before the tokens are rendered, because the marker usually stands after the hour whose
  // form it changes.
  bool ampm = lower.find("am/pm") != std::string::npos ||
              lower.find("a/p") != std::string::npos;
  struct Tok {
    char kind;  // y m d h s M(minute) l(literal) a(am/pm) E(elapsed hours)
    int len;
    std::string text;
  };
  // The code is cut into tokens first and rendered afterwards, since whether an "m" is a month or
  // a minute depends on its neighbours. Kinds are read from the lower-cased copy, literals from c,
  // which keeps their case.
  std::vector<Tok> toks;
  for (size_t i = 0; i < c.size();) {
    char ch = lower[i];
    if (ch == '"') {
      size_t e = c.find('"', i + 1);
      if (e == std::string::npos) e = c.size();
      toks.push_back({'l', 0, c.substr(i + 1, e - i - 1)});
      i = e + 1;
    } else if (ch == '\\') {
      if (i + 1 < c.size()) toks.push_back({'l', 0, c.substr(i + 1, 1)});
      i += 2;
    } else if (ch == '[') {
      size_t e = c.find(']', i + 1);
      if (e == std::string::npos) e = c.size();
      std::string inner = lower.substr(i + 1, e - i - 1);
      if (!inner.empty() && inner.find_first_not_of('h') == std::string::npos) {
        // Only a run of "h" in brackets becomes a token; a colour or locale in brackets shows
        // nothing.
        toks.push_back({'E', static_cast<int>(inner.size()), ""});
      }
      i = e + 1;
    } else if (lower.compare(i, 5, "am/pm") == 0) {
      // Matched ahead of the single letters, or the "m" in the marker would be taken for a month.
      toks.push_back({'a', 5, ""});
      i += 5;
    } else if (lower.compare(i, 3, "a/p") == 0) {
      toks.push_back({'a', 3, ""});
      i += 3;
    } else if (ch == 'y' || ch == 'm' || ch == 'd' || ch == 'h' || ch == 's') {
      size_t j = i;
      while (j < c.size() && lower[j] == ch) ++j;
      toks.push_back({ch, static_cast<int>(j - i), ""});
      i = j;
    } else if (ch == '_' || ch == '*') {
      i += 2;  // padding and fill characters show nothing here
    } else if (ch == '.' && i + 1 < c.size() && lower[i + 1] == '0') {
      while (i + 1 < c.size() && lower[i + 1] == '0')
        ++i;  // fractions of a second: dropped
      ++i;
    } else {
      toks.push_back({'l', 0, c.substr(i, 1)});
      ++i;
    }
  }
  // An "m" right after an hour or right before a second is a minute.
  int last = -1;
  // last is the latest token that is not a literal, so the colon in "h:mm" does not separate the
  // two. In "d/m/yy h:mm" the first "m" follows a day and stays a month; in "mm:ss" the seconds
  // turn it into minutes. Runs of three or more stay month names.
  for (size_t k = 0; k < toks.size(); ++k) {
    if (toks[k].kind == 'l') continue;
    if (toks[k].kind == 'm' && toks[k].len <= 2 && last >= 0 &&
        (toks[last].kind == 'h' || toks[last].kind == 'E')) {
      toks[k].kind = 'M';
    }
    if (toks[k].kind == 's' && last >= 0 && toks[last].kind == 'm' &&
        toks[last].len <= 2) {
      toks[last].kind = 'M';
    }
    last = static_cast<int>(k);
  }
  const DateTime& d = m.dt;
  std::string out;
  for (const Tok& t : toks) {
    switch (t.kind) {
      case 'l':
        out += t.text;
        break;
      case 'y':
        out += t.len <= 2 ? fmt::format("{:02d}", d.year % 100)
                          : fmt::format("{:04d}", d.year);
        break;
      case 'm':
        if (t.len == 1)
          out += std::to_string(d.month);
        else if (t.len == 2)
          out += fmt::format("{:02d}", d.month);
        else if (t.len == 3)
          out += kMonthNames[d.month - 1].substr(0, 3);
        else if (t.len == 5)
          out += kMonthNames[d.month - 1].substr(0, 1);
        else
          out += kMonthNames[d.month - 1];
        break;
      case 'd': {
        // Day number 0 gives index 4, Thursday, which 1 January 1970 was. For earlier days the
        // first remainder can be as low as -6, and adding 11 keeps the sum positive.
        int wd = static_cast<int>(
            (DaysFromCivil(d.year, d.month, d.day) % 7 + 11) % 7);
        if (t.len == 1)
          out += std::to_string(d.day);
        else if (t.len == 2)
          out += fmt::format("{:02d}", d.day);
        else if (t.len == 3)
          out += kDayNames[wd].substr(0, 3);
        else
          out += kDayNames[wd];
        break;
      }
      case 'h': {
        int h = d.hour;
        // On the 12-hour clock both 0 and 12 show as 12, and 13 shows as 1.
        if (ampm) h = h % 12 == 0 ? 12 : h % 12;
        out += t.len >= 2 ? fmt::format("{:02d}", h) : std::to_string(h);
        break;
      }
      case 'E':
        // Hours since the serial's zero, not the hour of the day: a serial of 1.5 under "[h]:mm"
        // gives "36:00".
        out += std::to_string(m.total_seconds / 3600);
        break;
      case 'M':
        out += t.len >= 2 ? fmt::format("{:02d}", d.minute)
                          : std::to_string(d.minute);
        break;
      case 's':
        out += t.len >= 2 ? fmt::format("{:02d}", d.second)
                          : std::to_string(d.second);
        break;
      case 'a':
        out += t.len == 5 ? (d.hour < 12 ? "AM" : "PM")
                          : (d.hour < 12 ? "A" : "P");
        break;
    }
  }
  return out;
}

// A number shown with a fixed count of decimals, optional thousands commas and
// percent.
std::string Fixed(double v, int decimals, bool thousands) {
  // Formats the magnitude and puts the sign back only if a digit other than 0 is left, so -0.004
  // with two decimals gives "0.00" and not "-0.00".
  std::string s = fmt::format("{:.{}f}", std::fabs(v), decimals);
  if (thousands) s = GroupThousands(s);
  bool negative = v < 0 && s.find_first_not_of("0.,") != std::string::npos;
  return negative ? "-" + s : s;
}

// General: up to 15 significant digits, no exponent for ordinary magnitudes.
std::string General(double v) {
  double a = std::fabs(v);
  if (a != 0 && (a >= 1e15 || a < 1e-9)) {
    // One digit before the point and 14 after it make the 15 significant digits. The loop then
    // drops trailing zeros and a bare point, so 1.5e20 gives "1.5E+20".
    std::string s = fmt::format("{:.14E}", v);
    size_t e = s.find('E');
    std::string mant = s.substr(0, e), exp = s.substr(e);
    while (mant.find('.') != std::string::npos &&
           (mant.back() == '0' || mant.back() == '.')) {
      bool dot = mant.back() == '.';
      mant.pop_back();
      if (dot) break;
    }
    return mant + exp;
  }
  // Rounding to 15 digits and parsing again removes binary noise: 0.30000000000000004 becomes 0.3
  // before it is written without an exponent.
  auto rounded = base::ParseDouble(fmt::format("{:.15g}", v));
  return base::FormatPlainDecimal(rounded ? *rounded : v);
}

// A custom number code: its first, negative or zero section decides decimals,
// commas, a percent sign, and literal text around the digits.
std::string FormatNumberCode(std::string_view code, double v) {
  // Splits the code at semicolons outside quotes and escapes. Quotes and backslashes are kept in
  // the sections, because the pass over the chosen section below still has to recognise literals.
  std::vector<std::string> sections;
  std::string cur;
  for (size_t i = 0; i < code.size(); ++i) {
    char ch = code[i];
    if (ch == '"') {
      size_t e = code.find('"', i + 1);
      if (e == std::string_view::npos) e = code.size() - 1;
      cur.append(code.substr(i, e - i + 1));
      i = e;
    } else if (ch == '\\' && i + 1 < code.size()) {
      cur.append(code.substr(i, 2));
      ++i;
    } else if (ch == ';') {
      sections.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(ch);
    }
  }
  sections.push_back(std::move(cur));
  std::string sec = sections[0];
  bool own_sign = false;
  if (v < 0 && sections.size() >= 2) {
    sec = sections[1];
    // A section for negatives brings its own sign, such as brackets, so the magnitude is shown: -5
    // under "0;(0)" gives "(5)". With a single section, Fixed adds the minus.
    own_sign = true;
  } else if (v == 0 && sections.size() >= 3) {
    sec = sections[2];
  }
  std::string lower = LowerAscii(sec);
  if (lower == "general" || lower.empty()) return General(v);
  if (sec.find('@') != std::string::npos) return General(v);
  if (lower.find("e+") != std::string::npos ||
      lower.find("e-") != std::string::npos) {
    size_t dot = sec.find('.');
    int dec = 0;
    if (dot != std::string::npos) {
      // Counts the digit places after the point; 12345 under "0.00E+00" has two and gives
      // "1.23E+04".
      while (dot + 1 + dec < sec.size() &&
             (sec[dot + 1 + dec] == '0' || sec[dot + 1 + dec] == '#'))
        ++dec;
    }
    std::string s = fmt::format("{:.{}E}", own_sign ? std::fabs(v) : v, dec);
    size_t e = s.find('E');
    int exp = std::stoi(s.substr(e + 1));
    return s.substr(0, e) + (exp < 0 ? "E-" : "E+") +
           fmt::format("{:02d}", std::abs(exp));
  }
  // Literal text before and after the digit placeholders.
  std::string prefix, suffix, pattern;
  // Literals go to prefix until the first digit placeholder and to suffix from the first literal
  // after it; placeholders in between form the pattern. "(#,##0.00)" splits into "(", "#,##0.00"
  // and ")", so with own_sign set -1234.5 gives "(1,234.50)".
  bool in_digits = false, after = false;
  for (size_t i = 0; i < sec.size(); ++i) {
    char ch = sec[i];
    std::string lit;
    if (ch == '"') {
      size_t e = sec.find('"', i + 1);
      if (e == std::string::npos) e = sec.size();
      lit = sec.substr(i + 1, e - i - 1);
      i = e;
    } else if (ch == '\\' && i + 1 < sec.size()) {
      lit = sec.substr(++i, 1);
    } else if (ch == '[') {
      size_t e = sec.find(']', i + 1);
      if (e == std::string::npos) e = sec.size();
      std::string inner = sec.substr(i + 1, e - i - 1);
      // A currency in brackets is literal text up to the hyphen: "[$USD-409]" gives "USD". Other
      // brackets, such as colours, add nothing.
      if (inner.starts_with("$"))
        lit = inner.substr(1, inner.find('-') == std::string::npos
                                  ? std::string::npos
                                  : inner.find('-') - 1);
      i = e;
    } else if (ch == '_' || ch == '*') {
      // Both signs take the character after them as their argument, so it is skipped too.
      ++i;
      continue;
    } else if (ch == '0' || ch == '#' || ch == '?' ||
               ((ch == '.' || ch == ',') && in_digits)) {
      if (after) {
        suffix += ch;
        continue;
      }
      in_digits = true;
      pattern += ch;
      continue;
    } else {
      lit = std::string(1, ch);
    }
    if (in_digits) after = true;
    (after ? suffix : prefix) += lit;
  }
  bool percent = prefix.find('%') != std::string::npos ||
                 suffix.find('%') != std::string::npos;
  // Scaled before rounding, so the decimals apply to the percentage: 0.256 under "0.0%" gives
  // "25.6%".
  double x = percent ? v * 100 : v;
  if (own_sign) x = std::fabs(x);
  size_t dot = pattern.find('.');
  int decimals = 0;
  if (dot != std::string::npos) {
    for (size_t i = dot + 1; i < pattern.size(); ++i)
      decimals +=
          (pattern[i] == '0' || pattern[i] == '#' || pattern[i] == '?') ? 1 : 0;
  }
  // Only a comma before the point asks for grouping.
  bool thousands = pattern.substr(0, dot).find(',') != std::string::npos;
  if (pattern.empty()) return prefix + suffix;
  return prefix + Fixed(x, decimals, thousands) + suffix;
}

}  // namespace

std::optional<std::string> SerialToIso(double serial, bool date1904) {
  auto m = FromSerial(serial, date1904);
  if (!m) return std::nullopt;
  const DateTime& d = m->dt;
  // Midnight counts as a plain date, and seconds appear only when they are not 0: 45292 gives
  // "2024-01-01" and 45292.5 gives "2024-01-01 12:00".
  if (d.hour == 0 && d.minute == 0 && d.second == 0) return d.DateText();
  if (d.second != 0) {
    return fmt::format("{} {:02d}:{:02d}:{:02d}", d.DateText(), d.hour,
                       d.minute, d.second);
  }
  return fmt::format("{} {:02d}:{:02d}", d.DateText(), d.hour, d.minute);
}

std::string Money(double value, int decimals) {
  // The format rounds what the sheet shows, not what the cell holds: the
  // stored amount is written whole (its shortest exact text), with at least
  // the format's decimals, and cents as cents once it has a fraction.
  if (!std::isfinite(value)) return base::FormatPlainDecimal(value);
  std::string text = base::FormatPlainDecimal(std::fabs(value));
  size_t dot = text.find('.');
  int have =
      dot == std::string::npos ? 0 : static_cast<int>(text.size() - dot - 1);
  // Decimals are only ever added, never cut: 1234.567 with two gives "$1,234.567".
  int want = std::max(decimals, have > 0 ? 2 : 0);
  if (have < want) {
    if (dot == std::string::npos) text.push_back('.');
    text.append(static_cast<size_t>(want - have), '0');
  }
  std::string s = "$" + GroupThousands(text);
  return value < 0 ? "(" + s + ")" : s;
}

std::string FormatNumber(std::string_view raw, const NumFmt& f, bool date1904) {
  auto parsed = base::ParseDouble(raw);
  if (!parsed) return std::string(raw);
  double v = *parsed;
  std::string_view code = f.code;
  // A custom code takes precedence over the id. Built-in ids either return at once or set a code
  // that goes through the same path as custom ones.
  switch (f.code.empty() ? f.id : -1) {
    case 0:
      return General(v);
    case 1:
      return Fixed(v, 0, false);
    case 2:
      return Fixed(v, 2, false);
    case 3:
      return Fixed(v, 0, true);
    case 4:
      return Fixed(v, 2, true);
    case 5:
    case 6:
    case 7:
    case 8:
    case 49:
      // The stored text goes back unchanged. For ids 5 to 8 the sheet reader parses it again and
      // hands it to Money, so grouping it here would get in the way.
      return std::string(raw);
    case 9:
      return Fixed(v * 100, 0, false) + "%";
    case 10:
      return Fixed(v * 100, 2, false) + "%";
    case 11:
      code = "0.00E+00";
      break;
    case 14:
      code = "yyyy-mm-dd";
      break;
    case 15:
      code = "d-mmm-yy";
      break;
    case 16:
      code = "d-mmm";
      break;
    case 17:
      code = "mmm-yy";
      break;
    case 18:
      code = "h:mm AM/PM";
      break;
    case 19:
      code = "h:mm:ss AM/PM";
      break;
    case 20:
      code = "h:mm";
      break;
    case 21:
      code = "h:mm:ss";
      break;
    case 22:
      code = "yyyy-mm-dd h:mm";
      break;
    case 37:
    case 38:
      // The blank in the first section becomes a space after positive numbers, which XLSXToCSV
      // trims when it writes the field.
      code = "#,##0 ;(#,##0)";
      break;
    case 39:
    case 40:
      code = "#,##0.00;(#,##0.00)";
      break;
    case 45:
      code = "mm:ss";
      break;
    case 46:
      code = "[h]:mm:ss";
      break;
    case 47:
      // The "m" directly before the seconds is read as minutes and the ".0" is dropped, so a
      // minute and a half shows as "0130".
      code = "mmss.0";
      break;
    case 48:
      code = "##0.0E+0";
      break;
    case -1:
      break;
    default:
      // An id with no entry above is shown as General instead of failing the cell.
      return General(v);
  }
  std::string lower = LowerAscii(code);
  bool timeish = false;
  {
    // A time code has an h or s outside quotes and brackets.
    bool q = false;
    for (size_t i = 0; i < lower.size(); ++i) {
      char ch = lower[i];
      if (ch == '"') q = !q;
      if (q) continue;
      if (ch == '[') {
        size_t e = lower.find(']', i);
        std::string inner =
            lower.substr(i + 1, e == std::string::npos ? 0 : e - i - 1);
        // A bracket holding only h, m or s is an elapsed time; others, such as "[Red]", are
        // skipped whole so that their letters do not count.
        if (!inner.empty() &&
            inner.find_first_not_of("hms") == std::string::npos)
          timeish = true;
        if (e == std::string::npos) break;
        i = e;
        continue;
      }
      if (ch == 'h' || ch == 's') timeish = true;
    }
  }
  // Has to come before the number path, which would copy date letters out as literal text.
  if (IsDateFormatCode(code) || timeish) {
    auto m = FromSerial(v, date1904);
    // A serial that names no real day, such as 60 in the 1900 system or a negative one, is shown
    // as a plain number.
    if (!m) return General(v);
    return FormatDateCode(code, *m);
  }
  return FormatNumberCode(code, v);
}

}  // namespace xlsx_internal
}  // namespace orvane::csvload
