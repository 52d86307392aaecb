// Running a data question (query.h) over the records of its record type.
//
// Counting, grouping, samples and looked-up rows scan the first kScanCap
// records in the store's listing order (latest update first) and say so with
// `truncated` when more follow. The overall figure of a "sum", "avg", "min" or
// "max" question is not cut: it is worked out in one more pass over every
// record the filter, the relation and the comparison admit, so a total over a
// large type is the true total and never the total of the newest few
// thousand records. `amount_matched` tells how many records it covers.
//
// The engine is pure computation: records come either as a list the caller
// has read (Run, RunRelated) or from the app's record tables (RunOver), where
// each condition is decided once per distinct value and each value is read
// as a number, a date or a group key once. Both give the same answer for the
// same records.
#ifndef ORVANE_DATAQUERY_RUN_H_
#define ORVANE_DATAQUERY_RUN_H_

#include <vector>

#include "base/error.h"
#include "dataquery/query.h"
#include "design/filter_time.h"
#include "design/view_compute.h"
#include "model/document.h"

namespace orvane::dataquery {

// The question over records already read, in the order to scan them (the
// store's listing order). Null entries are skipped and not counted. Time
// windows of the filter are placed at `now`, and date groups are periods of
// `now`'s zone. Fails only when `now` has no zone (kInvalidArgument).
base::Result<Result> Run(const std::vector<const model::Document*>& records,
                         const Query& q, const design::ZonedTime& now);

// The same for a question with "without" or "with": `related` are the
// records of the relation's record type. Without a relation (or with an empty
// relation field) this is Run.
base::Result<Result> RunRelated(
    const std::vector<const model::Document*>& records,
    const std::vector<const model::Document*>& related, const Query& q,
    const design::ZonedTime& now);

// The question over every record of its type the source lets the viewer
// read. A question with a relation needs the records' identifiers, which the
// tables do not hold: it fails with kInvalidArgument, and the caller lists
// the records and uses RunRelated. Other errors are the source's (a record
// the store cannot decode among them).
base::Result<Result> RunOver(design::ViewSource& source, const Query& q,
                             const design::ZonedTime& now);

// The group key of a date value for a bucket word ("day" 2024-03-05, "week"
// 2024-W09, "month" 2024-03, "year" 2024) in `zone`; none when the word is
// not one of the four or the value reads as no date. Exposed for tests.
std::optional<std::string> BucketKeyOf(const json::Value& value,
                                       std::string_view bucket,
                                       const date::time_zone* zone);

}  // namespace orvane::dataquery

#endif  // ORVANE_DATAQUERY_RUN_H_
