/*
 * Judges column headers and cell values by fixed word lists and by their shape. Tokenize breaks a
 * header into lower-case words, while NormalizeHeader squeezes it into one run of letters and
 * digits. KeyColumns uses both, then checks the cells themselves, to find columns whose values can
 * tell rows apart. The list lookups compare exactly against lower-case entries, so apart from
 * Blankish, which lowers its input itself, they need text already in lower case.
 */
#include "csvload/words.h"

#include <re2/re2.h>

#include <array>
#include <set>

namespace orvane::csvload {
namespace {

// Tokenize also uses these as endings to split off a header written as one word.
constexpr std::array<std::string_view, 12> kKeyWords = {
    "id",  "ids", "no", "num", "number", "code",
    "key", "ref", "fk", "uid", "guid",   "pk"};

constexpr std::array<std::string_view, 36> kThingCodeWords = {
    "part",     "item",     "prod",     "product", "stock",  "cat",
    "cust",     "customer", "client",   "member",  "mem",    "ord",
    "order",    "inv",      "invoice",  "po",      "job",    "acct",
    "account",  "emp",      "employee", "vend",    "vendor", "supp",
    "supplier", "serial",   "model",    "ticket",  "case",   "zip",
    "post",     "bar",      "ref",      "doc",     "rec",    "record"};

constexpr std::array<std::string_view, 10> kBlankWords = {
    "", "null", "n/a", "na", "none", "nil", "-", "?", "#n/a", "unknown"};

constexpr std::array<std::string_view, 6> kFirstNameKeys = {
    "first_name", "firstname", "given_name", "givenname", "forename", "first"};
constexpr std::array<std::string_view, 6> kLastNameKeys = {
    "last_name", "lastname", "family_name", "familyname", "surname", "last"};

template <size_t N>
bool InSet(const std::array<std::string_view, N>& set, std::string_view w) {
  for (auto s : set) {
    if (s == w) return true;
  }
  return false;
}

}  // namespace

bool IsKeyWord(std::string_view word) { return InSet(kKeyWords, word); }
bool IsThingCodeWord(std::string_view word) {
  return InSet(kThingCodeWords, word);
}
bool IsFirstNameKey(std::string_view name) {
  return InSet(kFirstNameKeys, name);
}
bool IsLastNameKey(std::string_view name) { return InSet(kLastNameKeys, name); }

bool Blankish(std::string_view value) {
  return InSet(kBlankWords, Lower(Trim(value)));
}

// "Part No." gives "partno". A header with no letter or digit gives an empty string.
std::string NormalizeHeader(std::string_view text) {
  std::string out;
  std::string_view t = Trim(text);
  bool ascii = true;
  for (char c : t) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    for (char c : t) {
      if (IsAsciiUpper(c)) c = static_cast<char>(c + 32);
      if (IsAsciiLower(c) || IsAsciiDigit(c)) out.push_back(c);
    }
    return out;
  }
  // Letters and digits of every script, compared by their folded form.
  const std::string folded = Compatible(t, /*fold=*/true);
  size_t i = 0;
  while (i < folded.size()) {
    const size_t start = i;
    // NextRune moves i past the character it reads, so start to i spans all of its bytes.
    if (IsWordRune(NextRune(folded, i))) out.append(folded, start, i - start);
  }
  return out;
}

// Splits at changes between letters and digits, at capitals and at any other character:
// "CustomerID" gives "customer" and "id". Bytes outside ASCII act as separators.
std::vector<std::string> Tokenize(std::string_view header) {
  std::vector<std::string> words;
  size_t i = 0, n = header.size();
  while (i < n) {
    char c = header[i];
    if (!IsAsciiLetter(c) && !IsAsciiDigit(c)) {
      ++i;
      continue;
    }
    size_t start = i;
    if (IsAsciiDigit(c)) {
      while (i < n && IsAsciiDigit(header[i])) ++i;
    } else if (IsAsciiLower(c)) {
      while (i < n && IsAsciiLower(header[i])) ++i;
    } else {
      size_t caps = i;
      while (caps < n && IsAsciiUpper(header[caps])) ++caps;
      // In "PDFFile" the run of capitals is "PDFF", and its last one belongs to "File", giving
      // "pdf" and "file". A single capital, as in "Name", stays with its own word.
      if (caps < n && IsAsciiLower(header[caps]) && caps - i > 1) {
        i = caps - 1;  // the last capital starts the next word
      } else {
        i = caps;
        while (i < n && IsAsciiLower(header[i])) ++i;
      }
    }
    words.push_back(LowerAscii(header.substr(start, i - start)));
  }
  if (words.size() == 1) {
    const std::string& w = words[0];
    std::string_view best;
    for (auto k : kKeyWords) {
      // At least three characters must remain in front, so "paid" stays whole. The longest ending
      // wins: "customeruid" splits at "uid", not at "id".
      if (w.size() >= k.size() + 3 && w.ends_with(k) && k.size() > best.size())
        best = k;
    }
    if (!best.empty()) {
      std::string head = w.substr(0, w.size() - best.size());
      words = {head, std::string(best)};
    }
  }
  return words;
}

// Matches a name part behind some prefix, as in "customer_first_name". Every ending starts with an
// underscore, so plain "first_name" does not match.
bool IsRoleNamePart(std::string_view name) {
  static constexpr std::array<std::string_view, 10> kEnds = {
      "_first_name", "_firstname", "_given_name",  "_givenname",  "_forename",
      "_last_name",  "_lastname",  "_family_name", "_familyname", "_surname"};
  for (auto e : kEnds) {
    if (name.ends_with(e)) return true;
  }
  return false;
}

// A column must pass by name and then by its values. The first column passes the name test by
// position alone.
std::vector<size_t> KeyColumns(const Row& headers,
                               const std::vector<Row>& rows) {
  static const RE2 kKeyShaped(R"(^#?[A-Za-z0-9][A-Za-z0-9._/{}\-]*$)");
  std::vector<size_t> out;
  for (size_t col = 0; col < headers.size(); ++col) {
    std::vector<std::string> words = Tokenize(headers[col]);
    bool named = col == 0 || Trim(headers[col]).ends_with("#") ||
                 (!words.empty() && IsKeyWord(words.back())) ||
                 IsKeyWord(NormalizeHeader(headers[col])) ||
                 (!words.empty() && words.back() == "handle");
    if (!named) continue;
    std::set<std::string_view> seen;
    bool ok = true;
    for (const Row& r : rows) {
      // Missing and blank cells do not rule a column out here, but their rows still count in the
      // share tested below.
      if (col >= r.size()) continue;
      std::string_view v = Trim(r[col]);
      if (Blankish(v)) continue;
      // One value that is too long, oddly shaped or repeated rules out the column. Spaces and "@"
      // are not in the allowed shape, and "A1" and "a1" count as different values.
      if (v.size() > 64 || !RE2::FullMatch(v, kKeyShaped) ||
          !seen.insert(v).second) {
        ok = false;
        break;
      }
    }
    // At least two values are needed, and they must fill nine tenths of the rows: of 10 rows, 9
    // values pass (90 against 90) and 8 do not (80 against 90).
    if (!ok || seen.size() < 2 || seen.size() * 10 < rows.size() * 9) continue;
    out.push_back(col);
  }
  return out;
}

}  // namespace orvane::csvload
