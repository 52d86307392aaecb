// The noise outside services put into the names of the files they export:
// copy markers, export dates and timestamps, random ids, service prefixes.
#include <re2/re2.h>

#include <algorithm>
#include <array>

#include "csvload/dates.h"
#include "csvload/names.h"
#include "design/related.h"

namespace orvane::csvload {
namespace {

bool Digits(std::string_view s) {
  // Empty text is refused, which callers rely on: StripShopifyExport leaves "orders_export_" alone
  // because nothing follows the last underscore.
  return !s.empty() && std::all_of(s.begin(), s.end(), IsAsciiDigit);
}

bool HexDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// Checks neither for other characters nor for overflow. Callers test with Digits first and pass at
// most four digits.
int Num(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

// The century turns at 69: 68 becomes 2068 and 69 becomes 1969.
int TwoDigitYear(int yy) { return yy < 69 ? 2000 + yy : 1900 + yy; }

// YYYY-MM-DD.
bool IsoDate(std::string_view s) {
  // The size test has to come first, since it keeps the fixed positions after it inside the text;
  // the digit tests in turn guard Num.
  return s.size() == 10 && Digits(s.substr(0, 4)) && s[4] == '-' &&
         Digits(s.substr(5, 2)) && s[7] == '-' && Digits(s.substr(8, 2)) &&
         ValidDate(Num(s.substr(0, 4)), Num(s.substr(5, 2)),
                   Num(s.substr(8, 2)));
}
// YYYYMMDD.
bool CompactDate(std::string_view s) {
  return s.size() == 8 && Digits(s) &&
         ValidDate(Num(s.substr(0, 4)), Num(s.substr(4, 2)),
                   Num(s.substr(6, 2)));
}
// MM-DD-YYYY, or DD-MM-YYYY with `day_first`.
bool DashedDate(std::string_view s, bool day_first) {
  if (s.size() != 10 || !Digits(s.substr(0, 2)) || s[2] != '-' ||
      !Digits(s.substr(3, 2)) || s[5] != '-' || !Digits(s.substr(6, 4))) {
    return false;
  }
  // "03-04-2024" is the 4th of March by default and the 3rd of April with `day_first`.
  // "25-04-2024" is valid only with `day_first`.
  int a = Num(s.substr(0, 2)), b = Num(s.substr(3, 2));
  return day_first ? ValidDate(Num(s.substr(6, 4)), b, a)
                   : ValidDate(Num(s.substr(6, 4)), a, b);
}
// MM-DD-YY.
bool ShortUSDate(std::string_view s) {
  return s.size() == 8 && Digits(s.substr(0, 2)) && s[2] == '-' &&
         Digits(s.substr(3, 2)) && s[5] == '-' && Digits(s.substr(6, 2)) &&
         ValidDate(TwoDigitYear(Num(s.substr(6, 2))), Num(s.substr(0, 2)),
                   Num(s.substr(3, 2)));
}
// YYYYMMDDhhmm.
bool CompactDateTime(std::string_view s) {
  return s.size() == 12 && Digits(s) && CompactDate(s.substr(0, 8)) &&
         Num(s.substr(8, 2)) <= 23 && Num(s.substr(10, 2)) <= 59;
}

bool IsSep(char c) { return c == ' ' || c == '-' || c == '_'; }

std::string TrimEnd(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) {
    s.remove_suffix(1);
  }
  return std::string(s);
}

// The position of the last occurrence of `needle` in the lower-cased text.
size_t LastFold(std::string_view s, std::string_view needle) {
  // The needle has to be in lower case already. Callers use the position on the original text,
  // which relies on lower-casing keeping the length.
  return LowerAscii(s).rfind(needle);
}

// A leading compact or ISO date followed by "_" or "-".
bool CutOneLeadingDate(std::string_view& s) {
  // More than ten characters are required so that the separator at index 10 exists. The cut takes
  // the date and that separator.
  if (s.size() > 10 && IsoDate(s.substr(0, 10)) &&
      (s[10] == '_' || s[10] == '-')) {
    s.remove_prefix(11);
    return true;
  }
  if (s.size() > 8 && CompactDate(s.substr(0, 8)) &&
      (s[8] == '_' || s[8] == '-')) {
    s.remove_prefix(9);
    return true;
  }
  return false;
}

std::pair<std::string, bool> CutLeadingDate(std::string_view name) {
  std::string_view s = name;
  if (!CutOneLeadingDate(s)) return {std::string(name), false};
  // A digit after the first date has to begin a second one, as in a range:
  // "20240101-20240131_orders" gives "orders". In "20240101_5items" it does not, so the name is
  // returned whole and reported as not found.
  if (!s.empty() && IsAsciiDigit(s[0]) && !CutOneLeadingDate(s)) {
    return {std::string(name), false};
  }
  return {std::string(s), true};
}

// "_" or "-" and a compact date at the end.
bool CutOneTrailingDate(std::string_view& s) {
  if (s.size() > 9 && CompactDate(s.substr(s.size() - 8)) &&
      (s[s.size() - 9] == '_' || s[s.size() - 9] == '-')) {
    s.remove_suffix(9);
    return true;
  }
  return false;
}

std::pair<std::string, bool> CutTrailingDate(std::string_view name) {
  std::string_view s = name;
  if (!CutOneTrailingDate(s)) return {std::string(name), false};
  // The second cut may fail without harm; it is there for ranges. "orders_20240101-20240131" first
  // loses "-20240131", then "_20240101".
  CutOneTrailingDate(s);
  return {std::string(s), true};
}

}  // namespace

std::string StripCopyMarkers(std::string_view name) {
  std::string s = TrimEnd(name, " ");
  // Takes off one marker per round until a round changes nothing, so stacked markers go in any
  // order: "Orders - Copy (2)" becomes "Orders - Copy", then "Orders".
  for (;;) {
    std::string next = s;
    if (next.ends_with(")")) {
      size_t open = next.rfind(" (");
      if (open != std::string::npos && open > 0 &&
          Digits(std::string_view(next).substr(open + 2,
                                               next.size() - open - 3))) {
        next = TrimEnd(std::string_view(next).substr(0, open), " ");
      }
    }
    if (next == s && next.size() > 7 && HasSuffixFold(next, " - copy")) {
      next = TrimEnd(std::string_view(next).substr(0, next.size() - 7), " ");
    }
    // When a cut would leave nothing, the last text that still had content is returned.
    if (next == s || next.empty()) return s;
    s = std::move(next);
  }
}

std::string StripMeetupDate(std::string_view name) {
  size_t at = LastFold(name, "_member_list_on_");
  if (at == std::string_view::npos) return std::string(name);
  // 16 is the length of the marker and 12 the part of it that stays, "_member_list". So
  // "Hikers_Member_List_on_03-15-24" becomes "Hikers_Member_List", with its own capitals.
  std::string_view date = name.substr(at + 16);
  if (!ShortUSDate(date) && !DashedDate(date, false)) return std::string(name);
  return std::string(name.substr(0, at + 12));
}

std::string StripGluedDate(std::string_view name) {
  // Two letters have to stand right before the date, hence at least 12 characters.
  // "orders2024-01-05" becomes "orders", while a date after a separator is left for the other
  // steps.
  if (name.size() < 12 || !IsoDate(name.substr(name.size() - 10)) ||
      !IsAsciiLetter(name[name.size() - 11]) ||
      !IsAsciiLetter(name[name.size() - 12])) {
    return std::string(name);
  }
  return std::string(name.substr(0, name.size() - 10));
}

std::string StripLeadingDate(std::string_view name) {
  auto [rest, found] = CutLeadingDate(name);
  // What remains has to be at least two characters long and start with a letter, or the date is
  // kept as part of the name.
  if (found && rest.size() > 1 && IsAsciiLetter(rest[0])) return rest;
  return std::string(name);
}

std::string StripGoogleSheetDefaults(std::string_view name) {
  std::string s(name);
  // At most one marker is cut, and only when nothing but digits follows it: "Budget - Sheet1"
  // becomes "Budget". A marker at position 0 is skipped because no name would be left.
  for (std::string_view marker : {" - form responses ", " - sheet"}) {
    size_t at = LastFold(s, marker);
    if (at == std::string::npos || at == 0) continue;
    if (!Digits(std::string_view(s).substr(at + marker.size()))) continue;
    std::string before(Trim(std::string_view(s).substr(0, at)));
    if (!before.empty()) s = std::move(before);
    break;
  }
  // Runs after the loop because the marker can hide this suffix: "Signup (Responses) - Form
  // Responses 1" first becomes "Signup (Responses)", then "Signup".
  if (s.size() > 12 && HasSuffixFold(s, " (responses)")) {
    std::string before(Trim(std::string_view(s).substr(0, s.size() - 12)));
    if (!before.empty()) s = std::move(before);
  }
  return s;
}

std::string StripNotionID(std::string_view name) {
  std::string_view s = name;
  if (s.ends_with("_all")) s.remove_suffix(4);
  // 34 is the least that fits: one character of name, a space and 32 hex digits. The "_all" is
  // dropped only to reach the digits; without an id the name comes back with it.
  if (s.size() < 34 || !HexDigits(s.substr(s.size() - 32)) ||
      s[s.size() - 33] != ' ') {
    return std::string(name);
  }
  std::string before(Trim(s.substr(0, s.size() - 33)));
  return before.empty() ? std::string(name) : before;
}

std::string StripShopifyExport(std::string_view name) {
  for (std::string_view word :
       {"customers", "products", "orders", "inventory"}) {
    std::string head = std::string(word) + "_export";
    if (!HasPrefixFold(name, head)) continue;
    std::string_view rest = name.substr(head.size());
    // Accepts the bare "orders_export" and a numbered "orders_export_1". Any other ending leaves
    // the name as it is.
    if (rest.empty() || (rest[0] == '_' && Digits(rest.substr(1)))) {
      return std::string(name.substr(0, word.size()));
    }
  }
  return std::string(name);
}

std::string StripMailchimpExport(std::string_view name) {
  for (std::string_view word :
       {"subscribed", "unsubscribed", "cleaned", "nonsubscribed"}) {
    std::string head = std::string(word) + "_members_export_";
    if (!HasPrefixFold(name, head)) continue;
    std::string_view rest = name.substr(head.size());
    // At least six characters, all hex digits, have to follow. A shorter or different tail may be
    // ordinary words.
    if (rest.size() <= 5 || !HexDigits(rest)) continue;
    if (word == "subscribed") return "members";
    return std::string(name.substr(0, word.size())) + "_members";
  }
  return std::string(name);
}

std::string StripGhostExport(std::string_view name) {
  if (HasPrefixFold(name, "ghost.members.") && IsoDate(name.substr(14))) {
    return "members";
  }
  return std::string(name);
}

std::string StripPatreonExport(std::string_view name) {
  // At least 13 characters means five or more digits after "members_", so "members_2024" with its
  // mere year keeps its name.
  if (HasPrefixFold(name, "members_") && name.size() >= 13 &&
      Digits(name.substr(8))) {
    return std::string(name.substr(0, 7));
  }
  return std::string(name);
}

std::string StripWooCommerceExport(std::string_view name) {
  static const RE2 kGroups(R"(^\d{1,2}-\d{1,2}-\d{4}-\d{13}$)");
  // 18 is the length of the prefix. The pattern checks only the grouping of the digits, not
  // whether they form a real date.
  if (HasPrefixFold(name, "wc-product-export-") &&
      RE2::FullMatch(name.substr(18), kGroups)) {
    return "products";
  }
  return std::string(name);
}

std::string StripHubSpotExport(std::string_view name) {
  static const RE2 kTail(R"(^(.+)-(\d{4}-\d{2}-\d{2})(?:-\d{1,2})?$)");
  constexpr std::string_view kHead = "hubspot-crm-exports-";
  if (!HasPrefixFold(name, kHead) || name.size() == kHead.size()) {
    return std::string(name);
  }
  std::string part, date;
  // The pattern settles the shape and IsoDate whether the day exists.
  // "hubspot-crm-exports-all-contacts-2024-01-05-1" gives the part "all-contacts", and the line
  // below cuts it to "contacts".
  if (!RE2::FullMatch(name.substr(kHead.size()), kTail, &part, &date) ||
      !IsoDate(date)) {
    return std::string(name);
  }
  if (part.size() > 4 && HasPrefixFold(part, "all-")) return part.substr(4);
  return part;
}

std::string StripDiscogsExport(std::string_view name) {
  std::vector<std::string> parts = Split(name, "-");
  if (parts.size() < 4) return std::string(name);
  const size_t n = parts.size();
  // The last two pieces have to join into a date and time: "shop-collection-20240105-1430" gives
  // "202401051430", and the piece before them, "collection", decides the result.
  if (parts[n - 2].size() != 8 || parts[n - 1].size() != 4 ||
      !CompactDateTime(parts[n - 2] + parts[n - 1])) {
    return std::string(name);
  }
  bool named = false;
  // Looks at the pieces before the kind, date and time. At least one has to hold text, so a name
  // that starts directly with the kind is not taken for this export.
  for (size_t i = 0; i + 3 < n; ++i) named = named || !parts[i].empty();
  std::string kind = LowerAscii(parts[n - 3]);
  if (!named) return std::string(name);
  if (kind == "collection") return "records";
  if (kind == "inventory" || kind == "wantlist") return kind;
  return std::string(name);
}

std::string StripExportDate(std::string_view name) {
  struct Form {
    size_t len;
    bool (*test)(std::string_view);
  };
  // The month-first and day-first forms cut the same ten characters, so a date that fits both
  // gives the same result.
  const Form forms[] = {
      {10, IsoDate},
      {10, [](std::string_view s) { return DashedDate(s, false); }},
      {10, [](std::string_view s) { return DashedDate(s, true); }},
      {8, CompactDate},
  };
  for (const Form& f : forms) {
    // <something><sep>export<sep><date>
    if (name.size() < f.len + 9 || !f.test(name.substr(name.size() - f.len))) {
      continue;
    }
    // Counts back from the date. In "contacts_export_2024-01-05", 26 characters long, the
    // separator is at 15, "export" starts at 9 and the name ends before 8, giving "contacts".
    size_t sep2 = name.size() - f.len - 1;
    if (!IsSep(name[sep2])) continue;
    size_t word = sep2 - 6;
    if (!EqualFoldAscii(name.substr(word, 6), "export")) continue;
    if (word < 2 || !IsSep(name[word - 1])) continue;
    return TrimEnd(name.substr(0, word - 1), "_- ");
  }
  return std::string(name);
}

std::string StripSearchResults(std::string_view name) {
  if (name.size() <= 15) return std::string(name);
  // The copy with spaces serves only for the comparison. It has the same length, so the 15
  // characters of " search results" can be cut from the original, which keeps its own separators.
  std::string spaced = LowerAscii(name);
  std::replace(spaced.begin(), spaced.end(), '_', ' ');
  std::replace(spaced.begin(), spaced.end(), '-', ' ');
  if (!spaced.ends_with(" search results")) return std::string(name);
  std::string before = TrimEnd(name.substr(0, name.size() - 15), " _-");
  if (before.empty()) return std::string(name);
  return design::Pluralize(before);
}

std::string StripTrailingDate(std::string_view name) {
  auto [rest, found] = CutTrailingDate(name);
  // Requires a letter before the date: "orders_20240105" becomes "orders", but "q1_20240105" stays
  // whole.
  if (found && rest.size() > 1 && IsAsciiLetter(rest.back())) return rest;
  return std::string(name);
}

std::string StripLeadingAll(std::string_view name) {
  if (!HasPrefixFold(name, "all")) return std::string(name);
  size_t i = 3;
  while (i < name.size() && IsSep(name[i])) ++i;
  // Without a separator "all" is just the start of a word, as in "allergies".
  if (i == 3) return std::string(name);
  std::string_view rest = name.substr(i);
  // Only a single word ending in "s" may follow: "All Customers" becomes "Customers", while "all
  // open orders" fails at its inner space and stays.
  if (rest.size() <= 2 ||
      !std::all_of(rest.begin(), rest.end(), IsAsciiLetter) ||
      (rest.back() != 's' && rest.back() != 'S')) {
    return std::string(name);
  }
  std::string lower = LowerAscii(rest);
  // These phrases are names in their own right and would lose their meaning without the "all".
  if (lower == "souls" || lower == "saints" || lower == "hallows") {
    return std::string(name);
  }
  return std::string(rest);
}

std::string StripExportPrefix(std::string_view name) {
  // Copy markers go first because many later steps test the end of the name: in
  // "contacts_export_2024-01-05 (1)" the date is not at the end until " (1)" is gone.
  std::string s = StripMeetupDate(StripCopyMarkers(name));
  // A seconds timestamp glued on with "_".
  if (s.size() > 11 && s[s.size() - 11] == '_' &&
      Digits(std::string_view(s).substr(s.size() - 10))) {
    int64_t t = std::stoll(s.substr(s.size() - 10));
    // Ten digits always fit in 64 bits. The range keeps out numbers that are no 32-bit count of
    // seconds: "orders_1700000000" becomes "orders", while a tail of "5551234567" stays.
    if (t >= 1000000000 && t <= 2147483647) s.resize(s.size() - 11);
  }
  // Each step returns the name unchanged when its pattern does not fit, and the order matters.
  // StripExportDate has to run before StripTrailingDate, which would turn
  // "contacts_export_20240105" into "contacts_export" and leave the word behind.
  for (auto step :
       {StripGluedDate, StripLeadingDate, StripGoogleSheetDefaults,
        StripNotionID, StripShopifyExport, StripMailchimpExport,
        StripGhostExport, StripPatreonExport, StripWooCommerceExport,
        StripHubSpotExport, StripDiscogsExport, StripExportDate,
        StripSearchResults, StripTrailingDate}) {
    s = step(s);
  }
  // A numbered part such as "_001".
  if (s.size() > 4 && s[s.size() - 4] == '_' && s[s.size() - 3] == '0' &&
      Digits(std::string_view(s).substr(s.size() - 3))) {
    // The part number has to start with 0: "orders_001" becomes "orders", but "orders_365" is
    // kept.
    s.resize(s.size() - 4);
  }
  s = StripLeadingAll(s);
  if (s.size() > 10 && HasSuffixFold(s, "-grid view")) {
    std::string rest(Trim(std::string_view(s).substr(0, s.size() - 10)));
    if (!rest.empty()) s = std::move(rest);
  }
  // Only one prefix is removed. The bare "tbl" and "qry" also need a capital after them, so
  // "tblOrders" becomes "Orders" and "tblorders" stays.
  for (std::string_view prefix :
       {"dbo.", "tbl_", "tbl-", "qry_", "qry-", "tbl", "qry"}) {
    if (!HasPrefixFold(s, prefix)) continue;
    std::string_view rest = Trim(std::string_view(s).substr(prefix.size()));
    if (rest.size() <= 1) continue;
    if (prefix.size() == 3 && !IsAsciiUpper(rest[0])) continue;
    return std::string(rest);
  }
  return s;
}

std::string SplitInnerDots(std::string_view text) {
  std::string out(text);
  // The first and last characters are never changed, which also keeps the neighbours read below in
  // range. "orders.march" becomes "orders march", while "No. 5" and "1.2" keep their dots.
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] != '.') continue;
    if (text[i + 1] == ' ') continue;
    if (IsAsciiDigit(text[i - 1]) && IsAsciiDigit(text[i + 1])) continue;
    out[i] = ' ';
  }
  return out;
}

}  // namespace orvane::csvload
