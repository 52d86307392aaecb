// Proposed new records: the title under which one of them can be named by
// another.
#ifndef ORVANE_ASSISTANT_PROPOSED_RECORDS_H_
#define ORVANE_ASSISTANT_PROPOSED_RECORDS_H_

#include <string>

#include "assistant/records.h"
#include "design/bundle.h"

namespace orvane::assistant {

// The record's own title when not blank; else its title field's text (even
// empty); else its "name", else its "title" value; else empty.
std::string RowTitle(const design::Bundle* bundle, const DataUpdate& row);

}  // namespace orvane::assistant

#endif  // ORVANE_ASSISTANT_PROPOSED_RECORDS_H_
