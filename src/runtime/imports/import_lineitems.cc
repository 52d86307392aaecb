// The apply of a row-per-item file: the file cut into its parent records and
// their items, both parts checked before anything is written, then both
// written in one transaction, each item pointing at its own parent.
#include <fmt/format.h>

#include "csvload/analysis.h"
#include "csvload/lineitems.h"
#include "csvload/names.h"
#include "runtime/http/respond.h"
#include "runtime/imports/import_internal.h"

namespace orvane::runtime::import {

// Cuts the rows into a parent table and an item table, prepares the parents first and the items
// against the resulting design, and hands both to one Commit. Either table may be empty, and the
// other is then written alone. The caller must have set `line_items` on the proposal.
ImportAnswer ApplyLineItems(DesignHost& host, App& app, ImportRequest req,
                            const base::CancelToken& cancel) {
  csvload::LineItems cut = *req.proposal.line_items;
  csvload::Proposal parent_proposal = req.proposal;
  // Cleared so that the parents are prepared as a plain table of their own.
  parent_proposal.line_items.reset();
  parent_proposal.doc_type =
      std::string(csvload::Trim(parent_proposal.doc_type));
  csvload::CutTables tables =
      csvload::SplitByLineItems(req.headers, req.rows, cut);
  csvload::NameItemKey(cut, parent_proposal.doc_type, tables.items);
  if (tables.parent.rows.empty() && tables.items.rows.empty()) {
    // A file with nothing but empty rows: nothing to write, and the answer
    // says so in numbers.
    if (req.validate_only) {
      return ImportAnswer{200, json::Value(json::Object{
                                   {"ok", json::Value(true)},
                                   {"validated", json::Value(int64_t{0})}})};
    }
    csvload::Result empty;
    empty.doc_type = parent_proposal.doc_type;
    empty.left_out = req.notes;
    return ImportAnswer{200, empty.ToJSON()};
  }

  std::shared_ptr<Session> session = SessionFor(app.uuid, req.import_id);
  // Held until the function returns, so checking, writing and linking back of one import never
  // overlap with another of its requests. Without an import id there is no session and no lock.
  // Declared after `session`, the lock is released before the session it belongs to.
  std::unique_lock<std::mutex> hold;
  if (session) hold = std::unique_lock<std::mutex>(session->mu);
  // The revisions must be read before the bundle: a design change falling between the two then
  // makes Commit refuse, where the reverse order would let it pass unnoticed.
  std::optional<design::BaseRevisions> base = ClaimDesign(app);
  design::BundlePtr bundle = app.Bundle();

  ImportRequest parent_req;
  parent_req.headers = tables.parent.header;
  parent_req.rows = std::move(tables.parent.rows);
  parent_req.notes = req.notes;
  parent_req.proposal = std::move(parent_proposal);
  parent_req.validate_only = req.validate_only;
  parent_req.import_id = req.import_id;
  parent_req.first_row = req.first_row;
  // Each cut row keeps the number of the row it came from, so problems name rows of the user's
  // file: with `parent_from` {0, 3}, the parents take the numbers of the request's rows 0 and 3.
  for (size_t from : tables.parent_from) {
    parent_req.row_numbers.push_back(
        csvload::RowNumberAt(req.row_numbers, from));
  }
  std::optional<Prepared> parent;
  if (!parent_req.rows.empty()) {
    parent = Prepare(app, *bundle, parent_req, session.get(), nullptr);
    if (parent->refusal) return std::move(*parent->refusal);
  }
  // The items are checked against the design with the parents' changes made, so they can refer to
  // a parent type that this same request creates.
  const design::Bundle& after_parent = parent ? parent->after : *bundle;
  const std::string parent_type = parent_req.proposal.doc_type;

  std::optional<Prepared> items;
  if (!tables.items.rows.empty()) {
    const design::Form* form = after_parent.FormFor(cut.doc_type);
    std::vector<design::Field> existing =
        form != nullptr ? form->fields : std::vector<design::Field>{};
    csvload::Analysis analysis =
        csvload::AnalyzeItems(cut.doc_type, tables.items, existing);
    ImportRequest item_req;
    item_req.headers = tables.items.header;
    item_req.rows = std::move(tables.items.rows);
    // The item columns are worked out from this request's item rows and the fields the type
    // already has; only the date layout comes from the parents' proposal.
    item_req.proposal =
        csvload::ProposalOf(analysis, parent_req.proposal.date_layout);
    item_req.validate_only = req.validate_only;
    item_req.import_id = req.import_id;
    item_req.first_row = req.first_row;
    for (size_t from : tables.item_from) {
      item_req.row_numbers.push_back(
          csvload::RowNumberAt(req.row_numbers, from));
    }
    ParentLink link;
    link.parent_type = parent_type;
    link.source_column = cut.key_as.empty() ? cut.key : cut.key_as;
    // The parents' identifiers are known from Prepare, before anything is written. With
    // `parent_of` {0, 0, 1, -1}, the first two items get the first parent, the third gets the
    // second, and the last gets "" for none.
    for (int p : tables.parent_of) {
      link.parent_uuids.push_back(
          parent && p >= 0 && static_cast<size_t>(p) < parent->part.uuids.size()
              ? parent->part.uuids[static_cast<size_t>(p)]
              : "");
    }
    items = Prepare(app, after_parent, item_req, session.get(), &link);
    if (items->refusal) return std::move(*items->refusal);
    // Answered only after both tables passed. The count is of item rows here, and of parent rows
    // when there are no items.
    if (req.validate_only) {
      return ImportAnswer{
          200, json::Value(json::Object{
                   {"ok", json::Value(true)},
                   {"validated",
                    json::Value(static_cast<int64_t>(item_req.rows.size()))}})};
    }
  } else if (req.validate_only) {
    return ImportAnswer{
        200, json::Value(json::Object{
                 {"ok", json::Value(true)},
                 {"validated",
                  json::Value(static_cast<int64_t>(parent_req.rows.size()))}})};
  }

  // Parents go first because the items' operations were prepared on top of theirs. The list is
  // never empty, as a file without any rows was answered above.
  std::vector<Part*> parts;
  if (parent) parts.push_back(&parent->part);
  if (items) parts.push_back(&items->part);
  auto st = Commit(host, app, parts, base ? &*base : nullptr, session.get());
  if (!st) {
    return ImportAnswer{PipelineStatus(st.error()),
                        json::Value(json::Object{
                            {"error", json::Value(st.error().message())}})};
  }
  // Links back are added to the parts' results in place, so this has to come before the answers
  // are built from them.
  if (req.last_part) {
    if (parent)
      ApplyBacklinks(host, app, parent->part.type, parent->part.result);
    if (items) ApplyBacklinks(host, app, items->part.type, items->part.result);
  }
  app.RunWorkflows(cancel);
  if (!parent) return ImportAnswer{200, items->part.result.ToJSON()};
  if (!items) return ImportAnswer{200, parent->part.result.ToJSON()};
  return ImportAnswer{200, csvload::MergeLineItemResults(
                               cut, parent->part.result, items->part.result)
                               .ToJSON()};
}

}  // namespace orvane::runtime::import
