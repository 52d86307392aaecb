// The data of a view: the records it admits for one viewer at one moment, in
// its order, trimmed to the fields the page needs and labelled, as a flat list
// of rows or as groups. The JSON is shared by the view endpoint, the page and
// the list PDF:
//   {"view": <effective view>, "rows": [row...]}  or
//   {"view": ..., "groups": [{"key", "label", "docs": [row...], "color"?}]}
// with rows as view_rows.h makes them.
//
// ComputeViewDataAt is the whole computation over the records a lister gives.
// ComputeViewPage computes the same data from a ViewSource (the store's record
// tables, view_index.h) one page at a time; its answer adds:
//   "total"      the number of admitted rows;
//   "paged"      true when rows follow that this answer does not hold;
//   "truncated"  true when the answer leaves admitted rows out (so counts and
//                totals must come from "total" and "count", not the rows);
//   "cursor"     (flat answers) the next page: the same request with
//                "cursor" set to it (and no "offset");
//   groups gain "count" (every admitted row of the group) and, when more of
//   the group follows, "cursor": the same request with "cursor" set to it
//   gives the group's next rows. A group without rows because the answer's
//   budget ran out is marked "lazy": true;
//   "addressFilterIncomplete" true when more distinct addresses than the cap
//   would have had to be looked up: records past the cap were tested without
//   their address parts.
#ifndef ORVANE_DESIGN_VIEW_COMPUTE_H_
#define ORVANE_DESIGN_VIEW_COMPUTE_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "design/bundle.h"
#include "design/filter_time.h"
#include "design/view.h"
#include "design/view_labels.h"
#include "design/view_query.h"
#include "design/view_rows.h"
#include "design/view_table.h"
#include "model/document.h"

namespace orvane::design {

// The records of one type the viewer may read, live, in the store's listing
// order (latest update first).
using RecordLister = std::function<base::Result<std::vector<model::Document>>(
    std::string_view type)>;

// The whole view data. Errors: "compute view: nil view" for a null view, the
// lister's error unchanged. `bundle` and `labeler` may be null.
base::Result<json::Value> ComputeViewDataAt(
    const View* view, const Bundle* bundle, std::string_view principal,
    const ZonedTime& now, const RecordLister& lister, ViewLabeler* labeler);

// A view made ready for computing: the effective view (board lane derived),
// its form, its filter with retired choices, "@me" and time windows resolved,
// and what its rows carry.
struct PreparedView {
  View view;
  const Form* form = nullptr;
  FilterPtr filter;
  RowPlan plan;
};
PreparedView PrepareView(const View& view, const Bundle* bundle,
                         std::string_view principal, const ZonedTime& now);

// Where paged computations find records.
class ViewSource {
 public:
  virtual ~ViewSource() = default;
  // Runs fn with the current table of the type, holding at least `columns`,
  // and the readable flag of each of its readers ids; fn must not keep the
  // table.
  virtual base::Status WithTable(
      std::string_view type, const std::vector<std::string>& columns,
      const std::function<base::Status(RecordTable&,
                                       const std::vector<uint8_t>&)>& fn) = 0;
  // WithTable for a computation that also sorts by `sort_only` (see
  // SortOnlyColumns): the table holds a column or a sort column of each.
  // This one gives them columns.
  virtual base::Status WithTableSorting(
      std::string_view type, const std::vector<std::string>& columns,
      const std::vector<std::string>& sort_only,
      const std::function<base::Status(RecordTable&,
                                       const std::vector<uint8_t>&)>& fn) {
    std::vector<std::string> all = columns;
    all.insert(all.end(), sort_only.begin(), sort_only.end());
    return WithTable(type, all, fn);
  }
  // The records of the rows (rowids of the table), those still live and
  // readable, by rowid.
  virtual base::Result<std::map<int64_t, model::Document>> Records(
      const std::vector<int64_t>& rowids) = 0;
  // Called from fn of WithTable (or WithTableSorting) with the table it was
  // given: of the rows `slots`, those whose records the source keeps beside
  // the table as they stand, with what a view's row shows of them (identity,
  // title, last change, conflict state, content), added to `out` by rowid
  // by the time WithTable returns (a source may read them once it let go of
  // the table); Records reads the others. This one keeps none.
  virtual base::Status HeldRecords(const RecordTable& table,
                                   std::span<const uint32_t> slots,
                                   std::map<int64_t, model::Document>& out) {
    (void)table;
    (void)slots;
    (void)out;
    return base::Ok();
  }
};

struct ViewPageRequest {
  bool all = false;  // every admitted row
  size_t limit = 200;
  std::string cursor;
  size_t offset = 0;  // rows passed over after the cursor (ViewQuery)
  std::optional<std::string> group;
  // Looks up address parts for filters on them; null: records are tested with
  // the address parts their payloads hold.
  const AddressPartsResolver* resolver = nullptr;
  size_t address_cap = 2000;
  size_t group_row_budget = 5000;
};

// One page of the view data. Errors: the table's or the source's, a bad
// cursor (kInvalidArgument), a record the store cannot decode.
base::Result<json::Value> ComputeViewPage(
    const View& view, const Bundle* bundle, std::string_view principal,
    const ZonedTime& now, ViewSource& source, ViewLabeler* labeler,
    const ViewPageRequest& request);

}  // namespace orvane::design

#endif  // ORVANE_DESIGN_VIEW_COMPUTE_H_
