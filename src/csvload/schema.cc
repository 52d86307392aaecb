/*
 * Works out a field for each column of a table: its name, label, type and the details that go with
 * the type. InferSchema starts from the type InferType guesses from the values, then runs a fixed
 * ladder of overrides that weigh the column's name against its values. Later steps see the type
 * earlier ones left, so their order is part of the result. Currency, date format and unit are
 * settled after the ladder, and often change the label too. Passes over the whole table come last,
 * because pairing date with time columns and making labels distinct need all the fields.
 */
#include "csvload/schema.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <set>

#include "base/unicode_space.h"
#include "csvload/coerce.h"
#include "csvload/dates.h"
#include "csvload/keywords.h"
#include "csvload/labels.h"
#include "csvload/timeval.h"
#include "csvload/words.h"

namespace orvane::csvload {
namespace {

// key is the lower-case form a value is matched by; written is the form put in the label, so "5
// KWH" yields "kWh".
struct Unit {
  std::string_view key, written;
};
constexpr Unit kUnits[] = {
    {"kg", "kg"},     {"lb", "lb"},     {"lbs", "lbs"},     {"oz", "oz"},
    {"mg", "mg"},     {"km", "km"},     {"cm", "cm"},       {"mm", "mm"},
    {"mi", "mi"},     {"ft", "ft"},     {"yd", "yd"},       {"ml", "ml"},
    {"gal", "gal"},   {"hr", "hr"},     {"hrs", "hrs"},     {"min", "min"},
    {"mins", "mins"}, {"sec", "sec"},   {"secs", "secs"},   {"days", "days"},
    {"wks", "wks"},   {"mph", "mph"},   {"kph", "kph"},     {"km/h", "km/h"},
    {"kw", "kW"},     {"kwh", "kWh"},   {"wh", "Wh"},       {"mah", "mAh"},
    {"kb", "KB"},     {"mb", "MB"},     {"gb", "GB"},       {"tb", "TB"},
    {"pcs", "pcs"},   {"sqft", "sqft"}, {"acres", "acres"}, {"ha", "ha"}};

template <typename F>
bool Every(const Values& v, F f) {
  return std::all_of(v.begin(), v.end(), f);
}

// Accepts digits only, so a sign, comma or decimal point fails the column, and so does having no
// values.
bool AllWholeNumbers(const Values& values) {
  return !values.empty() && Every(values, [](const std::string& s) {
    std::string_view t = Trim(s);
    return !t.empty() && std::all_of(t.begin(), t.end(), IsAsciiDigit);
  });
}

// Accepts an http or https address, a name starting with www, or a bare domain such as
// "example.com/page" whose last part is 2 to 24 letters. Spaces inside fail all three.
bool LooksWebAddress(std::string_view value) {
  static const RE2 kWeb(R"(^https?://\S+$)");
  static const RE2 kWww(R"((?i)^www\.[^\s.]+\.\S+$)");
  static const RE2 kBare(
      R"((?i)^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)*\.[a-z]{2,24}(/\S*)?$)");
  std::string_view v = Trim(value);
  return RE2::FullMatch(v, kWeb) || RE2::FullMatch(v, kWww) ||
         RE2::FullMatch(v, kBare);
}

// Commas must group by threes: "1,234.50" and "1234.50" pass, "12,34.50" and "1234.5" do not.
bool IsTwoDecimalNumber(std::string_view value) {
  static const RE2 re(R"(^-?(\d{1,3}(,\d{3})+|\d+)\.\d{2}$)");
  return RE2::FullMatch(Trim(value), re);
}

bool IsStockPolicy(std::string_view value) {
  std::string l = Lower(Trim(value));
  return l == "deny" || l == "continue";
}

// A whole address has a digit, a comma that is not its first character, and a letter after that
// first comma. "12 High St, Leeds" passes, "Leeds" does not. Blanks pass as well, so the caller
// checks separately that some value is filled.
bool IsBlankOrWholeAddress(std::string_view value) {
  std::string_view v = Trim(value);
  if (v.empty()) return true;
  if (std::none_of(v.begin(), v.end(), IsAsciiDigit)) return false;
  size_t comma = v.find(',');
  if (comma == std::string_view::npos || comma == 0) return false;
  std::string_view after = v.substr(comma + 1);
  return std::any_of(after.begin(), after.end(), IsAsciiLetter);
}

// Tells a comma-separated list of tags from prose. Each part needs a letter, at most 30 bytes and
// few words, and one part that fails, even an empty one after a trailing comma, rejects the whole
// column. At least one value must hold a comma.
bool FreeTagList(const Values& values) {
  bool filled = false, comma = false;
  for (const auto& raw : values) {
    std::string_view v = Trim(raw);
    if (v.empty()) continue;
    filled = true;
    comma = comma || Contains(v, ",");
    if (Contains(v, ";") || Contains(v, "\n")) return false;
    // Commas followed by a space also occur in ordinary sentences, so parts may then have three
    // words, otherwise four.
    size_t max_words = Contains(v, ", ") ? 3 : 4;
    for (const auto& part : Split(v, ",")) {
      std::string_view p = Trim(part);
      if (p.empty() || p.size() >= 31 || !HasLetter(p)) return false;
      size_t words = 0;
      bool in = false;
      size_t i = 0;
      while (i < p.size()) {
        bool sp = base::IsUnicodeSpace(NextRune(p, i));
        // A word is counted where a non-space follows a space or the start of the part.
        if (!sp && !in) ++words;
        in = !sp;
      }
      if (words > max_words) return false;
    }
  }
  return filled && comma;
}

// Drops a closing bracket of one to three characters: "Price (USD)" gives "Price", while "Length
// (minutes)" stays whole.
std::string StrippedLabel(std::string_view label) {
  static const RE2 re(R"(\(\s*([^()\s]{1,3})\s*\)\s*$)");
  std::string out(label);
  RE2::Replace(&out, re, "");
  return std::string(Trim(out));
}

// Clears the options because choices gathered for a select mean nothing under the new type; a
// caller that wants options sets them afterwards. needs_date_format is left as it was.
void SetType(InferredField& f, std::string type, std::string reason) {
  f.field.type = std::move(type);
  f.field.options.clear();
  f.reason = std::move(reason);
}

}  // namespace

// Blank cells and rows too short for the column are skipped, so positions in the result are not
// row numbers, and a size below the row count means some rows were blank.
Values ColumnValues(const std::vector<Row>& rows, size_t index) {
  Values out;
  for (const Row& r : rows) {
    if (index >= r.size()) continue;
    std::string_view v = Trim(r[index]);
    if (!v.empty()) out.emplace_back(v);
  }
  return out;
}

// The values must agree on one currency, while those without a mark are passed over: "£5", "7" and
// "£9" give GBP. Mixed marks give an empty string.
std::string CurrencyCode(const Values& values) {
  std::string agreed;
  bool any = false;
  for (const auto& raw : values) {
    std::string code = SplitCurrencyCode(Trim(raw)).code;
    if (code.empty()) {
      if (Contains(raw, "\xC2\xA3")) {
        code = "GBP";
      } else if (Contains(raw, "\xE2\x82\xAC")) {
        code = "EUR";
      } else if (Contains(raw, "\xC2\xA5") || Contains(raw, "\xEF\xBF\xA5")) {
        code = "JPY";
      } else if (Contains(raw, "\xE2\x82\xB9")) {
        code = "INR";
      } else if (Contains(raw, "$")) {
        // Several currencies use the dollar sign, so "$" only stands for itself while values are
        // compared. It still conflicts with a value marked USD, and alone it ends as an empty
        // string.
        code = "$";
      } else {
        continue;
      }
    }
    if (any && code != agreed) return "";
    agreed = code;
    any = true;
  }
  return agreed == "$" ? "" : agreed;
}

namespace {

// found with an empty code means that a currency column exists but does not settle on one code,
// which is different from having no such column.
struct FoundCode {
  std::string code;
  bool found = false;
};

FoundCode CurrencyColumnCode(const Row& headers, const std::vector<Row>& rows,
                             size_t skip) {
  // Takes the code from the end of a named currency, as in "US Dollar - USD" or "US Dollar (USD)".
  // Any other value is upper-cased whole and must be a code by itself.
  static const RE2 kNamed(
      "^\\S.*?(?:\\s[-\xE2\x80\x93\xE2\x80\x94]\\s*|\\s*\\()([A-Za-z]{3})\\)?"
      "$");
  for (size_t j = 0; j < headers.size(); ++j) {
    // skip is the number of leading words ignored: with 0 only "Currency" or "Currency Code"
    // matches, with 1 "Order Currency" does too.
    std::vector<std::string> w = Tokenize(headers[j]);
    if (w.size() < skip) continue;
    w.erase(w.begin(), w.begin() + static_cast<ptrdiff_t>(skip));
    if (!(w == std::vector<std::string>{"currency"} ||
          w == std::vector<std::string>{"currency", "code"})) {
      continue;
    }
    std::string agreed;
    for (const auto& v : ColumnValues(rows, j)) {
      std::string letters;
      std::string code =
          RE2::FullMatch(v, kNamed, &letters) ? UpperAscii(letters) : Upper(v);
      // One unknown or differing code ends the search with found set, so no later column is tried
      // in its place.
      if (!IsCurrencyCode(code) || (!agreed.empty() && code != agreed))
        return {"", true};
      agreed = code;
    }
    return {agreed, true};
  }
  return {"", false};
}

}  // namespace

// A plain currency column outranks one with a word in front. Even when its values conflict, the
// second search is not made and the result is empty.
std::string SharedCurrencyColumn(const Row& headers,
                                 const std::vector<Row>& rows) {
  FoundCode first = CurrencyColumnCode(headers, rows, 0);
  if (first.found) return first.code;
  return CurrencyColumnCode(headers, rows, 1).code;
}

// Has three outcomes: a code, an empty string for "($)", which marks money of an unstated
// currency, and nothing when the bracket names no currency. Callers that test only for presence
// therefore treat "Price ($)" as money.
std::optional<std::string> HeaderCurrency(std::string_view header) {
  static const RE2 re(R"(\(\s*([^()\s]{1,3})\s*\)\s*$)");
  std::string g;
  if (!RE2::PartialMatch(header, re, &g)) return std::nullopt;
  if (g == "$") return std::string();
  if (g == "R$") return std::string("BRL");
  if (g == "\xC2\xA3") return std::string("GBP");
  if (g == "\xC2\xA5" || g == "\xEF\xBF\xA5") return std::string("JPY");
  if (g == "\xE2\x82\xAC") return std::string("EUR");
  if (g == "\xE2\x82\xB9") return std::string("INR");
  std::string u = UpperAscii(g);
  if (IsCurrencyCode(u)) return u;
  return std::nullopt;
}

// Reads a date pattern in brackets at the end of a header. "Due (dd/mm/yyyy)" gives "Due" with the
// day-first layout. Words after the pattern, such as a time format, are allowed inside the
// brackets.
std::optional<HeaderDate> HeaderDateFormat(std::string_view text) {
  static const RE2 re(
      R"((?i)\s*[(\[]\s*(?:(d{1,2}|m{1,2})\s*[/.\-]\s*(d{1,2}|m{1,2})\s*[/.\-]\s*(?:yyyy|yy)|yyyy\s*-\s*mm\s*-\s*dd)(?:\s+[^()\[\]]*)?\s*[)\]]\s*$)");
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece groups[3];
  if (!re.Match(input, 0, input.size(), RE2::UNANCHORED, groups, 3))
    return std::nullopt;
  HeaderDate out;
  // groups[0] points into text itself, so the pointer difference is the length of the part before
  // the bracket.
  out.stripped = std::string(Trim(
      text.substr(0, static_cast<size_t>(groups[0].data() - text.data()))));
  // The year-first branch captures no groups and returns an empty layout, though the header is
  // still stripped.
  if (groups[1].data() == nullptr) return out;  // year first
  char a = static_cast<char>(std::tolower(groups[1][0]));
  char b = static_cast<char>(std::tolower(groups[2][0]));
  if (a == 'd' && b == 'm') {
    out.layout = std::string(kDayFirst);
  } else if (a == 'm' && b == 'd') {
    out.layout = std::string(kMonthFirst);
  } else {
    // Two days or two months, as in "dd/dd/yyyy", name no order.
    return std::nullopt;
  }
  return out;
}

std::string HeaderDateLayout(std::string_view header) {
  auto h = HeaderDateFormat(header);
  return h ? h->layout : "";
}

// Gives the unit if every value is a plain number followed by the same known unit. A bare number,
// a blank or a second unit gives nothing, and "lb" and "lbs" count as different.
std::optional<std::string> SharedUnit(const Values& values) {
  static const RE2 kAmount(R"(^-?(\d{1,3}(,\d{3})+|\d+)(\.\d+)?$)");
  std::string unit;
  for (const auto& raw : values) {
    std::string_view v = Trim(raw);
    // The last digit divides amount from unit: "1,200.5 kg" splits into "1,200.5" and "kg". A
    // range such as "5-10 kg" fails on the amount.
    size_t last = std::string_view::npos;
    for (size_t i = 0; i < v.size(); ++i) {
      if (IsAsciiDigit(v[i])) last = i;
    }
    if (last == std::string_view::npos || last + 1 == v.size())
      return std::nullopt;
    std::string key = Lower(Trim(v.substr(last + 1)));
    const Unit* found = nullptr;
    for (const Unit& u : kUnits) {
      if (u.key == key) found = &u;
    }
    if (found == nullptr ||
        !RE2::FullMatch(Trim(v.substr(0, last + 1)), kAmount)) {
      return std::nullopt;
    }
    if (!unit.empty() && unit != found->written) return std::nullopt;
    unit = std::string(found->written);
  }
  if (unit.empty()) return std::nullopt;
  return unit;
}

// Ignores case and also accepts the text in the header's last brackets, so under "Colour (Red)"
// both "colour (red)" and "Red" count. A header that is nothing but brackets has to match in full.
bool NamesItself(std::string_view header, std::string_view cell) {
  std::string_view h = Trim(header), c = Trim(cell);
  if (EqualFold(h, c)) return true;
  if (!h.ends_with(")")) return false;
  size_t open = h.rfind('(');
  if (open == std::string_view::npos || open == 0) return false;
  std::string_view inner = Trim(h.substr(open + 1, h.size() - open - 2));
  return !inner.empty() && EqualFold(inner, c);
}

// This is how exported tick boxes look: the column's name where ticked, blank elsewhere. At least
// two values are required, and fewer than the rows, because without a blank there is nothing
// unticked.
bool EchoesHeader(std::string_view header, const Values& values,
                  size_t row_count) {
  if (values.size() < 2 || values.size() >= row_count || Trim(header).empty())
    return false;
  return Every(values,
               [&](const std::string& v) { return NamesItself(header, v); });
}

void PairTimeTwins(const Row& headers, const std::vector<Row>& rows,
                   std::vector<InferredField>& fields) {
  // The fields are looked up by header position, so both lists must have one entry per column.
  if (headers.size() != fields.size()) return;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].field.type != "date") continue;
    int t = TwinIndex(headers, i);
    // The time column must still be text and hold only clock times. It keeps its own field; just
    // the date column changes type.
    if (t < 0 || fields[t].field.type != "text") continue;
    Values v = ColumnValues(rows, static_cast<size_t>(t));
    if (v.empty() || !Every(v, [](const std::string& s) {
          return BareClock(s).has_value();
        })) {
      continue;
    }
    fields[i].field.type = "datetime";
    fields[i].reason = "every value is a date, and its time of day is in the " +
                       headers[t] +
                       " column, so a calendar can place it at that time";
  }
}

