// Lists of head rows read as stored, for the screens and exports that show
// many records at once without decoding each one through the store: a
// record picker's walk newest first, the whole app for an export, the
// records that name attachments, and which of some identifiers are taken.
// Each walk reads the stored JSON text of the columns it hands out (the
// content through head_payload, as a head row written by this program
// keeps it only in its head revision).
#ifndef ORVANE_DOCUMENTS_HEAD_LISTS_H_
#define ORVANE_DOCUMENTS_HEAD_LISTS_H_

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "appdb/sqlite.h"
#include "base/error.h"

namespace orvane::documents {

// What a picker shows of a live head, and who may read it.
struct HeadListing {
  std::string uuid;
  std::string title;
  std::string readers;  // stored JSON text
};

// Called for each head of a walk: true to go on, false to stop the walk
// there; an error stops it and is returned.
using HeadListingFn = std::function<base::Result<bool>(const HeadListing&)>;

// The live heads of `type`, latest change first (at equal times the later
// inserted first), until `fn` stops the walk.
base::Status EachLiveHeadNewestFirst(appdb::Querier& q, std::string_view type,
                                     const HeadListingFn& fn);

// A head row whole as an export writes it out.
struct ExportedHead {
  std::string uuid;
  std::string type;
  std::string parent_uuid;  // "" for none
  std::string title;
  int64_t created_at = 0;
  std::string created_by;
  int64_t updated_at = 0;
  std::string updated_by;
  bool trashed = false;
  std::string payload;  // stored JSON text ("" or "null" for none)
  std::string meta;     // stored JSON text
  std::string readers;  // stored JSON text
};

// Every head, trashed ones and design records too, by type and then by
// creation time. An error of `fn` stops the walk and is returned.
base::Status EachHeadForExport(
    appdb::Querier& q,
    const std::function<base::Status(const ExportedHead&)>& fn);

// The live records whose meta names attachments.
base::Result<std::vector<std::string>> LiveRecordsWithAttachments(
    appdb::Querier& q);

// Those of `uuids` (each in the stored, canonical form) that have a head
// row, trashed or not, in no promised order.
base::Result<std::vector<std::string>> ExistingRecords(
    appdb::Querier& q, std::span<const std::string> uuids);

}  // namespace orvane::documents

#endif  // ORVANE_DOCUMENTS_HEAD_LISTS_H_
