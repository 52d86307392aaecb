// Exports recognised outright by their file name and headers, price sheets,
// gradebooks, the record type of an upload and the name of an app made from
// a file.
#include <re2/re2.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>

#include "base/unicode_space.h"
#include "csvload/names.h"

namespace orvane::csvload {
namespace {

// One export, recognised when a form of the file name equals the pattern and every listed header
// is present. Extra columns do no harm. Headers are written trimmed and in lower case, because
// they are looked up in the output of HeaderSet.
struct KnownExport {
  std::string_view pattern;  // "" matches hash names only
  std::vector<std::string_view> headers;
  std::string_view name;
};

// Searched from the top, and the first full match wins. Two entries may share a pattern to accept
// alternative headers: "unified_customers" needs either "total spend" or "delinquent". The parts
// in angle brackets are literal text that KnownExportName puts in place of a date, number or
// publication.
const std::vector<KnownExport>& KnownExports() {
  static const std::vector<KnownExport> kList = {
      {"download",
       {"gross", "fee", "net", "transaction id"},
       "PayPal payments"},
      {"unified_payments",
       {"id", "created (utc)", "amount", "paymentintent id"},
       "Stripe payments"},
      {"unified_customers",
       {"id", "created (utc)", "email", "total spend"},
       "Stripe customers"},
      {"unified_customers",
       {"id", "created (utc)", "email", "delinquent"},
       "Stripe customers"},
      {"goodreads_library_export",
       {"book id", "isbn13", "exclusive shelf"},
       "Books"},
      {"etsylistingsdownload",
       {"title", "currency_code", "materials"},
       "Etsy listings"},
      {"ratings", {"const", "your rating", "imdb rating"}, "IMDb ratings"},
      {"", {"isbn/uid", "read status", "moods"}, "Books"},
      {"customers-<date>",
       {"customer code", "points balance", "total visits", "total spent"},
       "Customers"},
      {"email_list.<publication>",
       {"email", "active_subscription", "expiry", "email_disabled",
        "created_at"},
       "Substack subscribers"},
      {"attendee_<id>",
       {"attended", "user name (original name)", "join time",
        "time in session (minutes)"},
       "Zoom attendees"},
  };
  return kList;
}

// Must stay in lower case, since the word looked up here is lowered first.
constexpr std::array<std::string_view, 10> kShopWords = {
    "clover",     "square",      "shopify", "toast", "loyverse",
    "lightspeed", "woocommerce", "etsy",    "wix",   "squarespace"};

std::set<std::string> HeaderSet(const Row& headers) {
  std::set<std::string> out;
  for (const std::string& h : headers) {
    std::string_view v = h;
    // A UTF-8 byte order mark sticks to the first header of a file and would keep it from
    // matching, so it goes before the trimming.
    if (v.starts_with("\xEF\xBB\xBF")) v.remove_prefix(3);
    out.insert(Lower(Trim(v)));
  }
  return out;
}

// The file's stem, trimmed and cleared of export noise.
std::string ExportBaseName(std::string_view filename) {
  return std::string(
      Trim(StripExportPrefix(std::string(Trim(FileStem(filename))))));
}

bool IsLowerRune(char32_t c) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(c)) ==
         UTF8PROC_CATEGORY_LL;
}

}  // namespace

// Returns a view into the path, which must outlive it. Both kinds of slash end a folder. Only the
// last extension goes, so "email_list.news.csv" gives "email_list.news", and a leading dot starts
// no extension, so ".csv" stays whole.
std::string_view FileStem(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  std::string_view base =
      slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot != std::string_view::npos && dot != 0) base = base.substr(0, dot);
  return base;
}