std::vector<InferredField> InferSchemaWith(
    const Row& headers, const std::vector<Row>& rows,
    const std::vector<Values>& siblings) {
  return InferSchema(headers, rows, siblings, "");
}

// siblings holds, by column position, further values that take part in choosing the type but not
// in the samples. currency_hint counts only when no currency column in the table gives a code. No
// headers give no fields.
std::vector<InferredField> InferSchema(const Row& headers,
                                       const std::vector<Row>& rows,
                                       const std::vector<Values>& siblings,
                                       std::string_view currency_hint) {
  std::vector<InferredField> out;
  if (headers.empty()) return out;
  std::vector<size_t> keys = KeyColumns(headers, rows);
  std::set<size_t> key_set(keys.begin(), keys.end());
  std::string shared = SharedCurrencyColumn(headers, rows);
  const bool from_column = !shared.empty();
  const std::string known = from_column ? shared : std::string(currency_hint);
  const std::vector<std::string> base_labels = SharedPrefixLabels(headers);
  // Labels by their case-folded form, so that asking whether a label is taken
  // by another column is one lookup however wide the table.
  std::map<std::string, int> folded_labels;
  for (const auto& l : base_labels) ++folded_labels[FoldCase(Trim(l))];
  auto label_taken = [&](size_t j, std::string_view text) {
    std::string key = FoldCase(text);
    auto it = folded_labels.find(key);
    int others = it == folded_labels.end() ? 0 : it->second;
    // The column's own label is in the count and has to come off, or a label that equals its
    // original would seem taken.
    if (FoldCase(Trim(base_labels[j])) == key) --others;
    return others > 0;
  };
  std::map<std::string, int> stripped_count;
  // Counts what labels would become without their short brackets, so that "Price (USD)" and "Price
  // (EUR)" can be seen to clash before either is stripped.
  for (const auto& l : base_labels) ++stripped_count[Lower(StrippedLabel(l))];
  // A filled name column makes a "title" column in the same table a job title instead of the
  // heading of a record.
  bool person_name = false;
  for (size_t j = 0; j < headers.size(); ++j) {
    std::string n = FieldNameFrom(headers[j], j);
    if ((IsFirstNameKey(n) || n.ends_with("name_first") || n == "name") &&
        !ColumnValues(rows, j).empty()) {
      person_name = true;
    }
  }
  std::set<std::string> taken;
  for (size_t j = 0; j < headers.size(); ++j) {
    const std::string& header = headers[j];
    Values own = ColumnValues(rows, j);
    // own stays separate because the samples must come from this table, while the type is judged
    // on the sibling values too.
    Values values = own;
    if (j < siblings.size())
      values.insert(values.end(), siblings[j].begin(), siblings[j].end());
    InferredField f;
    f.column = header;
    std::string derived = FieldNameFrom(header, j);
    if (derived == "title" && person_name) derived = "job_title";
    f.field.name = UniqueName(derived, taken);
    std::string label = base_labels[j];
    TypeGuess g = InferType(values, rows.size());
    f.field.type = g.type;
    f.field.options = std::move(g.options);
    f.reason = g.reason;
    f.needs_date_format = g.needs_date_format;
    // A reference into f, so each SetType below is seen at once by the next test of type.
    std::string& type = f.field.type;
    auto is = [&](std::initializer_list<std::string_view> types) {
      return std::find(types.begin(), types.end(), type) != types.end();
    };
    // Every is true for no values at all, which is why many steps also ask for a value to be
    // present.
    auto every = [&](auto pred) { return Every(values, pred); };
    // False for an empty column as well, so a column without values is not turned into currency by
    // its name.
    auto not_all_percent = [&]() {
      return std::any_of(
          values.begin(), values.end(),
          [](const std::string& v) { return !ParsePercent(v).has_value(); });
    };
    // The override ladder.
    if (EchoesHeader(header, values, rows.size())) {
      SetType(f, "checkbox",
              "every value repeats the column's own name and the other rows "
              "are blank");
      // The first guess may have been a date, and a checkbox has no day and month order to ask
      // about.
      f.needs_date_format = false;
    }
    if (is({"checkbox"}) && MeasureNamed(header) &&
        every([](const std::string& v) {
          std::string_view t = Trim(v);
          return t == "0" || t == "1" || t == "-1";
        })) {
      SetType(f, "number",
              "the column is named as an amount, rate or count, so its 0s and "
              "1s are numbers");
    }
    if (OutOfStockNamed(header) &&
        every([](const std::string& v) { return IsStockPolicy(v); })) {
      SetType(f, "checkbox",
              "the column asks whether to keep selling when out of stock, and "
              "every value is deny or continue");
      f.needs_date_format = false;
    }
    // Only marks the column as a key. It turns into text further down, unless a step in between
    // gives it another type first.
    if (is({"number"}) && !key_set.count(j) && ReferenceNamed(header) &&
        AllWholeNumbers(values)) {
      key_set.insert(j);
    }
    if (is({"text", "select"}) && WebsiteNamed(header) && !values.empty() &&
        every([](const std::string& v) { return LooksWebAddress(v); })) {
      SetType(
          f, "url",
          "the column is named as a website and every value is a web address");
    }
    // As a number a barcode such as "0012345678905" would lose its leading zeros.
    if (is({"phone", "number"}) && AllWholeNumbers(values)) {
      std::vector<std::string> w = Tokenize(header);
      if (std::any_of(w.begin(), w.end(), [](const std::string& x) {
            return x == "ean" || x == "upc" || x == "gtin" || x == "isbn" ||
                   x == "barcode";
          })) {
        SetType(f, "text",
                "the column is named as a barcode, so its digits are kept "
                "exactly as written");
      }
    }
    if (is({"text", "select"}) && TagsNamed(header)) {
      // Choices found by TickedChoicesWith go first because they supply options; a free comma list
      // becomes a multiselect with none.
      if (auto o = TickedChoicesWith(values, true)) {
        SetType(f, "multiselect",
                "the column is named for tags and each value lists several of "
                "them");
        f.field.options = std::move(*o);
      } else if (FreeTagList(values)) {
        SetType(f, "multiselect",
                "the column is named for tags and each value lists several, "
                "joined by commas");
      }
    }
    if (is({"phone"}) && TaxNumberNamed(header)) {
      SetType(f, "text",
              "the column is named as a tax number, so it is kept exactly as "
              "written");
    }
    if (is({"phone"}) && ReferenceNamed(header)) {
      SetType(f, "text",
              "the column is named as a reference number, so it is kept "
              "exactly as written");
    }
    // Numbers are included because a code like "02134" would lose its zero.
    if (is({"select", "number"}) && PostalCodeNamed(header)) {
      SetType(f, "text",
              "the column is named as a postal code, so it is kept exactly as "
              "written");
    }
    // Columns named as codes are let through, since a short set of codes can be a real list of
    // choices.
    if (is({"select"}) && ReferenceNamed(header) && !CodeNamed(header)) {
      SetType(f, "text",
              "the column is named as an id, so it is never a list of choices");
    }
    if (is({"select"})) {
      std::string n = NormalizeHeader(header);
      // Compared with the normalized header, so the entries are written as one lower-case word.
      static const std::set<std::string> kClockHeaders = {
          "timein",  "timeout",   "timeend",   "clockin",   "clockout",
          "endtime", "begintime", "starttime", "timestart", "finishtime"};
      if (kClockHeaders.count(n) && !values.empty() &&
          every(
              [](const std::string& v) { return BareClock(v).has_value(); })) {
        SetType(f, "text",
                "the column is named as when something starts or ends, so its "
                "times are never a list of choices");
      }
    }
    if (is({"select"}) && StreetAddressNamed(header)) {
      SetType(f, "text",
              "the column is named as a street address, so it is kept exactly "
              "as written");
    }
    if (is({"text", "select"}) && WholeAddressNamed(header) &&
        every([](const std::string& v) { return IsBlankOrWholeAddress(v); }) &&
        std::any_of(values.begin(), values.end(),
                    [](const std::string& v) { return Filled(v); })) {
      SetType(f, "address",
              "the column is named as an address and every value is a whole "
              "one, with a number and a town");
    }
    if (is({"select"}) && NotesNamed(header)) {
      SetType(f, "text",
              "the column is named for notes, so it is free writing and never "
              "a list of choices");
    }
    // Tests derived rather than the field's final name, which UniqueName may have altered to avoid
    // a clash.
    if (is({"select"}) &&
        (IsFirstNameKey(derived) || derived.ends_with("name_first") ||
         IsLastNameKey(derived) || derived.ends_with("name_last") ||
         IsRoleNamePart(derived) || derived == "middle_name")) {
      SetType(f, "text",
              "the column is named as part of a person's name, so it is never "
              "a list of choices");
    }
    if (is({"select", "number"}) && CardDigitsNamed(header)) {
      SetType(f, "text",
              "the column is named as the last digits of a card or account, so "
              "they are kept exactly as written");
    }
    if (is({"number", "text"}) && DateNamed(header) && !values.empty() &&
        every(
            [](const std::string& v) { return EpochMoment(v).has_value(); })) {
      SetType(f, "datetime",
              "the column is named as a date and every value is a Unix "
              "timestamp, so it is kept as a date and time");
    }
    if (is({"text"}) && BirthdayNamed(header) && !values.empty() &&
        every([](const std::string& v) { return IsBirthdayValue(v); }) &&
        std::any_of(values.begin(), values.end(), [](const std::string& v) {
          // At least one day must lack a year; a column of full dates is left to the type it
          // already has.
          return YearlessDay(v).has_value();
        })) {
      SetType(f, "date",
              "the column is named for a birthday and its days are written "
              "without a year, so it is kept as a date in no particular year");
    }
    if (is({"datetime"})) {
      static const RE2 kUtc(R"((?i)\b(utc|gmt)\b)");
      static const RE2 kUtcSuffix(
          R"(\s*(\(\s*(?i:utc|gmt)[^()]*\)|\b(?i:utc|gmt))\s*$)");
      if (RE2::PartialMatch(header, kUtc)) {
        // Both "Created (UTC)" and "Created UTC" become "Created", unless another column already
        // has that label.
        std::string stripped = label;
        RE2::Replace(&stripped, kUtcSuffix, "");
        if (stripped != label && !stripped.empty() &&
            !label_taken(j, stripped)) {
          label = stripped;
        }
      }
    }
    if (is({"text"}) && DurationNamed(header) && !values.empty()) {
      if (every([](const std::string& v) {
            return ClockMinutes(v).has_value();
          })) {
        SetType(f, "number",
                "the column is named as a length of time and every value is "
                "hours:minutes, so it is kept as minutes you can add up");
        // The old short unit goes before the new one is added, so "Time (hrs)" becomes "Time
        // (minutes)" and not a label with two units.
        label = StrippedLabel(label) + " (minutes)";
      } else if (every([](const std::string& v) {
                   return DayCount(v).has_value();
                 })) {
        SetType(f, "number",
                "the column is named as a length of time and every value is a "
                "number of days, so it is kept as days you can add up");
        label = StrippedLabel(label) + " (days)";
      }
    }
    // Comes before the money steps, so a key column is text by then and cannot become currency.
    if (is({"number"}) && key_set.count(j)) {
      SetType(f, "text",
              "the values identify the rows rather than measure anything, so "
              "it is kept as written");
    }
    // Applies to amounts with no mark of their own; percentages are kept out even under a money
    // name.
    if (is({"number"}) && !known.empty() && MoneyNamed(header) &&
        not_all_percent()) {
      SetType(f, "currency",
              (from_column ? "the column is named as money and every row's "
                             "Currency column says "
                           : "the column is named as money and every row's "
                             "Currency column says ") +
                  known);
    }
    if (is({"number"}) && HeaderCurrency(header) && not_all_percent()) {
      SetType(f, "currency",
              "the column's name says which currency its amounts are in");
    }
    // The field details.
    if (type == "currency") {
      // The marks in the values win, then the table's currency or the hint for a money name, then
      // the header. The code can still be empty, for example when "($)" is all there is.
      f.field.currency = CurrencyCode(values);
      if (f.field.currency.empty() && !known.empty() && MoneyNamed(header))
        f.field.currency = known;
      auto hc = HeaderCurrency(header);
      if (f.field.currency.empty() && hc) f.field.currency = *hc;
      if (hc) {
        std::string s = StrippedLabel(label);
        // The bracket goes only if no other label would shorten to the same text; otherwise it is
        // what tells the two columns apart.
        if (!s.empty() && stripped_count[Lower(s)] == 1) label = s;
      }
    }
    if (type == "date" || type == "datetime") {
      if (auto hd = HeaderDateFormat(label)) {
        if (!hd->stripped.empty() && !label_taken(j, hd->stripped))
          label = hd->stripped;
        // The header's pattern decides only when the values left day and month order open; a
        // year-first pattern has no layout and leaves the question standing.
        if (f.needs_date_format && !hd->layout.empty()) {
          f.reason = "every value is a date, read " +
                     DescribeLayout(hd->layout) + " as the column's name says";
          f.needs_date_format = false;
        }
      }
    }
    if (type == "number" && !values.empty() && every([](const std::string& v) {
          return ParsePercent(v).has_value();
        })) {
      f.field.unit = "%";
    }
    // Percent columns already have a unit and are skipped.
    if (type == "number" && f.field.unit.empty() && !values.empty() &&
        every([](const std::string& v) { return IsTwoDecimalNumber(v); })) {
      f.field.decimals = 2;
    }
    // Runs after the ladder, so it applies to columns that a step above made text as well.
    if (type == "text") {
      if (auto unit = SharedUnit(values)) {
        type = "number";
        f.reason = "every value is a number in " + *unit +
                   ", so the unit is kept in the label once";
        static const RE2 kDeclared(R"(\(([A-Za-z/%]{1,6})\)\s*$)");
        std::string declared;
        // A label already ending in the same unit, such as "Weight (KG)", is left alone so the
        // unit is not written twice.
        if (!(RE2::PartialMatch(label, kDeclared, &declared) &&
              EqualFold(declared, *unit))) {
          label += " (" + *unit + ")";
        }
      }
    }
    f.field.label = label;
    // The samples are the first three filled cells, not the first three rows.
    for (size_t k = 0; k < own.size() && k < 3; ++k)
      f.sample_values.push_back(own[k]);
    out.push_back(std::move(f));
  }
  LabelResponsesByQuestion(headers, rows, out);
  PairTimeTwins(headers, rows, out);
  // Labels were stripped and extended one column at a time, so two may now be equal; they are made
  // distinct together, after the last step that could change them.
  std::vector<std::string> labels;
  for (const InferredField& f : out) labels.push_back(f.field.label);
  DistinctLabels(labels);
  for (size_t j = 0; j < out.size(); ++j) out[j].field.label = labels[j];
  return out;
}

}  // namespace orvane::csvload
