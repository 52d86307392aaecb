// Update by key: the columns whose values could identify a row among stored
// records, the split of converted rows into updates and creations, and the
// test for an update that would change nothing.
#ifndef ORVANE_CSVLOAD_MATCHKEY_H_
#define ORVANE_CSVLOAD_MATCHKEY_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "csvload/text.h"

namespace orvane::csvload {

// Trimmed and lower-cased: white space and letter case never make two keys
// differ.
std::string MatchKeyNormalize(std::string_view text);

// The headers whose values are present in every row of a file of at least two
// rows and never repeat, in header order.
std::vector<std::string> KeyCandidates(const Row& headers,
                                       const std::vector<Row>& rows);
// The same as header positions, ascending.
std::vector<size_t> KeyCandidateColumns(const Row& headers,
                                        const std::vector<Row>& rows);

struct MatchUpdate {
  size_t row = 0;  // the row's index among the converted rows
  std::string uuid;
};

struct MatchPlan {
  std::vector<MatchUpdate> updates;  // in row order
  std::vector<size_t> creations;     // ascending
};

// The stored records holding a normalised key, in listing order.
using KeyLookup =
    std::function<std::vector<std::string>(const std::string& key)>;

// Where a key met on `row` was met before in another part of the same
// import, as the row a spreadsheet shows it on, or 0 when it was not.
using EarlierKey = std::function<int64_t(const std::string& key, int64_t row)>;

// Splits the rows into updates and creations, or refuses the whole import
// with one sentence (kValidation) rather than guess. `at` gives the row a
// spreadsheet shows each payload's row on; `earlier` may be empty.
// `has_column` says whether the file has a column for the match field: a
// payload without the field is then a row whose key cell is blank.
base::Result<MatchPlan> PlanMatch(std::string_view match_field,
                                  const std::vector<json::Object>& payloads,
                                  const KeyLookup& lookup,
                                  const RowNumbers& at = {},
                                  const EarlierKey& earlier = nullptr,
                                  bool has_column = false);

// Whether two payloads hold the same values, whatever the order of their keys.
bool SamePayload(const json::Object& a, const json::Object& b);

}  // namespace orvane::csvload

#endif  // ORVANE_CSVLOAD_MATCHKEY_H_
