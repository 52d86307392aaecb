/*
 * Reads head rows and revision rows by rowid, type or uuid and turns them into small structs by
 * column position. Each column list is paired with a reader function, and the two must agree in
 * order. Page walks go through LiveAfter, lookups of given keys through ByKeys, and the remaining
 * queries are written out where they are used. Results are fetched in full before Each converts
 * them, and a failed query returns its error under a short label. Nothing is kept between calls
 * but SQL text built once.
 */
#include "documents/rowid_reads.h"

#include <fmt/format.h>

#include <type_traits>
#include <utility>

#include "documents/head_rows.h"

namespace orvane::documents {
namespace {

// SlotOf reads these by position, so a column added or moved here must be changed there too.
// head_payload is not a function built into SQLite: the connection has to have it registered, or
// the statement fails to prepare.
constexpr std::string_view kSlotColumns =
    "rowid, updated_at, created_at, title, readers, "
    "head_payload(payload, revision_id), meta, authors";
constexpr std::string_view kContentColumns =
    "rowid, title, head_payload(payload, revision_id)";
// Leaves out head_payload, which keeps card reads to the head row itself. The last expression
// gives 0 or 1, which CardOf turns into a bool.
constexpr std::string_view kCardColumns =
    "rowid, doc_uuid, updated_at, updated_by, conflict_state, readers, "
    "deleted_at IS NOT NULL";
constexpr std::string_view kEntryColumns =
    "rowid, doc_uuid, deleted_at IS NOT NULL, readers, "
    "head_payload(payload, revision_id)";

// The eighteen record columns and the rowid after them.
constexpr int kRowidColumn = kDocColumnCount;
// Positions within kDocColumns, counted from 0. LoadedOf uses them to read fields without decoding
// the record, so they must follow a change in the order of that list.
constexpr int kUuidColumn = 0;
constexpr int kTypeColumn = 2;
constexpr int kDeletedAtColumn = 11;
constexpr int kReadersColumn = 16;

// The values fill the members of HeadSlot in declaration order. Several neighbours share a type,
// so a swap in the struct or the column list would compile and mix up the fields.
HeadSlot SlotOf(const appdb::Row& row) {
  return HeadSlot{row.Int64(0), row.Int64(1), row.Int64(2), row.Text(3),
                  row.Text(4),  row.Text(5),  row.Text(6),  row.Text(7)};
}

HeadContent ContentOf(const appdb::Row& row) {
  return HeadContent{row.Int64(0), row.Text(1), row.Text(2)};
}

HeadCard CardOf(const appdb::Row& row) {
  return HeadCard{row.Int64(0), row.Text(1), row.Int64(2),     row.Text(3),
                  row.Text(4),  row.Text(5), row.Int64(6) != 0};
}

HeadEntry EntryOf(const appdb::Row& row) {
  return HeadEntry{row.Int64(0), row.Text(1), row.Int64(2) != 0, row.Text(3),
                   row.Text(4)};
}

// Converts the rows in the order the query gave them, one result for each, so an ORDER BY in the
// SQL carries through to the caller.
template <typename T, typename F>
std::vector<T> Each(const appdb::Rows& rows, F of) {
  std::vector<T> out;
  out.reserve(rows.size());
  for (const appdb::Row& row : rows) out.push_back(of(row));
  return out;
}

// The live heads of a type after a rowid, in rowid order, read from `sql`
// (made by LiveAfterSql) as `of` makes them.
std::string LiveAfterSql(std::string_view columns) {
  // NOT INDEXED keeps SQLite from using an index on type, but a search by rowid remains possible,
  // so the walk starts right after the given rowid. The placeholders are, in order, rowid, type
  // and limit, as LiveAfter binds them.
  return fmt::format(
      "SELECT {} FROM docs NOT INDEXED WHERE rowid > ? AND type = ? AND "
      "deleted_at IS NULL ORDER BY rowid LIMIT ?",
      columns);
}

// Reads one page. The caller passes the last rowid it got as the next `after`: with live rows 2, 5
// and 9 and a limit of 2, after 0 gives 2 and 5, after 5 gives 9, and after 9 gives an empty list.
// Trashed rows and other types are skipped by the query and do not count towards the limit.
template <typename T, typename F>
base::Result<std::vector<T>> LiveAfter(appdb::Querier& q,
                                       const std::string& sql,
                                       std::string_view type, int64_t after,
                                       size_t limit, F of) {
  ORVANE_ASSIGN_OR_RETURN(
      appdb::Rows rows, q.Query(sql, after, type, static_cast<int64_t>(limit)),
      "list documents");
  return Each<T>(rows, of);
}

// A record that cannot be decoded does not fail the read. Its error stays in doc, while rowid,
// uuid, type, trashed and readers are taken straight from the columns, so the caller still knows
// which head it was.
LoadedHead LoadedOf(const appdb::Row& row) {
  LoadedHead h{row.Int64(kRowidColumn),  row.Text(kUuidColumn),
               row.Text(kTypeColumn),    !row.IsNull(kDeletedAtColumn),
               row.Text(kReadersColumn), ScanDoc(row)};
  if (!h.doc) h.doc = base::Fail(h.doc.error().Wrap("scan document"));
  return h;
}

// "SELECT <columns> FROM docs WHERE <key> IN (?, ...)" over `keys`.
template <typename K>
base::Result<appdb::Rows> ByKeys(appdb::Querier& q, std::string_view columns,
                                 std::string_view key,
                                 std::span<const K> keys) {
  // columns and key become part of the SQL text and must be fixed names, while the keys are bound
  // as values. Three keys give "IN (?, ?, ?)"; none give "IN ()", which SQLite accepts and which
  // matches no row. A repeated key does not repeat its row, and without an ORDER BY the rows need
  // not follow the order of keys, so callers match them by rowid or uuid. SQLite's limit on bound
  // parameters caps the number of keys.
  std::string sql =
      fmt::format("SELECT {} FROM docs WHERE {} IN (", columns, key);
  std::vector<appdb::Arg> args;
  args.reserve(keys.size());
  for (const K& k : keys) {
    // args is still empty for the first key because the value is added after its placeholder,
    // which puts commas between placeholders and none in front.
    sql += args.empty() ? "?" : ", ?";
    if constexpr (std::is_same_v<K, std::string>) {
      args.emplace_back(std::string_view(k));
    } else {
      args.emplace_back(k);
    }
  }
  sql += ")";
  return q.QueryArgs(sql, args);
}

// The rowid goes last so that the record columns keep the positions ScanDoc and the constants
// above expect.
std::string RecordColumns() { return std::string(kDocColumns) + ", rowid"; }

}  // namespace

base::Result<std::vector<HeadSlot>> LiveHeadSlotsAfter(appdb::Querier& q,
                                                       std::string_view type,
                                                       int64_t after,
                                                       size_t limit) {
  // Built on the first call and reused; C++ makes the initialisation of a local static happen once
  // even with several threads.
  static const std::string kSql = LiveAfterSql(kSlotColumns);
  return LiveAfter<HeadSlot>(q, kSql, type, after, limit, SlotOf);
}

base::Result<std::vector<HeadContent>> LiveHeadContentsAfter(
    appdb::Querier& q, std::string_view type, int64_t after, size_t limit) {
  static const std::string kSql = LiveAfterSql(kContentColumns);
  return LiveAfter<HeadContent>(q, kSql, type, after, limit, ContentOf);
}

base::Result<std::vector<HeadEntry>> LiveHeadEntriesAfter(appdb::Querier& q,
                                                          std::string_view type,
                                                          int64_t after,
                                                          size_t limit) {
  static const std::string kSql = LiveAfterSql(kEntryColumns);
  return LiveAfter<HeadEntry>(q, kSql, type, after, limit, EntryOf);
}

base::Result<std::vector<HeadEntry>> HeadEntriesAddedAfter(
    appdb::Querier& q, std::string_view type, int64_t rowid) {
  static const std::string kSql = fmt::format(
      "SELECT {} FROM docs WHERE rowid > ? AND type = ?", kEntryColumns);
  ORVANE_ASSIGN_OR_RETURN(appdb::Rows rows, q.Query(kSql, rowid, type),
                          "list documents");
  return Each<HeadEntry>(rows, EntryOf);
}

base::Result<std::vector<HeadEntry>> HeadEntriesChangedSince(
    appdb::Querier& q, std::string_view type, int64_t time) {
  // The comparison includes `time` itself, so a head changed in the same instant as a remembered
  // mark is not missed. The price is that heads already seen at that time come back again.
  static const std::string kSql = fmt::format(
      "SELECT {} FROM docs WHERE type = ? AND updated_at >= ?", kEntryColumns);
  ORVANE_ASSIGN_OR_RETURN(appdb::Rows rows, q.Query(kSql, type, time),
                          "list documents");
  return Each<HeadEntry>(rows, EntryOf);
}

base::Result<TypeMarks> TypeMarksOf(appdb::Querier& q, std::string_view type) {
  // The first subquery covers the whole table, the second just the type. With heads of this type
  // at rowids 3 and 8 and another type's at 12, max_rowid is 12, which still works as a starting
  // point for later rows of this type.
  ORVANE_ASSIGN_OR_RETURN(
      std::optional<appdb::Row> row,
      q.QueryRow("SELECT (SELECT max(rowid) FROM docs), (SELECT "
                 "max(updated_at) FROM docs WHERE type = ?)",
                 type),
      "read type");
  TypeMarks m;
  if (row) {
    // max over no rows is NULL, which is turned into 0 here.
    m.max_rowid = row->IsNull(0) ? 0 : row->Int64(0);
    m.latest = row->IsNull(1) ? 0 : row->Int64(1);
  }
  return m;
}

base::Result<std::vector<HeadContent>> HeadContentsOf(
    appdb::Querier& q, std::span<const int64_t> rowids) {
  ORVANE_ASSIGN_OR_RETURN(appdb::Rows rows,
                          ByKeys(q, kContentColumns, "rowid", rowids),
                          "list documents");
  return Each<HeadContent>(rows, ContentOf);
}

base::Result<std::vector<HeadCard>> HeadCardsOf(
    appdb::Querier& q, std::span<const int64_t> rowids) {
  ORVANE_ASSIGN_OR_RETURN(appdb::Rows rows,
                          ByKeys(q, kCardColumns, "rowid", rowids),
                          "list documents");
  return Each<HeadCard>(rows, CardOf);
}

base::Result<std::optional<HeadContent>> HeadContentAt(appdb::Querier& q,
                                                       int64_t rowid) {
  static const std::string kSql =
      fmt::format("SELECT {} FROM docs WHERE rowid = ?", kContentColumns);
  ORVANE_ASSIGN_OR_RETURN(std::optional<appdb::Row> row,
                          q.QueryRow(kSql, rowid), "read document");
  // A missing row is a normal answer, kept apart from the error of a failed query.
  if (!row) return std::nullopt;
  return ContentOf(*row);
}

base::Result<std::vector<LoadedHead>> LoadHeadsByRowid(
    appdb::Querier& q, std::span<const int64_t> rowids) {
  ORVANE_ASSIGN_OR_RETURN(appdb::Rows rows,
                          ByKeys(q, RecordColumns(), "rowid", rowids),
                          "list documents");
  return Each<LoadedHead>(rows, LoadedOf);
}

base::Result<std::vector<LoadedHead>> LoadHeadsByUuid(
    appdb::Querier& q, std::span<const std::string> uuids) {
  ORVANE_ASSIGN_OR_RETURN(appdb::Rows rows,
                          ByKeys(q, RecordColumns(), "doc_uuid", uuids),
                          "list documents");
  return Each<LoadedHead>(rows, LoadedOf);
}

base::Result<int64_t> CountHeadsOfType(appdb::Querier& q,
                                       std::string_view type) {
  ORVANE_ASSIGN_OR_RETURN(
      auto row, q.QueryRow("SELECT count(*) FROM docs WHERE type = ?", type),
      "list documents");
  return row ? row->Int64(0) : 0;
}

base::Result<std::optional<RevisionMark>> NewestRevision(appdb::Querier& q) {
  // Descending rowid with a limit of 1 takes the last row of the table without reading the rest.
  // An empty table gives nullopt.
  ORVANE_ASSIGN_OR_RETURN(
      auto row,
      q.QueryRow("SELECT rowid, revision_uuid FROM document_revisions "
                 "ORDER BY rowid DESC LIMIT 1"),
      "read the newest revision");
  if (!row) return std::nullopt;
  return RevisionMark{row->Int64(0), row->Text(1)};
}

base::Result<std::optional<std::string>> RevisionAtRowid(appdb::Querier& q,
                                                         int64_t rowid) {
  // Together with NewestRevision this lets a caller check a remembered mark: another revision at
  // that rowid, or none, means the rows are no longer those it saw.
  ORVANE_ASSIGN_OR_RETURN(
      auto row,
      q.QueryRow("SELECT revision_uuid FROM document_revisions WHERE rowid = ?",
                 rowid),
      "read revision");
  if (!row) return std::nullopt;
  return row->Text(0);
}

base::Result<std::vector<std::string>> RecordsChangedAfter(
    appdb::Querier& q, int64_t rowid, std::string_view type, size_t limit) {
  // In SQLite, CROSS JOIN fixes the order of the loops: revision rows after the rowid first, then
  // the head of each. The join drops revisions whose record has no head row, and the type is the
  // one the head has now. DISTINCT applies before LIMIT, so three revisions of one record use up
  // one place. A full result may mean that more records changed.
  ORVANE_ASSIGN_OR_RETURN(
      appdb::Rows rows,
      q.Query("SELECT DISTINCT r.doc_uuid FROM document_revisions r "
              "NOT INDEXED CROSS JOIN docs d ON d.doc_uuid = r.doc_uuid "
              "WHERE r.rowid > ? AND d.type = ? LIMIT ?",
              rowid, type, static_cast<int64_t>(limit)),
      "list changed records");
  return Each<std::string>(rows,
                           [](const appdb::Row& row) { return row.Text(0); });
}

}  // namespace orvane::documents
