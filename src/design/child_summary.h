// What a record page shows of each child record in a plain related list: a
// short summary of a few telling fields (a choice, a link or a text, a
// figure, a person, a date) with display labels, and whether the child type
// itself keeps a to-do list whose progress the row can show. Pure
// computation over the design; the record page data calls it per row.
#ifndef ORVANE_DESIGN_CHILD_SUMMARY_H_
#define ORVANE_DESIGN_CHILD_SUMMARY_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "design/bundle.h"
#include "design/form.h"
#include "design/view_labels.h"

namespace orvane::design {

// Field values and their labels of one child row; each is nullopt when it
// stayed empty.
struct RowValues {
  std::optional<json::Object> values;
  std::optional<json::Object> labels;
};

// Up to five field names of the child form, in form order: its first choice
// field; its first reference field, else its first text field; its first
// number or currency field; its first person field; its first date field.
// The field "title", the title field and the excluded names never count.
std::vector<std::string> ChildSummaryFields(
    const Form* form, std::string_view title_field,
    const std::vector<std::string>& excluded);

// The summary fields' non-empty payload values (null, "" and [] are left out;
// 0 and false stay) and the labels the labeler gives them. Nothing without a
// payload or summary fields.
RowValues ChildRowSummary(const Form* form, std::string_view title_field,
                          const json::Object* payload, ViewLabeler* labeler,
                          const std::vector<std::string>& excluded);

// The form's reference fields that can point at `type`, in form order; empty
// without a form, with an empty type or when none can.
std::vector<std::string> ReferenceFieldsTargeting(const Form* form,
                                                  std::string_view type);

// The first related list of `type` that shows its children as to-dos with a
// done field, after the child type's own defaults are applied.
struct TaskCollection {
  bool found = false;
  std::string child_type;
  std::string label;
  std::string via;
  std::optional<CollectionPresentation> declared;  // the list's own, if any
  std::string done_field;
  std::string done_value;
};
TaskCollection TaskChildCollection(const Bundle* bundle, std::string_view type);

// The values of `names` in the payload that a row shows (not null, not the
// empty text, not an empty list), with their labels. Shared with line items.
RowValues RowValuesOf(const Form* form, const std::vector<std::string>& names,
                      const json::Object* payload, ViewLabeler* labeler);

}  // namespace orvane::design

#endif  // ORVANE_DESIGN_CHILD_SUMMARY_H_
