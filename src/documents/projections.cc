/*
 * Keeps two lookup tables in step with a record, using the transaction or connection the caller
 * passes in. A link record owns at most one doc_links row, which is upserted or removed by the
 * record's uuid, while doc_refs rows are cleared and refilled as a set. Nothing here commits, so
 * after an error it is up to the caller to undo the statements that already ran.
 */
#include "documents/projections.h"

#include <fmt/format.h>

#include <string>

#include "base/quote.h"

namespace orvane::documents {
namespace {

// A payload value as text; empty unless it is a string.
std::string_view TextOf(const model::Document& doc, std::string_view key) {
  if (!doc.payload.has_value()) return {};
  const json::Value* v = doc.payload->Find(key);
  // A number or other non-text value counts as missing, so a linkType of 3 is stored as empty
  // text.
  if (v == nullptr || !v->is_string()) return {};
  return v->as_string();
}

}  // namespace

base::Status LinksProjector::Project(appdb::Tx& tx, const model::Document& doc,
                                     const model::Operation& op) {
  if (doc.type != kLinkType) return base::Ok();
  // Either sign is enough: an update of a record that still carries deleted_at must not bring its
  // row back. A restored record, with deleted_at cleared, falls through to the upsert and regains
  // its row.
  if (op == model::kOpDelete || doc.deleted_at.has_value()) {
    ORVANE_RETURN_IF_ERROR(
        tx.Exec("DELETE FROM doc_links WHERE link_doc_uuid = ?", doc.uuid),
        "links projection: delete");
    return base::Ok();
  }
  std::string_view from = TextOf(doc, "fromUUID");
  std::string_view to = TextOf(doc, "toUUID");
  std::string_view link_type = TextOf(doc, "linkType");
  // Only the endpoints are required. An empty link_type passes and is stored as it is.
  if (from.empty() || to.empty()) {
    return base::Fail(
        base::ErrorKind::kValidation,
        fmt::format("links projection: system:link {} missing endpoints",
                    doc.uuid));
  }
  // The conflict clause lets creation, update and restore share one statement: a second write of
  // the same link replaces its endpoints and type rather than adding a row.
  ORVANE_RETURN_IF_ERROR(
      tx.Exec("INSERT INTO doc_links (link_doc_uuid, from_uuid, to_uuid, "
              "link_type) VALUES (?, ?, ?, ?) ON CONFLICT(link_doc_uuid) DO "
              "UPDATE SET from_uuid = excluded.from_uuid, to_uuid = "
              "excluded.to_uuid, link_type = excluded.link_type",
              doc.uuid, from, to, link_type),
      "links projection: upsert");
  return base::Ok();
}

base::Status RefsProjector::Project(appdb::Tx& tx, const model::Document& doc,
                                    const model::Operation&) {
  return ProjectRefs(tx, doc);
}

base::Status ProjectRefs(appdb::Querier& q, const model::Document& doc) {
  // Clearing comes first, and before the payload check, so that removed fields, values that
  // stopped being identifiers and a payload that is now absent leave no old rows behind.
  ORVANE_RETURN_IF_ERROR(
      q.Exec("DELETE FROM doc_refs WHERE doc_uuid = ?", doc.uuid),
      "refs projection: clear");
  if (!doc.payload.has_value()) return base::Ok();
  // Only top-level entries are looked at. With {"a": <uuid>, "n": 5, "l": [<uuid>]} one row
  // results, for "a"; the identifier inside the list is not indexed.
  for (const auto& [field, value] : *doc.payload) {
    if (!value.is_string() || !IndexableRefValue(value.as_string())) continue;
    auto res =
        q.Exec("INSERT INTO doc_refs (doc_uuid, field, value) VALUES (?, ?, ?)",
               doc.uuid, field, value.as_string());
    if (!res.has_value()) {
      return base::Fail(res.error().Wrap(
          fmt::format("refs projection: insert {}", base::Quote(field))));
    }
  }
  return base::Ok();
}

}  // namespace orvane::documents
