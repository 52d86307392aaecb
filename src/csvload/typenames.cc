// Record-type names from file names, and the word functions the import's
// sentences share.
#include <fmt/format.h>
#include <re2/re2.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <map>

#include "base/quote.h"
#include "csvload/names.h"

namespace orvane::csvload {
namespace {

// Matched exactly against lower-case words, and the hit is passed to Singularize, so a new entry
// must be a plural which that function reduces correctly. The array size must equal the number of
// entries: a larger one leaves empty strings that would match an empty word.
constexpr std::array<std::string_view, 34> kPluralRecordWords = {
    "registrations", "orders",       "members",      "donations",
    "donors",        "entries",      "submissions",  "signups",
    "students",      "players",      "participants", "attendees",
    "contacts",      "customers",    "clients",      "bookings",
    "appointments",  "reservations", "applications", "applicants",
    "responses",     "invoices",     "payments",     "transactions",
    "volunteers",    "campers",      "athletes",     "enrollments",
    "subscribers",   "guests",       "patients",     "employees",
    "tickets",       "leads"};
// One of these words before "_calendar" marks a publishing plan, so the file is not read as
// events.
constexpr std::array<std::string_view, 12> kContentWords = {
    "content", "editorial", "social", "media",      "marketing", "post",
    "posting", "posts",     "blog",   "publishing", "campaign",  "email"};
// Kept in the singular because ListedPeople singularizes a word before looking it up.
constexpr std::array<std::string_view, 20> kPeopleWords = {
    "member",   "guest",  "attendee", "player",  "volunteer",
    "student",  "staff",  "employee", "contact", "participant",
    "customer", "client", "donor",    "parent",  "camper",
    "athlete",  "rider",  "swimmer",  "runner",  "child"};
// The left side is what TitleCase produces before correction: "ebay" becomes "Ebay" and "eBay"
// becomes "EBay", hence two rows for such names. SplitCamelWords uses the right side to rejoin
// names it has cut.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17>
    kBrandCaps = {{{"Paypal", "PayPal"},
                   {"Imdb", "IMDb"},
                   {"Civicrm", "CiviCRM"},
                   {"Hubspot", "HubSpot"},
                   {"Quickbooks", "QuickBooks"},
                   {"Woocommerce", "WooCommerce"},
                   {"Surveymonkey", "SurveyMonkey"},
                   {"Wordpress", "WordPress"},
                   {"Freshbooks", "FreshBooks"},
                   {"Linkedin", "LinkedIn"},
                   {"Ebay", "eBay"},
                   {"EBay", "eBay"},
                   {"Iphone", "iPhone"},
                   {"IPhone", "iPhone"},
                   {"Icloud", "iCloud"},
                   {"ICloud", "iCloud"},
                   {"Youtube", "YouTube"}}};
constexpr std::array<std::string_view, 31> kTimeScopeWords = {
    "q1",      "q2",      "q3",      "q4",     "jan",    "feb",    "mar",
    "apr",     "may",     "jun",     "jul",    "aug",    "sep",    "oct",
    "nov",     "dec",     "ytd",     "fall",   "july",   "june",   "sept",
    "april",   "march",   "spring",  "summer", "winter", "august", "autumn",
    "january", "october", "december"};

template <size_t N>
bool InList(const std::array<std::string_view, N>& set, std::string_view w) {
  return std::find(set.begin(), set.end(), w) != set.end();
}

// True for empty text, so a caller that cares must check for that first.
bool AllDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), IsAsciiDigit);
}

// The word after the last "_", or the whole text.
std::string_view LastPart(std::string_view s) {
  size_t u = s.rfind('_');
  return u == std::string_view::npos ? s : s.substr(u + 1);
}

// Looks only at the Unicode category, so letters of scripts without case are neither upper nor
// lower.
bool IsUpperRune(char32_t c) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(c)) ==
         UTF8PROC_CATEGORY_LU;
}
bool IsLowerRune(char32_t c) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(c)) ==
         UTF8PROC_CATEGORY_LL;
}
bool IsDigitRune(char32_t c) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(c)) ==
         UTF8PROC_CATEGORY_ND;
}

}  // namespace

