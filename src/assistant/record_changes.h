// Changes to records that already exist, as the language model states them
// (a rule: which records of a collection, what to set, add, shift, build or
// trash), turned into one exact change per record computed from that record's
// stored values, for the person to approve before anything is written.
//
// Three steps, in this order: SanitizeDataChanges keeps what the design
// allows; name resolution (record_names.h) turns titles and person names into
// ids; ResolveDataChanges lists each collection, picks the records the filter
// admits and the asker may write, works out each one's new payload and checks
// it against the form. Pure functions; the lister and the bundle are only
// read.
#ifndef ORVANE_ASSISTANT_RECORD_CHANGES_H_
#define ORVANE_ASSISTANT_RECORD_CHANGES_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/context.h"
#include "assistant/record_work.h"
#include "assistant/records.h"
#include "design/bundle.h"
#include "design/change.h"

namespace orvane::assistant {

// The most records one change may touch; a collection listing more is
// reported as too large and left alone.
inline constexpr size_t kMaxChangedRecords = 5000;

// The changes and entries the design allows, in input order.
std::vector<DataChange> SanitizeDataChanges(
    const std::vector<DataChange>& changes, const AssistantContext& ctx);

// One pending change per record to write, the collections too large to
// change, and how many matching records already held the wanted values.
PendingResolved ResolveDataChanges(const design::Bundle* bundle,
                                   const std::vector<DataChange>& changes,
                                   const RecordLister& lister);

// The step changes of numbers and dates.
bool AdjustmentValid(const Adjustment& a);
bool AdjustmentValidFor(const Adjustment& a, const design::Field* field);
// x times "multiply", plus "add", rounded to cents for money and to six
// decimals otherwise.
double AdjustNumber(const Adjustment& a, const design::Field* field, double x);
// The date or date-time text moved by "addDays" in its own layout; nothing
// for blank text, no "addDays" or a text no layout reads.
std::optional<std::string> AdjustDate(const Adjustment& a,
                                      std::string_view text);

// The field names of a template's placeholders ("{name}"), in order.
std::vector<std::string> ComposeParts(std::string_view tmpl);
// The text built from the record's values; empty when none of them has one.
std::string ComposeValue(std::string_view tmpl, const json::Object& payload);
// The field's text with a line (or, for rich text, a paragraph) added.
std::string AppendText(const design::Field* field, std::string_view current,
                       std::string_view text);

}  // namespace orvane::assistant

#endif  // ORVANE_ASSISTANT_RECORD_CHANGES_H_
