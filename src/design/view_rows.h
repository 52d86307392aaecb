// The row of one record in a view's data: its identity, title and last
// change, the payload values of the fields the page needs for this view, and
// display labels for person and reference values.
#ifndef ORVANE_DESIGN_VIEW_ROWS_H_
#define ORVANE_DESIGN_VIEW_ROWS_H_

#include <string>
#include <vector>

#include "base/json.h"
#include "design/bundle.h"
#include "design/form.h"
#include "design/view.h"
#include "design/view_labels.h"
#include "model/document.h"

namespace orvane::design {

// What the rows of one view carry, worked out once per computation.
struct RowPlan {
  // Payload names copied into "fields", in order, each once.
  std::vector<std::string> fields;
  // Names whose values get labels (sort-key fields and the default date field
  // do not); empty without a form.
  std::vector<std::string> label_fields;
};

// `view` is the effective view (overlay applied, board lane derived); `form`
// and `bundle` may be null.
RowPlan PlanViewRows(const View& view, const Form* form, const Bundle* bundle);

// The fields cards and boards show without being named by a column: the first
// reference (else text) field, money, person and date fields, and in "cards"
// mode the snippet field. None outside those modes or without a form.
std::vector<std::string> CardExtraFields(const View& view, const Form* form,
                                         const Bundle* bundle);
// The field a card's snippet comes from, or "" for none.
std::string CardSnippetField(const View& view, const Form* form,
                             const Bundle* bundle);

// The row object of one record.
json::Value ViewRow(const model::Document& doc, const RowPlan& plan,
                    const Form* form, ViewLabels& labels);

}  // namespace orvane::design

#endif  // ORVANE_DESIGN_VIEW_ROWS_H_
