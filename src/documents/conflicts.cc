/*
 * Reads the conflicts that are still unresolved, either as a list with the newest first or singly
 * by id; both queries add their own filter to one shared SELECT and turn rows into values through
 * one shared function.
 */
#include "documents/conflicts.h"

namespace orvane::documents {
namespace {

// The LEFT JOIN keeps a conflict whose document has no row in docs; its title and type then come
// back as empty strings, not NULL.
constexpr std::string_view kSelect =
    "SELECT c.conflict_uuid, c.doc_uuid, COALESCE(d.title, ''), "
    "COALESCE(d.type, ''), c.base_revision, c.branch_revisions, "
    "c.provisional_head, c.created_at FROM document_conflicts c "
    "LEFT JOIN docs d ON d.doc_uuid = c.doc_uuid";

// Reads columns by position, so the order in kSelect and the indexes here must change together.
OpenConflict ConflictOf(const appdb::Row& row) {
  return OpenConflict{.uuid = row.Text(0),
                      .doc_uuid = row.Text(1),
                      .title = row.Text(2),
                      .doc_type = row.Text(3),
                      .base_revision = row.Text(4),
                      .branch_revisions = row.Text(5),
                      .provisional_head = row.Text(6),
                      .created_at = row.Int64(7)};
}

}  // namespace

base::Result<std::vector<OpenConflict>> OpenConflicts(appdb::Querier& q) {
  static const std::string kSql =
      std::string(kSelect) +
      " WHERE c.resolved_at IS NULL ORDER BY c.created_at DESC";
  std::vector<OpenConflict> out;
  ORVANE_RETURN_IF_ERROR(
      q.QueryEach(kSql,
                  [&](const appdb::Row& row) -> base::Status {
                    out.push_back(ConflictOf(row));
                    return base::Ok();
                  }),
      "list conflicts");
  return out;
}

base::Result<std::optional<OpenConflict>> OpenConflictOf(
    appdb::Querier& q, std::string_view uuid) {
  static const std::string kSql =
      std::string(kSelect) +
      " WHERE c.conflict_uuid = ? AND c.resolved_at IS NULL";
  ORVANE_ASSIGN_OR_RETURN(std::optional<appdb::Row> row, q.QueryRow(kSql, uuid),
                          "load conflict");
  // An unknown id and a conflict already resolved both end here, as an empty optional and not an
  // error.
  if (!row) return std::nullopt;
  return ConflictOf(*row);
}

}  // namespace orvane::documents