// Expects lower-case input. A word made only of digits counts whatever its length, so "2024" and
// "7" both pass.
bool TimeScopeWord(std::string_view word) {
  if (word.empty()) return false;
  if (AllDigits(word)) return true;
  if (InList(kTimeScopeWords, word)) return true;
  if (word == "february" || word == "november" || word == "september")
    return true;
  // Accepts "fy24" and "fy2024", and also a bare "fy", because the digit test holds for an empty
  // rest.
  return word.starts_with("fy") && AllDigits(word.substr(2));
}

// The order of the endings matters, since the plain "s" rule at the end would otherwise catch
// every case above it.
std::string Singularize(std::string_view w) {
  std::string s(w);
  // "class", "status" and "analysis" are already singular and must not lose their last letter.
  if (s.ends_with("ss") || s.ends_with("us") || s.ends_with("is")) return s;
  // "entries" becomes "entry". The length test sends "ties" on to the last rule, which gives
  // "tie".
  if (s.ends_with("ies") && s.size() > 4)
    return s.substr(0, s.size() - 3) + "y";
  // Drops the doubled letter too: "quizzes" becomes "quiz".
  if (s.ends_with("zzes")) return s.substr(0, s.size() - 3);
  if (s.ends_with("sses") || s.ends_with("xes") || s.ends_with("ches") ||
      s.ends_with("shes")) {
    return s.substr(0, s.size() - 2);
  }
  // "statuses" becomes "status", while "houses", "causes" and "excuses" are left to the last rule
  // and keep their "e".
  if (s.ends_with("uses") && !s.ends_with("ouses") && !s.ends_with("auses") &&
      !s.ends_with("cuses")) {
    return s.substr(0, s.size() - 2);
  }
  if (s.ends_with("s")) return s.substr(0, s.size() - 1);
  return s;
}

std::string DropDatedSuffix(std::string_view text) {
  static const RE2 kDated(R"([ _-]+\d{4}-\d{1,2}-\d{1,2}$)");
  re2::StringPiece in(text.data(), text.size());
  re2::StringPiece match;
  if (!kDated.Match(in, 0, in.size(), RE2::UNANCHORED, &match, 1)) {
    return std::string(text);
  }
  // The match points into the same bytes as the input, so the difference of the two pointers is
  // the offset where the separator and date begin.
  std::string_view before = text.substr(0, match.data() - text.data());
  // A name that is nothing but separators and a date is kept whole, as cutting it would leave no
  // name.
  if (Trim(before).empty()) return std::string(text);
  return std::string(before);
}

// Cuts the ending only when the word before it looks plural. "orders_report" becomes "orders", but
// "expense_report" and "status_report" stay, since there the report itself is the record.
std::string ReportOfRows(std::string_view name) {
  for (std::string_view suffix : {"_report", "_export"}) {
    if (!name.ends_with(suffix)) continue;
    std::string_view stem = name.substr(0, name.size() - suffix.size());
    std::string_view word = LastPart(stem);
    if (word.size() > 2 && Singularize(word) != word) return std::string(stem);
  }
  return std::string(name);
}

std::string ListedPeople(std::string_view name) {
  // These names are settled first because the lookup below would miss them: "team" and "class" are
  // not people words.
  if (name == "roster" || name == "team_roster") return "member";
  if (name == "class_roster") return "student";
  for (std::string_view suffix : {"_list", "_roster", "_directory"}) {
    if (!name.ends_with(suffix)) continue;
    // Only the word next to the ending is checked, so "soccer_players_roster" gives "player" and
    // "price_list" gives nothing.
    std::string word =
        Singularize(LastPart(name.substr(0, name.size() - suffix.size())));
    if (InList(kPeopleWords, word)) return word;
  }
  return "";
}

bool CalendarOfEvents(std::string_view name) {
  if (name == "calendar") return true;
  if (!name.ends_with("_calendar")) return false;
  // The 9 is the length of "_calendar". A single content word anywhere before it is enough to
  // refuse, as in "social_media_calendar".
  for (const std::string& w : Split(name.substr(0, name.size() - 9), "_")) {
    if (InList(kContentWords, w)) return false;
  }
  return true;
}

