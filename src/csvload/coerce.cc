/*
 * Turns the text cells of a table row into typed JSON values for the fields they are planned for.
 * RowPayload walks the plan's columns, passes over blank cells and marks for a missing value,
 * joins in the time of a twin column and hands the text to Coerce, which picks a reader by the
 * field's type. A cell that cannot be read becomes a Problem beside the payload, so the other
 * cells of the row still count. Amounts go through ParseNumber, whose steps run in a fixed order
 * because later ones rely on what earlier ones left in place.
 */
#include "csvload/coerce.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <array>
#include <cmath>

#include "base/numtext.h"
#include "base/quote.h"
#include "csvload/dates.h"
#include "csvload/labels.h"
#include "csvload/schema.h"
#include "csvload/timeval.h"
#include "csvload/values.h"

namespace orvane::csvload {
namespace {

// Held in upper case, so a text has to be upper-cased before it is compared.
constexpr std::array<std::string_view, 35> kCurrencyCodes = {
    "USD", "CAD", "AUD", "NZD", "MXN", "GBP", "EUR", "CHF", "JPY",
    "CNY", "INR", "ZAR", "SEK", "NOK", "DKK", "PLN", "CZK", "HUF",
    "BRL", "ARS", "CLP", "COP", "HKD", "SGD", "PHP", "NGN", "KES",
    "TRY", "AED", "SAR", "ILS", "KRW", "THB", "IDR", "MYR"};
// Codes that let a comma be the decimal mark: "EUR 3,50" reads as 3.5, while "USD 3,50" is
// refused. A code added here must also be in kCurrencyCodes, or SplitCurrencyCode will not find it
// at the start or end of a text.
constexpr std::array<std::string_view, 13> kDecimalCommaCodes = {
    "EUR", "SEK", "NOK", "DKK", "PLN", "CZK", "HUF",
    "BRL", "ARS", "CLP", "COP", "TRY", "IDR"};
constexpr std::array<std::string_view, 7> kCurrencySigns = {
    "$",           "R$", "\xC2\xA3", "\xC2\xA5", "\xE2\x82\xAC", "\xE2\x82\xB9",
    "\xEF\xBF\xA5"};

base::Error NotANumber() {
  return base::Error(base::ErrorKind::kInvalidArgument, "not a number");
}

// The whole text must be the sign or code, so "$5" is not one.
bool IsSignOrCode(std::string_view s) {
  for (auto sign : kCurrencySigns) {
    if (s == sign) return true;
  }
  return s.size() == 3 && IsCurrencyCode(UpperAscii(s));
}

std::string RemoveAll(std::string s, std::string_view what) {
  return ReplaceAll(s, what, "");
}

// The readings are tried in order and the first success wins. A percent field tries ParsePercent
// first; the clock and day readings depend on how the label ends; the unit named in the label is
// stripped last, once the cell has failed as it stands.
base::Result<double> ReadNumber(std::string_view cell,
                                const design::Field& field) {
  if (field.unit == "%") {
    if (auto p = ParsePercent(cell)) return *p;
  }
  if (auto n = ParseNumber(cell)) return *n;
  std::string lname = Lower(LabelOrName(field));
  if (lname.ends_with("(minutes)")) {
    if (auto m = ClockMinutes(cell)) return *m;
  }
  if (lname.ends_with("(days)")) {
    if (auto d = DayCount(cell)) return *d;
  }
  // For the label "Weight (kg)" the cell "72 kg" leaves "72" to parse.
  if (auto rest = StripDeclaredUnit(LabelOrName(field), cell)) {
    if (auto n = ParseNumber(*rest)) return *n;
  }
  return base::Fail(NotANumber());
}

// The yes tests, but for "continue", run before the no words, so a cell that fits both is a yes. A
// text in neither group is an error, not a no.
base::Result<bool> ReadYesNo(std::string_view cell,
                             const design::Field& field) {
  std::string l = Lower(cell);
  for (std::string_view w :
       {"1", "x", "y", "-1", "on", "yes", "true", "checked"}) {
    if (l == w) return true;
  }
  if (IsTickMark(cell) || NamesItself(field.label, cell) ||
      NamesItself(field.label, HumanLabel(cell))) {
    return true;
  }
  for (std::string_view w :
       {"0", "n", "no", "off", "deny", "false", "unchecked"}) {
    if (l == w) return false;
  }
  if (l == "continue") return true;
  return base::Fail(base::ErrorKind::kInvalidArgument, "not a yes/no value");
}

// Underscores in the name become spaces, so date_of_birth is tested as the words "date of birth".
bool NamesBirthday(const design::Field& field) {
  return BirthdayNamed(LabelOrName(field)) ||
         BirthdayNamed(ReplaceAll(field.name, "_", " "));
}

}  // namespace

// A label of white space alone counts as missing. The result is a view into the field, which must
// outlive it.
std::string_view LabelOrName(const design::Field& field) {
  return Trim(field.label).empty() ? std::string_view(field.name)
                                   : std::string_view(field.label);
}

bool IsCurrencyCode(std::string_view upper) {
  for (auto c : kCurrencyCodes) {
    if (c == upper) return true;
  }
  return false;
}

// Tries "R$", then a country prefix before a dollar sign, then a code at the start, then one at
// the end. Without a match the code is empty and the rest is the whole text.
CurrencySplit SplitCurrencyCode(std::string_view text) {
  static const RE2 kDollarPrefix(R"(^(AU|A|US|CA|C|NZ|HK|SG|S) ?\$)");
  if (text.starts_with("R$")) return {"BRL", std::string(Trim(text.substr(2)))};
  std::string prefix;
  if (RE2::PartialMatch(text, kDollarPrefix, &prefix)) {
    static const std::map<std::string, std::string> kCodes = {
        {"AU", "AUD"}, {"A", "AUD"},  {"US", "USD"},
        {"CA", "CAD"}, {"C", "CAD"},  {"NZ", "NZD"},
        {"HK", "HKD"}, {"SG", "SGD"}, {"S", "SGD"}};
    // Only the letters go: "US$ 5" leaves "$ 5", and ParseNumber removes the dollar sign later.
    return {kCodes.at(prefix), std::string(Trim(text.substr(prefix.size())))};
  }
  // More than three characters, so that the neighbour of a code at either end exists.
  if (text.size() > 3) {
    // The first and last three characters are ASCII letters whenever they form
    // a code.
    std::string head = UpperAscii(text.substr(0, 3));
    // The neighbouring character must not be a letter: "USD100" splits, "EUROS 5" does not.
    if (IsCurrencyCode(head) && !IsAsciiLetter(text[3])) {
      return {head, std::string(Trim(text.substr(3)))};
    }
    std::string tail = UpperAscii(text.substr(text.size() - 3));
    if (IsCurrencyCode(tail) && !IsAsciiLetter(text[text.size() - 4])) {
      return {tail, std::string(Trim(text.substr(0, text.size() - 3)))};
    }
  }
  return {"", std::string(text)};
}

namespace {

// A plain decimal ("-12", "3.50"), or one after a dollar sign: every step of
// ParseNumber below leaves such a text as it is, but for the sign's removal.
bool PlainDecimal(std::string_view t) {
  if (t.starts_with('$')) t.remove_prefix(1);
  if (t.starts_with('-')) t.remove_prefix(1);
  size_t digits = 0;
  while (digits < t.size() && IsAsciiDigit(t[digits])) ++digits;
  // ".5", "5." and "-$5" are not plain, and go the longer way through ParseNumber.
  if (digits == 0) return false;
  if (digits == t.size()) return true;
  if (t[digits] != '.' || digits + 1 == t.size()) return false;
  for (size_t i = digits + 1; i < t.size(); ++i) {
    if (!IsAsciiDigit(t[i])) return false;
  }
  return true;
}

}  // namespace

// Plain decimals take a short way; other texts are rewritten step by step into a form
// base::ParseDouble can read. The result is nullopt when the text does not read as a number.
std::optional<double> ParseNumber(std::string_view input) {
  if (std::string_view plain = Trim(input); PlainDecimal(plain)) {
    if (plain.starts_with('$')) plain.remove_prefix(1);
    auto v = base::ParseDouble(plain);
    if (!v) return std::nullopt;
    return *v;
  }
  // Groups must have exactly three digits: "1,234,567.89" matches and "12,34" does not.
  static const RE2 kCommaThousands(R"(^-?\d{1,3}(,\d{3})+(\.\d+)?$)");
  // "1.234,50" and "3,5" match; "1,234" does not, because a decimal comma is followed by one or
  // two digits.
  static const RE2 kDecimalComma(R"(^-?(\d{1,3}(\.\d{3})+|\d+),\d{1,2}$)");
  static const RE2 kApostropheThousands(
      "^-?\\d{1,3}(['\xE2\x80\x99]\\d{3})+(\\.\\d+)?$");
  std::string t(Trim(input));
  bool moved = false;
  // Pulls a sign that stands before the parentheses inside them: "$(5.00)" becomes "($5.00)",
  // which the step for parentheses below turns into -5.
  size_t open = t.find('(');
  if (open != std::string::npos && open != 0 && t.ends_with(")") &&
      IsSignOrCode(Trim(std::string_view(t).substr(0, open)))) {
    t = "(" + std::string(Trim(std::string_view(t).substr(0, open))) +
        t.substr(open + 1);
    moved = true;
  }
  if (!moved) {
    // A sign or code followed by just a dash, as in "$ -", is how accounting formats show zero. A
    // bare "-" has no sign before it and ends as nullopt further down.
    size_t dash = t.find('-');
    if (dash != std::string::npos &&
        Trim(std::string_view(t).substr(dash + 1)).empty() &&
        IsSignOrCode(Trim(std::string_view(t).substr(0, dash)))) {
      return 0.0;
    }
  }
  bool negate = false;
  if (t.size() >= 2 && t.front() == '(' && t.back() == ')') {
    t = t.substr(1, t.size() - 2);
    negate = true;
  } else if (t.ends_with("-")) {
    // A trailing minus: "12.50-" gives -12.5. "-5-" has two and "5 USD-" does not end in a digit,
    // so both are refused.
    t = std::string(Trim(std::string_view(t).substr(0, t.size() - 1)));
    negate = true;
    if (t.empty() || t.find('-') != std::string::npos ||
        !IsAsciiDigit(t.back())) {
      return std::nullopt;
    }
  }
  // Split before the signs are removed, as the code and the euro sign decide how a comma is read.
  CurrencySplit split = SplitCurrencyCode(t);
  bool decimal_comma = false;
  if (!split.code.empty()) {
    t = split.rest;
    decimal_comma =
        Contains(t, "\xE2\x82\xAC") ||
        std::find(kDecimalCommaCodes.begin(), kDecimalCommaCodes.end(),
                  split.code) != kDecimalCommaCodes.end();
    // Apostrophes are taken as thousands separators only with CHF: "CHF 1'234.50" becomes
    // "1234.50".
    if (split.code == "CHF" && RE2::FullMatch(t, kApostropheThousands)) {
      t = RemoveAll(RemoveAll(t, "'"), "\xE2\x80\x99");
    }
  } else {
    decimal_comma = Contains(t, "\xE2\x82\xAC");
  }
  // No-break and narrow no-break spaces go too, since they can group digits: "1 234,50 €" becomes
  // "1234,50".
  for (std::string_view gone :
       {" ", "\xC2\xA0", "\xE2\x80\xAF", "$", "\xC2\xA3", "\xC2\xA5",
        "\xE2\x82\xAC", "\xE2\x82\xB9", "\xEF\xBF\xA5"}) {
    t = RemoveAll(std::move(t), gone);
  }
  // "€1.234,50" arrives as "1.234,50", loses its point and becomes "1234.50". "€1,234" fails the
  // pattern with its three digits and is read as 1234 below.
  if (decimal_comma && RE2::FullMatch(t, kDecimalComma)) {
    t = RemoveAll(std::move(t), ".");
    std::replace(t.begin(), t.end(), ',', '.');
  }
  // A comma still here must group thousands. Removing it unchecked would turn "12,34" into 1234.
  if (t.find(',') != std::string::npos) {
    if (!RE2::FullMatch(t, kCommaThousands)) return std::nullopt;
    t = RemoveAll(std::move(t), ",");
  }
  auto v = base::ParseDouble(t);
  if (!v) return std::nullopt;
  return negate ? -*v : *v;
}

std::optional<std::string> StripDeclaredUnit(std::string_view label,
                                             std::string_view cell) {
  // Takes one to six letters, slashes or percent signs from parentheses at the label's end; a
  // longer word such as "(minutes)" is not taken as a unit here.
  static const RE2 kDeclared(R"(\(([A-Za-z/%]{1,6})\)\s*$)");
  std::string unit;
  if (!RE2::PartialMatch(label, kDeclared, &unit)) return std::nullopt;
  std::string_view c = Trim(cell);
  // Something must stand before the unit, so a cell that is just "kg" gives nullopt.
  if (unit.size() >= c.size() || !HasSuffixFold(c, unit)) return std::nullopt;
  return std::string(Trim(c.substr(0, c.size() - unit.size())));
}

std::string TrimTrailingSeparator(std::string_view cell,
                                  const design::Field& field) {
  if (field.type == "richtext" || field.type == "textarea")
    return std::string(cell);
  std::string_view c = cell;
  while (!c.empty() && (c.back() == ' ' || c.back() == '\t' ||
                        c.back() == ',' || c.back() == ';')) {
    c.remove_suffix(1);
  }
  // A cell made up of separators alone is kept, so trimming does not turn a value into an empty
  // one.
  return c.empty() ? std::string(cell) : std::string(c);
}

// Needs at least one zero and one separator, and no other digit: "0000-00-00 00:00:00" is a zero
// date, "0" is not.
bool IsZeroDate(std::string_view cell) {
  std::string_view c = Trim(cell);
  bool zero = false, sep = false;
  for (char ch : c) {
    if (ch == '0') {
      zero = true;
    } else if (ch == '/' || ch == '-' || ch == '.') {
      sep = true;
    } else if (ch != ' ' && ch != ':') {
      return false;
    }
  }
  return zero && sep;
}

bool IsExportedNull(std::string_view cell, const design::Field& field) {
  const std::string_view type = field.type;
  if (type == "date" || type == "datetime") {
    if (IsZeroDate(cell)) return true;
  }
  // In text fields these marks are ordinary content, so "N/A" is kept there.
  if (type == "text" || type == "richtext" || type == "textarea") {
    return false;
  }
  if (IsExcelError(cell) || IsDashBlank(cell)) return true;
  // Each mark below starts with one of these, and no other character's upper
  // case is one of them: most cells are settled without a copy.
  std::string_view t = Trim(cell);
  // A mark added to the list below must start with one of these characters, or it is turned away
  // here before it is compared.
  if (t.empty() ||
      std::string_view("\\Nn#(").find(t.front()) == std::string_view::npos) {
    return false;
  }
  std::string u = Upper(t);
  for (std::string_view m :
       {"\\N", "N/A", "#N/A", "N/A.", "NULL", "(NULL)", "NOT APPLICABLE"}) {
    if (u == m) return true;
  }
  return false;
}

std::optional<std::string> MatchOption(const design::OptionList& options,
                                       std::string_view cell) {
  // Exact values go first, so with the options "a" and "A" each cell finds its own. The second
  // pass is looser and also tries labels; the result is the option's stored value, not the cell's
  // spelling.
  for (const auto& o : options) {
    if (o.value == cell) return o.value;
  }
  for (const auto& o : options) {
    if (EqualFold(o.value, cell) ||
        (!o.label.empty() && EqualFold(o.label, cell))) {
      return o.value;
    }
  }
  return std::nullopt;
}

base::Result<std::string> MatchOptionOf(std::string_view cell,
                                        const design::Field& field) {
  // A field without options accepts the cell unchanged.
  if (field.options.empty()) return std::string(cell);
  if (auto v = MatchOption(field.options, cell)) return *v;
  std::vector<std::string> values;
  for (const auto& o : field.options) values.push_back(o.value);
  return base::Fail(
      base::ErrorKind::kInvalidArgument,
      fmt::format("not one of the field's options ({})", Join(values, ", ")));
}

std::vector<std::string> SplitListCell(std::string_view cell) {
  // Unless the cell is a quoted tag list, one separator is chosen for all of it, in the order line
  // feed, ":::", semicolon, comma. "Red, dark; Blue" therefore gives "Red, dark" and "Blue".
  if (auto tags = QuotedTagCell(cell)) return *tags;
  std::vector<std::string> pieces;
  if (Contains(cell, "\n")) {
    pieces = Split(cell, "\n");
  } else if (Contains(cell, ":::")) {
    pieces = Split(cell, ":::");
  } else if (!Contains(cell, ";")) {
    pieces = Split(cell, ",");
  } else {
    pieces = Split(cell, ";");
  }
  std::vector<std::string> out;
  for (const auto& p : pieces) {
    std::string_view v = Trim(p);
    // "* myContacts ::: * Friends" yields just "Friends": the mark is cut off, and myContacts is
    // dropped when it bears the mark.
    if (v.size() >= 2 && v.starts_with("* ")) {
      v = Trim(v.substr(2));
      if (EqualFold(v, "myContacts")) continue;
    }
    if (!v.empty()) out.emplace_back(v);
  }
  return out;
}

// Expects a trimmed cell that is not blank, as RowPayload passes it. Types without a branch of
// their own, and url, email and text cells whose special reading finds nothing, end as text at the
// bottom.
base::Result<json::Value> Coerce(std::string_view cell, std::string_view token,
                                 const design::Field& field) {
  // Compared as a view: its length settles most comparisons at once.
  const std::string_view type = field.type;
  if (type == "number" || type == "currency" || type == "slider") {
    ORVANE_ASSIGN_OR_RETURN(double d, ReadNumber(cell, field));
    return json::Value::FromDouble(d);
  }
  if (type == "rating" || type == "nps") {
    auto n = ParseNumber(cell);
    if (!n) return base::Fail(NotANumber());
    // Fractions are cut toward zero, so "4.7" gives 4. Casting a double beyond the range of
    // int64_t is undefined, so the limit stays just under 2^63 and larger values remain doubles.
    double t = std::trunc(*n);
    if (std::fabs(t) < 9.2e18) return json::Value(static_cast<int64_t>(t));
    return json::Value::FromDouble(t);
  }
  if (type == "date") {
    auto d = ParseDate(cell, token);
    if (d) return json::Value(d->DateText());
    // A day without a year is accepted only for birthday fields; elsewhere ParseDate's error is
    // returned.
    if (NamesBirthday(field)) {
      if (auto y = YearlessDay(cell)) return json::Value(*y);
    }
    return base::Fail(std::move(d).error());
  }
  if (type == "datetime") {
    // Tried before ParseDateTime. The seconds are split into days and a rest: 90061 is day 1 with
    // 3661 left, so 01:01:01, and the "Z" marks the moment as UTC.
    if (auto s = EpochMoment(cell)) {
      DateTime d = CivilFromDays(*s / 86400);
      int64_t rem = *s % 86400;
      d.hour = static_cast<int>(rem / 3600);
      d.minute = static_cast<int>(rem / 60 % 60);
      d.second = static_cast<int>(rem % 60);
      return json::Value(d.DateTimeText() + "Z");
    }
    ORVANE_ASSIGN_OR_RETURN(std::string text, ParseDateTime(cell, token));
    static const RE2 kUtcWord(R"((?i)\b(utc|gmt)\b)");
    // 19 characters are a date and time to the second with no zone after them. The name is tested
    // with spaces for underscores because \b sees no word edge inside created_utc.
    if (text.size() == 19 &&
        (RE2::PartialMatch(LabelOrName(field), kUtcWord) ||
         RE2::PartialMatch(ReplaceAll(field.name, "_", " "), kUtcWord))) {
      text += "Z";
    }
    return json::Value(std::move(text));
  }
  if (type == "checkbox") {
    ORVANE_ASSIGN_OR_RETURN(bool b, ReadYesNo(cell, field));
    return json::Value(b);
  }
  if (type == "select") {
    ORVANE_ASSIGN_OR_RETURN(std::string v, MatchOptionOf(cell, field));
    return json::Value(std::move(v));
  }
  if (type == "multiselect") {
    json::Array out;
    for (const auto& piece : SplitListCell(cell)) {
      // One piece that matches no option fails the whole cell; no partial list is returned.
      ORVANE_ASSIGN_OR_RETURN(std::string v, MatchOptionOf(piece, field));
      out.emplace_back(std::move(v));
    }
    return json::Value(std::move(out));
  }
  if (type == "url" || type == "email") {
    if (auto a = AccessHyperlink(cell)) return json::Value(*a);
  }
  if (type == "text") {
    if (auto t = TimeOfDayOnly(cell)) return json::Value(*t);
  }
  return json::Value(TrimTrailingSeparator(cell, field));
}

RowResult RowPayload(int64_t row_number, const Row& row, std::string_view token,
                     const Plan& plan) {
  RowResult out;
  for (const PlanColumn& col : plan.columns) {
    // Columns without a field and rows that end early are passed over. The payload then lacks the
    // field, as it does for blank cells and null marks, instead of holding an empty value.
    if (!col.field || col.index >= row.size()) continue;
    std::string cell(Trim(row[col.index]));
    if (cell.empty() || IsExportedNull(cell, *col.field)) continue;
    // Comes after the blank and null tests, so a time in the twin column cannot make a value on
    // its own.
    if (auto twin = plan.twins.find(col.index); twin != plan.twins.end()) {
      cell = WithTwinTime(cell, row, twin->second);
    }
    auto v = Coerce(cell, token, *col.field);
    if (!v) {
      // Reports the text that Coerce saw, after the twin column's step, and goes on with the next
      // column.
      out.problems.push_back(
          Problem{row_number, col.header, cell, std::move(v).error()});
      continue;
    }
    out.payload.Set(col.field->name, std::move(*v));
  }
  return out;
}

std::string Problem::String() const {
  return fmt::format("row {}, column {}: {} (value {})", row,
                     base::Quote(column), err.message(), base::Quote(value));
}

std::vector<std::string> Plan::ShortenedNumberNotes(
    const std::vector<Row>& rows) const {
  std::vector<std::string> notes;
  for (const PlanColumn& col : columns) {
    if (!col.field) continue;
    int64_t count = 0, with_cell = 0;
    std::string example;
    for (const Row& r : rows) {
      if (col.index >= r.size()) continue;
      ++with_cell;
      // Counts the shortened cells and keeps the first as the example. The total in the note is
      // the number of all rows, including those too short to reach this column.
      if (!IsExcelShortened(r[col.index])) continue;
      if (count++ == 0) example = std::string(Trim(r[col.index]));
    }
    (void)with_cell;
    if (count == 0) continue;
    notes.push_back(
        fmt::format("In {}, {} of {} rows hold a number Excel shortened before "
                    "the file was saved (like "
                    "{}), so their last digits are gone. They are kept exactly "
                    "as written. To get the "
                    "full numbers, open the original spreadsheet, format that "
                    "column as Text, and save "
                    "the CSV again.",
                    base::Quote(col.header), count, rows.size(), example));
  }
  return notes;
}

}  // namespace orvane::csvload
