// Choices named the way people see them: a condition on a choice field
// written with an option's label ("Done") or its value in another case or
// without its accents matches nothing, since records store the option's
// value ("done"). A filter written by someone who reads the labels is put
// in the stored values before it is kept.
#ifndef ORVANE_DESIGN_CHOICE_FILTER_H_
#define ORVANE_DESIGN_CHOICE_FILTER_H_

#include "design/filter.h"
#include "design/form.h"

namespace orvane::design {

// The tree with every text operand of a condition on a "select" or
// "multiselect" field of `form` (alone, or inside an "in" list) that is not
// one of the field's option values but equals an option's label or value
// ignoring case and accents (the people's order, design/collation), replaced by
// that option's value. The given tree itself when nothing changed (also without
// a form).
FilterPtr WithStoredChoices(const FilterPtr& filter, const Form* form);

}  // namespace orvane::design

#endif  // ORVANE_DESIGN_CHOICE_FILTER_H_
