#include "documents/head_pages.h"

#include <fmt/format.h>

#include <utility>

#include "appdb/head_payload.h"
#include "documents/head_rows.h"

namespace orvane::documents {
namespace {

// `columns` ("a, b, ...") each qualified by `table`.
std::string Qualified(std::string_view table, std::string_view columns) {
  std::string out;
  for (;;) {
    const size_t comma = columns.find(", ");
    out += fmt::format("{}.{}", table, columns.substr(0, comma));
    if (comma == std::string_view::npos) return out;
    out += ", ";
    columns.remove_prefix(comma + 2);
  }
}

// The columns of a head row as stored (the payload column raw), then those
// of its head revision that the content is read from when the row does not
// hold it, and those of the base that revision's stored value is read
// against.
const std::string& StoredColumns() {
  static const std::string kColumns =
      Qualified("docs", kDocWriteColumns) + ", " +
      Qualified("r", appdb::kHeadRevisionColumns) + ", " +
      Qualified("b", appdb::kHeadRevisionColumns);
  return kColumns;
}
// Where the head revision's columns begin: after those of the row.
constexpr int kHeadRevisionColumn = kDocColumnCount;

}  // namespace

base::Result<std::vector<LoadedHead>> LiveRecordsAfter(appdb::Querier& q,
                                                       std::string_view type,
                                                       std::string_view after,
                                                       size_t limit) {
  // The unary "+" keeps the planner on the key index, so each page starts
  // where the last one ended instead of sorting the whole type.
  static const std::string kSql = fmt::format(
      "SELECT {}, rowid FROM docs WHERE +type = ? AND deleted_at IS NULL AND "
      "doc_uuid > ? ORDER BY doc_uuid LIMIT ?",
      kDocColumns);
  ORVANE_ASSIGN_OR_RETURN(
      appdb::Rows rows, q.Query(kSql, type, after, static_cast<int64_t>(limit)),
      fmt::format("read heads of {}", type));
  std::vector<LoadedHead> out;
  out.reserve(rows.size());
  for (const appdb::Row& row : rows) {
    out.push_back(LoadedHead{row.Int64(kDocColumnCount), row.Text(0),
                             row.Text(2), false, row.Text(16), ScanDoc(row)});
  }
  return out;
}

std::string StoredHeads::Uuid(size_t i) const { return rows_[i].Text(0); }

base::Result<model::Document> StoredHeads::Decode(size_t i) const {
  const appdb::Row& row = rows_[i];
  if (!row.Text(kDocPayloadColumn).empty()) return ScanDoc(row);
  ORVANE_ASSIGN_OR_RETURN(
      std::string payload,
      appdb::PayloadOfHeadRow(row, kHeadRevisionColumn,
                              row.Text(kDocRevisionIdColumn)));
  return ScanDoc(row, payload);
}

base::Result<StoredHeads::WithBase> StoredHeads::DecodeWithBase(
    size_t i) const {
  const appdb::Row& row = rows_[i];
  WithBase out;
  if (!row.Text(kDocPayloadColumn).empty() || row.IsNull(kHeadRevisionColumn)) {
    // A missing head revision fails here as any read of the head does.
    ORVANE_ASSIGN_OR_RETURN(out.doc, Decode(i));
    return out;
  }
  const std::string revision_id = row.Text(kDocRevisionIdColumn);
  ORVANE_ASSIGN_OR_RETURN(
      appdb::SnapshotAndBase read,
      appdb::SnapshotAndBaseOfRow(row, kHeadRevisionColumn, revision_id),
      fmt::format("head payload: revision {}", revision_id));
  std::optional<std::string_view> payload = appdb::PayloadMember(read.snapshot);
  if (!payload) {
    return base::Fail(
        base::ErrorKind::kInternal,
        fmt::format("head payload: revision {}: the snapshot holds no record",
                    revision_id));
  }
  ORVANE_ASSIGN_OR_RETURN(out.doc, ScanDoc(row, *payload));
  out.base = std::move(read.base);
  return out;
}

base::Result<StoredHeads> LiveStoredHeadsAfter(appdb::Querier& q,
                                               std::string_view type,
                                               std::string_view after,
                                               size_t limit) {
  // One statement joins each head row holding no content with its head
  // revision, and that with the base its stored value is read against. The
  // unary "+" keeps the planner on the key index.
  static const std::string kSql = fmt::format(
      "SELECT {} FROM docs LEFT JOIN document_revisions r ON docs.payload = "
      "'' AND r.revision_uuid = docs.revision_id {} WHERE +docs.type = ? AND "
      "docs.deleted_at IS NULL AND docs.doc_uuid > ? ORDER BY docs.doc_uuid "
      "LIMIT ?",
      StoredColumns(), appdb::StoredBaseJoin("r", "b"));
  ORVANE_ASSIGN_OR_RETURN(
      appdb::Rows rows, q.Query(kSql, type, after, static_cast<int64_t>(limit)),
      fmt::format("read heads of {}", type));
  return StoredHeads(std::move(rows));
}

}  // namespace orvane::documents
