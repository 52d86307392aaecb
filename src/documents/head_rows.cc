/*
 * Turns records into rows of docs and back. Reads select the columns in one fixed order and go
 * through ScanDoc, which decodes the JSON columns; writes encode the same columns before any SQL
 * runs, so a record that cannot be encoded leaves its row alone. UpsertDoc replaces a row whatever
 * revision it names, while the two updates match the revision the caller read and report a stale
 * base when no row matched. The payload may stay out of the row, in which case reads find it
 * through the row's revision id.
 */
#include "documents/head_rows.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "appdb/head_payload.h"
#include "base/json.h"
#include "model/canonical.h"

namespace orvane::documents {
namespace {

using base::ErrorKind;

// The first JSON value of a stored column, or null for "" and "null".
base::Result<json::Value> FirstValue(std::string_view text) {
  // Empty text is no JSON value, so it is answered before the parser could reject it.
  if (text.empty()) return json::Value();
  ORVANE_ASSIGN_OR_RETURN(json::ParsedPrefix parsed,
                          json::ParseFirstValue(text));
  return std::move(parsed.value);
}

}  // namespace

// A column holding {"a":1} followed by other text gives {"a":1}, while [1] fails with "expected
// object, got ..." and the type's name.
base::Result<std::optional<json::Object>> DecodeObjectColumn(
    std::string_view text) {
  ORVANE_ASSIGN_OR_RETURN(json::Value v, FirstValue(text));
  if (v.is_null()) return std::nullopt;
  if (!v.is_object()) {
    return base::Fail(
        ErrorKind::kInvalidArgument,
        fmt::format("expected object, got {}", json::TypeName(v.type())));
  }
  return std::move(v.as_object());
}

namespace {

// Absent becomes the text "null", which FirstValue reads back as absent. An empty list is a value
// and encodes as "[]", so the two stay distinct through a write and a read.
template <typename T>
base::Result<std::string> EncodeOptional(const std::optional<T>& v) {
  if (!v.has_value()) return std::string("null");
  return model::CanonicalJSON(*v);
}

// The readers and authors columns of a head row.
struct AccessColumns {
  std::string readers;
  std::string authors;
};

// Shared by the full writes and UpdateDocAccess, so that both store a list as the same text.
base::Result<AccessColumns> EncodeAccess(const model::Document& doc) {
  AccessColumns c;
  ORVANE_ASSIGN_OR_RETURN(c.readers, EncodeOptional(doc.security.readers),
                          "encode readers");
  ORVANE_ASSIGN_OR_RETURN(c.authors, EncodeOptional(doc.security.authors),
                          "encode authors");
  return c;
}

}  // namespace

base::Result<model::IdentityList> DecodeIdentityList(std::string_view text) {
  // Skips the parser with the result it would give: a list that is present but empty, not an
  // absent one.
  if (text == "[]") return std::vector<std::string>{};  // the common case
  ORVANE_ASSIGN_OR_RETURN(json::Value v, FirstValue(text));
  if (v.is_null()) return std::nullopt;
  if (!v.is_array()) {
    return base::Fail(
        ErrorKind::kInvalidArgument,
        fmt::format("expected array, got {}", json::TypeName(v.type())));
  }
  std::vector<std::string> out;
  out.reserve(v.as_array().size());
  for (const json::Value& e : v.as_array()) {
    // One element of another type fails the whole list, so a caller never gets a shortened access
    // list.
    if (!e.is_string()) {
      return base::Fail(ErrorKind::kInvalidArgument,
                        fmt::format("expected string in list, got {}",
                                    json::TypeName(e.type())));
    }
    out.push_back(e.as_string());
  }
  return out;
}

base::Result<model::Document> ScanDoc(const appdb::Row& row) {
  return ScanDoc(row, row.Text(kDocPayloadColumn));
}

// The numbers are positions in kDocColumns, so a change to that list's order has to be made here
// too. Position 14 is not read in this overload: the caller's payload text stands in for it.
base::Result<model::Document> ScanDoc(const appdb::Row& row,
                                      std::string_view payload) {
  model::Document d;
  d.uuid = row.Text(0);
  d.app_uuid = row.Text(1);
  d.type = row.Text(2);
  // NULL is kept apart from an empty string: a record with parent "" reads back with a parent that
  // is present and empty.
  d.parent_uuid = row.NullableText(3);
  d.title = row.Text(4);
  d.created_at = row.Int64(5);
  d.created_by = row.Text(6);
  d.created_device = row.Text(7);
  d.updated_at = row.Int64(8);
  d.updated_by = row.Text(9);
  d.updated_device = row.Text(10);
  d.deleted_at = row.NullableInt64(11);
  d.revision_id = row.Text(12);
  d.conflict_state = row.Text(13);
  // The JSON columns decode in this order and the first failure ends the read, so a row with a bad
  // payload and bad readers reports the payload.
  ORVANE_ASSIGN_OR_RETURN(d.payload, DecodeObjectColumn(payload),
                          "decode payload");
  ORVANE_ASSIGN_OR_RETURN(d.meta, DecodeObjectColumn(row.Text(15)),
                          "decode meta");
  ORVANE_ASSIGN_OR_RETURN(d.security.readers, DecodeIdentityList(row.Text(16)),
                          "decode readers");
  ORVANE_ASSIGN_OR_RETURN(d.security.authors, DecodeIdentityList(row.Text(17)),
                          "decode authors");
  return d;
}

// The query does not look at deleted_at, so trashed records are found as well. Since kDocColumns
// calls head_payload, a failure to find the content in the head revision surfaces from the query
// under "get document".
base::Result<model::Document> GetDoc(appdb::Querier& q, std::string_view uuid) {
  ORVANE_ASSIGN_OR_RETURN(
      std::optional<appdb::Row> row,
      q.QueryRow(
          fmt::format("SELECT {} FROM docs WHERE doc_uuid = ?", kDocColumns),
          uuid),
      "get document");
  if (!row.has_value()) {
    return base::Fail(ErrorKind::kNotFound,
                      fmt::format("document {}: {}", uuid,
                                  base::SentinelText(ErrorKind::kNotFound)));
  }
  ORVANE_ASSIGN_OR_RETURN(model::Document doc, ScanDoc(*row), "get document");
  return doc;
}

namespace {

// The columns of a head row a write encodes from the record.
struct ContentColumns {
  // The marker for content kept in the head revision's snapshot. It stays in place unless
  // EncodeContent overwrites it.
  std::string payload{appdb::kPayloadInSnapshot};
  std::string meta;
  AccessColumns access;
};

base::Result<ContentColumns> EncodeContent(const model::Document& doc,
                                           PayloadPlace place) {
  ContentColumns c;
  // For kInSnapshot the record's payload is not even encoded here, so the write relies on the
  // caller having stored it under doc.revision_id.
  if (place == PayloadPlace::kInRow) {
    ORVANE_ASSIGN_OR_RETURN(c.payload, EncodeOptional(doc.payload),
                            "encode payload");
  }
  ORVANE_ASSIGN_OR_RETURN(c.meta, EncodeOptional(doc.meta), "encode meta");
  ORVANE_ASSIGN_OR_RETURN(c.access, EncodeAccess(doc));
  return c;
}

// An update of a head row claims the revision it read: no row changed means
// the record has moved on since.
base::Status WroteOver(const appdb::ExecResult& res, std::string_view what,
                       const model::Document& doc, std::string_view over) {
  // A record with no row at all also changes nothing, and is reported as a stale base too.
  if (res.rows_affected != 0) return base::Ok();
  return base::Fail(
      ErrorKind::kStaleBase,
      fmt::format("{}: document {}: {}: not at revision {}", what, doc.uuid,
                  base::SentinelText(ErrorKind::kStaleBase), over));
}

}  // namespace

base::Status UpsertDoc(appdb::Querier& q, const model::Document& doc,
                       PayloadPlace place) {
  ORVANE_ASSIGN_OR_RETURN(ContentColumns c, EncodeContent(doc, place));
  // Built once, on the first call. The eighteen placeholders follow kDocWriteColumns, and the
  // arguments below must keep that order. On a conflict the existing row is updated in place and
  // keeps its rowid, which INSERT OR REPLACE would not do.
  static const std::string kSql = fmt::format(
      "INSERT INTO docs ({}) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
      "?, ?, ?, ?) ON CONFLICT(doc_uuid) DO UPDATE SET "
      "app_uuid = excluded.app_uuid, type = excluded.type, "
      "parent_uuid = excluded.parent_uuid, title = excluded.title, "
      "created_at = excluded.created_at, created_by = excluded.created_by, "
      "created_device = excluded.created_device, "
      "updated_at = excluded.updated_at, updated_by = excluded.updated_by, "
      "updated_device = excluded.updated_device, "
      "deleted_at = excluded.deleted_at, revision_id = excluded.revision_id, "
      "conflict_state = excluded.conflict_state, payload = excluded.payload, "
      "meta = excluded.meta, readers = excluded.readers, "
      "authors = excluded.authors",
      kDocWriteColumns);
  ORVANE_RETURN_IF_ERROR(
      q.Exec(kSql, doc.uuid, doc.app_uuid, doc.type, doc.parent_uuid, doc.title,
             doc.created_at, doc.created_by, doc.created_device, doc.updated_at,
             doc.updated_by, doc.updated_device, doc.deleted_at,
             doc.revision_id, doc.conflict_state, c.payload, c.meta,
             c.access.readers, c.access.authors),
      "upsert document head");
  return base::Ok();
}

base::Status UpdateDocContent(appdb::Querier& q, const model::Document& doc,
                              std::string_view over, PayloadPlace place) {
  ORVANE_ASSIGN_OR_RETURN(ContentColumns c, EncodeContent(doc, place));
  // The revision check and the write are one statement, so nothing can change the row between
  // them. If the row names r1, a write of r2 over r1 succeeds; a second write over r1 then matches
  // no row and fails as stale.
  ORVANE_ASSIGN_OR_RETURN(
      appdb::ExecResult res,
      q.Exec("UPDATE docs SET title = ?, updated_at = ?, updated_by = ?, "
             "updated_device = ?, deleted_at = ?, revision_id = ?, "
             "conflict_state = ?, payload = ?, meta = ?, readers = ?, "
             "authors = ? WHERE doc_uuid = ? AND revision_id = ?",
             doc.title, doc.updated_at, doc.updated_by, doc.updated_device,
             doc.deleted_at, doc.revision_id, doc.conflict_state, c.payload,
             c.meta, c.access.readers, c.access.authors, doc.uuid, over),
      "update document head");
  return WroteOver(res, "update document head", doc, over);
}

// These seven columns are the ones UpdateDocContent does not set; with the eleven it sets they
// make up the eighteen. A column moved out of its SET list must be added here, or a change to it
// would be lost silently. An absent parent differs from an empty one.
bool SameIdentityColumns(const model::Document& doc,
                         const model::Document& head) {
  return doc.uuid == head.uuid && doc.app_uuid == head.app_uuid &&
         doc.type == head.type && doc.parent_uuid == head.parent_uuid &&
         doc.created_at == head.created_at &&
         doc.created_by == head.created_by &&
         doc.created_device == head.created_device;
}

base::Status UpdateDocAccess(appdb::Querier& q, const model::Document& doc,
                             std::string_view over) {
  ORVANE_ASSIGN_OR_RETURN(AccessColumns access, EncodeAccess(doc));
  // The payload column is left alone while revision_id moves on. For a row whose content is in the
  // snapshot, reads then go to the new revision, which must therefore hold the same content.
  ORVANE_ASSIGN_OR_RETURN(
      appdb::ExecResult res,
      q.Exec("UPDATE docs SET updated_at = ?, updated_by = ?, "
             "updated_device = ?, revision_id = ?, readers = ?, authors = ? "
             "WHERE doc_uuid = ? AND revision_id = ?",
             doc.updated_at, doc.updated_by, doc.updated_device,
             doc.revision_id, access.readers, access.authors, doc.uuid, over),
      "update document access");
  return WroteOver(res, "update document access", doc, over);
}

}  // namespace orvane::documents
