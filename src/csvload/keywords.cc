/*
 * Sorts spreadsheet headers into kinds by their wording. Nearly all the tests split the header
 * with Tokenize and compare whole words with fixed lists, either anywhere in the header, as the
 * last word, or as a neighbouring pair. They keep no state and can be asked in any order, and one
 * header may satisfy several of them. The lists are lower case and compared exactly, so they rely
 * on Tokenize handing over lower-case words.
 */
#include "csvload/keywords.h"

#include <initializer_list>
#include <string>
#include <vector>

#include "csvload/text.h"
#include "csvload/words.h"

namespace orvane::csvload {
namespace {

using Words = std::vector<std::string>;

bool OneOf(std::string_view w, std::initializer_list<std::string_view> set) {
  for (auto s : set) {
    if (w == s) return true;
  }
  return false;
}

bool AnyWord(const Words& words, std::initializer_list<std::string_view> set) {
  for (const auto& w : words) {
    if (OneOf(w, set)) return true;
  }
  return false;
}

// A word of the first set directly followed by one of the second.
bool Followed(const Words& words, std::initializer_list<std::string_view> first,
              std::initializer_list<std::string_view> next) {
  // Writing the bound as i + 1 < size, not i < size - 1, keeps an empty list from wrapping the
  // unsigned size round to a huge number.
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    if (OneOf(words[i], first) && OneOf(words[i + 1], next)) return true;
  }
  return false;
}

// Separates a span of time from card digits: "last 4 weeks" against "last 4".
bool IsPeriodWord(std::string_view w) {
  return OneOf(w, {"day", "days", "week", "weeks", "month", "months", "quarter",
                   "quarters", "year", "years", "hours"});
}

bool IsDocumentWord(std::string_view w) {
  return OneOf(w, {"check", "cheque", "reference", "receipt", "transaction",
                   "batch", "voucher", "membership"});
}

}  // namespace

bool WebsiteNamed(std::string_view header) {
  Words w = Tokenize(header);
  return AnyWord(
             w, {"url", "urls", "domain", "website", "websites", "homepage"}) ||
         Followed(w, {"web"}, {"site", "address"});
}

bool MoneyNamed(std::string_view header) {
  Words w = Tokenize(header);
  // Percentages are ruled out before the money words are looked at, so "Discount Percent" is not
  // money although "discount" is in the list below.
  if (AnyWord(w, {"pct", "percent", "percentage"})) return false;
  // A rate is settled here and never reaches the general list: "Hourly Rate" is money, while "Tax
  // Rate" is not, despite "tax" being a money word.
  if (AnyWord(w, {"rate", "rates"})) {
    return AnyWord(w, {"pay", "bill", "cost", "daily", "charge", "hourly",
                       "billing", "billable"});
  }
  return AnyWord(
      w,
      {"fee",     "fees",     "net",       "tax",      "taxes",    "tip",
       "tips",    "cost",     "paid",      "gross",    "price",    "total",
       "value",   "amount",   "charge",    "charges",  "payout",   "pledge",
       "pledged", "refund",   "refunded",  "balance",  "deposit",  "revenue",
       "donated", "donation", "donations", "discount", "shipping", "subtotal"});
}

bool MeasureNamed(std::string_view header) {
  Words w = Tokenize(header);
  if (AnyWord(w, {"fee",      "fees",     "num",      "qty",      "tax",
                  "taxes",    "tip",      "tips",     "cost",     "rate",
                  "count",    "hours",    "opens",    "price",    "score",
                  "times",    "total",    "units",    "views",    "amount",
                  "clicks",   "copies",   "logins",   "points",   "visits",
                  "balance",  "bounces",  "reopens",  "replies",  "revenue",
                  "attempts", "discount", "quantity", "shipping", "subtotal",
                  "downloads"})) {
    return true;
  }
  // Takes "Number of Guests", while "number" without "of" proves nothing here.
  if (Followed(w, {"number"}, {"of"})) return true;
  for (const auto& word : w) {
    // "account" ends in "count" and would pass the suffix test below.
    if (word == "account" || word == "accounts") continue;
    for (std::string_view s : {"count", "cnt", "qty", "total", "amt"}) {
      // Catches glued words such as "viewcount". The word must be longer than the suffix, so a
      // bare "amt" or "cnt" does not pass.
      if (word.size() > s.size() && word.ends_with(s)) return true;
    }
  }
  return false;
}

