// What a proposal card says before the person approves record changes: per
// collection how many records change and the first few by title, and one
// plain line per changed field ("Status → Done", "Price: +10%, then +5").
#ifndef ORVANE_ASSISTANT_CHANGE_PREVIEW_H_
#define ORVANE_ASSISTANT_CHANGE_PREVIEW_H_

#include <map>
#include <string>
#include <vector>

#include "assistant/record_work.h"
#include "assistant/records.h"
#include "base/json.h"
#include "design/bundle.h"

namespace orvane::assistant {

// A collection too large to change in one go is also told under
// "tooLarge" with its label and the number of records it holds ("count",
// left out when that is not to be told), so the card can say what the change
// would have to go through.
json::Value ChangePreview(const design::Bundle* bundle,
                          const std::vector<PendingChange>& pending,
                          const std::vector<std::string>& too_many,
                          const PreviewLookups& lookups);

// The lines of one kind of entry, in byte order of the field names. A
// person's identity reads as their name when `lookups` knows it.
std::vector<std::string> DescribeSet(const design::Bundle* bundle,
                                     std::string_view collection,
                                     const json::Object& set,
                                     const PreviewLookups& lookups);
std::vector<std::string> DescribeAppend(
    const design::Bundle* bundle, std::string_view collection,
    const std::map<std::string, std::string>& append);
std::vector<std::string> DescribeAdjust(
    const design::Bundle* bundle, std::string_view collection,
    const std::map<std::string, Adjustment>& adjust);
std::vector<std::string> DescribeCompose(
    const design::Bundle* bundle, std::string_view collection,
    const std::map<std::string, std::string>& compose);

// "+5", "−2.5", "+0.3333"; money with two decimals ("−20.00").
std::string Signed(bool money, double x);

}  // namespace orvane::assistant

#endif  // ORVANE_ASSISTANT_CHANGE_PREVIEW_H_
