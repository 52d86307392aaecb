// Counts of head rows and the record types they hold, for the app list, the
// assistant's picture of an app and the store's trigger gate: each read from
// the type and deletion indexes where it can be, never by decoding a record.
#ifndef ORVANE_DOCUMENTS_HEAD_COUNTS_H_
#define ORVANE_DOCUMENTS_HEAD_COUNTS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "appdb/sqlite.h"
#include "base/error.h"

namespace orvane::documents {

// The types that have a live head, in ascending order, at most `limit` of
// them (0: every one).
base::Result<std::vector<std::string>> LiveTypes(appdb::Querier& q,
                                                 size_t limit = 0);

// Each type with a live head and how many live heads it has, in ascending
// type order, at most `limit` types (0: every one).
base::Result<std::vector<std::pair<std::string, int64_t>>> LiveCountsByType(
    appdb::Querier& q, size_t limit = 0);

// How many live heads `type` has.
base::Result<int64_t> CountLiveOfType(appdb::Querier& q, std::string_view type);

// How many live heads `type` has whose identifiers sort at or before `upto`:
// the type's index counts its rows and the deletion index its trashed ones,
// so no head row is read (a walk in key order uses it for its progress).
base::Result<int64_t> CountLiveOfTypeUpTo(appdb::Querier& q,
                                          std::string_view type,
                                          std::string_view upto);

// Whether `type` has a live head.
base::Result<bool> HasLiveOfType(appdb::Querier& q, std::string_view type);

// The live data records: every head but the design and system ones ("design:"
// and "system:" types, trashed or not) and the trashed data records.
base::Result<int64_t> CountLiveDataRecords(appdb::Querier& q);

}  // namespace orvane::documents

#endif  // ORVANE_DOCUMENTS_HEAD_COUNTS_H_
