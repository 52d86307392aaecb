// The fields a view names, held against the form of its record type: a view
// that groups, sorts, filters or shows by a field the form does not have
// would show every record in one blank lane, or none at all, so a design
// change that writes one is refused.
#ifndef ORVANE_DESIGN_VIEW_FIELDS_H_
#define ORVANE_DESIGN_VIEW_FIELDS_H_

#include <string>

#include "base/error.h"
#include "design/form.h"
#include "design/view.h"

namespace orvane::design {

// The payload of the refusal: which view names which missing field, and
// what for ("group by", "sort by", "filter on", "show").
struct MissingViewField {
  std::string view;
  std::string document_type;
  std::string field;
  std::string use;
};

// The first field the view names that `form` lacks: its grouping, sort keys
// and columns (a field of the form, or "title", "createdAt" or "updatedAt",
// whose lanes a board shows too), and the conditions of its filter (those,
// or a part of an address field such as "home.city"). Passes without a form.
// Refusals are kValidation ("view %s: the %s form has no field %q to group
// by") carrying MissingViewField.
base::Status CheckViewFields(const View& view, const Form* form);

}  // namespace orvane::design

#endif  // ORVANE_DESIGN_VIEW_FIELDS_H_
