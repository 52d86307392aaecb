// The data every card of a dashboard shows, for one user at one moment:
// counts per value (bar, pie), counts per date bucket (line), one figure
// (stat), the latest changes (activity) and the view name (table). The answer
// is a list of card objects, one per card in card order:
//   {"id", "type", "title", "size", "view"?, "series"?, "value"?, "items"?}
// with series points {"label", "value"} and activity items {"uuid", "type",
// "typeLabel", "icon", "title", "updatedAt", "createdAt", "verb", "who",
// "whoName"?}.
//
// Nothing is written and no SQL is sent: records come from a reader (every
// record of a type, read at most once per dashboard) or from the app's record
// tables (view_index.h), where a card's filter is decided once per distinct
// value and only the newest records of the types an activity card follows are
// read.
#ifndef ORVANE_DESIGN_DASHBOARD_COMPUTE_H_
#define ORVANE_DESIGN_DASHBOARD_COMPUTE_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "design/bundle.h"
#include "design/dashboard.h"
#include "design/filter_time.h"
#include "design/view_compute.h"
#include "design/view_labels.h"

namespace orvane::design {

// The card data over every record a lister gives (the store's listing order:
// latest update first). The first lister error ends the computation and is
// returned unchanged. `bundle` may be null.
base::Result<json::Array> ComputeDashboardDataAt(const Dashboard& dashboard,
                                                 const Bundle* bundle,
                                                 std::string_view principal,
                                                 const ZonedTime& now,
                                                 const RecordLister& reader);

// The newest `limit` live records of a type the viewer may read, latest update
// first.
using NewestLister = std::function<base::Result<std::vector<model::Document>>(
    std::string_view type, int64_t limit)>;

// The same data from the app's record tables; activity cards read through
// `newest`.
base::Result<json::Array> ComputeDashboardData(const Dashboard& dashboard,
                                               const Bundle* bundle,
                                               std::string_view principal,
                                               const ZonedTime& now,
                                               ViewSource& source,
                                               const NewestLister& newest);

// Names the people of activity items ("whoName"), asking the labeler once per
// distinct identity. Nothing without a labeler.
void ResolveActivityActors(json::Array& cards, ViewLabeler* labeler);

// ---- Pieces, exposed for their tests. ----

// The bucket key of a date text ("" when it has none): "day" (and any other
// word) YYYY-MM-DD, "week" the ISO week as YYYY-Www, "month" YYYY-MM.
std::string DashBucketKey(std::string_view text, std::string_view bucket);
// The sorted keys with the missing date buckets between the first and last
// added (none past 1000 buckets).
std::vector<std::string> FillDateBuckets(std::vector<std::string> sorted,
                                         std::string_view bucket);
// A stat card's reading of a value as a number; only finite numbers count.
std::optional<double> DashFloat(const json::Value* value);

}  // namespace orvane::design

#endif  // ORVANE_DESIGN_DASHBOARD_COMPUTE_H_
