/*
 * Brings names and key values to comparable forms, so that a column in one table can be matched to
 * records of another. For names, NamesTarget compares the words of a header with the reduced type
 * name from EntityOf. For values, NormLevel defines increasingly tolerant forms and BuildKeyIndex
 * picks the most tolerant one that keeps the known keys distinct. A value looked up in that index
 * has to be passed through NormLevel at the index's own level.
 */
#include "csvload/linkkeys.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "base/numtext.h"
#include "csvload/names.h"
#include "csvload/text.h"
#include "csvload/words.h"

namespace orvane::csvload {
namespace {

// Words that may stand before the target's name in a header without changing which type it points
// to.
constexpr std::array<std::string_view, 40> kRoleWords = {
    "ship",      "shipping",  "shipped",  "bill",     "billing",  "billed",
    "sold",      "sell",      "deliver",  "delivery", "invoice",  "primary",
    "secondary", "alternate", "alt",      "home",     "work",     "default",
    "current",   "previous",  "assigned", "created",  "modified", "owner",
    "owning",    "parent",    "child",    "source",   "target",   "linked",
    "to",        "by",        "for",      "from",     "of",       "at",
    "fk",        "pk",        "fkey",     "ref"};
constexpr std::array<std::string_view, 7> kPlaceholderKeys = {
    "0", "-1", "00", "000", "0000", "-1.0", "0.0"};

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), IsAsciiDigit);
}

// -?[\d,]+(\.\d+)?
bool GroupedNumber(std::string_view s) {
  // A sign, then digits and commas, then an optional fraction: "-1,234.5" passes, while "12." and
  // ".5" do not.
  if (s.starts_with("-")) s.remove_prefix(1);
  size_t dot = s.find('.');
  std::string_view whole = s.substr(0, dot);
  if (whole.empty() || !std::all_of(whole.begin(), whole.end(), [](char c) {
        return IsAsciiDigit(c) || c == ',';
      })) {
    return false;
  }
  return dot == std::string_view::npos || AllDigits(s.substr(dot + 1));
}

// -?\d+\.0+
bool ZeroTail(std::string_view s) {
  if (s.starts_with("-")) s.remove_prefix(1);
  size_t dot = s.find('.');
  if (dot == std::string_view::npos || !AllDigits(s.substr(0, dot))) {
    return false;
  }
  // "12.0" and "-3.00" qualify, "12.50" and "12." do not, so NormLevel cuts only fractions that
  // add nothing.
  std::string_view tail = s.substr(dot + 1);
  return !tail.empty() &&
         std::all_of(tail.begin(), tail.end(), [](char c) { return c == '0'; });
}

std::string Joined(const std::vector<std::string>& words, size_t from,
                   size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) out += words[i];
  return out;
}

}  // namespace

// Keeps ASCII letters and digits only, so "Order-No." becomes "orderno". Text with neither gives
// an empty string, which NamesTarget checks for.
std::string NormName(std::string_view text) {
  std::string out;
  for (char c : LowerAscii(text)) {
    if (IsAsciiLower(c) || IsAsciiDigit(c)) out.push_back(c);
  }
  return out;
}

std::string EntityOf(std::string_view text) {
  std::string n = NormName(text);
  for (std::string_view prefix : {"tbl_", "tbl", "qry_", "qry", "dbo_", "t_"}) {
    // At most one prefix goes, and only if more than two characters remain: "tblorders" loses it,
    // "tblab" keeps it.
    if (n.starts_with(prefix) && n.size() > prefix.size() + 2) {
      n.erase(0, prefix.size());
      break;
    }
  }
  return Singularize(n);
}

