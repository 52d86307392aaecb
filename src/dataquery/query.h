// A data question about the records of one record type, as the assistant's
// language model writes it (a small JSON object), and its answer before it is
// worded: counts, groups, one overall figure, sample titles and looked-up
// rows. The records themselves never reach the model; only the answer's
// sentence does (describe.h).
//
// The JSON form:
//   {"documentType", "filter"?, "groupBy"?, "bucket"?, "aggregate"?,
//    "aggregateField"?, "compare"?: {"field", "op", "otherField"},
//    "without"?: {"documentType", "field"}, "with"?: {...},
//    "fields"?: [...], "limit"?}
// Unknown keys are ignored; written out, every key but "documentType" is left
// out while empty.
#ifndef ORVANE_DATAQUERY_QUERY_H_
#define ORVANE_DATAQUERY_QUERY_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "design/filter.h"

namespace orvane::dataquery {

// Two fields of one record against each other; `op` is one of "eq", "neq",
// "gt", "gte", "lt", "lte".
struct Compare {
  std::string field;
  std::string op;
  std::string other_field;
};

// Records of `document_type` that point at the asked records through `field`.
struct Relation {
  std::string document_type;
  std::string field;
};

struct Query {
  std::string document_type;
  design::FilterPtr filter;
  std::string group_by;
  std::string bucket;     // "day", "week", "month", "year"
  std::string aggregate;  // "count" (or empty), "sum", "avg", "min", "max"
  std::string aggregate_field;
  std::optional<Compare> compare;
  std::optional<Relation> without;
  std::optional<Relation> with;
  std::vector<std::string> fields;  // a look-up: shown for each match
  int64_t limit = 0;                // top N of groups; 1 asks for the winner

  // True when the question asks for a figure rather than a count.
  bool HasAmount() const {
    return !aggregate.empty() && aggregate != "count" &&
           !aggregate_field.empty();
  }
  // The relation in force: "without" wins over "with".
  const Relation* relation() const {
    return without ? &*without : with ? &*with : nullptr;
  }
};

struct Group {
  std::string value;  // the group key
  int64_t count = 0;
  double amount = 0;  // the group's figure; 0 when it has none
};

struct Row {
  std::string title;                          // trimmed
  std::map<std::string, std::string> values;  // field -> text
};

struct Result {
  // Matches among the records scanned (the filter, the relation and the
  // comparison all hold).
  int64_t matched = 0;
  std::vector<Group> groups;
  // Records looked at for the count, groups, samples and rows: at most
  // kScanCap (a relation question raises it to the records given).
  int64_t scanned = 0;
  // Records ran past kScanCap and the rest were not counted.
  bool truncated = false;
  // The field the question depends on holds no value in any record.
  bool no_values = false;
  // The overall figure; absent for a count.
  std::optional<double> amount;
  // The records the overall figure was worked out over: every matching
  // record, not only the scanned ones, so it equals `matched` unless
  // `truncated`.
  int64_t amount_matched = 0;
  std::vector<std::string> samples;  // up to kSampleCap titles
  std::vector<Row> rows;
};

inline constexpr int64_t kScanCap = 5000;
inline constexpr size_t kSampleCap = 8;

// Reads a question from the model's JSON. Fails only on a value of the wrong
// kind where a filter is expected (kInvalidArgument); other keys of the wrong
// kind read as absent.
base::Result<Query> QueryFromJson(const json::Value& v);
json::Value QueryToJson(const Query& q);

// Whether the matched records can be offered as a list to open: a filter and
// no relation, comparison or grouping, no figure, at least one match, not cut
// short.
bool Listable(const Result& r, const Query& q);

}  // namespace orvane::dataquery

#endif  // ORVANE_DATAQUERY_QUERY_H_
