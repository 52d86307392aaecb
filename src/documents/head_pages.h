// Pages of a type's live heads in key order, for the walks that rewrite every
// record of a type in batches (a title derived again, access lists worked
// out again after a form's rules changed): each page starts where the last
// one ended, on the key index, never a sort of the whole type.
#ifndef ORVANE_DOCUMENTS_HEAD_PAGES_H_
#define ORVANE_DOCUMENTS_HEAD_PAGES_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appdb/snapshot_changes.h"
#include "appdb/sqlite.h"
#include "base/error.h"
#include "documents/rowid_reads.h"
#include "model/document.h"

namespace orvane::documents {

// Up to `limit` live heads of `type` whose identifiers come after `after`, in
// identifier order, each decoded as GetDoc does (or why it cannot be).
base::Result<std::vector<LoadedHead>> LiveRecordsAfter(appdb::Querier& q,
                                                       std::string_view type,
                                                       std::string_view after,
                                                       size_t limit);

// The same page read as stored and decoded later, on any thread and in any
// order: a walk decodes one page on threads of its own while the thread that
// holds the connection writes the page before. Each head's content comes with
// its row (from its head revision when the row does not hold it), so that
// decoding reads nothing more.
class StoredHeads {
 public:
  StoredHeads() = default;

  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  // The record of head i.
  std::string Uuid(size_t i) const;
  // Head i as GetDoc gives it. Errors: those of ScanDoc and of reading the
  // content from a head revision (missing or undecodable).
  base::Result<model::Document> Decode(size_t i) const;

  // Head i, with the revision a new revision of the record may be stored
  // against as its changes: the head's revision when that is stored whole,
  // else the one it is itself stored against, so that no value is ever read
  // against one read against another. No base for a row that holds its
  // content itself (its revision's snapshot is not read). Errors: those of
  // Decode.
  struct WithBase {
    model::Document doc;
    std::optional<appdb::BaseSnapshot> base;
  };
  base::Result<WithBase> DecodeWithBase(size_t i) const;

 private:
  friend base::Result<StoredHeads> LiveStoredHeadsAfter(appdb::Querier&,
                                                        std::string_view,
                                                        std::string_view,
                                                        size_t);
  explicit StoredHeads(appdb::Rows rows) : rows_(std::move(rows)) {}

  appdb::Rows rows_;
};

base::Result<StoredHeads> LiveStoredHeadsAfter(appdb::Querier& q,
                                               std::string_view type,
                                               std::string_view after,
                                               size_t limit);

}  // namespace orvane::documents

#endif  // ORVANE_DOCUMENTS_HEAD_PAGES_H_
