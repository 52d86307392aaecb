/*
 * Turns raw headers into field names for storage and labels for people. FieldNameFrom and
 * UniqueName make the names. SharedPrefixLabels labels a whole header row: it evens out the style
 * of the file, passes each header to HumanLabel, and then drops endings and prefixes that add
 * nothing. HumanLabel tries the special patterns first and rebuilds word by word only what is
 * wholly lower case. Labels may still be blank or repeat after that, which DistinctLabels settles.
 */
#include "csvload/labels.h"

#include <re2/re2.h>

#include <array>
#include <map>

#include "base/unicode_space.h"
#include "csvload/schema.h"

namespace orvane::csvload {
namespace {

constexpr std::array<std::string_view, 22> kAcronyms = {
    "id",  "url",  "upc", "isrc", "sku", "ean", "gtin", "isbn",
    "vat", "iban", "ip",  "uuid", "gps", "pdf", "sms",  "utm",
    "dob", "ssn",  "ein", "po",   "api", "qr"};

// Undoes a split made by GluedWordsLabel, which turns "LinkedIn" into "Linked In". The split form
// must therefore be exactly what that method produces.
struct Brand {
  std::string_view split, joined;
};
constexpr std::array<Brand, 11> kBrands = {{{"Linked In", "LinkedIn"},
                                            {"Pay Pal", "PayPal"},
                                            {"You Tube", "YouTube"},
                                            {"Whats App", "WhatsApp"},
                                            {"Tik Tok", "TikTok"},
                                            {"Hub Spot", "HubSpot"},
                                            {"Word Press", "WordPress"},
                                            {"Quick Books", "QuickBooks"},
                                            {"File Maker", "FileMaker"},
                                            {"Mail Chimp", "MailChimp"},
                                            {"Git Hub", "GitHub"}}};

bool AllAsciiAlnum(std::string_view s) {
  for (char c : s) {
    if (!IsAsciiLetter(c) && !IsAsciiDigit(c)) return false;
  }
  return true;
}

// Raises the first character, not the first byte, so a word that begins with "é" works too.
std::string UpperFirst(std::string_view w) {
  if (w.empty()) return "";
  size_t i = 0;
  char32_t c = NextRune(w, i);
  std::string first;
  AppendUtf8(first, c);
  return Upper(first) + std::string(w.substr(i));
}

}  // namespace

// A field name keeps the letters of every script: Latin letters are written
// without their marks ("Straße" gives "strasse", "Prénom" "prenom"), letters
// of other scripts stay as they are ("顧客番号").
std::string FieldNameFrom(std::string_view header, size_t index) {
  const std::string lower = Compatible(Trim(header), /*fold=*/true);
  std::string out;
  // Turns a run of other characters into one underscore and writes none at the start: "Order  No."
  // becomes "order_no" once the trailing one is cut.
  auto gap = [&]() {
    if (!out.empty() && out.back() != '_') out.push_back('_');
  };
  size_t i = 0;
  while (i < lower.size()) {
    const size_t start = i;
    char32_t c = NextRune(lower, i);
    if (c < 0x80) {
      char a = static_cast<char>(c);
      if (IsAsciiLower(a) || IsAsciiDigit(a)) {
        out.push_back(a);
      } else {
        gap();
      }
      continue;
    }
    if (std::string base = LatinBase(c); !base.empty()) {
      out += LowerAscii(base);
    } else if (IsWordRune(c) && !(out.empty() && !IsLetter(c))) {
      // Copies the bytes of the character as they are. The condition above keeps a word character
      // that is not a letter, such as a mark, from opening the name.
      out.append(lower, start, i - start);
    } else {
      gap();
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  size_t lead = 0;
  while (lead < out.size() && out[lead] == '_') ++lead;
  out.erase(0, lead);
  size_t at = 0;
  // A name has to begin with a letter, so "2024 Sales" is dropped for its position, counted from
  // 1: at index 2 it becomes "column_3".
  if (out.empty() || !IsLetter(NextRune(out, at)))
    return "column_" + std::to_string(index + 1);
  return out;
}

// Records the result in taken, so calls in column order leave the first "name" bare and make the
// next ones "name_2" and "name_3".
std::string UniqueName(const std::string& name, std::set<std::string>& taken) {
  std::string out = name;
  for (int k = 2; taken.count(out); ++k) out = name + "_" + std::to_string(k);
  taken.insert(out);
  return out;
}

// Reads contact headers with numbered slots. "E-mail 1 - Value" gives "Email" and "Phone 2 -
// Label" gives "Phone 2 Type". Slot 1 goes without its number, and "Formatted" gets the same label
// as "Value".
std::optional<std::string> GoogleSlotLabel(std::string_view text) {
  static const RE2 kSlot(
      R"(^([A-Za-z-]+) ([0-9]+) - (Value|Label|Formatted)$)");
  std::string name, number, kind;
  if (!RE2::FullMatch(text, kSlot, &name, &number, &kind)) return std::nullopt;
  if (EqualFoldAscii(name, "e-mail")) name = "Email";
  if (number != "1") name += " " + number;
  if (kind == "Label") name += " Type";
  return name;
}

// Splits words written together, after dropping leading asterisks. It wants an upper-case start
// and only ASCII letters and digits; other text gives nullopt, so that the caller can try its next
// rule.
std::optional<std::string> GluedWordsLabel(std::string_view text) {
  size_t stars = 0;
  while (stars < text.size() && text[stars] == '*') ++stars;
  std::string_view rest = text.substr(stars);
  if (rest.empty() || !IsAsciiUpper(rest[0]) || !AllAsciiAlnum(rest))
    return std::nullopt;
  std::string out;
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (i > 0) {
      char prev = rest[i - 1];
      bool next_lower = i + 1 < rest.size() && IsAsciiLower(rest[i + 1]);
      // A space goes before a capital after a small letter or digit ("OrderID" gives "Order ID"),
      // before the last capital of a run that starts a new word ("PDFFile" gives "PDF File"), and
      // before the first digit of a number ("Address2" gives "Address 2").
      if ((IsAsciiUpper(c) && (IsAsciiLower(prev) || IsAsciiDigit(prev))) ||
          (IsAsciiUpper(c) && IsAsciiUpper(prev) && next_lower) ||
          (IsAsciiDigit(c) && !IsAsciiDigit(prev))) {
        out.push_back(' ');
      }
    }
    out.push_back(c);
  }
  for (const Brand& b : kBrands) out = ReplaceAll(out, b.split, b.joined);
  // One unsplit word without asterisks was not changed, so it is left to the other rules. That
  // includes "LinkedIn", split above and joined again.
  if (!Contains(out, " ") && stars == 0) return std::nullopt;
  return out;
}

std::optional<std::string> UnderscoreWordsLabel(std::string_view text) {
  std::vector<std::string> parts = Split(text, "_");
  if (parts.size() < 2) return std::nullopt;
  bool lower = false;
  for (auto& p : parts) {
    if (p.empty() || !IsAsciiUpper(p[0]) || !AllAsciiAlnum(p))
      return std::nullopt;
    lower = lower || std::any_of(p.begin(), p.end(), IsAsciiLower);
    if (auto g = GluedWordsLabel(p)) p = *g;
  }
  // All capitals, as in "ORDER_ID", may be a code and not words, so this rule leaves them alone.
  if (!lower) return std::nullopt;
  // Puts the parts in spoken order: "Name_First" becomes "First Name".
  if (parts.size() == 2 && parts[0] == "Name" &&
      (parts[1] == "First" || parts[1] == "Middle" || parts[1] == "Last")) {
    return parts[1] + " Name";
  }
  return Join(parts, " ");
}

std::string HumanLabel(std::string_view header) {
  std::string_view t = Trim(header);
  if (t.empty()) return std::string(header);
  if (auto l = GoogleSlotLabel(t)) return *l;
  if (auto l = GluedWordsLabel(t)) return *l;
  if (auto l = UnderscoreWordsLabel(t)) return *l;
  // A capital that got this far is taken as the header's own style, and the text is kept. Below
  // here the words are wholly lower case, which the acronym and brand lookups depend on.
  if (Lower(t) != t) return std::string(t);
  std::vector<std::string> words;
  size_t i = 0;
  std::string cur;
  while (i < t.size()) {
    size_t j = i;
    char32_t c = NextRune(t, j);
    if (c == '_' || base::IsUnicodeSpace(c)) {
      if (!cur.empty()) words.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.append(t.substr(i, j - i));
    }
    i = j;
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  // Reached when the header holds nothing but underscores.
  if (words.empty()) return std::string(t);
  // The number is cut off before the lookups, so "url2" gives "URL 2". Three letters are needed,
  // which keeps "q1" together as "Q1".
  static const RE2 kNumbered(R"(^([a-z]{3,})([0-9]{1,2})$)");
  static const std::map<std::string, std::string_view> kBrandLookup = [] {
    std::map<std::string, std::string_view> m;
    for (const Brand& b : kBrands) m[LowerAscii(b.joined)] = b.joined;
    return m;
  }();
  for (auto& w : words) {
    std::string letters, digits;
    std::string suffix;
    if (RE2::FullMatch(w, kNumbered, &letters, &digits)) {
      w = letters;
      suffix = " " + digits;
    }
    if (std::find(kAcronyms.begin(), kAcronyms.end(), w) != kAcronyms.end()) {
      w = UpperAscii(w);
    } else if (auto b = kBrandLookup.find(w); b != kBrandLookup.end()) {
      w = std::string(b->second);
    } else {
      w = UpperFirst(w);
    }
    w += suffix;
  }
  return Join(words, " ");
}

bool IsKebab(std::string_view header) {
  std::string_view t = Trim(header);
  return Contains(t, "-") && !Contains(t, " ") && !Contains(t, "_") &&
         Lower(t) == t;
}

// One header in mixed case settles that the file does not shout. Headers without case, such as
// "2024", equal both their upper and lower forms and count for neither side. At least three must
// be in capitals, and more than are in lower case.
bool ShoutingFile(const Row& headers) {
  int caps = 0, lower = 0;
  for (const auto& h : headers) {
    bool up = Upper(h) == h, low = Lower(h) == h;
    if (!up && !low) return false;
    if (up && !low) ++caps;
    if (low && !up) ++lower;
  }
  return caps > lower && caps >= 3;
}

// "Status Friendly" becomes "Status" unless another label already says that. Each new label joins
// the seen set, so two columns can't both take it.
void DropFriendlySuffix(std::vector<std::string>& labels) {
  static const RE2 kFriendly(
      R"((?i)^(status|type|method|frequency|state|stage|category) friendly$)");
  std::set<std::string> seen;
  for (const auto& l : labels) seen.insert(Lower(l));
  for (auto& l : labels) {
    std::string word;
    if (!RE2::FullMatch(l, kFriendly, &word)) continue;
    std::string replacement = UpperFirst(word);
    if (seen.count(Lower(replacement))) continue;
    l = replacement;
    seen.insert(Lower(replacement));
  }
}

std::vector<std::string> SharedPrefixLabels(const Row& headers) {
  static const RE2 kPrefixed(R"(^([A-Za-z]+(?: [A-Za-z]+)?) - (\S.*)$)");
  int kebab = 0;
  for (const auto& h : headers) kebab += IsKebab(h) ? 1 : 0;
  bool shouting = ShoutingFile(headers);
  std::vector<std::string> labels;
  std::map<std::string, int> prefix_count;
  for (const auto& h : headers) {
    std::string prepared = h;
    // Underscores let HumanLabel split the words, which it doesn't do at hyphens. Three such
    // headers are needed, so a lone "e-mail" keeps its hyphen.
    if (kebab >= 3 && IsKebab(h)) prepared = ReplaceAll(Trim(h), "-", "_");
    // Very short headers such as "ID" keep their capitals; "ORDER TOTAL" is lowered so that
    // HumanLabel rebuilds it as "Order Total".
    if (shouting && Trim(prepared).size() > 2) prepared = Lower(prepared);
    labels.push_back(HumanLabel(prepared));
    std::string prefix;
    if (RE2::FullMatch(Trim(prepared), kPrefixed, &prefix, nullptr))
      ++prefix_count[prefix];
  }
  DropFriendlySuffix(labels);
  std::string winner;
  int best = 0;
  for (const auto& [p, c] :
       prefix_count) {  // sorted, so ties go to the first byte-wise
    if (c > best) {
      winner = p;
      best = c;
    }
  }
  // The prefix must stand on at least three headers and on more than half. With "Billing - City",
  // "Billing - Zip", "Billing - Name" and "Total" it has 3 of 4, and the first becomes "City".
  if (best > 2 && 2 * best > static_cast<int>(headers.size())) {
    std::map<std::string, int> counts;
    for (const auto& l : labels) ++counts[Lower(l)];
    for (size_t i = 0; i < headers.size(); ++i) {
      std::string prefix, rest;
      if (!RE2::FullMatch(Trim(headers[i]), kPrefixed, &prefix, &rest) ||
          prefix != winner) {
        continue;
      }
      std::string candidate = HumanLabel(rest);
      // The long label stays when the short one is in use. The counts follow each change, so later
      // columns are checked against the labels as they now stand.
      if (counts[Lower(candidate)] > 0) continue;
      --counts[Lower(labels[i])];
      labels[i] = candidate;
      ++counts[Lower(candidate)];
    }
  }
  return labels;
}

// Skips the label at index, so a column never clashes with itself. Labels are trimmed for the
// comparison but text is not.
bool LabelTaken(const std::vector<std::string>& labels, size_t index,
                std::string_view text) {
  for (size_t i = 0; i < labels.size(); ++i) {
    if (i != index && EqualFold(Trim(labels[i]), text)) return true;
  }
  return false;
}

// Pairs "Question 1" with "Response 1" by the digits as written. If all the values of the question
// column are the same, that text becomes the label of the response field; a question that varies
// from row to row is ignored.
void LabelResponsesByQuestion(const Row& headers, const std::vector<Row>& rows,
                              std::vector<InferredField>& fields) {
  static const RE2 kQuestion(R"((?i)^\s*questions?\s*(\d+)\s*$)");
  static const RE2 kResponse(R"((?i)^\s*responses?\s*(\d+)\s*$)");
  std::map<std::string, std::string> questions;
  for (size_t j = 0; j < headers.size(); ++j) {
    std::string n;
    if (!RE2::FullMatch(headers[j], kQuestion, &n)) continue;
    Values v = ColumnValues(rows, j);
    // Also protects the reading of v[0] below.
    if (v.empty()) continue;
    if (std::all_of(v.begin(), v.end(),
                    [&](const std::string& s) { return s == v[0]; })) {
      questions[n] = v[0];
    }
  }
  for (auto& f : fields) {
    std::string n;
    if (!RE2::FullMatch(f.column, kResponse, &n)) continue;
    if (auto q = questions.find(n); q != questions.end())
      f.field.label = q->second;
  }
}

// Blank labels are named by position first, so that those names take part in the check for
// repeats. The first holder of a label keeps it and later ones get a number, ignoring case and
// outer spaces.
void DistinctLabels(std::vector<std::string>& labels) {
  for (size_t i = 0; i < labels.size(); ++i) {
    if (Trim(labels[i]).empty()) labels[i] = "Column " + std::to_string(i + 1);
  }
  std::set<std::string> taken;
  // All labels are reserved before any is renamed. With "Name", "Name" and "Name 2", the second
  // becomes "Name 3" and the third keeps its own text.
  for (const std::string& l : labels) taken.insert(FoldCase(Trim(l)));
  std::set<std::string> met;
  for (std::string& l : labels) {
    const std::string trimmed(Trim(l));
    if (met.insert(FoldCase(trimmed)).second) continue;
    for (int n = 2;; ++n) {
      std::string candidate = trimmed + " " + std::to_string(n);
      if (taken.insert(FoldCase(candidate)).second) {
        l = std::move(candidate);
        met.insert(FoldCase(l));
        break;
      }
    }
  }
}

}  // namespace orvane::csvload
