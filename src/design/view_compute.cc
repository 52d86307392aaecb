/*
 * Computes the JSON data of a view, either whole from a lister's records or one page at a time
 * from a ViewSource. Both ways prepare the view, let SelectViewRows choose slots in a record
 * table, turn the slots into rowids, gather the records by rowid and hand everything to DataJson.
 * The paged way does the table work inside a callback and fetches records the source did not
 * supply only after that callback has ended. One ViewLabels object serves both selection and
 * output within a call.
 */
#include "design/view_compute.h"

#include <algorithm>
#include <set>

#include "design/grouping.h"
#include "design/messages.h"
#include "design/overlay.h"
#include "design/related.h"

namespace orvane::design {
namespace {

// The rows chosen, by rowid, flat or per group.
struct ChosenRows {
  std::vector<int64_t> flat;
  // Parallel to the groups of the selection: entry i holds the rows of group i, and DataJson pairs
  // them by that index.
  std::vector<std::vector<int64_t>> groups;
};

// Slots mean something only together with their table, so this must run while the table is at
// hand; the rowids can be used afterwards.
ChosenRows RowidsOf(const RecordTable& table, const ViewSelection& sel) {
  ChosenRows out;
  for (uint32_t s : sel.slots) out.flat.push_back(table.rowid(s));
  for (const SelectedGroup& g : sel.groups) {
    std::vector<int64_t> rows;
    rows.reserve(g.slots.size());
    for (uint32_t s : g.slots) rows.push_back(table.rowid(s));
    out.groups.push_back(std::move(rows));
  }
  return out;
}

json::Array RowsJson(const std::vector<int64_t>& rowids,
                     const std::map<int64_t, model::Document>& records,
                     const PreparedView& p, ViewLabels& labels) {
  json::Array rows;
  rows.reserve(rowids.size());
  for (int64_t r : rowids) {
    auto it = records.find(r);
    // The answer may thus hold fewer rows than were chosen, while "total" and "count" still come
    // from the selection.
    if (it == records.end()) continue;  // gone since it was chosen
    rows.push_back(ViewRow(it->second, p.plan, p.form, labels));
  }
  return rows;
}

// {"view", "rows"} or {"view", "groups"}; with `paged`, the paging keys too.
json::Value DataJson(const PreparedView& p, const ViewSelection& sel,
                     const ChosenRows& chosen,
                     const std::map<int64_t, model::Document>& records,
                     ViewLabels& labels, bool paged) {
  json::Object out;
  out.Set("view", ViewToJson(p.view));
  // Set when the flat list or any group has a cursor to go on from. It drives "paged" and
  // "truncated" together.
  bool more = false;
  if (!sel.grouped) {
    out.Set("rows", json::Value(RowsJson(chosen.flat, records, p, labels)));
    more = !sel.next_cursor.empty();
  } else {
    json::Array groups;
    for (size_t i = 0; i < sel.groups.size(); ++i) {
      const SelectedGroup& g = sel.groups[i];
      json::Object o;
      o.Set("key", g.key);
      o.Set("label", g.label);
      o.Set("docs",
            json::Value(RowsJson(chosen.groups[i], records, p, labels)));
      if (!g.color.empty()) o.Set("color", g.color);
      if (paged) {
        o.Set("count", g.count);
        if (g.lazy) o.Set("lazy", true);
        if (!g.next_cursor.empty()) {
          o.Set("cursor", g.next_cursor);
          more = true;
        }
      }
      groups.emplace_back(std::move(o));
    }
    out.Set("groups", json::Value(std::move(groups)));
  }
  if (paged) {
    out.Set("total", sel.total);
    if (more) {
      out.Set("paged", true);
      out.Set("truncated", true);
    }
    if (!sel.next_cursor.empty()) out.Set("cursor", sel.next_cursor);
    if (sel.address_incomplete) out.Set("addressFilterIncomplete", true);
  }
  return json::Value(std::move(out));
}

// Gives the records of the rows sent the address parts their filter names,
// looking up what the selection did not (within what is left of the cap).
void AddAddressParts(std::map<int64_t, model::Document>& records,
                     const std::vector<std::string>& fields,
                     const AddressPartsResolver& resolver, AddressParts& known,
                     size_t cap) {
  std::vector<std::string> missing;
  std::set<std::string> asked;
  // Addresses the selection already looked up count against the cap: with a cap of 2000 and 1990
  // known, 10 more may be asked for. The test before the subtraction keeps the unsigned result
  // from wrapping round.
  size_t budget = cap > known.size() ? cap - known.size() : 0;
  for (const auto& [rowid, doc] : records) {
    if (!doc.payload) continue;
    for (const std::string& f : fields) {
      const json::Value* v = doc.payload->Find(f);
      if (v == nullptr || !v->is_string()) continue;
      const std::string& text = v->as_string();
      // Each distinct text is asked for once, however many records hold it. When the budget is
      // spent, further unknown texts are passed over and get an empty set of parts below.
      if (known.contains(text) || asked.contains(text) || budget == 0) continue;
      asked.insert(text);
      missing.push_back(text);
      --budget;
    }
  }
  if (!missing.empty()) {
    // All missing texts go to the resolver in one call, and it is not called when there are none.
    AddressParts found = resolver(missing);
    known.merge(found);
  }
  for (auto& [rowid, doc] : records) {
    // The record is moved out of the map here and stays hollow until the assignment at the end of
    // the loop body puts the result back.
    auto shared = std::make_shared<const model::Document>(std::move(doc));
    auto with = WithAddressParts(shared, fields, [&](std::string_view text) {
      auto it = known.find(std::string(text));
      return it == known.end() ? std::map<std::string, std::string>{}
                               : it->second;
    });
    doc = *with;
  }
}

}  // namespace

PreparedView PrepareView(const View& view, const Bundle* bundle,
                         std::string_view principal, const ZonedTime& now) {
  PreparedView p;
  // The order matters: the form is looked up by the effective view's type, and the filter needs
  // that form for its held choices before the user value and then the time windows are resolved.
  // Without a bundle the form is null.
  p.view = WithDerivedBoardLane(view, bundle);
  p.form = bundle != nullptr ? bundle->FormFor(p.view.document_type) : nullptr;
  p.filter = ResolveTimeValues(
      ResolveUserValue(WithHeldChoices(p.view.filter, p.form), principal), now);
  p.plan = PlanViewRows(p.view, p.form, bundle);
  return p;
}

base::Result<json::Value> ComputeViewDataAt(
    const View* view, const Bundle* bundle, std::string_view principal,
    const ZonedTime& now, const RecordLister& lister, ViewLabeler* labeler) {
  if (view == nullptr)
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      std::string(msg::kComputeNilView));
  PreparedView p = PrepareView(*view, bundle, principal, now);
  auto listed = lister(p.view.document_type);
  if (!listed) return base::Fail(std::move(listed).error());

