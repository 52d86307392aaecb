/*
 * Sends FTS5 its 'optimize' command, an insert into the column named after the table.
 */
#include "search/compact.h"

namespace orvane::search {

base::Status MergeIntoOneSegment(appdb::Tx& tx) {
  ORVANE_RETURN_IF_ERROR(
      tx.Exec("INSERT INTO docs_fts (docs_fts) VALUES ('optimize')"),
      "merge search index");
  return base::Ok();
}

}  // namespace orvane::search
