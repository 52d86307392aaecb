// Typed reads of head rows for the packages that keep tables of their own
// beside the records (the search index, the design bundle, the view tables):
// they find a record's row, walk the live heads and page through a type
// without knowing how a head row is stored (its payload column is empty for
// heads this program wrote; see appdb/head_payload.h).
#ifndef ORVANE_DOCUMENTS_HEAD_WALKS_H_
#define ORVANE_DOCUMENTS_HEAD_WALKS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "appdb/sqlite.h"
#include "base/error.h"

namespace orvane::documents {

// A live head as a derived table reads it.
struct HeadText {
  // The head row's rowid: it stays the record's for as long as the record
  // exists, and derived tables key their rows by it.
  int64_t rowid = 0;
  std::string uuid;
  std::string type;
  std::string title;
  // The record's content as stored JSON text ("" or "null" when it has none).
  std::string payload;
  std::string revision;  // the head revision's identifier
};

// Called for each head of a walk; an error stops the walk and is returned.
using HeadTextFn = std::function<base::Status(const HeadText&)>;

// The rowid of the record's head row, trashed or not; nullopt when the
// record has none.
base::Result<std::optional<int64_t>> HeadRowid(appdb::Querier& q,
                                               std::string_view uuid);

// Who may read a record, as its head row stores it.
struct HeadReaders {
  std::string app_uuid;
  // The readers list as stored JSON text ("" or "null" when it has none).
  std::string readers;
};

// The app and readers of the record's head row, trashed or not; nullopt when
// the record has none.
base::Result<std::optional<HeadReaders>> HeadReadersOf(appdb::Querier& q,
                                                       std::string_view uuid);

// Up to `limit` live heads of `type` whose identifiers come after `after`,
// in identifier order: a walk over a type in batches, each resuming where
// the last one ended (the key index is used, never a sort of the type).
base::Result<std::vector<HeadText>> LiveHeadsAfter(appdb::Querier& q,
                                                   std::string_view type,
                                                   std::string_view after,
                                                   size_t limit);

// Every live head of every type, in no promised order. `fn` runs while the
// rows are read: on a transaction it may write other tables through it.
base::Status EachLiveHead(appdb::Querier& q, const HeadTextFn& fn);

// A live head's record and revision.
struct HeadRevision {
  std::string uuid;
  std::string revision;
};

// The live heads whose type begins with `prefix` (not empty, its last byte
// below 0xff), found as a range of the type index.
base::Result<std::vector<HeadRevision>> LiveHeadRevisionsOfTypePrefix(
    appdb::Querier& q, std::string_view prefix);

// The live heads of the given types (at least one), oldest change first,
// ties in rowid order: the order in which their writes were made.
base::Status EachLiveHeadOfTypes(appdb::Querier& q,
                                 std::span<const std::string_view> types,
                                 const HeadTextFn& fn);

}  // namespace orvane::documents

#endif  // ORVANE_DOCUMENTS_HEAD_WALKS_H_
