/*
 * Picks the columns that could identify a row, and plans an import that updates stored records by
 * such a key. Both compare values through one normalisation, so " AB1" and "ab1" count as the same
 * key in either place. PlanMatch takes the payloads in order, checks each key for blanks and
 * repeats, and only then asks the lookup. The first refusal ends the run, so a caller gets a whole
 * plan or one sentence, not a partial split.
 */
#include "csvload/matchkey.h"

#include <fmt/format.h>

#include <unordered_map>
#include <unordered_set>

#include "base/quote.h"
#include "csvload/labels.h"
#include "csvload/linkkeys.h"

namespace orvane::csvload {
namespace {

base::Error Refuse(std::string sentence) {
  return base::Error(base::ErrorKind::kValidation, std::move(sentence));
}

}  // namespace

std::string MatchKeyNormalize(std::string_view text) {
  return Lower(Trim(text));
}

std::vector<std::string> KeyCandidates(const Row& headers,
                                       const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (size_t k : KeyCandidateColumns(headers, rows)) out.push_back(headers[k]);
  return out;
}

std::vector<size_t> KeyCandidateColumns(const Row& headers,
                                        const std::vector<Row>& rows) {
  // In a single row every filled column would look unique, which proves nothing about it as a key.
  if (rows.size() < 2 || headers.empty()) return {};
  std::vector<bool> standing(headers.size(), true);
  std::vector<std::unordered_set<std::string>> seen(headers.size());
  for (const Row& r : rows) {
    for (size_t k = 0; k < headers.size(); ++k) {
      if (!standing[k]) continue;
      // A row shorter than the header counts as blank in the missing columns; the test also keeps
      // r[k] in range.
      if (k >= r.size()) {
        standing[k] = false;
        continue;
      }
      std::string v = MatchKeyNormalize(r[k]);
      // The empty test must come before the move. With "A1", "b2" and " a1 ", the third insert
      // fails and the column is out for good.
      if (v.empty() || !seen[k].insert(std::move(v)).second) {
        standing[k] = false;
        seen[k].clear();
      }
    }
  }
  std::vector<size_t> out;
  for (size_t k = 0; k < headers.size(); ++k) {
    if (standing[k]) out.push_back(k);
  }
  return out;
}

base::Result<MatchPlan> PlanMatch(std::string_view match_field,
                                  const std::vector<json::Object>& payloads,
                                  const KeyLookup& lookup, const RowNumbers& at,
                                  const EarlierKey& earlier, bool has_column) {
  const std::string field(Trim(match_field));
  if (field.empty())
    return base::Fail(Refuse("no column was chosen to match on"));
  const std::string label = HumanLabel(field);
  struct First {
    int64_t row;
    std::string as;
  };
  std::unordered_map<std::string, First> first_seen;
  MatchPlan plan;
  for (size_t i = 0; i < payloads.size(); ++i) {
    const int64_t row = RowNumberAt(at, i);
    const json::Value* v = payloads[i].Find(field);
    // Without a column the whole file is refused here; with one, the missing field falls through
    // to the blank check, which names the row.
    if (v == nullptr && !has_column) {
      return base::Fail(Refuse(fmt::format(
          "this file has no {} column, so there is nothing to match your "
          "records on",
          label)));
    }
    // A blank cell leaves the field out of its row's payload.
    std::string text(v == nullptr ? "" : Trim(KeyString(v)));
    if (text.empty()) {
      return base::Fail(Refuse(fmt::format(
          "row {} has no {}, and a blank cannot be matched to a record - fill "
          "it in or import without matching",
          row, label)));
    }
    // The key is for comparing; text keeps the cell's own spelling for the messages.
    std::string key = MatchKeyNormalize(text);
    auto clash = [&](int64_t r, const std::string& t) {
      std::string both = t == text ? base::Quote(t)
                                   : fmt::format("{} and {}", base::Quote(t),
                                                 base::Quote(text));
      return Refuse(fmt::format(
          "rows {} and {} both have the {} {}, so neither can be the one to "
          "update",
          r, row, label, both));
    };
    if (auto it = first_seen.find(key); it != first_seen.end()) {
      return base::Fail(clash(it->second.row, it->second.as));
    }
    // An earlier part reports only a row number, so this row's spelling is quoted for both.
    if (earlier) {
      if (int64_t r = earlier(key, row); r > 0)
        return base::Fail(clash(r, text));
    }
    first_seen.emplace(key, First{row, text});
    // The lookup receives the normalised key, not the typed text. Without a lookup, each accepted
    // row becomes a creation.
    std::vector<std::string> held =
        lookup ? lookup(key) : std::vector<std::string>{};
    if (held.size() >= 2) {
      return base::Fail(Refuse(fmt::format(
          "your app already has {} records with the {} {}, so this row has "
          "no single record to update",
          held.size(), label, base::Quote(text))));
    }
    if (held.size() == 1) {
      plan.updates.push_back(MatchUpdate{i, held[0]});
    } else {
      plan.creations.push_back(i);
    }
  }
  return plan;
}

bool SamePayload(const json::Object& a, const json::Object& b) {
  return json::WriteCanonical(json::Value(a)) ==
         json::WriteCanonical(json::Value(b));
}

}  // namespace orvane::csvload
