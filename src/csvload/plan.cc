/*
 * Lays the headers of a table onto the fields of a record type, at most one field to a header.
 * BuildPlan indexes the fields by exact name and by normalised label or name, then walks the
 * headers in order: the reviewer's override decides if there is one, else the normalised header,
 * then looser word matches that must point to a single field. That walk also gathers which headers
 * reached which field, and the passes after it read this to report collisions, unfilled fields and
 * the twins of date-time columns.
 */
#include "csvload/plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>

#include "base/quote.h"
#include "base/unicode_space.h"
#include "csvload/timeval.h"
#include "csvload/titles.h"
#include "csvload/words.h"

namespace orvane::csvload {
namespace {

// The header abbreviations and the words they stand for.
std::string_view Expanded(std::string_view n) {
  if (n == "qty") return "quantity";
  if (n == "desc" || n == "descrip") return "description";
  if (n == "amt") return "amount";
  return "";
}

// Steps by rune and not by byte, so a multi-byte space parts words too. Runs of spaces, and spaces
// at either end, give no empty words.
std::vector<std::string> SplitSpace(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    char32_t c = NextRune(s, j);
    if (base::IsUnicodeSpace(c)) {
      i = j;
      continue;
    }
    size_t start = i;
    while (i < s.size()) {
      size_t k = i;
      if (base::IsUnicodeSpace(NextRune(s, k))) break;
      i = k;
    }
    out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

// The label's words followed by the name's "_"-parts.
std::vector<std::string> WordList(const design::Field& f) {
  std::vector<std::string> words = SplitSpace(f.label);
  for (auto& part : Split(f.name, "_")) words.push_back(std::move(part));
  return words;
}

bool AnyWordNormalisesTo(const std::vector<std::string>& words,
                         std::string_view want) {
  // Only the words are normalised here, so `want` must come in normalised already.
  return std::any_of(words.begin(), words.end(), [&](const std::string& w) {
    return NormalizeHeader(w) == want;
  });
}

// The one field that passes, or -1 (none, or more than one).
int OnlyOne(const std::vector<design::Field>& fields,
            const std::function<bool(const design::Field&)>& test) {
  int found = -1;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!test(fields[i])) continue;
    // A second match means the header is ambiguous. With "Home phone" and "Work phone", the header
    // "Phone" gets no field rather than the earlier one.
    if (found >= 0) return -1;
    found = static_cast<int>(i);
  }
  return found;
}

}  // namespace

std::string FieldTitle(const design::Field& field) {
  return Trim(field.label).empty() ? field.name : field.label;
}

bool FillableType(std::string_view type) {
  return type != "computed" && type != "signature" && type != "attachment";
}

std::vector<const PlanColumn*> Plan::Mapped() const {
  std::vector<const PlanColumn*> out;
  for (const PlanColumn& c : columns) {
    // The pointers lead into this plan's own columns, so they hold only while the plan lives and
    // `columns` is left unchanged.
    if (c.field) out.push_back(&c);
  }
  return out;
}

