// The children of a related list shown as the lines of an order or invoice:
// which of the child form's fields become columns (at most five, the column
// that is added up last) and each line's values and labels. Pure computation
// over the design.
#ifndef ORVANE_DESIGN_LINE_ITEMS_H_
#define ORVANE_DESIGN_LINE_ITEMS_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "design/child_summary.h"
#include "design/form.h"
#include "design/view_labels.h"

namespace orvane::design {

struct LineItemColumn {
  std::string name;
  std::string label;  // the field's label, else its name in words
  std::string type;
};

struct LineItemShape {
  std::string title_label;  // heading of the lines' title column
  std::vector<LineItemColumn> columns;
  std::string total_field;  // the column added up; empty when none

  // The column names in order.
  std::vector<std::string> FieldNames() const;
};

// {"titleLabel", "columns": [{"name", "label", "type"}], "totalField"}, the
// last only when there is a total column.
json::Value LineItemShapeToJson(const LineItemShape& shape);

// The columns of a line-item list: the first four fit fields of the child form
// (the field "title", the title field and the excluded names left out) and
// then the total column. Without a form: no columns, so the caller shows an
// ordinary list.
LineItemShape LineItemShapeFor(const Form* form, std::string_view title_field,
                               std::string_view type_label,
                               const std::vector<std::string>& excluded);

// The column added up, among `columns`: of the currency columns (else the
// number columns) the first whose label or name speaks of a total, subtotal
// or amount, else the only one; empty when that leaves no single column.
std::string LineItemTotalField(const std::vector<LineItemColumn>& columns);

// One line's shown values and labels over the shape's columns.
RowValues LineItemRow(const Form* form, const LineItemShape& shape,
                      const json::Object* payload, ViewLabeler* labeler);

}  // namespace orvane::design

#endif  // ORVANE_DESIGN_LINE_ITEMS_H_