std::string ScopedRecords(std::string_view name) {
  std::vector<std::string> parts = Split(name, "_");
  if (parts.size() < 2) return "";
  // A leading record word decides whatever follows it, so "registrations_fall_2024" gives
  // "registration".
  if (InList(kPluralRecordWords, parts[0])) return Singularize(parts[0]);
  size_t dropped = 0;
  // Strips time words from the end: "camp_registrations_summer_2024" loses two parts and ends in
  // "registrations".
  while (!parts.empty() && TimeScopeWord(parts.back())) {
    parts.pop_back();
    ++dropped;
  }
  // At least one time word must have gone. Plain "camp_registrations" returns empty here, so the
  // caller keeps its first word and only singularizes it.
  if (dropped > 0 && !parts.empty() &&
      InList(kPluralRecordWords, parts.back())) {
    return Singularize(parts.back());
  }
  return "";
}

std::string SplitAtCapitals(std::string_view text) {
  std::string out;
  size_t since = 0;  // code points written since the start or the last space
  char prev = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    char32_t c = NextRune(text, i);
    // Splits where an ASCII capital follows a lower-case letter. Two code points must come first,
    // which keeps "eBay" and "iPhone" whole while "SignUps" becomes "Sign Ups". A run of capitals
    // is not cut, because the previous letter is not lower-case.
    if (c < 0x80 && IsAsciiUpper(static_cast<char>(c)) && IsAsciiLower(prev) &&
        since >= 2) {
      out.push_back(' ');
      since = 0;
    }
    out.append(text.substr(start, i - start));
    ++since;
    // A non-ASCII letter resets this to zero, so no split is made right after one.
    prev = c < 0x80 ? static_cast<char>(c) : 0;
  }
  return out;
}

std::string SplitCamelWords(std::string_view text) {
  // A name that already has separators shows its own word breaks, so its capitals are left alone.
  if (text.find_first_of(" _-.") != std::string_view::npos) {
    return std::string(text);
  }
  std::string s = SplitAtCapitals(text);
  std::vector<std::string_view> brands = {"eBay"};
  for (const auto& [left, right] : kBrandCaps) brands.push_back(right);
  for (std::string_view brand : brands) {
    // Cuts the brand the same way as the text to find its broken form, then restores it:
    // "PayPalOrders" becomes "Pay Pal Orders" and then "PayPal Orders".
    std::string split = SplitAtCapitals(brand);
    if (split != brand) s = ReplaceAll(s, split, brand);
  }
  return s;
}

std::string SplitListWord(std::string_view text) {
  std::string s(text);
  for (std::string_view word : {"List", "Roster", "Directory"}) {
    // Reaches names SplitCamelWords left alone because of a separator, such as "2024_MemberList".
    // The capital in the word keeps "Playlist" whole, and the size test comes first so that the
    // index below stays in range.
    if (s.size() > word.size() && s.ends_with(word) &&
        IsAsciiLower(s[s.size() - word.size() - 1])) {
      s.insert(s.size() - word.size(), " ");
    }
  }
  return s;
}

std::string TitleCase(std::string_view text) {
  // The first letter of every word in capitals, of any script that has them.
  std::string s;
  s.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    char32_t c = NextRune(text, i);
    std::string_view rune = text.substr(start, i - start);
    // Only a space starts a new word, so the letter after a hyphen is unchanged.
    if (start == 0 || text[start - 1] == ' ') {
      s += c < 0x80 ? UpperAscii(rune) : Upper(rune);
    } else {
      s += rune;
    }
  }
  std::vector<std::string> words = Split(s, " ");
  for (std::string& w : words) {
    for (const auto& [left, right] : kBrandCaps) {
      // Compares whole words, so "Paypal" is corrected but the same letters inside a longer word
      // are not.
      if (w == left) {
        w = right;
        break;
      }
    }
  }
  return Join(words, " ");
}

std::string TypeLabel(std::string_view name) {
  return TitleCase(ReplaceAll(name, "_", " "));
}

