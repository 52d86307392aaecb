// What a proposal is fitted with before it is offered: the filters it
// carries put in the stored values of the choices they name (people and
// models write the labels they read), and its new records held to their
// forms (a key the form lacks is left out, and said).
#ifndef ORVANE_ASSISTANT_PROPOSAL_FIT_H_
#define ORVANE_ASSISTANT_PROPOSAL_FIT_H_

#include <string>
#include <vector>

#include "assistant/records.h"
#include "design/bundle.h"
#include "design/change.h"
#include "design/filter.h"

namespace orvane::assistant {

// The filter of a record type in stored choice values (see
// design::WithStoredChoices); as it is without a bundle or form.
design::FilterPtr StoredChoices(const design::Bundle* bundle,
                                std::string_view type,
                                const design::FilterPtr& filter);

// The filters of the views and dashboard cards the change adds or updates,
// in stored choice values of `bundle` (the design the change leaves).
// Whether anything changed.
bool StoreChoicesInChange(const design::Bundle* bundle, design::Change* change);

// Leaves out of each record the payload keys its type's form lacks, and
// records left with no key; one sentence per record type that lost any,
// naming the keys ("Left out “x” and “y”: the task form has no such
// fields."). Records of a type without a form stay as they are.
std::vector<std::string> DropUnknownKeys(const design::Bundle* bundle,
                                         std::vector<DataUpdate>* rows);

}  // namespace orvane::assistant

#endif  // ORVANE_ASSISTANT_PROPOSAL_FIT_H_
