// Merging the full-text index into one segment after a rebuild.
//
// A rebuild writes every entry in one transaction, and FTS5 flushes its
// pending entries as a segment whenever they fill up: large segments on the
// lowest levels, where the small segment of every later commit joins them;
// each time a level fills, the big segments on it are copied again with the
// new entries. Until the index has grown into levels of even sizes (several
// thousand commits after 100,000 entries), every commit paid for merges a
// third or more dearer than in an index built one write at a time. Merged
// into one segment at the top, the index starts in that shape.
//
// An import's parts are left as they are: at a million rows the merge adds
// about three seconds to an import of under a minute, and the commits that
// follow gain less from it the longer they go on.
#ifndef ORVANE_SEARCH_COMPACT_H_
#define ORVANE_SEARCH_COMPACT_H_

#include <cstdint>

#include "appdb/sqlite.h"
#include "base/error.h"

namespace orvane::search {

// A rebuild of fewer entries leaves the index as it is: its segments are few
// and merged away soon, and the merge would cost more than it saves.
inline constexpr int64_t kMergeAfterEntries = 5000;

// Merges the index into one segment inside `tx`.
base::Status MergeIntoOneSegment(appdb::Tx& tx);

}  // namespace orvane::search

#endif  // ORVANE_SEARCH_COMPACT_H_
