// Selecting the rows of a view from a record table: which records the view's
// filter admits (for the viewer), in which order, in which groups, and which
// of them one page of the answer holds.
//
// The answer is the same, record for record and in the same order, as
// filtering every record with EvalFilter, sorting the admitted ones stably by
// the view's sort keys from the store's listing order and grouping them: each
// condition is decided once per distinct value of its field, each sort key
// places each distinct value once, and a page sets its rows apart in linear
// time and sorts only them instead of sorting everything.
//
// Pages continue after a cursor: the position of the last row sent in the
// view's order (its sort places and its place in the listing order), so that
// records written between two requests neither repeat nor drop rows that stay
// where they were.
#ifndef ORVANE_DESIGN_VIEW_QUERY_H_
#define ORVANE_DESIGN_VIEW_QUERY_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "design/filter.h"
#include "design/form.h"
#include "design/view.h"
#include "design/view_labels.h"
#include "design/view_table.h"

namespace orvane::design {

// Address text -> part name -> part ("city" -> "Lyon"); addresses it knows
// nothing of are left out.
using AddressParts = std::map<std::string, std::map<std::string, std::string>>;
// Looks up the parts of the given addresses (distinct texts).
using AddressPartsResolver =
    std::function<AddressParts(const std::vector<std::string>& addresses)>;

struct ViewQuery {
  const View* view = nullptr;  // the effective view
  const Form* form = nullptr;  // may be null
  FilterPtr filter;            // the view's filter, prepared
  // Readable per readers id of the table; empty: every record is readable.
  std::vector<uint8_t> readable;

  bool all = true;  // every admitted row
  // With `all` and no grouping: the admitted rows in slot order, not sorted
  // (callers that count or pick rows themselves skip the full sort).
  bool unordered = false;
  size_t limit = 0;    // otherwise: rows per page (per group when grouped)
  std::string cursor;  // continue after this position ("": from the start)
  // Rows passed over after the cursor's position (or the start) before the
  // page begins, so that a page far down the list is reached in one request.
  // Flat answers and one group's rows only.
  size_t offset = 0;
  std::optional<std::string> group;  // only this group's rows
  // A grouped answer holds at most this many rows in all; later groups are
  // sent without rows (lazy), with a cursor to their first page.
  size_t group_row_budget = 5000;

  // Address fields whose parts the filter reads (FilterAddressFields). With a
  // resolver, parts are looked up only for records the rest of the filter
  // cannot decide, and for at most `address_cap` distinct addresses.
  std::vector<std::string> address_fields;
  const AddressPartsResolver* resolver = nullptr;
  size_t address_cap = 2000;
};

struct SelectedGroup {
  std::string key;
  std::string label;
  std::string color;
  int64_t count = 0;            // every admitted row of the group
  std::vector<uint32_t> slots;  // the rows sent, in view order
  std::string next_cursor;      // "" when nothing follows
  bool lazy = false;            // rows left for a later request
};

struct ViewSelection {
  bool grouped = false;
  int64_t total = 0;            // admitted rows
  std::vector<uint32_t> slots;  // flat answers
  std::string next_cursor;
  std::vector<SelectedGroup> groups;
  // Some records could not be tested against address parts: more distinct
  // addresses than the cap.
  bool address_incomplete = false;
  AddressParts address_parts;  // what the look-ups found
};

// The columns a query reads (filter, sort and group fields).
std::vector<std::string> ViewQueryColumns(const View& view,
                                          const FilterPtr& filter);
// Of those, the sort fields the filter and grouping do not read and that
// sort plainly (no option ranks, no retired option words, not an address
// part): a table may hold a sort column for them (SortColumn) instead of a
// column of every distinct value.
std::vector<std::string> SortOnlyColumns(const View& view,
                                         const FilterPtr& filter,
                                         const Form* form);

// Selects the rows. The table must hold every column of ViewQueryColumns.
// Errors: a readable record the store cannot decode (its error), and a cursor
// that is malformed or belongs to another order (kInvalidArgument, "bad
// cursor").
base::Result<ViewSelection> SelectViewRows(RecordTable& table,
                                           const ViewQuery& query,
                                           ViewLabels& labels);

}  // namespace orvane::design

#endif  // ORVANE_DESIGN_VIEW_QUERY_H_
