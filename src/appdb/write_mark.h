// What has been written to an app database so far, as one connection sees
// it. A reader that keeps something it read (a batch read ahead, a type's
// fingerprint) takes a mark with it and trusts what it kept only while the
// mark is unchanged. Change times alone cannot tell: they are milliseconds,
// and a write in the same millisecond leaves them as they were.
#ifndef ORVANE_APPDB_WRITE_MARK_H_
#define ORVANE_APPDB_WRITE_MARK_H_

#include <cstdint>

#include "appdb/sqlite.h"
#include "base/error.h"

namespace orvane::appdb {

struct WriteMark {
  // Rows this connection has inserted, updated or deleted since it opened.
  int64_t changes = 0;
  // Moves with every commit of another connection to the same file.
  int64_t data_version = 0;
  friend bool operator==(const WriteMark&, const WriteMark&) = default;
};

// The mark now. Two marks taken on one connection are equal only when
// nothing was written to the database in between.
base::Result<WriteMark> WritesSoFar(Querier& q);

}  // namespace orvane::appdb

#endif  // ORVANE_APPDB_WRITE_MARK_H_