Plan BuildPlan(std::string_view doc_type, const Row& headers,
               const std::vector<design::Field>& fields,
               const Overrides* overrides) {
  Plan plan;
  plan.doc_type = std::string(doc_type);
  std::map<std::string, int, std::less<>> by_name;
  std::map<std::string, int, std::less<>> by_norm;
  for (size_t i = 0; i < fields.size(); ++i) {
    by_name.emplace(fields[i].name, static_cast<int>(i));
  }
  // Labels win over names, and among equals the earlier field. A text that
  // normalises to nothing is never a key: it would join unrelated headers.
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].label.empty()) continue;
    std::string key = NormalizeHeader(fields[i].label);
    if (!key.empty()) by_norm.emplace(key, static_cast<int>(i));
  }
  // Names need a second pass, after every label is in: emplace leaves a key that is already there
  // alone, and that is how a label wins.
  for (size_t i = 0; i < fields.size(); ++i) {
    std::string key = NormalizeHeader(fields[i].name);
    if (!key.empty()) by_norm.emplace(key, static_cast<int>(i));
  }
  auto norm_lookup = [&](const std::string& key) {
    if (key.empty()) return -1;
    auto it = by_norm.find(key);
    return it == by_norm.end() ? -1 : it->second;
  };

  std::vector<std::vector<std::string>> headers_of(fields.size());
  std::vector<int> field_of(headers.size(), -1);
  for (size_t i = 0; i < headers.size(); ++i) {
    const std::string& header = headers[i];
    const std::string n = NormalizeHeader(header);
    std::optional<std::string> ov;
    if (overrides != nullptr && i < overrides->size()) ov = (*overrides)[i];
    int f = -1;
    // The skipped column is still pushed, which keeps one plan column per header. Only the exact
    // text "-" skips; "-x" is looked up as a field name.
    if (ov && *ov == "-") {
      plan.columns.push_back(PlanColumn{header, i, std::nullopt});
      continue;
    }
    // An override that finds no field leaves the column unmapped; the header's own text is not
    // tried instead.
    if (ov && !ov->empty()) {
      if (auto it = by_name.find(*ov); it != by_name.end()) {
        f = it->second;
      } else {
        f = norm_lookup(NormalizeHeader(*ov));
      }
    } else {
      f = norm_lookup(n);
      bool fallback = false;
      // An empty `n` must stay out of the word search, since a label word that normalises to
      // nothing would equal it.
      if (f < 0 && !n.empty()) {
        f = OnlyOne(fields, [&](const design::Field& fd) {
          return AnyWordNormalisesTo(SplitSpace(fd.label), n);
        });
        fallback = f >= 0;
      }
      if (f < 0) {
        // Also reached when the label words were ambiguous. "Qty" looks for "quantity" among label
        // words and name parts, so a field named order_quantity would pass.
        std::string_view word = Expanded(n);
        if (!word.empty()) {
          f = OnlyOne(fields, [&](const design::Field& fd) {
            return AnyWordNormalisesTo(WordList(fd), word);
          });
          fallback = f >= 0;
        }
      }
      if (f < 0 && ThingCodeHeader(header)) {
        f = OnlyOne(fields, [&](const design::Field& fd) {
          std::vector<std::string> words = WordList(fd);
          return AnyWordNormalisesTo(words, "code") ||
                 AnyWordNormalisesTo(words, "sku");
        });
        fallback = f >= 0;
      }
      if (fallback) {
        plan.notes.push_back(fmt::format(
            "The column {} was loaded into the existing field {} rather than "
            "making a new one.",
            base::Quote(header), base::Quote(FieldTitle(fields[f]))));
      }
    }
    // The type is tested after the matching, so a header that hits a computed field ends without
    // one and does not go on to a looser rule.
    if (f >= 0 && !FillableType(fields[f].type)) f = -1;
    if (f >= 0) headers_of[f].push_back(header);
    field_of[i] = f;
    plan.columns.push_back(PlanColumn{
        header, i,
        f >= 0 ? std::optional<design::Field>(fields[f]) : std::nullopt});
  }

  // Walking by header puts collisions in the order of their first header, and `reported` keeps
  // "E-mail" and "Email" on one field from giving two entries.
  std::vector<bool> reported(fields.size(), false);
  for (size_t i = 0; i < headers.size(); ++i) {
    int f = field_of[i];
    if (f < 0 || reported[f] || headers_of[f].size() < 2) continue;
    reported[f] = true;
    plan.collisions.push_back(Collision{FieldTitle(fields[f]), headers_of[f]});
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    if (headers_of[i].empty() && FillableType(fields[i].type)) {
      plan.unfilled.push_back(fields[i].name);
    }
  }
  std::sort(plan.unfilled.begin(), plan.unfilled.end());
  for (const PlanColumn& c : plan.columns) {
    if (!c.field || c.field->type != "datetime") continue;
    int twin = TwinIndex(headers, c.index);
    if (twin >= 0) plan.twins[c.index] = static_cast<size_t>(twin);
  }
  return plan;
}

}  // namespace orvane::csvload