std::string DocTypeFromFilename(std::string_view path) {
  // Full-width and other compatibility forms are read as the plain letters
  // they stand for.
  const std::string stem = Compatible(Trim(FileStem(path)), /*fold=*/false);
  // The order matters. The date goes before the camel split, which skips any text containing "-",
  // and lowering comes last because the splits need the capitals. "MemberList 2024-05-01" passes
  // through "MemberList" and "Member List" to "member list".
  std::string text = Lower(Trim(SplitListWord(
      SplitCamelWords(DropDatedSuffix(StripExportPrefix(std::string(stem)))))));
  // The letters of every script stay ("müller_kunden", "顧客リスト").
  std::string name;
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    char32_t c = NextRune(text, i);
    // A run of separators becomes one underscore, so "orders - 2024" gives "orders_2024".
    // Characters that are neither separators nor word characters are dropped.
    if (c == ' ' || c == '-' || c == '.' || c == '_') {
      if (!name.ends_with("_")) name.push_back('_');
    } else if (IsWordRune(c)) {
      name.append(text, start, i - start);
    }
  }
  while (name.starts_with("_")) name.erase(0, 1);
  while (name.ends_with("_")) name.pop_back();
  // Nothing usable was left, so a fixed name is returned and the result is never empty here.
  if (name.empty()) return "imported";
  // Each reading below is tried only if the ones before it gave nothing. "bookings_calendar" is
  // therefore "event", although ScopedRecords would have made it "booking".
  name = ReportOfRows(name);
  if (std::string p = ListedPeople(name); !p.empty()) return p;
  if (CalendarOfEvents(name)) return "event";
  if (std::string s = ScopedRecords(name); !s.empty()) return s;
  return Singularize(name);
}

std::string GuessedCollectionQuestion(
    std::string_view name, bool guessed,
    const std::vector<std::string>& existing) {
  // An empty result means there is nothing to ask: the name was not guessed, is missing, or has no
  // existing collection to be confused with.
  if (!guessed || name.empty() || existing.empty()) return "";
  std::vector<std::string> titled;
  for (const std::string& e : existing) {
    // A collection that matches apart from case means the rows have a home already, so the whole
    // question is dropped.
    if (EqualFold(e, name)) return "";
    titled.push_back(TitleCase(e));
  }
  // Sorted so that the wording does not depend on the order of the existing collections.
  std::sort(titled.begin(), titled.end());
  return fmt::format(
      "This will create a NEW collection called {}, because the name came "
      "from the file name rather than from you. This app already has {}. If "
      "the rows belong in one of those, go back and choose it \xE2\x80\x94 "
      "importing here puts them somewhere new instead.",
      base::Quote(TitleCase(name)), Join(titled, ", "));
}

std::string AsSentence(std::string_view text) {
  std::string_view t = Trim(text);
  if (t.empty()) return "";
  size_t i = 0;
  char32_t first = NextRune(t, i);
  std::string out;
  // Only the first code point is raised and the rest is copied as it stands, so names inside the
  // sentence keep their capitals.
  AppendUtf8(out, static_cast<char32_t>(
                      utf8proc_toupper(static_cast<utf8proc_int32_t>(first))));
  out.append(t.substr(i));
  if (!out.ends_with(".") && !out.ends_with("?") && !out.ends_with("!")) {
    out.push_back('.');
  }
  return out;
}

// Learns acronyms from the headers and puts them back into a label. With a header "SKU Name", the
// label "Sku count" becomes "SKU count".
std::string KeepHeaderCapitals(std::string_view label, const Row& headers) {
  std::map<std::string, std::string> caps;
  for (const std::string& raw : headers) {
    std::string_view h = raw;
    if (h.starts_with("\xEF\xBB\xBF")) h.remove_prefix(3);
    // A header entirely in capitals, such as "CUSTOMER NAME", cannot show which of its words are
    // acronyms, so it teaches nothing.
    if (Upper(h) == h) continue;
    std::string word;
    size_t runes = 0;
    bool upper = false, lower = false;
    auto flush = [&] {
      // Needs two or more code points, a capital and no lower-case letter. Digits are neutral, so
      // "Q1" qualifies while a lone "A" does not.
      if (runes > 1 && upper && !lower) caps[Lower(word)] = word;
      word.clear();
      runes = 0;
      upper = lower = false;
    };
    size_t i = 0;
    while (i < h.size()) {
      size_t start = i;
      char32_t c = NextRune(h, i);
      if (!IsLetter(c) && !IsDigitRune(c)) {
        flush();
        continue;
      }
      word.append(h.substr(start, i - start));
      ++runes;
      upper = upper || IsUpperRune(c);
      lower = lower || IsLowerRune(c);
    }
    // Handles a word that runs to the end of the header, which no separator has closed.
    flush();
  }
  if (caps.empty()) return std::string(label);
  std::vector<std::string> words = Split(label, " ");
  for (std::string& w : words) {
    if (auto it = caps.find(Lower(w)); it != caps.end()) w = it->second;
  }
  return Join(words, " ");
}

}  // namespace orvane::csvload
