// Reads of head rows by rowid, for the tables kept beside the records (the
// view tables): a head row's rowid stays its record's for as long as the
// record exists, and the rowids of revision rows rise with every write, so
// a table kept between starts knows what changed after it from them.
#ifndef ORVANE_DOCUMENTS_ROWID_READS_H_
#define ORVANE_DOCUMENTS_ROWID_READS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "appdb/sqlite.h"
#include "base/error.h"
#include "model/document.h"

namespace orvane::documents {

// What a table needs of a live head to place it: its times, title and
// readers, and the stored columns the store decodes (content, meta,
// authors), so that a row the store cannot read is known as one.
struct HeadSlot {
  int64_t rowid = 0;
  int64_t updated_at = 0;
  int64_t created_at = 0;
  std::string title;
  std::string readers;  // stored JSON text
  std::string payload;  // stored JSON text ("" or "null" for none)
  std::string meta;     // stored JSON text
  std::string authors;  // stored JSON text
};

// A head's title and content.
struct HeadContent {
  int64_t rowid = 0;
  std::string title;
  std::string payload;  // stored JSON text ("" or "null" for none)
};

// A head row read whole: its record as the store decodes it (or why it
// cannot be), with what a table needs of it even when it cannot.
struct LoadedHead {
  int64_t rowid = 0;
  std::string uuid;
  std::string type;
  bool trashed = false;
  std::string readers;  // stored JSON text
  base::Result<model::Document> doc;
};

// Up to `limit` live heads of `type` after rowid `after`, in rowid order:
// a walk of the table itself (the order rows were made in), never of an
// index of the type, whose rows would each need a lookup.
base::Result<std::vector<HeadSlot>> LiveHeadSlotsAfter(appdb::Querier& q,
                                                       std::string_view type,
                                                       int64_t after,
                                                       size_t limit);
// The same walk reading only titles and content.
base::Result<std::vector<HeadContent>> LiveHeadContentsAfter(
    appdb::Querier& q, std::string_view type, int64_t after, size_t limit);

// A head row as an import matches records against it: who may read it and
// its content.
struct HeadEntry {
  int64_t rowid = 0;
  std::string uuid;
  bool trashed = false;
  std::string readers;  // stored JSON text
  std::string payload;  // stored JSON text ("" or "null" for none)
};

// The same walk reading each head's identifier, readers and content.
base::Result<std::vector<HeadEntry>> LiveHeadEntriesAfter(appdb::Querier& q,
                                                          std::string_view type,
                                                          int64_t after,
                                                          size_t limit);

// The heads of `type`, trashed ones too, whose rows came after rowid
// `rowid`, and those changed at or after `time`: with TypeMarks, what
// changed in a type since it was read (each a range of an index however
// large the type; a head may be in both).
base::Result<std::vector<HeadEntry>> HeadEntriesAddedAfter(
    appdb::Querier& q, std::string_view type, int64_t rowid);
base::Result<std::vector<HeadEntry>> HeadEntriesChangedSince(
    appdb::Querier& q, std::string_view type, int64_t time);

// The greatest rowid of any head row and the latest change time among the
// heads of `type` (0 for none).
struct TypeMarks {
  int64_t max_rowid = 0;
  int64_t latest = 0;
};
base::Result<TypeMarks> TypeMarksOf(appdb::Querier& q, std::string_view type);

// The titles and content of the heads with these rowids (those that exist).
base::Result<std::vector<HeadContent>> HeadContentsOf(
    appdb::Querier& q, std::span<const int64_t> rowids);
// The title and content of one head; nullopt when no row has the rowid.
base::Result<std::optional<HeadContent>> HeadContentAt(appdb::Querier& q,
                                                       int64_t rowid);

// What a view's row shows of a head beside its title and content, and what
// tells whether the head is still the one a table holds of it: its last
// change, readers (stored JSON text) and whether it is trashed.
struct HeadCard {
  int64_t rowid = 0;
  std::string uuid;
  int64_t updated_at = 0;
  std::string updated_by;
  std::string conflict_state;
  std::string readers;
  bool trashed = false;
};

// Those of the heads with these rowids (those that exist), read from the
// head rows alone: no revision is read.
base::Result<std::vector<HeadCard>> HeadCardsOf(
    appdb::Querier& q, std::span<const int64_t> rowids);

// The heads with these rowids, or of these records (those that exist),
// trashed or not. The record of each is decoded as GetDoc does, after the
// rows are read.
base::Result<std::vector<LoadedHead>> LoadHeadsByRowid(
    appdb::Querier& q, std::span<const int64_t> rowids);
base::Result<std::vector<LoadedHead>> LoadHeadsByUuid(
    appdb::Querier& q, std::span<const std::string> uuids);

// How many head rows `type` has, trashed ones included (read from the type's
// index alone).
base::Result<int64_t> CountHeadsOfType(appdb::Querier& q,
                                       std::string_view type);

// The newest revision row: its rowid and revision.
struct RevisionMark {
  int64_t rowid = 0;
  std::string revision;
};
base::Result<std::optional<RevisionMark>> NewestRevision(appdb::Querier& q);
// The revision of the revision row `rowid`, if there is one.
base::Result<std::optional<std::string>> RevisionAtRowid(appdb::Querier& q,
                                                         int64_t rowid);
// The records of `type` with a revision row after `rowid`, each once, at
// most `limit`: the revision rows after it are walked, each record looked
// up once, never the type nor every revision.
base::Result<std::vector<std::string>> RecordsChangedAfter(
    appdb::Querier& q, int64_t rowid, std::string_view type, size_t limit);

}  // namespace orvane::documents

#endif  // ORVANE_DOCUMENTS_ROWID_READS_H_
