// The filter language: a small tree of conditions that decides which records of
// one type are admitted. Used by views, dashboard cards, field conditions,
// overlays, workflows and queries.
#ifndef ORVANE_DESIGN_FILTER_H_
#define ORVANE_DESIGN_FILTER_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace orvane::design {

struct Filter;
// Filters are immutable once built and shared between trees; nullptr is an
// absent filter (or, inside `children`, a nil child).
using FilterPtr = std::shared_ptr<const Filter>;

struct Filter {
  std::string kind;  // "and", "or", "condition" or empty (a condition)
  std::string field;
  std::string op;
  // The operand; absent for "empty" and "not_empty". Numbers inside are held as
  // doubles.
  std::optional<json::Value> value;
  std::vector<FilterPtr> children;

  bool IsGroup() const { return kind == "and" || kind == "or"; }
  bool IsCondition() const { return kind.empty() || kind == "condition"; }
};

inline constexpr std::array<std::string_view, 13> kFilterOperators = {
    "eq",     "neq",        "contains",   "gt",        "gte",
    "lt",     "lte",        "empty",      "not_empty", "in",
    "within", "not_within", "anniversary"};

// The fields of a record that conditions read. `payload` may be null (no
// payload values).
struct RecordFields {
  std::string_view title;
  int64_t created_at = 0;  // epoch ms; 0 counts as missing
  int64_t updated_at = 0;
  const json::Object* payload = nullptr;
};

// Reads a filter from JSON (null gives nullptr); unknown keys are dropped and
// operand numbers become doubles. A value of the wrong kind fails.
base::Result<FilterPtr> FilterFromJson(const json::Value& v);
json::Value FilterToJson(const Filter& f);
// FilterToJson of a tree that may be absent (null).
json::Value FilterToJson(const FilterPtr& f);

// The first fault of a filter tree, or nothing; an absent filter is valid.
base::Status Validate(const Filter* f);
inline base::Status Validate(const FilterPtr& f) { return Validate(f.get()); }

// Whether the record is admitted. Time-window conditions are resolved for each
// call at the current time in the process's local zone; code that evaluates
// many records resolves the tree once with ResolveTimeValues instead.
bool EvalFilter(const Filter* f, const RecordFields& record);
inline bool EvalFilter(const FilterPtr& f, const RecordFields& record) {
  return EvalFilter(f.get(), record);
}

// One condition node (any kind but "and" and "or") on the record value `v`
// it reads (nullptr or JSON null: missing), exactly as EvalFilter evaluates
// it inside a tree. A window operator is resolved at the current time; its
// replacement reads the record's own field through `record` when given, else
// `v`.
bool EvalConditionValue(const Filter& condition, const json::Value* v,
                        const RecordFields* record = nullptr);

// A copy of the tree in which every "@me" operand (alone or as a list element)
// is `user`.
FilterPtr ResolveUserValue(const FilterPtr& f, std::string_view user);

// The value tests of the language. `a` is a record value (numbers as exact
// text), `b` an operand (numbers as doubles); nullptr is a missing value.
bool ValueEq(const json::Value* a, const json::Value* b);
// -1, 0 or 1, or nullopt when the two cannot be ordered.
std::optional<int> CompareValues(const json::Value* a, const json::Value* b);

}  // namespace orvane::design

#endif  // ORVANE_DESIGN_FILTER_H_