// Compares the table with the name as it is and with three rewritten forms: "customers-2024-05-01"
// becomes "customers-<date>", and "attendee_123456789_2024_05_01" becomes "attendee_<id>". A
// rewrite that finds nothing leaves its copy equal to the name. An empty result means the file was
// not recognised.
std::string KnownExportName(std::string_view filename, const Row& headers) {
  static const RE2 kDated(R"(-\d{4}-\d{2}-\d{2}$)");
  static const RE2 kWithId(R"(_\d{9,12}(_\d{4}_\d{2}_\d{2})?$)");
  static const RE2 kList(R"(^(?i:email_list)\.[A-Za-z0-9-]+$)");
  const std::string name = ExportBaseName(filename);
  const std::set<std::string> have = HeaderSet(headers);
  // A name of 32 or more hex digits tells nothing about its source, so it fits every entry and the
  // headers alone decide.
  const bool hash =
      name.size() >= 32 && std::all_of(name.begin(), name.end(), [](char c) {
        return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') ||
               (c >= 'A' && c <= 'F');
      });
  std::string dated = name, with_id = name, list = name;
  RE2::Replace(&dated, kDated, "-<date>");
  RE2::Replace(&with_id, kWithId, "_<id>");
  if (RE2::FullMatch(list, kList)) list = "email_list.<publication>";
  for (const KnownExport& k : KnownExports()) {
    bool matches = hash;
    // Without the check for an empty pattern, a file whose base name is empty would equal it and
    // pass as if it had a hash name.
    if (!matches && !k.pattern.empty()) {
      for (const std::string* form :
           {&name, static_cast<const std::string*>(&dated),
            static_cast<const std::string*>(&with_id),
            static_cast<const std::string*>(&list)}) {
        if (EqualFoldAscii(*form, k.pattern)) matches = true;
      }
    }
    if (!matches) continue;
    bool all = std::all_of(
        k.headers.begin(), k.headers.end(),
        [&](std::string_view h) { return have.count(std::string(h)) > 0; });
    if (all) return std::string(k.name);
  }
  // Tried after the table, so an exact entry wins over a name built from the file's words.
  if (auto priced = PricedImportSheet(name, have)) return *priced;
  return "";
}

