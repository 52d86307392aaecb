/*
 * Chooses the column that names each imported record and the column written after it, and tests
 * header text for identifiers and product codes. The title choosers run ordered rules over the
 * fields, so rule order ranks before column order, and ColumnFacts must be filled first because
 * blank and weak columns are screened through it. TitleFieldOfFile takes the general answer from
 * PickTitleField and overrides it for tickets, people and choice-typed account columns.
 * TitleSuffixField then works from the chosen title. The header tests share one word splitter,
 * which either keeps or drops "#".
 */
#include "csvload/titles.h"

#include <array>
#include <functional>

#include "csvload/text.h"
#include "csvload/words.h"

namespace orvane::csvload {
namespace {

using Fields = std::vector<design::Field>;
using Test = std::function<bool(const design::Field&)>;

constexpr std::array<std::string_view, 3> kPayeeWords = {"payee", "merchant",
                                                         "merchant_name"};
constexpr std::array<std::string_view, 6> kNoteWords = {
    "note", "description", "memo", "subject", "summary", "details"};
constexpr std::array<std::string_view, 7> kTicketWords = {
    "ticket",    "case_id",     "issue_id",     "issue_key",
    "ticket_id", "case_number", "ticket_number"};
constexpr std::array<std::string_view, 8> kThingStems = {
    "part", "item", "prod", "product", "stock", "cat", "catalog", "catalogue"};
constexpr std::array<std::string_view, 5> kIdSuffixes = {"no", "num", "nbr",
                                                         "code", "id"};
constexpr std::array<std::string_view, 9> kIdLastWords = {
    "#", "id", "no", "ref", "sku", "nbr", "num", "code", "number"};

template <size_t N>
bool In(const std::array<std::string_view, N>& set, std::string_view w) {
  for (auto s : set) {
    if (s == w) return true;
  }
  return false;
}

// The underscore is required, so a name like "paid" is not taken for an identifier.
bool IsIdentifierField(std::string_view name) {
  return name == "id" || name.ends_with("_id");
}

// The first field that passes, or "".
std::string First(const Fields& fields, const Test& test) {
  for (const design::Field& f : fields) {
    if (test(f)) return f.name;
  }
  return "";
}

// Lower-cased words of a header: runs of the given characters.
std::vector<std::string> WordsOf(std::string_view header, bool hash) {
  std::vector<std::string> out;
  std::string cur;
  // Lowering comes first because only lower-case letters and digits build words. "Invoice No"
  // gives "invoice" and "no"; with hash set, "Order#" is the single word "order#" while "Order #"
  // is two words.
  for (char c : LowerAscii(header)) {
    if (IsAsciiLower(c) || IsAsciiDigit(c) || (hash && c == '#')) {
      cur.push_back(c);
    } else if (!cur.empty()) {
      out.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // built.
      cur.clear();
    }
  }
  // The last word has no separator after it to push it out.
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// Whether the word is a stem of `stems` followed by an identifier suffix.
template <size_t N>
bool StemWithSuffix(std::string_view word,
                    const std::array<std::string_view, N>& stems) {
  for (auto suffix : kIdSuffixes) {
    // The strict size test keeps a bare suffix such as "no" from matching with an empty stem.
    // "partno" passes because removing "no" leaves "part".
    if (word.size() > suffix.size() && word.ends_with(suffix) &&
        In(stems, word.substr(0, word.size() - suffix.size()))) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool IsFirstName(std::string_view name) {
  return IsFirstNameKey(name) || name.ends_with("name_first");
}

bool IsLastName(std::string_view name) {
  return IsLastNameKey(name) || name.ends_with("name_last");
}

// Rules on a telling name accept a weak column, while rules that rest mainly on the type ask for a
// strong one first. Only when no strong column fits are weak text columns considered.
std::string PickTitleField(const Fields& fields, const ColumnFacts& facts) {
  auto usable = [&](const design::Field& f) {
    return facts.blank.count(f.name) == 0;
  };
  auto strong = [&](const design::Field& f) {
    return usable(f) && facts.weak.count(f.name) == 0;
  };
  auto named = [](const design::Field& f,
                  std::initializer_list<std::string_view> names) {
    for (auto n : names) {
      if (f.name == n) return true;
    }
    return false;
  };
  auto text = [](const design::Field& f) { return f.type == "text"; };
  // Order here is priority: each rule scans all fields before the next is tried. With columns
  // "city", "item" and "name", the result is "name", although it comes last.
  const std::vector<Test> rules = {
      [&](const auto& f) { return usable(f) && named(f, {"title"}); },
      [&](const auto& f) { return usable(f) && named(f, {"name"}); },
      [&](const auto& f) {
        return usable(f) && named(f, {"full_name", "fullname"});
      },
      [&](const auto& f) {
        return usable(f) && named(f, {"display_name", "displayname"});
      },
      [&](const auto& f) {
        return usable(f) && named(f, {"item", "product"});
      },
      [&](const auto& f) {
        return usable(f) && named(f, {"option1_value", "option_value"});
      },
      [&](const auto& f) {
        return usable(f) &&
               (f.name.ends_with("_title") || f.name.ends_with("_name"));
      },
      [&](const auto& f) {
        // No underscore is needed here, so "username" passes, but only after names ending in
        // "_title" or "_name" have had their turn.
        return usable(f) &&
               (f.name.ends_with("title") || f.name.ends_with("name"));
      },
      [&](const auto& f) {
        return strong(f) && text(f) && In(kPayeeWords, f.name);
      },
      [&](const auto& f) {
        return strong(f) && text(f) && In(kNoteWords, f.name);
      },
      [&](const auto& f) {
        // Identifier columns are passed over here and left to the next rule, so "order_id" loses
        // to a "city" column further right.
        return strong(f) && text(f) && !IsIdentifierField(f.name);
      },
      [&](const auto& f) { return strong(f) && text(f); },
      [&](const auto& f) { return strong(f) && f.type == "email"; },
  };
  for (const Test& rule : rules) {
    std::string found = First(fields, rule);
    if (!found.empty()) return found;
  }
  // The strong choice field whose values vary most.
  double best = 0;
  std::string pick;
  for (const design::Field& f : fields) {
    if (!strong(f) || f.type != "select") continue;
    auto it = facts.variety.find(f.name);
    double v = it == facts.variety.end() ? 0 : it->second;
    // Starting from zero with a strict comparison means a column without a variety entry cannot
    // win, and a tie keeps the earlier column.
    if (v > best) {
      best = v;
      pick = f.name;
    }
  }
  if (!pick.empty()) return pick;
  const std::vector<Test> usable_rules = {
      [&](const auto& f) {
        return usable(f) && text(f) && In(kNoteWords, f.name);
      },
      [&](const auto& f) {
        return usable(f) && text(f) && !IsIdentifierField(f.name);
      },
      [&](const auto& f) { return usable(f) && text(f); },
  };
  for (const Test& rule : usable_rules) {
    std::string found = First(fields, rule);
    if (!found.empty()) return found;
  }
  // Reached when no rule fits, for example with a blank "notes" and a numeric "amount". The first
  // field is then returned even if blank, so the result is empty only without fields.
  return fields.empty() ? "" : fields.front().name;
}

std::string TitleFieldOfFile(const Fields& fields, const ColumnFacts& facts) {
  auto usable = [&](const design::Field& f) {
    return facts.blank.count(f.name) == 0;
  };
  auto strong_text = [&](const design::Field& f) {
    return usable(f) && facts.weak.count(f.name) == 0 && f.type == "text";
  };
  auto first_name = [&](const design::Field& f) {
    return usable(f) && IsFirstName(f.name);
  };
  const bool ticket = !First(fields, [&](const auto& f) {
                         return usable(f) && In(kTicketWords, f.name);
                       }).empty();
  // A ticket column alone is not enough: without a usable subject or summary the general rules
  // decide. With "ticket_id", "owner_name" and "summary", those rules would have picked
  // "owner_name".
  if (ticket) {
    std::string subject = First(fields, [&](const auto& f) {
      return usable(f) && (f.name == "subject" || f.name == "summary");
    });
    if (!subject.empty()) return subject;
  }
  std::string pick = PickTitleField(fields, facts);
  // The general rules rank "title" above "name", but beside a name column it is more likely a
  // person's job title. The exact "name" wins, then a first name, and otherwise the pick stands.
  if (pick == "title" || pick.ends_with("_title")) {
    std::string name = First(
        fields, [&](const auto& f) { return usable(f) && f.name == "name"; });
    if (!name.empty()) return name;
    std::string first = First(fields, first_name);
    return first.empty() ? pick : first;
  }
  // "last_name" placed before "first_name" is picked by the "_name" rule, so the pick is swapped
  // here and TitleSuffixField can add the surname after it.
  if (IsLastName(pick) || pick == "sort_name" || pick == "item" ||
      pick == "product") {
    std::string first = First(fields, first_name);
    return first.empty() ? pick : first;
  }
  if (pick == "account_name") {
    bool select = false;
    for (const design::Field& f : fields) {
      if (f.name == pick) {
        select = f.type == "select";
        break;
      }
    }
    // A choice-typed account name repeats over many rows, so a strong payee column, then a strong
    // note column, describes the row better. An account name of another type is kept.
    if (select) {
      std::string payee = First(fields, [&](const auto& f) {
        return strong_text(f) && In(kPayeeWords, f.name);
      });
      if (!payee.empty()) return payee;
      std::string note = First(fields, [&](const auto& f) {
        return strong_text(f) && In(kNoteWords, f.name);
      });
      if (!note.empty()) return note;
    }
  }
  return pick;
}

std::string TitleSuffixField(const Fields& fields, const ColumnFacts& facts,
                             std::string_view title) {
  auto usable = [&](const design::Field& f) {
    return facts.blank.count(f.name) == 0;
  };
  if (IsFirstName(title)) {
    return First(
        fields, [&](const auto& f) { return usable(f) && IsLastName(f.name); });
  }
  // Tries each underscore from the left. "contact_first_name" splits into "contact_" and
  // "first_name", and "contact_surname" then matches by the same prefix. The first split that
  // leaves a first-name key settles the answer, even when no surname shares the prefix.
  for (size_t i = 1; i < title.size(); ++i) {
    if (title[i] != '_' || !IsFirstNameKey(title.substr(i + 1))) continue;
    std::string prefix(title.substr(0, i + 1));
    return First(fields, [&](const auto& f) {
      return usable(f) && f.name.size() > prefix.size() &&
             f.name.starts_with(prefix) &&
             IsLastNameKey(std::string_view(f.name).substr(prefix.size()));
    });
  }
  return "";
}

bool RunTogetherIdentifier(std::string_view word) {
  for (auto suffix : kIdSuffixes) {
    if (word.size() > suffix.size() && word.ends_with(suffix) &&
        IsThingCodeWord(word.substr(0, word.size() - suffix.size()))) {
      return true;
    }
  }
  return false;
}

bool IdentifierHeader(std::string_view header) {
  std::vector<std::string> words = WordsOf(header, /*hash=*/true);
  if (words.empty()) return false;
  // A bare "no" or "SKU" passes here, although a bare suffix fails the run-together test below.
  if (In(kIdLastWords, words.back())) return true;
  // Needed for "Order#", whose only word is "order#" and so is not in the list.
  if (Trim(header).ends_with("#")) return true;
  return RunTogetherIdentifier(words.back());
}

bool ThingCodeHeader(std::string_view header) {
  if (!IdentifierHeader(header)) return false;
  // Without "#", "Item #" becomes the single word "item". A header of "#" alone has no words left
  // and is refused.
  std::vector<std::string> words = WordsOf(header, /*hash=*/false);
  if (words.empty()) return false;
  // A lone word must carry its own suffix, as "partno" does. With a trailing "#" the mark is the
  // suffix, so "Item #" goes on to the plain stem test and passes, while "Order #" fails it.
  if (words.size() == 1 && !Trim(header).ends_with("#")) {
    return StemWithSuffix(words[0], kThingStems);
  }
  return In(kThingStems, words[0]);
}

}  // namespace orvane::csvload
