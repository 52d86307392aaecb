/*
 * Recognizes what imported cells hold, first one cell at a time and then over whole columns. The
 * cell tests cover error marks, ticks, links, money, numbers a spreadsheet may damage, phones,
 * times and percentages. The column functions read a list of values as dates or as a set of
 * choices, and one cell that does not fit is generally enough to refuse the reading. Date layout
 * builds on the date test, and the choice readers all finish by removing duplicates and building
 * an option list.
 */
#include "csvload/values.h"

#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <set>

#include "base/unicode_space.h"
#include "csvload/coerce.h"
#include "csvload/dates.h"
#include "csvload/text.h"

namespace orvane::csvload {
namespace {

const RE2& EmailPattern() {
  // Function-local statics compile each pattern once, on first use, and share it between calls.
  // This one asks for a dot somewhere after the "@".
  static const RE2 re(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)");
  return re;
}
const RE2& WebAddressPattern() {
  static const RE2 re(R"(^https?://\S+$)");
  return re;
}
const RE2& WwwAddressPattern() {
  static const RE2 re(R"((?i)^www\.[^\s.]+\.\S+$)");
  return re;
}
const RE2& PhonePattern() {
  // One digit and at least six more characters, which may be punctuation, so the minimum of seven
  // is not a count of digits.
  static const RE2 re(R"(^\+?\(?[0-9][0-9\s\-().]{6,}$)");
  return re;
}
const RE2& NumericDatePattern() {
  // The first two groups are the numbers whose order is in doubt. The time part uses non-capturing
  // groups, so callers can read just those two.
  static const RE2 re(
      R"(^(\d{1,2})[/-](\d{1,2})[/-](\d{2,4})(?:(?:,? |T)\d{1,2}:\d{2}(?::\d{2})?(?:\s*[AaPp][Mm])?)?$)");
  return re;
}

design::OptionList OptionsOf(const Values& entries) {
  design::OptionList out;
  for (const auto& e : entries) out.push_back(design::Option{e, "", ""});
  return out;
}

}  // namespace

bool IsExcelError(std::string_view v) {
  // Every error value starts with "#"; most cells are not one.
  std::string_view t = Trim(v);
  if (t.empty() || t.front() != '#') return false;
  // The whole trimmed cell must equal an error value in any case, so "#n/a" matches and "#12" does
  // not.
  std::string u = Upper(t);
  for (std::string_view e :
       {"#DIV/0!", "#N/A", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#NULL!",
        "#SPILL!", "#CALC!", "#GETTING_DATA"}) {
    if (u == e) return true;
  }
  return false;
}

bool IsDashBlank(std::string_view v) {
  std::string_view t = Trim(v);
  if (t == "\xE2\x80\x94") return true;
  // Two or more hyphens count as blank, but a single "-" does not.
  return t.size() >= 2 &&
         std::all_of(t.begin(), t.end(), [](char c) { return c == '-'; });
}

bool IsNoValueMark(std::string_view v) {
  return IsExcelError(v) || IsDashBlank(v);
}

Values WithoutExcelErrors(const Values& values) {
  Values kept;
  for (const auto& v : values) {
    if (!IsNoValueMark(v)) kept.push_back(v);
  }
  // If every value is a mark, the original list is returned, so a list that had values never comes
  // back empty.
  return kept.empty() ? values : kept;
}

bool IsTickMark(std::string_view v) {
  std::string l = Lower(Trim(v));
  return l == "x" || l == "\xE2\x9C\x93" || l == "\xE2\x9C\x94" ||
         l == "\xE2\x98\x91" || l == "\xE2\x9C\x85";
}

std::optional<std::string> AccessHyperlink(std::string_view v) {
  std::vector<std::string> pieces = Split(v, "#");
  // The target is the second piece and the third is a place within it. Three to five pieces means
  // two to four "#" characters; the text before the first one is ignored.
  if (pieces.size() < 3 || pieces.size() > 5) return std::nullopt;
  std::string target(Trim(pieces[1]));
  if (LowerAscii(target).starts_with("mailto:")) {
    // The prefix is tested in lower case but cut from the original, so the address keeps its
    // capitals. The 7 is the length of "mailto:".
    std::string addr(Trim(std::string_view(target).substr(7)));
    // A mail address followed by a filled third piece is refused, because there is nowhere to put
    // that piece.
    if (RE2::FullMatch(addr, EmailPattern()) && !Filled(pieces[2])) return addr;
    return std::nullopt;
  }
  if (RE2::FullMatch(target, WebAddressPattern()) ||
      RE2::FullMatch(target, WwwAddressPattern())) {
    if (Filled(pieces[2])) return target + "#" + std::string(Trim(pieces[2]));
    return target;
  }
  return std::nullopt;
}

bool LooksCurrency(std::string_view v) {
  if (!ParseNumber(v)) return false;
  if (!SplitCurrencyCode(Trim(v)).code.empty()) return true;
  for (std::string_view s : {"\xC2\xA3", "$", "\xE2\x82\xAC", "\xC2\xA5",
                             "\xEF\xBF\xA5", "\xE2\x82\xB9"}) {
    if (Contains(v, s)) return true;
  }
  // Parentheses are the accounting form of a negative amount, so "(50)" counts as money without a
  // symbol once it has parsed as a number.
  return v.starts_with("(") && v.ends_with(")");
}

// Finds values that would lose digits if stored as numbers. "007" qualifies, while "0" and "0.5"
// do not because no digit follows the zero directly.
bool HasSignificantLeadingZero(std::string_view v) {
  std::string_view t = Trim(v);
  if (t.starts_with("+")) t.remove_prefix(1);
  for (std::string_view s : {"$", "\xC2\xA3", "\xE2\x82\xAC"}) {
    if (t.starts_with(s)) t.remove_prefix(s.size());
  }
  // Trimmed again because a space may stand between the sign and the digits, as in "$ 012".
  t = Trim(t);
  return t.size() >= 2 && t[0] == '0' && IsAsciiDigit(t[1]);
}

bool IsExcelShortened(std::string_view v) {
  // Excel shows a whole number of twelve or more digits in this form, and twelve digits means an
  // exponent of 11, the lowest accepted. "1.23457E+11" matches; a negative exponent does not.
  static const RE2 re(R"(^-?[1-9](\.\d{1,5})?[eE]\+?(1[1-9]|[2-9]\d)$)");
  std::string_view t = Trim(v);
  // The pattern's shortest and longest texts ("1E11", "-1.23456e+99") and its
  // last character, tried before the pattern on every cell of a file.
  if (t.size() < 4 || t.size() > 13 || !IsAsciiDigit(t.back())) return false;
  return RE2::FullMatch(t, re);
}

bool IsLongWholeNumber(std::string_view v) {
  std::string_view t = Trim(v);
  // From sixteen digits on, a value can pass 9007199254740992, beyond which a double cannot hold
  // every whole number. A sign or a grouping comma makes the test fail.
  return t.size() >= 16 && std::all_of(t.begin(), t.end(), IsAsciiDigit);
}

bool LooksDialled(std::string_view v) {
  if (!RE2::FullMatch(v, PhonePattern())) return false;
  // Bare digits such as "1234567" fit the pattern but could be any number, so a leading plus,
  // space, hyphen or parenthesis is needed. Dots alone do not count.
  return v.starts_with("+") ||
         v.find_first_of(" -()") != std::string_view::npos;
}

bool IsClockToTheSecond(std::string_view v) {
  static const RE2 re(
      R"((?i)^([01]?\d|2[0-3]):[0-5]\d:[0-5]\d(\.\d+)?(\s?[ap]\.?m\.?)?$)");
  return RE2::FullMatch(Trim(v), re);
}

std::optional<double> ParsePercent(std::string_view v) {
  static const RE2 kPercentComma(R"(^-?\d+,\d{1,2}$)");
  std::string_view t = Trim(v);
  if (!t.ends_with("%")) return std::nullopt;
  std::string n(Trim(t.substr(0, t.size() - 1)));
  // One or two digits after the comma are read as decimals, so "12,5%" is parsed as 12.5. A longer
  // group, as in "1,250%", goes to ParseNumber unchanged. The result is not divided by 100.
  if (RE2::FullMatch(n, kPercentComma)) n[n.find(',')] = '.';
  return ParseNumber(n);
}

DateColumn LooksDateColumn(const Values& values) {
  static const RE2 kIsoPrefix(R"(^\d{4}-\d{2}-\d{2})");
  static const RE2 kYearSlash(
      R"(^\d{4}/\d{1,2}/\d{1,2}(?:(?:,? |T)\d{1,2}:\d{2}(?::\d{2})?(?:\s*[AaPp][Mm])?)?$)");
  static const RE2 kDotted(
      R"(^(\d{1,2})\.(\d{1,2})\.(\d{4})(?:(?:,? |T)\d{1,2}:\d{2}(?::\d{2})?(?:\s*[AaPp][Mm])?)?$)");
  bool numeric = false;
  for (const auto& v : values) {
    // These three forms do not raise the question of day or month order. The first is matched only
    // at its start, so a time or other text may follow.
    if (RE2::PartialMatch(v, kIsoPrefix) || RE2::FullMatch(v, kYearSlash) ||
        RE2::FullMatch(v, kDotted)) {
      continue;
    }
    if (RE2::FullMatch(v, NumericDatePattern())) {
      numeric = true;
      continue;
    }
    if (ParseMonthName(v)) continue;
    return {false, false};
  }
  // Without a slash or hyphen date in doubt there is nothing to resolve. An empty list also ends
  // here and is reported as a date column.
  if (!numeric) return {true, false};
  for (const auto& v : values) {
    int a = 0, b = 0;
    // One number above 12 settles the order for the whole column: "13/02/2024" does, while a
    // column of only "03/04/2024" stays ambiguous.
    if (RE2::FullMatch(v, NumericDatePattern(), &a, &b) && (a > 12 || b > 12)) {
      return {true, false};
    }
  }
  return {true, true};
}

std::string ColumnDateLayout(const Values& values) {
  DateColumn dc = LooksDateColumn(values);
  if (!dc.is_date || dc.ambiguous) return "";
  for (const auto& v : values) {
    int a = 0, b = 0;
    if (!RE2::FullMatch(v, NumericDatePattern(), &a, &b)) continue;
    // The first deciding cell wins: 25/12/2024 means day first and 12/25/2024 month first. Empty
    // is returned when the column is not dates, is ambiguous, or has no date of this numeric form.
    if (a > 12) return std::string(kDayFirst);
    if (b > 12) return std::string(kMonthFirst);
  }
  return "";
}

Values DistinctPreservingOrder(const Values& values) {
  Values out;
  std::set<std::string> seen;
  for (const auto& v : values) {
    // Values that differ only in case count as one and the first spelling is kept, so "Red", "red"
    // gives "Red".
    if (seen.insert(Lower(v)).second) out.push_back(v);
  }
  return out;
}

size_t PercentileLen(const Values& values, int percent) {
  if (values.empty()) return 0;
  std::vector<size_t> lens;
  lens.reserve(values.size());
  for (const auto& v : values) lens.push_back(v.size());
  std::sort(lens.begin(), lens.end());
  // Lengths are in bytes. With ten values, 90 percent gives index 9, and 100 percent gives 10,
  // which the minimum brings back to 9. A negative percent would wrap to a huge number in the
  // cast.
  size_t idx = std::min(static_cast<size_t>(percent) * lens.size() / 100,
                        lens.size() - 1);
  return lens[idx];
}

namespace {

// The value as the ";" reading sees it: trimmed, one trailing ";" dropped.
std::string SemicolonForm(const std::string& v, std::string_view sep) {
  if (sep != ";") return v;
  std::string_view t = Trim(v);
  if (t.ends_with(";")) t.remove_suffix(1);
  return std::string(t);
}

}  // namespace

// Checks that every piece of the combined cells also occurs as a cell of its own. "A", "B", "A;B"
// passes; "A", "A;B" fails because "B" never stands alone.
bool PartsStandAlone(const Values& values,
                     const std::vector<std::string>& multi,
                     std::string_view sep) {
  if (multi.empty()) return false;
  std::set<std::string> lone;
  for (const auto& v : values) {
    std::string s = SemicolonForm(v, sep);
    if (!Contains(s, sep)) lone.emplace(Trim(s));
  }
  for (const auto& m : multi) {
    for (const auto& piece : Split(m, sep)) {
      if (!lone.count(std::string(Trim(piece)))) return false;
    }
  }
  return true;
}

std::optional<design::OptionList> ChoicesSplit(const Values& values,
                                               std::string_view sep,
                                               bool singles) {
  std::set<size_t> piece_counts;
  std::vector<std::string> multi;
  std::set<std::string> multi_seen;
  std::map<std::string, int> in_values;
  Values all;
  for (const auto& v : values) {
    std::string s = SemicolonForm(v, sep);
    std::vector<std::string> pieces;
    std::set<std::string> here;
    for (const auto& raw : Split(s, sep)) {
      std::string p(Trim(raw));
      // An empty piece, one over 40 bytes or a repeat within the cell is unlike a tick list, so
      // the whole column is refused.
      if (p.empty() || p.size() > 40 || !here.insert(p).second)
        return std::nullopt;
      // With a bare comma or semicolon each piece needs a letter, which keeps a number such as
      // "1,234" from becoming two choices.
      if (sep != ", " && !HasLetter(p)) return std::nullopt;
      pieces.push_back(std::move(p));
    }
    piece_counts.insert(pieces.size());
    if (pieces.size() > 1 && multi_seen.insert(s).second) multi.push_back(s);
    for (const auto& p : pieces) {
      ++in_values[p];
      all.push_back(p);
    }
  }
  Values d = DistinctPreservingOrder(all);
  // Besides 2 to 12 choices, cells must differ in how many pieces they hold. A column that always
  // has two, such as a city and state, is a compound value and not a selection.
  if (d.size() < 2 || d.size() > 12 || piece_counts.size() < 2)
    return std::nullopt;
  // A single distinct combined cell is weak evidence, so its pieces must also be found on their
  // own.
  if (multi.size() < 2 && !PartsStandAlone(values, multi, sep))
    return std::nullopt;
  size_t repeating = 0;
  for (const auto& e : d) {
    if (in_values[e] > 1) {
      ++repeating;
    } else if (!singles) {
      return std::nullopt;
    }
  }
  // Even when one-off choices are allowed, at least half must repeat: of five choices, two
  // repeating gives 4 < 5 and is refused, while three passes.
  if (2 * repeating < d.size()) return std::nullopt;
  return OptionsOf(d);
}

std::optional<design::OptionList> TickedChoicesWith(const Values& values,
                                                    bool singles) {
  auto any = [&](std::string_view s) {
    return std::any_of(values.begin(), values.end(),
                       [&](const std::string& v) { return Contains(v, s); });
  };
  if (any(";")) {
    // A failed semicolon reading falls through to the commas. Once ", " is present its answer is
    // final, and the bare comma is not tried.
    if (auto o = ChoicesSplit(values, ";", singles)) return o;
  }
  if (any(", ")) return ChoicesSplit(values, ", ", singles);
  if (any(",")) return ChoicesSplit(values, ",", singles);
  return std::nullopt;
}

// Reads one cell as a small CSV record, so "red","blue" gives red and blue. The cell must begin
// and end with a quote, and any malformed part refuses it whole.
std::optional<std::vector<std::string>> QuotedTagCell(std::string_view v) {
  std::string_view t = Trim(v);
  if (t.size() < 2 || t.front() != '"' || t.back() != '"') return std::nullopt;
  std::vector<std::string> fields;
  size_t i = 0;
  while (true) {
    // White space before a field is skipped.
    while (i < t.size()) {
      size_t j = i;
      char32_t c = NextRune(t, j);
      if (!base::IsUnicodeSpace(c) || c == '\n' || c == '\r') break;
      i = j;
    }
    std::string field;
    if (i < t.size() && t[i] == '"') {
      ++i;
      while (true) {
        // The text ended before the closing quote.
        if (i >= t.size()) return std::nullopt;
        if (t[i] == '"') {
          // A doubled quote inside a quoted field stands for one quote character.
          if (i + 1 < t.size() && t[i + 1] == '"') {
            field.push_back('"');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field.push_back(t[i++]);
      }
      if (i < t.size() && t[i] != ',')
        return std::nullopt;  // a stray character
    } else {
      while (i < t.size() && t[i] != ',') {
        // An unquoted field may not contain a quote or a line break.
        if (t[i] == '"' || t[i] == '\n' || t[i] == '\r') return std::nullopt;
        field.push_back(t[i++]);
      }
    }
    std::string_view f = Trim(field);
    if (f.empty() || f.size() > 40) return std::nullopt;
    fields.emplace_back(f);
    if (i >= t.size()) break;
    ++i;  // the comma
  }
  return fields;
}

std::optional<design::OptionList> QuotedTagColumn(const Values& values) {
  std::map<std::string, int> cells_with;
  Values all;
  bool several = false;
  for (const auto& v : values) {
    auto tags = QuotedTagCell(v);
    if (!tags) return std::nullopt;
    several = several || tags->size() >= 2;
    std::set<std::string> here;
    for (const auto& t : *tags) {
      // Counted once per cell, so a tag repeated within one cell does not look shared.
      if (here.insert(t).second) ++cells_with[t];
      all.push_back(t);
    }
  }
  Values d = DistinctPreservingOrder(all);
  // At least one cell must hold two or more tags, otherwise this is a plain column of quoted
  // values.
  if (!several || d.size() < 2 || d.size() > 12) return std::nullopt;
  for (const auto& e : d) {
    // Every tag has to appear in two or more cells, since a tag used only once suggests free text.
    if (cells_with[e] < 2) return std::nullopt;
  }
  return OptionsOf(d);
}

// Takes apart choices joined by ";" in a list of distinct values. "Red", "Blue" and "Red;Green"
// become Red, Blue and Green.
std::optional<design::OptionList> GluedChoices(const Values& distinct) {
  std::set<std::string> singles;
  for (const auto& v : distinct) {
    if (Contains(v, ",") || Contains(v, "\n") || Contains(v, ":::"))
      return std::nullopt;
    if (!Contains(v, ";")) singles.emplace(Trim(v));
  }
  Values choices;
  bool glued = false;
  for (const auto& v : distinct) {
    std::string_view rest = v;
    if (rest.ends_with(";")) rest.remove_suffix(1);
    std::vector<std::string> pieces = Split(rest, ";");
    if (pieces.size() < 2) {
      choices.emplace_back(Trim(rest));
      continue;
    }
    glued = true;
    bool one_single = false;
    for (auto& p : pieces) {
      std::string t(Trim(p));
      if (t.empty() || t.size() > 40) return std::nullopt;
      one_single = one_single || singles.count(t) > 0;
      p = std::move(t);
    }
    // Each joined value needs one piece already known as a value of its own. "Red;Green" by itself
    // is refused, since nothing shows that it is two choices.
    if (!one_single) return std::nullopt;
    for (auto& p : pieces) choices.push_back(std::move(p));
  }
  Values d = DistinctPreservingOrder(choices);
  if (!glued || d.size() > 12) return std::nullopt;
  return OptionsOf(d);
}

}  // namespace orvane::csvload
