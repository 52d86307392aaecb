// Where an app's copy stands with the hosted server: the server sequence up
// to which its database has pulled changes.
#ifndef ORVANE_RUNTIME_SYNCDRIVER_REPLICA_CURSOR_H_
#define ORVANE_RUNTIME_SYNCDRIVER_REPLICA_CURSOR_H_

#include <cstdint>

#include "appdb/sqlite.h"
#include "base/error.h"

namespace orvane::runtime {

// The server sequence up to which the app's database has pulled changes (0
// before the first sync). Errors: "read replica cursor: ...", "bad replica
// cursor %q: ...".
base::Result<int64_t> ReplicaCursor(appdb::Querier& db);

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_SYNCDRIVER_REPLICA_CURSOR_H_
