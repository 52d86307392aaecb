// What the copies and reports of an app's database need of the stored
// records: the counts a health report shows, and the fill that makes a plain
// copy readable by database tools, which cannot call head_payload nor unpack
// a stored snapshot.
#ifndef ORVANE_DOCUMENTS_COPIES_H_
#define ORVANE_DOCUMENTS_COPIES_H_

#include <cstdint>

#include "appdb/appdb.h"
#include "base/error.h"

namespace orvane::documents {

struct StoredCounts {
  int64_t heads = 0;      // head rows, trashed ones and design records too
  int64_t revisions = 0;  // revision rows
};

// Errors name the statement that failed.
base::Result<StoredCounts> CountStored(appdb::Querier& q);

// Gives each head row of `copy` (a plain copy, never the app itself) its
// content back in its payload column and each revision its snapshot's
// canonical bytes in place of the packed form, so that a tool can read a
// record and check a revision against its hash. Revisions are unpacked a
// batch at a time, each batch in a transaction of its own, so a copy of any
// size holds only a batch in memory.
base::Status FillCopyForTools(appdb::DB& copy);

}  // namespace orvane::documents

#endif  // ORVANE_DOCUMENTS_COPIES_H_
