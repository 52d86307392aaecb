// Merging the full-text index into one segment after a bulk load.
//
// FTS5 adds one segment per transaction. A load in large batches (an import
// of many rows) leaves segments of a hundred leaves and more on the lowest
// levels, where the small segment of every later commit joins them: each
// time a level fills, the big segments on it are copied again with the new
// entries. Until the index has grown into levels of even sizes (several
// thousand commits after a load of 100,000 records), every commit paid for
// merges a third or more dearer than in an index built one write at a time.
// Merged into one segment at the top, the index starts in that shape.
//
//   search::CompactAfterBulkLoad(db, rows_imported);  // no transaction held
//
// Rebuild, which writes every entry in one transaction, merges at its end as
// well.
#ifndef ORVANE_SEARCH_COMPACT_H_
#define ORVANE_SEARCH_COMPACT_H_

#include <cstdint>

#include "appdb/sqlite.h"
#include "base/error.h"

namespace orvane::search {

// A load smaller than this leaves the index as it is: its batches are few
// and merged away soon, and the merge would cost more than it saves.
inline constexpr int64_t kCompactAfterRecords = 5000;

// Merges the index into one segment inside `tx`.
base::Status MergeIntoOneSegment(appdb::Tx& tx);

// Merges the index into one segment when `records` were just written in
// bulk, at least kCompactAfterRecords and at least a quarter of the index's
// entries (rewriting a far larger index for a small share of new entries
// would cost more than the later merges it saves). Returns whether it
// merged. Runs in a transaction of its own: the caller must hold none on
// `db`. The entries, and what every search finds, stay as they were.
base::Result<bool> CompactAfterBulkLoad(appdb::DB& db, int64_t records);

}  // namespace orvane::search

#endif  // ORVANE_SEARCH_COMPACT_H_
