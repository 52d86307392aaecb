#include "appdb/write_mark.h"

namespace orvane::appdb {

base::Result<WriteMark> WritesSoFar(Querier& q) {
  ORVANE_ASSIGN_OR_RETURN(
      std::optional<Row> row,
      q.QueryRow("SELECT total_changes(), (SELECT data_version FROM "
                 "pragma_data_version)"),
      "read the database's writes so far");
  WriteMark m;
  if (row) {
    m.changes = row->Int64(0);
    m.data_version = row->Int64(1);
  }
  return m;
}

}  // namespace orvane::appdb
