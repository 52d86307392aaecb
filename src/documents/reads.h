// Internal to the store: the read side, run on whatever querier the caller
// holds (the database, a read transaction, or a batch's transaction).
#ifndef ORVANE_DOCUMENTS_READS_H_
#define ORVANE_DOCUMENTS_READS_H_

#include <string>
#include <string_view>
#include <vector>

#include "appdb/sqlite.h"
#include "base/error.h"
#include "documents/store.h"
#include "model/document.h"
#include "security/identity.h"

namespace orvane::documents::reads {

base::Result<model::Document> Get(appdb::Querier& q,
                                  const security::Identity& identity,
                                  std::string_view uuid);
base::Result<std::vector<model::Document>> List(
    appdb::Querier& q, const security::Identity& identity,
    std::string_view type, const ListOptions& options);
base::Result<std::vector<model::Document>> ListLinkedTo(
    appdb::Querier& q, const security::Identity& identity,
    std::string_view type, const std::vector<std::string>& targets,
    std::string_view field, bool via_parent);
base::Result<std::vector<model::Document>> Trash(
    appdb::Querier& q, const security::Identity& identity);

// True for a field name of a-z, 0-9 and "_" only (safe inside SQL and JSON
// paths).
bool SafeFieldName(std::string_view field);

}  // namespace orvane::documents::reads

#endif  // ORVANE_DOCUMENTS_READS_H_
