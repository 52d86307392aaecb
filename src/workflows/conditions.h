// Condition rows of workflows: a trigger's "where" list, a step's "onlyIf"
// list and a query's "where" list. Rows {field, op, value} become an "and"
// tree of the shared filter language; this file reads them, evaluates them
// against a record and reads sort rows.
#ifndef ORVANE_WORKFLOWS_CONDITIONS_H_
#define ORVANE_WORKFLOWS_CONDITIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "design/filter.h"
#include "design/filter_time.h"
#include "design/view.h"
#include "model/document.h"

namespace orvane::workflows {

struct TemplateContext;

// The rows as an "and" node of one condition per row; nullptr (and no error)
// for a value that is not a list or an empty list. Errors: "invalid workflow
// definition: where[%d] is not an object", "...: where[%d]: <filter check>".
base::Result<design::FilterPtr> ParseConditions(const json::Value* rows);

// Takes the rows whose op is "changed" out of a list: the remaining rows
// (nullopt when none is left, or the value itself when it is no list) and the
// named fields, in row order.
struct SplitRows {
  std::optional<json::Value> rest;
  std::vector<std::string> changed;
};
SplitRows SplitChangedRows(const json::Value* rows);

// Checks a step's onlyIf list: absent or null passes; "changed" rows are
// refused.
base::Status ValidateOnlyIf(const json::Value* rows);

// The fields conditions read of a record.
design::RecordFields FieldsOf(const model::Document& doc);

// Whether the record meets the conditions at time `t`: true for no conditions,
// false for no record; whole-token values ("{{doc.x}}") are first replaced by
// the record's own values.
bool MatchesConditions(const design::FilterPtr& where,
                       const model::Document* record,
                       const design::ZonedTime& t);

// A copy of the tree in which every leaf whose value is exactly one token is
// replaced by the record's value at the token's path; a path the record does
// not have makes the leaf a condition that can never hold.
design::FilterPtr ResolveDocTokens(const design::FilterPtr& f,
                                   const model::Document* record);
// The value of a "doc." path on a record (title, type, uuid, or a payload
// walk).
std::optional<json::Value> DocTokenValue(std::string_view path,
                                         const model::Document* record);

// The first onlyIf row that does not hold, or nullptr when all hold (or there
// are none). Rows whose field resolves through the run's tokens to a dotted
// path are evaluated on that resolved value.
base::Result<design::FilterPtr> FirstUnmet(const json::Value* rows,
                                           const TemplateContext& ctx,
                                           const design::ZonedTime& t);
// The same with already parsed rows.
design::FilterPtr FirstUnmetParsed(const design::FilterPtr& rows,
                                   const TemplateContext& ctx,
                                   const design::ZonedTime& t);

// Sort rows {field, desc}. Errors: "...: sort[%d] is not an object", "...:
// sort[%d] needs a field".
base::Result<std::vector<design::SortKey>> ParseSortKeys(const json::Value* v);

// A condition node as a JSON row {field, op, value}.
json::Value ConditionRow(const design::Filter& f);

}  // namespace orvane::workflows

#endif  // ORVANE_WORKFLOWS_CONDITIONS_H_
