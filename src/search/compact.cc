#include "search/compact.h"

namespace orvane::search {

base::Status MergeIntoOneSegment(appdb::Tx& tx) {
  ORVANE_RETURN_IF_ERROR(
      tx.Exec("INSERT INTO docs_fts (docs_fts) VALUES ('optimize')"),
      "merge search index");
  return base::Ok();
}

base::Result<bool> CompactAfterBulkLoad(appdb::DB& db, int64_t records) {
  if (records < kCompactAfterRecords) return false;
  ORVANE_ASSIGN_OR_RETURN(appdb::Tx tx, db.BeginImmediate(),
                          "compact search index: begin");
  // The size table has one row per entry and is far smaller than the
  // entries' text.
  ORVANE_ASSIGN_OR_RETURN(std::optional<appdb::Row> entries,
                          tx.QueryRow("SELECT count(*) FROM docs_fts_docsize"),
                          "compact search index: count");
  if (!entries || records * 4 < entries->Int64(0)) return false;
  ORVANE_RETURN_IF_ERROR(MergeIntoOneSegment(tx), "compact search index");
  ORVANE_RETURN_IF_ERROR(tx.Commit(), "compact search index: commit");
  return true;
}

}  // namespace orvane::search