// Needs a price header, a name header and "import" as the last word of the name. That word goes,
// and so does one shop name before it: "bakery_menu_square_import" leaves "bakery menu" for
// TitleCase, and "square_import" leaves nothing and gives "Items".
std::optional<std::string> PricedImportSheet(
    std::string_view name, const std::set<std::string>& headers) {
  if (!headers.count("price")) return std::nullopt;
  if (!headers.count("name") && !headers.count("item name") &&
      !headers.count("product name")) {
    return std::nullopt;
  }
  std::vector<std::string> words;
  std::string cur;
  for (char c : name) {
    if (c == '_' || c == '-' || c == ' ') {
      // Empty pieces are skipped, so "menu__import" still has two words. The clear below is needed
      // because a moved-from string has no defined content.
      if (!cur.empty()) words.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  if (words.empty() || !EqualFoldAscii(words.back(), "import")) {
    return std::nullopt;
  }
  words.pop_back();
  if (!words.empty() &&
      std::find(kShopWords.begin(), kShopWords.end(),
                LowerAscii(words.back())) != kShopWords.end()) {
    words.pop_back();
  }
  if (words.empty()) return std::string("Items");
  return TitleCase(Join(words, " "));
}

// Cleans the name and headers just as KnownExportName does, so both judge the same input.
bool PricedImportFile(std::string_view filename, const Row& headers) {
  return PricedImportSheet(ExportBaseName(filename), HeaderSet(headers))
      .has_value();
}

bool GradebookOfStudents(std::string_view filename, const Row& headers) {
  std::vector<std::string> parts = Split(DocTypeFromFilename(filename), "_");
  if (std::none_of(parts.begin(), parts.end(), [](const std::string& p) {
        return p == "grade" || p == "grades" || p == "gradebook";
      })) {
    return false;
  }
  bool student = false;
  for (const std::string& h : HeaderSet(headers)) {
    if (h == "mark" || h == "grade" || h == "score" || h == "points" ||
        h == "assignment" || h == "assignment name") {
      // A column for a single mark or assignment means the rows are grades, not students. It rules
      // the file out even after a student column was seen, so the loop can't stop at the first
      // student header.
      return false;
    }
    if (h == "student" || h == "last name" || h == "first name" ||
        h == "student id" || h == "sis user id" || h == "student name" ||
        h == "email address") {
      student = true;
    }
  }
  return student;
}

std::string DocTypeFromUpload(std::string_view filename, const Row& headers) {
  // Has to come before KnownExportName, which also answers for priced sheets, but with a name made
  // from the file's words; the type would then follow that name instead of being "item".
  if (PricedImportFile(filename, headers)) return "item";
  if (std::string known = KnownExportName(filename, headers); !known.empty()) {
    // The extension gives the known name the shape of a file name, which is what
    // DocTypeFromFilename takes.
    return DocTypeFromFilename(known + ".csv");
  }
  if (GradebookOfStudents(filename, headers)) return "student";
  return DocTypeFromFilename(filename);
}

std::string FlattenSeparatorsKeepingDates(std::string_view text) {
  static const RE2 kDate(R"(\d{4}-\d{1,2}-\d{1,2})");
  std::string out(text);
  std::vector<bool> keep(text.size(), false);
  re2::StringPiece in(text.data(), text.size());
  size_t pos = 0;
  re2::StringPiece m;
  while (pos <= text.size() &&
         kDate.Match(in, pos, in.size(), RE2::UNANCHORED, &m, 1)) {
    size_t start = m.data() - text.data();
    size_t end = start + m.size();
    // A digit on either side means the match is a piece of a longer number, so its hyphens are not
    // protected.
    bool before = start > 0 && IsAsciiDigit(text[start - 1]);
    bool after = end < text.size() && IsAsciiDigit(text[end]);
    if (!before && !after) {
      for (size_t i = start; i < end; ++i) keep[i] = true;
    }
    // Moves on by one byte, not past the match, because a rejected match can overlap a real date.
    // In "2024-1-2024-05-01" the first match is "2024-1-20", rejected for the digit after it; the
    // next try still finds "2024-05-01", and the result is "2024 1 2024-05-01".
    pos = start + 1;
  }
  for (size_t i = 0; i < out.size(); ++i) {
    // Going byte by byte is sound in UTF-8, where these two characters never occur inside a longer
    // sequence.
    if ((out[i] == '_' || out[i] == '-') && !keep[i]) out[i] = ' ';
  }
  return out;
}

// Text with a single lower-case letter, or with no letters, comes back unchanged. Otherwise words
// of up to three characters stay, as likely abbreviations, and longer ones are lowered: "ACME
// SALES USA" gives "acme sales USA". White space is then reduced to single spaces.
std::string SoftenShouting(std::string_view text) {
  bool letters = false;
  size_t i = 0;
  while (i < text.size()) {
    char32_t c = NextRune(text, i);
    if (IsLowerRune(c)) return std::string(text);
    letters = letters || IsLetter(c);
  }
  if (!letters) return std::string(text);
  std::vector<std::string> words;
  std::string cur;
  // Counts characters, not bytes: "ÉTÉ" has three characters in five bytes and so is kept.
  size_t runes = 0;
  auto flush = [&] {
    if (cur.empty()) return;
    words.push_back(runes > 3 ? Lower(cur) : cur);
    cur.clear();
    runes = 0;
  };
  i = 0;
  while (i < text.size()) {
    size_t start = i;
    char32_t c = NextRune(text, i);
    if (base::IsUnicodeSpace(c)) {
      flush();
      continue;
    }
    cur.append(text.substr(start, i - start));
    ++runes;
  }
  flush();
  return Join(words, " ");
}

std::string AppNameFromFilename(std::string_view filename) {
  size_t slash = filename.rfind('/');
  std::string_view base =
      slash == std::string_view::npos ? filename : filename.substr(slash + 1);
  size_t dot = base.rfind('.');
  // Unlike in FileStem, a leading dot also cuts here, so ".csv" leaves an empty stem.
  if (dot != std::string_view::npos) base = base.substr(0, dot);
  std::string s = FlattenSeparatorsKeepingDates(SplitInnerDots(SplitListWord(
      SplitCamelWords(StripExportPrefix(std::string(Trim(base)))))));
  // Runs of white space become one space.
  std::string collapsed;
  size_t i = 0;
  bool space = false;
  while (i < s.size()) {
    size_t start = i;
    char32_t c = NextRune(s, i);
    if (base::IsUnicodeSpace(c)) {
      space = true;
      continue;
    }
    // A space is written only when another character follows it, so none is left at either end.
    if (space && !collapsed.empty()) collapsed.push_back(' ');
    space = false;
    collapsed.append(s.substr(start, i - start));
  }
  if (collapsed.empty()) return "Your spreadsheet";
  // Softening has to come first, because it returns its input unchanged once it sees a lower-case
  // letter, and title-cased text has them.
  return TitleCase(SoftenShouting(collapsed));
}

}  // namespace orvane::csvload
