/*
 * Walks and looks up head rows with plain SQL, handing stored column text to the caller. The two
 * walks pass one row at a time to a callback and end on its error; the two lookups gather
 * identifiers into a vector. The picker's walk can also be ended by the callback without an error,
 * which takes some bookkeeping around the query.
 */
#include "documents/head_lists.h"

#include <algorithm>

namespace orvane::documents {

base::Status EachLiveHeadNewestFirst(appdb::Querier& q, std::string_view type,
                                     const HeadListingFn& fn) {
  // The row callback can end the query only by returning an error, so these two record whether
  // that error was a requested stop or a failure of `fn`.
  bool stopped = false;
  base::Status inner = base::Ok();
  base::Status st = q.QueryEach(
      "SELECT doc_uuid, title, readers FROM docs WHERE type = ? AND "
      "deleted_at IS NULL ORDER BY updated_at DESC, rowid DESC",
      [&](const appdb::Row& row) -> base::Status {
        base::Result<bool> go_on =
            fn(HeadListing{row.Text(0), row.Text(1), row.Text(2)});
        if (go_on && *go_on) return base::Ok();
        if (go_on) {
          stopped = true;
        } else {
          inner = base::Fail(std::move(go_on).error());
        }
        // Ends the statement's walk; told apart below.
        return base::Fail(base::ErrorKind::kCancelled, "walk stopped");
      },
      type);
  // Checked before `st`, so that the caller gets the error of `fn` as it was made, without the
  // "list documents" wrapping.
  if (!inner) return inner;
  // A failed status with `stopped` set is only the cancellation made above; without it the
  // statement itself failed.
  if (!st && !stopped) return base::Fail(st.error().Wrap("list documents"));
  return base::Ok();
}

base::Status EachHeadForExport(
    appdb::Querier& q,
    const std::function<base::Status(const ExportedHead&)>& fn) {
  return q.QueryEach(
      "SELECT doc_uuid, type, COALESCE(parent_uuid, ''), title, created_at, "
      "created_by, updated_at, updated_by, deleted_at IS NOT NULL, "
      "head_payload(payload, revision_id), meta, readers FROM docs "
      "ORDER BY type, created_at",
      [&](const appdb::Row& row) -> base::Status {
        // Fields are read by position, so the SELECT list and these indexes must change together;
        // column 8 is the deletion test, 0 or 1, not the time itself.
        return fn(ExportedHead{.uuid = row.Text(0),
                               .type = row.Text(1),
                               .parent_uuid = row.Text(2),
                               .title = row.Text(3),
                               .created_at = row.Int64(4),
                               .created_by = row.Text(5),
                               .updated_at = row.Int64(6),
                               .updated_by = row.Text(7),
                               .trashed = row.Int64(8) != 0,
                               .payload = row.Text(9),
                               .meta = row.Text(10),
                               .readers = row.Text(11)});
      });
}

base::Result<std::vector<std::string>> LiveRecordsWithAttachments(
    appdb::Querier& q) {
  std::vector<std::string> out;
  // A text match on the quoted key: an empty attachment list matches too, and so does the key at
  // any depth of the meta.
  ORVANE_RETURN_IF_ERROR(
      q.QueryEach("SELECT doc_uuid FROM docs WHERE deleted_at IS NULL AND "
                  "meta LIKE '%\"attachments\"%'",
                  [&](const appdb::Row& row) -> base::Status {
                    out.push_back(row.Text(0));
                    return base::Ok();
                  }),
      "list records with attachments");
  return out;
}

base::Result<std::vector<std::string>> ExistingRecords(
    appdb::Querier& q, std::span<const std::string> uuids) {
  // Some hundreds a statement, well under SQLite's limit of bound values.
  constexpr size_t kPerStatement = 500;
  std::vector<std::string> out;
  // 1100 identifiers take three statements, of 500, 500 and 100; an empty span runs none. An
  // identifier given twice comes back once within a statement, but twice when the repeats fall in
  // different ones.
  for (size_t start = 0; start < uuids.size(); start += kPerStatement) {
    const size_t end = std::min(uuids.size(), start + kPerStatement);
    std::string sql = "SELECT doc_uuid FROM docs WHERE doc_uuid IN (";
    std::vector<appdb::Arg> args;
    args.reserve(end - start);
    for (size_t i = start; i < end; ++i) {
      sql += i == start ? "?" : ", ?";
      // Binds a view of the caller's string, so `uuids` must stay unchanged until the query has
      // run.
      args.emplace_back(std::string_view(uuids[i]));
    }
    sql += ")";
    ORVANE_ASSIGN_OR_RETURN(appdb::Rows rows, q.QueryArgs(sql, args),
                            "find records");
    for (const appdb::Row& r : rows) out.push_back(r.Text(0));
  }
  return out;
}

}  // namespace orvane::documents
