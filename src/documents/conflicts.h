// The open edit conflicts the hosted server reported, read with the title
// and type their records' heads hold now, for the conflict screens.
#ifndef ORVANE_DOCUMENTS_CONFLICTS_H_
#define ORVANE_DOCUMENTS_CONFLICTS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appdb/sqlite.h"
#include "base/error.h"

namespace orvane::documents {

struct OpenConflict {
  std::string uuid;
  std::string doc_uuid;
  // The record's title and type; "" when this device holds no head of it.
  std::string title;
  std::string doc_type;
  std::string base_revision;
  std::string branch_revisions;  // stored JSON text
  std::string provisional_head;
  int64_t created_at = 0;
};

// Every open conflict, newest first.
base::Result<std::vector<OpenConflict>> OpenConflicts(appdb::Querier& q);

// The open conflict `uuid`; nullopt when there is none (never was, or
// resolved).
base::Result<std::optional<OpenConflict>> OpenConflictOf(appdb::Querier& q,
                                                         std::string_view uuid);

}  // namespace orvane::documents

#endif  // ORVANE_DOCUMENTS_CONFLICTS_H_