bool NamesTarget(std::string_view header, std::string_view target_type,
                 std::string_view source_type) {
  std::vector<std::string> tokens = Tokenize(header);
  const size_t n = tokens.size();
  if (n < 2 || !IsKeyWord(tokens.back())) return false;
  std::string e = EntityOf(target_type);
  if (e.empty()) return false;
  // Joining the words lets a target of several words match, as "sales order" does for a type
  // reduced to "salesorder".
  if (Joined(tokens, 0, n - 1) == e) return true;
  if (n == 2 || tokens[n - 2] != e) return false;
  // The leading words may name the table that holds the column, in place of role words.
  if (!source_type.empty() && Joined(tokens, 0, n - 2) == EntityOf(source_type))
    return true;
  // Otherwise each leading word must be a role word: "billing customer" points to customer, "loyal
  // customer" does not.
  for (size_t i = 0; i + 2 < n; ++i) {
    if (std::find(kRoleWords.begin(), kRoleWords.end(), tokens[i]) ==
        kRoleWords.end()) {
      return false;
    }
  }
  return true;
}

bool IdShapedName(std::string_view header, bool first_column) {
  if (first_column || Trim(header).ends_with("#")) return true;
  std::vector<std::string> tokens = Tokenize(header);
  if (!tokens.empty() && IsKeyWord(tokens.back())) return true;
  // Catches key names that Tokenize splits up, by testing the whole header as one word.
  return IsKeyWord(NormName(header));
}

bool PlaceholderKey(std::string_view lower_value) {
  return std::find(kPlaceholderKeys.begin(), kPlaceholderKeys.end(),
                   lower_value) != kPlaceholderKeys.end();
}

// Levels are cumulative and their order matters: "{1,200.00}" loses its braces at 1 and its comma
// at 2, and only then does 3 see plain digits before the dot and leave "1200". At level 5 "007"
// becomes "7", a lone "0" stays, and "00" becomes empty.
std::string NormLevel(std::string_view value, int level) {
  std::string_view v = Trim(value);
  if (level >= 1) {
    while (!v.empty() && (v.front() == '{' || v.front() == '}'))
      v.remove_prefix(1);
    while (!v.empty() && (v.back() == '{' || v.back() == '}'))
      v.remove_suffix(1);
  }
  std::string s(v);
  if (level >= 2 && GroupedNumber(s)) {
    s.erase(std::remove(s.begin(), s.end(), ','), s.end());
  }
  if (level >= 3 && ZeroTail(s)) s.resize(s.find('.'));
  if (level >= 4) s = Lower(s);
  if (level >= 5 && s.size() >= 2 && s[0] == '0' && AllDigits(s)) {
    size_t zeros = s.find_first_not_of('0');
    s = zeros == std::string::npos ? "" : s.substr(zeros);
  }
  return s;
}

// Climbs one level at a time and returns the previous index as soon as two values collide. "A1"
// and "a1" differ up to level 3 and meet at 4, so the level 3 index is returned. Exact duplicates
// already collide at level 1, which leaves the trimmed index, where the later value wins.
KeyIndex BuildKeyIndex(const std::vector<std::string>& values) {
  KeyIndex best;
  for (const std::string& v : values) best.index[std::string(Trim(v))] = v;
  for (int level = 1; level <= 5; ++level) {
    KeyIndex next;
    next.level = level;
    next.index.reserve(values.size());
    for (const std::string& v : values) {
      if (!next.index.emplace(NormLevel(v, level), v).second) return best;
    }
    best = std::move(next);
  }
  return best;
}

std::vector<std::string> NonBlankOf(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const std::string& v : values) {
    if (!Blankish(v)) out.push_back(v);
  }
  return out;
}

std::string KeyString(const json::Value* value) {
  if (value == nullptr || value->is_null()) return "";
  if (value->is_string()) return value->as_string();
  if (value->is_bool()) return value->as_bool() ? "true" : "false";
  if (value->is_number()) {
    const std::string& text = value->number_text();
    // The number's own text is kept, so long ids are not rounded by a trip through double. Only
    // exponent forms are parsed and written out as plain decimals.
    if (text.find_first_of("eE") == std::string::npos) return text;
    if (auto d = base::ParseDouble(text)) return base::FormatPlainDecimal(*d);
    return text;
  }
  return json::WriteCompact(*value);
}

}  // namespace orvane::csvload