  RecordTable table;
  table.set_positional(true);
  table.AddColumns(ViewQueryColumns(p.view, p.filter));
  // The position in the listing serves as rowid, and the records map below must use the same
  // numbers.
  for (size_t i = 0; i < listed->size(); ++i)
    table.Put(SlotRecordOf(static_cast<int64_t>(i), (*listed)[i], ""));

  ViewLabels labels(labeler);
  ViewQuery q;
  q.view = &p.view;
  q.form = p.form;
  q.filter = p.filter;
  // No paging here: every admitted row is selected, and DataJson is told to leave the paging keys
  // out.
  q.all = true;
  ORVANE_ASSIGN_OR_RETURN(ViewSelection sel, SelectViewRows(table, q, labels));
  ChosenRows chosen = RowidsOf(table, sel);
  std::map<int64_t, model::Document> records;
  // Moves the records out of the listing, so it has to come after the loop that fills the table
  // from them.
  for (size_t i = 0; i < listed->size(); ++i)
    records.emplace(static_cast<int64_t>(i), std::move((*listed)[i]));
  return DataJson(p, sel, chosen, records, labels, false);
}

base::Result<json::Value> ComputeViewPage(
    const View& view, const Bundle* bundle, std::string_view principal,
    const ZonedTime& now, ViewSource& source, ViewLabeler* labeler,
    const ViewPageRequest& request) {
  PreparedView p = PrepareView(view, bundle, principal, now);
  ViewLabels labels(labeler);
  const std::vector<std::string> address_fields =
      FilterAddressFields(p.view.filter);
  // Needs a resolver pointer, a callable function behind it and at least one address field in the
  // filter; otherwise no address is looked up.
  const bool lookups = request.resolver != nullptr && *request.resolver &&
                       !address_fields.empty();
  ViewSelection sel;
  ChosenRows chosen;
  std::map<int64_t, model::Document> records;
  const std::vector<std::string> sort_only =
      SortOnlyColumns(p.view, p.filter, p.form);
  std::vector<std::string> columns;
  // Splits the query's columns: with a, b and c needed and c used only for sorting, the source is
  // asked for columns a and b and told of c separately, so that it may hold a sort column instead.
  for (const std::string& c : ViewQueryColumns(p.view, p.filter)) {
    if (std::find(sort_only.begin(), sort_only.end(), c) == sort_only.end())
      columns.push_back(c);
  }
  // The table may not be kept, so the callback leaves its results in `sel` and `chosen` outside.
  // An error from the selection or from HeldRecords ends the page.
  ORVANE_RETURN_IF_ERROR(source.WithTableSorting(
      p.view.document_type, columns, sort_only,
      [&](RecordTable& table,
          const std::vector<uint8_t>& readable) -> base::Status {
        ViewQuery q;
        q.view = &p.view;
        q.form = p.form;
        q.filter = p.filter;
        q.readable = readable;
        q.all = request.all;
        q.limit = request.limit;
        q.cursor = request.cursor;
        q.offset = request.offset;
        q.group = request.group;
        q.group_row_budget = request.group_row_budget;
        if (lookups) {
          q.address_fields = address_fields;
          q.resolver = request.resolver;
          q.address_cap = request.address_cap;
        }
        ORVANE_ASSIGN_OR_RETURN(sel, SelectViewRows(table, q, labels));
        chosen = RowidsOf(table, sel);
        // Flat and grouped slots go into one list, so HeldRecords is asked once, with the same
        // table that gave the slots.
        std::vector<uint32_t> slots = sel.slots;
        for (const SelectedGroup& g : sel.groups)
          slots.insert(slots.end(), g.slots.begin(), g.slots.end());
        return source.HeldRecords(table, slots, records);
      }));
  // Worked out only now because a source may fill in held records as late as the return of
  // WithTableSorting; asking sooner could read them twice.
  std::vector<int64_t> wanted;
  auto want = [&](const std::vector<int64_t>& rowids) {
    for (int64_t r : rowids) {
      if (!records.contains(r)) wanted.push_back(r);
    }
  };
  want(chosen.flat);
  for (const auto& g : chosen.groups) want(g);
  if (!wanted.empty()) {
    ORVANE_ASSIGN_OR_RETURN(auto read, source.Records(wanted));
    records.merge(read);
  }
  // Runs after the merge so that held and freshly read records alike get their parts, starting
  // from those the selection looked up.
  if (lookups) {
    AddAddressParts(records, address_fields, *request.resolver,
                    sel.address_parts, request.address_cap);
  }
  return DataJson(p, sel, chosen, records, labels, true);
}

}  // namespace orvane::design
