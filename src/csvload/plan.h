// The import plan: the headers of an imported table laid onto the fields of
// one record type. Every step that turns rows into record payloads reads one.
#ifndef ORVANE_CSVLOAD_PLAN_H_
#define ORVANE_CSVLOAD_PLAN_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "csvload/coerce.h"
#include "csvload/text.h"
#include "design/field.h"

namespace orvane::csvload {

// The reviewer's choice per column, by the column's position among the
// headers: nothing (the plan decides), "-" (not imported) or a field name.
// Keyed by position so that two headers that normalise alike keep their own
// choices.
using Overrides = std::vector<std::optional<std::string>>;

// The field's label, or its name when the label is blank after trimming.
std::string FieldTitle(const design::Field& field);

// Fields of these types never take a column: "computed", "signature",
// "attachment".
bool FillableType(std::string_view type);

// Lays the headers onto the fields. `overrides` may be null; an entry past
// its end counts as none.
Plan BuildPlan(std::string_view doc_type, const Row& headers,
               const std::vector<design::Field>& fields,
               const Overrides* overrides);

}  // namespace orvane::csvload

#endif  // ORVANE_CSVLOAD_PLAN_H_