bool CardDigitsNamed(std::string_view header) {
  Words w = Tokenize(header);
  // With one word and a closing "#", the answer is final: "Card #" passes and "Order #" fails. The
  // pair loop below could find nothing in a single word anyway.
  if (w.size() == 1 && Trim(header).ends_with("#"))
    return OneOf(w[0], {"account", "acct", "card"});
  for (size_t i = 0; i + 1 < w.size(); ++i) {
    const std::string& a = w[i];
    const std::string& b = w[i + 1];
    if (a == "last" && (b == "4" || b == "four")) {
      // "Last 4 Weeks" is a period, so the search moves on; "Card Last 4 Digits" passes.
      if (i + 2 < w.size() && IsPeriodWord(w[i + 2])) continue;
      return true;
    }
    if ((a == "pan" || a == "card") && b == "suffix") return true;
    // This pair must close the header: "Card Number" passes, "Card Number Type" does not. The two
    // tests above accept their pair at any position.
    if (OneOf(a, {"card", "account", "acct"}) && i + 2 == w.size() &&
        OneOf(b, {"no", "nbr", "num", "number"})) {
      return true;
    }
  }
  return false;
}

bool TagsNamed(std::string_view header) {
  return AnyWord(Tokenize(header),
                 {"tag", "tags", "mood", "moods", "genre", "genres", "lists",
                  "groups", "labels", "keywords", "warnings", "interests",
                  "materials", "categories", "restrictions"});
}

// "at" counts only as the last of two or more words, as in "Created At" or "Signed Up At".
bool DateNamed(std::string_view header) {
  Words w = Tokenize(header);
  return AnyWord(w, {"date", "created", "updated", "modified", "timestamp"}) ||
         (w.size() >= 2 && w.back() == "at");
}

bool DurationNamed(std::string_view header) {
  // Spaces at both ends make each phrase match on word boundaries, even at the edges of the
  // header: "Best Lap Time" contains " lap time ", "Overlap Time" does not.
  std::string joined = " " + Join(Tokenize(header), " ") + " ";
  for (std::string_view p :
       {" duration ", " elapsed ", " time spent ", " total time ",
        " time tracked ", " hours worked ", " moving time ", " active time ",
        " chip time ", " gun time ", " lap time ", " race time ",
        " timer time ", " time taken "}) {
    if (Contains(joined, p)) return true;
  }
  return false;
}

// The abbreviations of the first list are enough alone. "tax", "vat" and the like need a number
// word straight after them, so "Tax ID" passes and "Tax Amount" does not.
bool TaxNumberNamed(std::string_view header) {
  Words w = Tokenize(header);
  return AnyWord(w, {"abn", "acn", "ein", "uen", "ssn", "tin", "nino", "nzbn",
                     "gstin"}) ||
         Followed(w, {"gst", "hst", "vat", "tax"},
                  {"id", "no", "num", "reg", "code", "number", "registration"});
}

bool PostalCodeNamed(std::string_view header) {
  Words w = Tokenize(header);
  return AnyWord(w, {"zip", "zipcode", "postcode", "postalcode"}) ||
         Followed(w, {"post", "postal"}, {"code"});
}

// Only the last word decides, so "Order Notes" passes and "Notes Count" does not.
bool NotesNamed(std::string_view header) {
  Words w = Tokenize(header);
  return !w.empty() &&
         OneOf(w.back(), {"note", "notes", "memo", "memos", "remark", "remarks",
                          "comment", "comments"});
}

bool StreetAddressNamed(std::string_view header) {
  Words w = Tokenize(header);
  // One excluding word outweighs any address word: "IP Address" and "Email Address" are not
  // streets.
  return !AnyWord(w, {"e", "ip", "mac", "url", "web", "email"}) &&
         AnyWord(w, {"address", "addr", "street"});
}

bool WholeAddressNamed(std::string_view header) {
  if (!StreetAddressNamed(header)) return false;
  for (const auto& word : Tokenize(header)) {
    if (word == "line" || IsAsciiDigit(word[0])) return false;
  }
  return true;
}

bool ReferenceNamed(std::string_view header) {
  // Tested on the raw header, because the sign itself is the evidence: "Order #" passes whatever
  // its words are.
  if (Trim(header).ends_with("#")) return true;
  Words w = Tokenize(header);
  if (w.empty()) return false;
  if (OneOf(w.back(), {"id", "ids", "fk", "pk", "ref", "sku", "uid", "key",
                       "code", "codes", "guid"})) {
    return true;
  }
  if (OneOf(w.back(), {"no", "nbr", "num", "number"})) {
    // A closing "number" needs a fitting word just before it, as in "Check Number"; a lone
    // "Number" fails.
    return w.size() >= 2 && (IsThingCodeWord(w[w.size() - 2]) ||
                             IsDocumentWord(w[w.size() - 2]));
  }
  return false;
}

bool CodeNamed(std::string_view header) {
  Words w = Tokenize(header);
  return !w.empty() && OneOf(w.back(), {"sku", "code", "codes"});
}

// Looks for the phrases in the lower-cased header, not in its words, so the spaces must be there:
// "out-of-stock" is not found.
bool OutOfStockNamed(std::string_view header) {
  std::string l = Lower(header);
  return Contains(l, "continue selling") || Contains(l, "out of stock");
}

}  // namespace orvane::csvload
