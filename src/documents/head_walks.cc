/*
 * Reads heads straight from docs for callers that go through many records: single lookups, pages
 * in identifier order, and walks that hand each row to a callback. Rows carry their payload as
 * text that is not decoded here, so a walk does not pay for parsing. Apart from the two single
 * lookups, every query leaves trashed records out.
 */
#include "documents/head_walks.h"

#include <fmt/format.h>

#include <utility>

namespace orvane::documents {
namespace {

// The columns of a HeadText in its field order.
constexpr std::string_view kHeadTextColumns =
    "rowid, doc_uuid, type, title, head_payload(payload, revision_id), "
    "revision_id";

// The positions follow kHeadTextColumns, so the two change together.
HeadText ScanHeadText(const appdb::Row& row) {
  HeadText h;
  h.rowid = row.Int64(0);
  h.uuid = row.Text(1);
  h.type = row.Text(2);
  h.title = row.Text(3);
  h.payload = row.Text(4);
  h.revision = row.Text(5);
  return h;
}

// Holds fn by reference, so the returned function must not outlive it. Both users pass it straight
// to a query that runs while their own fn argument is alive.
appdb::RowFn Scanning(const HeadTextFn& fn) {
  return [&fn](const appdb::Row& row) { return fn(ScanHeadText(row)); };
}

}  // namespace

base::Result<std::optional<int64_t>> HeadRowid(appdb::Querier& q,
                                               std::string_view uuid) {
  ORVANE_ASSIGN_OR_RETURN(
      std::optional<appdb::Row> row,
      q.QueryRow("SELECT rowid FROM docs WHERE doc_uuid = ?", uuid),
      "read head row");
  // An unknown record is an empty result, not an error, unlike in GetDoc.
  if (!row) return std::nullopt;
  return row->Int64(0);
}

base::Result<std::optional<HeadReaders>> HeadReadersOf(appdb::Querier& q,
                                                       std::string_view uuid) {
  ORVANE_ASSIGN_OR_RETURN(
      std::optional<appdb::Row> row,
      q.QueryRow("SELECT app_uuid, readers FROM docs WHERE doc_uuid = ?", uuid),
      "read head row");
  if (!row) return std::nullopt;
  // The readers are handed over as the stored text; DecodeIdentityList reads that form.
  return HeadReaders{row->Text(0), row->Text(1)};
}

base::Result<std::vector<HeadText>> LiveHeadsAfter(appdb::Querier& q,
                                                   std::string_view type,
                                                   std::string_view after,
                                                   size_t limit) {
  // The unary "+" keeps the planner on the key index: each batch starts
  // where the last one ended instead of sorting the whole type again.
  static const std::string kSql = fmt::format(
      "SELECT {} FROM docs WHERE +type = ? AND deleted_at IS NULL AND "
      "doc_uuid > ? ORDER BY doc_uuid LIMIT ?",
      kHeadTextColumns);
  // Rows gathered before a failure are dropped with it: the caller gets a full page or the error.
  std::vector<HeadText> out;
  ORVANE_RETURN_IF_ERROR(q.QueryEach(
                             kSql,
                             [&](const appdb::Row& row) -> base::Status {
                               out.push_back(ScanHeadText(row));
                               return base::Ok();
                             },
                             type, after, static_cast<int64_t>(limit)),
                         fmt::format("read heads of {}", type));
  return out;
}

// No order is asked for, so callers cannot count on one.
base::Status EachLiveHead(appdb::Querier& q, const HeadTextFn& fn) {
  static const std::string kSql = fmt::format(
      "SELECT {} FROM docs WHERE deleted_at IS NULL", kHeadTextColumns);
  return q.QueryEach(kSql, Scanning(fn));
}

base::Result<std::vector<HeadRevision>> LiveHeadRevisionsOfTypePrefix(
    appdb::Querier& q, std::string_view prefix) {
  // A range on the type index: LIKE ignores case and so cannot use it.
  std::string end(prefix);
  // Raising the last byte gives the first text after the whole range: "task" becomes "tasl", so
  // "task" and "task.x" match and "tasl" does not. The prefix must have at least one character, as
  // back() needs one.
  end.back() = static_cast<char>(end.back() + 1);
  std::vector<HeadRevision> out;
  ORVANE_RETURN_IF_ERROR(
      q.QueryEach(
          "SELECT doc_uuid, revision_id FROM docs WHERE deleted_at IS "
          "NULL AND type >= ? AND type < ?",
          [&](const appdb::Row& row) -> base::Status {
            out.push_back(HeadRevision{row.Text(0), row.Text(1)});
            return base::Ok();
          },
          prefix, end),
      fmt::format("read heads of {}*", prefix));
  return out;
}

base::Status EachLiveHeadOfTypes(appdb::Querier& q,
                                 std::span<const std::string_view> types,
                                 const HeadTextFn& fn) {
  std::string sql =
      fmt::format("SELECT {} FROM docs WHERE deleted_at IS NULL AND type IN (",
                  kHeadTextColumns);
  std::vector<appdb::Arg> args;
  for (std::string_view t : types) {
    // One placeholder for each type, the first without a comma. The types are bound as arguments
    // and never become part of the SQL text. With no types the list is "IN ()", which SQLite
    // accepts and which matches nothing.
    sql += args.empty() ? "?" : ", ?";
    args.emplace_back(t);
  }
  // The rowid settles ties, so records with the same change time come in the same order on each
  // walk.
  sql += ") ORDER BY updated_at ASC, rowid ASC";
  return q.QueryEachArgs(sql, args, Scanning(fn));
}

}  // namespace orvane::documents
