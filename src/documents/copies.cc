/*
 * Counts stored head and revision rows, and rewrites a plain copy of the database so that its
 * content and snapshots can be read with ordinary SQL. The fill first lets one UPDATE resolve the
 * head rows that hold only a marker, then walks the revisions in rowid order and writes back those
 * whose unpacked bytes differ. An error ends the fill at once, and batches already committed stay
 * written.
 */
#include "documents/copies.h"

#include <fmt/format.h>

#include <string>

#include "appdb/head_payload.h"
#include "model/revision.h"

namespace orvane::documents {
namespace {

// Revisions read at a time while their snapshots are unpacked.
constexpr int kUnpackBatch = 64;

base::Status UnpackSnapshots(appdb::DB& copy) {
  // A value read against a base is unpacked from the base's stored form,
  // which stays whole whether or not it was unpacked first.
  static const std::string kSql = fmt::format(
      "SELECT r.rowid, r.snapshot, r.revision_uuid, r.app_uuid, r.doc_uuid, "
      "r.author, r.device, r.client_time, b.snapshot, b.app_uuid, b.doc_uuid, "
      "b.author, b.device, b.client_time FROM document_revisions r {} "
      "WHERE r.rowid > ? ORDER BY r.rowid LIMIT ?",
      appdb::StoredBaseJoin("r", "b"));
  // Columns 0 to 7 are the revision's own, so the base's begin at 8; a column added before
  // b.snapshot must move this number.
  constexpr int kBaseColumn = 8;
  int64_t after = 0;
  for (;;) {
    ORVANE_ASSIGN_OR_RETURN(auto rows, copy.Query(kSql, after, kUnpackBatch));
    if (rows.empty()) return base::Ok();
    ORVANE_ASSIGN_OR_RETURN(appdb::Tx tx, copy.Begin());
    for (const appdb::Row& row : rows) {
      // Moves on for unchanged rows too, so the next query starts past this batch even when
      // nothing in it was written.
      after = row.Int64(0);
      const std::string stored = row.Blob(1);
      model::Revision rev;
      rev.uuid = row.Text(2);
      rev.app_uuid = row.Text(3);
      rev.doc_uuid = row.Text(4);
      rev.author = row.Text(5);
      rev.device = row.Text(6);
      rev.client_time = row.Int64(7);
      ORVANE_ASSIGN_OR_RETURN(
          std::string bytes,
          appdb::SnapshotOfRow(stored, rev, row, kBaseColumn),
          "revision " + rev.uuid);
      // A snapshot that is already stored unpacked comes back byte for byte the same and needs no
      // write.
      if (bytes == stored) continue;
      ORVANE_RETURN_IF_ERROR(
          tx.Exec("UPDATE document_revisions SET snapshot = ? WHERE rowid = ?",
                  appdb::Blob{bytes}, after));
    }
    ORVANE_RETURN_IF_ERROR(tx.Commit());
  }
}

}  // namespace

base::Result<StoredCounts> CountStored(appdb::Querier& q) {
  // A failure names the statement, as the health report shows it.
  static constexpr std::string_view kHeads = "SELECT count(*) FROM docs";
  static constexpr std::string_view kRevisions =
      "SELECT count(*) FROM document_revisions";
  StoredCounts out;
  ORVANE_ASSIGN_OR_RETURN(auto heads, q.QueryRow(kHeads), kHeads);
  ORVANE_ASSIGN_OR_RETURN(auto revisions, q.QueryRow(kRevisions), kRevisions);
  out.heads = heads ? heads->Int64(0) : 0;
  out.revisions = revisions ? revisions->Int64(0) : 0;
  return out;
}

base::Status FillCopyForTools(appdb::DB& copy) {
  // Rows that hold their own content are left alone; head_payload must be registered on the
  // connection of `copy`.
  ORVANE_RETURN_IF_ERROR(
      copy.Exec(fmt::format(
          "UPDATE docs SET payload = head_payload(payload, revision_id) WHERE "
          "payload = '{}'",
          appdb::kPayloadInSnapshot)),
      "fill payloads");
  ORVANE_RETURN_IF_ERROR(UnpackSnapshots(copy), "unpack snapshots");
  return base::Ok();
}

}  // namespace orvane::documents
