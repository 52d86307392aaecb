// The records this device lacks because the server holds them in a version
// too large for any answer: kept in the app's manifest beside the cursor
// that moved past them, so the status names them until they come down.
#ifndef ORVANE_SYNC_TOO_LARGE_H_
#define ORVANE_SYNC_TOO_LARGE_H_

#include <vector>

#include "appdb/sqlite.h"
#include "base/error.h"
#include "sync/session.h"

namespace orvane::sync {

// The manifest key: a JSON list of {"docUuid", "revisionUuid", "title",
// "bytes"}.
inline constexpr char kTooLargeKey[] = "records_too_large";

// The list as stored; none when the key is missing, and a value that does
// not read as such a list counts as none too. Error: "read records too
// large: ...".
base::Result<std::vector<TooLargeRecord>> LoadTooLarge(appdb::Querier& q);
// Error: "store records too large: ...".
base::Status StoreTooLarge(appdb::Querier& q,
                           const std::vector<TooLargeRecord>& records);

}  // namespace orvane::sync

#endif  // ORVANE_SYNC_TOO_LARGE_H_
