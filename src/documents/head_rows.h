// The head of every record, data or design, is one row of the table docs. These
// are the row-level operations the store shares (and sync uses for the heads it
// writes by its own path): read one head, decode a row, write a head.
#ifndef ORVANE_DOCUMENTS_HEAD_ROWS_H_
#define ORVANE_DOCUMENTS_HEAD_ROWS_H_

#include <optional>
#include <string_view>

#include "appdb/sqlite.h"
#include "base/error.h"
#include "base/json.h"
#include "model/document.h"

namespace orvane::documents {

// The eighteen record columns in the order every read uses them. The payload
// is read through head_payload (appdb/head_payload.h): a head row written by
// this program keeps it only in its head revision's snapshot.
inline constexpr std::string_view kDocColumns =
    "doc_uuid, app_uuid, type, parent_uuid, title, created_at, created_by, "
    "created_device, updated_at, updated_by, updated_device, deleted_at, "
    "revision_id, conflict_state, head_payload(payload, revision_id), meta, "
    "readers, authors";
// The eighteen columns as a head row is written.
inline constexpr std::string_view kDocWriteColumns =
    "doc_uuid, app_uuid, type, parent_uuid, title, created_at, created_by, "
    "created_device, updated_at, updated_by, updated_device, deleted_at, "
    "revision_id, conflict_state, payload, meta, readers, authors";
// Positions in both column lists: the revision id, the payload, and how many
// columns there are.
inline constexpr int kDocRevisionIdColumn = 12;
inline constexpr int kDocPayloadColumn = 14;
inline constexpr int kDocColumnCount = 18;
// The read columns, each qualified as "docs.<column>", for queries that join
// docs with doc_refs.
inline constexpr std::string_view kQualifiedDocColumns =
    "docs.doc_uuid, docs.app_uuid, docs.type, docs.parent_uuid, docs.title, "
    "docs.created_at, docs.created_by, docs.created_device, docs.updated_at, "
    "docs.updated_by, docs.updated_device, docs.deleted_at, docs.revision_id, "
    "docs.conflict_state, head_payload(docs.payload, docs.revision_id), "
    "docs.meta, docs.readers, docs.authors";

// The head of one record, trashed or not. Errors: "document <uuid>: document
// not found" (kNotFound), "get document: ..." for anything else.
base::Result<model::Document> GetDoc(appdb::Querier& q, std::string_view uuid);

// Decodes a row holding the eighteen columns in order. NULL parent_uuid and
// deleted_at read as absent. Each JSON column (payload, meta, readers, authors)
// reads as absent when its text is empty or "null"; otherwise its first JSON
// value is read with exact numbers and anything after it ignored. Errors:
// "decode payload: ...", "decode meta: ...", "decode readers: ...", "decode
// authors: ..." (kInvalidArgument).
base::Result<model::Document> ScanDoc(const appdb::Row& row);
// The same with `payload` read in place of the row's payload column (a row
// read without head_payload, whose content the caller took from its head
// revision).
base::Result<model::Document> ScanDoc(const appdb::Row& row,
                                      std::string_view payload);

// Decodes a stored object column (payload, meta) the way ScanDoc does:
// absent for "" and "null", else the first JSON value, which must be an
// object ("expected object, got <type>").
base::Result<std::optional<json::Object>> DecodeObjectColumn(
    std::string_view text);

// Decodes a stored identity list (the readers or authors column) the way
// ScanDoc does: absent for "" and "null", else a list of strings.
base::Result<model::IdentityList> DecodeIdentityList(std::string_view text);

// Where UpsertDoc puts the payload: in the row, or (kInSnapshot) only in the
// snapshot of the head revision doc.revision_id names, which the caller has
// stored in the same transaction with exactly doc's payload.
enum class PayloadPlace { kInRow, kInSnapshot };

// Inserts or replaces the record's head row (every column but doc_uuid is
// replaced). Every write of a head, here or in UpdateDocAccess, goes with the
// insert of its revision row in the same transaction: the revision rows are
// the log that record tables kept between starts catch up from
// (design/view_index.h). The JSON columns are written canonically; an absent
// value as "null". Errors: "encode payload: ..." (and meta, readers, authors),
// "upsert document head: ...".
base::Status UpsertDoc(appdb::Querier& q, const model::Document& doc,
                       PayloadPlace place = PayloadPlace::kInRow);

// Writes a new version of an existing head row that still names revision
// `over` and keeps its identity columns (app, type, parent, creation stamps,
// the caller checks they are unchanged): every other column is written, but
// the indexes over the identity columns are not touched, as an upsert that
// sets them (to the same values) touches them. The payload goes where
// `place` says, as in UpsertDoc. Errors: as UpsertDoc's, and "update
// document head: ..." (kStaleBase when no row of the record names `over`).
base::Status UpdateDocContent(appdb::Querier& q, const model::Document& doc,
                              std::string_view over,
                              PayloadPlace place = PayloadPlace::kInRow);

// Whether UpdateDocContent may write `doc` over `head`: the columns it
// leaves as they are hold the same values in both.
bool SameIdentityColumns(const model::Document& doc,
                         const model::Document& head);

// Writes only what a new access list changes in an existing head row that
// still names revision `over`: the update stamps, the revision and the
// readers and authors (canonically). Every other column, and every index over
// them but the change time's, is left as it is. Errors: "encode readers:
// ...", "encode authors: ...", "update document access: ..." (kStaleBase when
// no row of the record names `over`).
base::Status UpdateDocAccess(appdb::Querier& q, const model::Document& doc,
                             std::string_view over);

}  // namespace orvane::documents

#endif  // ORVANE_DOCUMENTS_HEAD_ROWS_H_
