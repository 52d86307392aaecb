/*
 * Writes rows to two work queues and can fill one of them from stored revision history. The
 * single-row functions run one insert on the querier they are given, so they take part in the
 * caller's transaction when handed one. The history function opens its own transaction, collects
 * the unsent revisions, queues each through the same single-row insert and commits at the end.
 */
#include "documents/queues.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "base/uuid.h"

namespace orvane::documents {

std::string_view TriggerType(const model::Operation& op) {
  if (op == model::kOpCreate) return kTriggerCreated;
  if (op == model::kOpDelete) return kTriggerDeleted;
  // Restores, conflict resolutions and system repairs end up here, as would an operation added
  // later.
  return kTriggerUpdated;
}

base::Status QueuePendingChange(appdb::Querier& q,
                                const model::PendingChange& change) {
  // The error goes back without context, so a caller that needs to know which revision failed adds
  // that itself, as the history loop below does.
  ORVANE_RETURN_IF_ERROR(
      q.Exec("INSERT INTO pending_changes (change_uuid, app_uuid, doc_uuid, "
             "revision_uuid, base_revision, queued_at) VALUES (?, ?, ?, ?, ?, "
             "?)",
             change.change_uuid, change.app_uuid, change.doc_uuid,
             change.revision_uuid, change.base_revision, change.queued_at));
  return base::Ok();
}

base::Status QueueWorkflowTrigger(appdb::Querier& q,
                                  std::string_view trigger_type,
                                  std::string_view doc_uuid,
                                  std::string_view revision_uuid,
                                  int64_t queued_at) {
  ORVANE_RETURN_IF_ERROR(
      q.Exec("INSERT INTO workflow_queue (trigger_type, doc_uuid, "
             "revision_uuid, queued_at) VALUES (?, ?, ?, ?)",
             trigger_type, doc_uuid, revision_uuid, queued_at));
  return base::Ok();
}

base::Result<int64_t> QueueHistoryForUpload(appdb::DB& db) {
  constexpr std::string_view kContext = "queue history for upload";
  // An immediate transaction takes SQLite's write lock before the read, so no other connection can
  // queue one of these revisions between the NOT EXISTS test and the inserts.
  ORVANE_ASSIGN_OR_RETURN(appdb::Tx tx, db.BeginImmediate(), kContext);

  std::vector<model::PendingChange> rows;
  // The subquery takes the parent with the lowest ord, so parents r-b, r-a give r-b, and COALESCE
  // turns "no parent" into empty text. Sorting is by rowid, not client_time: revisions stored with
  // times 30 and then 5 are queued in that order.
  ORVANE_RETURN_IF_ERROR(
      tx.QueryEach(
          "SELECT r.revision_uuid, r.app_uuid, r.doc_uuid, r.client_time, "
          "COALESCE((SELECT p.parent_uuid FROM revision_parents p WHERE "
          "p.revision_uuid = r.revision_uuid ORDER BY p.ord LIMIT 1), '') "
          "FROM document_revisions r WHERE r.server_seq IS NULL AND NOT "
          "EXISTS (SELECT 1 FROM pending_changes pc WHERE pc.revision_uuid = "
          "r.revision_uuid) ORDER BY r.rowid",
          [&](const appdb::Row& row) -> base::Status {
            // Rows are only collected here. Inserting at this point would change pending_changes
            // while the query is still reading it for NOT EXISTS.
            model::PendingChange c;
            c.revision_uuid = row.Text(0);
            c.app_uuid = row.Text(1);
            c.doc_uuid = row.Text(2);
            c.queued_at = row.Int64(3);
            c.base_revision = row.Text(4);
            rows.push_back(std::move(c));
            return base::Ok();
          }),
      "queue history for upload: read revisions");

  // The vector keeps the query's order, so the new pending_changes rows are inserted in revision
  // order.
  for (model::PendingChange& c : rows) {
    c.change_uuid = base::NewUUID();
    ORVANE_RETURN_IF_ERROR(
        QueuePendingChange(tx, c),
        fmt::format("queue history for upload: queue {}", c.revision_uuid));
  }
  ORVANE_RETURN_IF_ERROR(tx.Commit(), "queue history for upload: commit");
  return static_cast<int64_t>(rows.size());
}

}  // namespace orvane::documents
