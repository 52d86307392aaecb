// The two queue rows every write leaves: a pending change for the sync push
// (only when the app is shared), and a workflow trigger for the workflow runner
// (always, for every record type).
#ifndef ORVANE_DOCUMENTS_QUEUES_H_
#define ORVANE_DOCUMENTS_QUEUES_H_

#include <cstdint>
#include <string_view>

#include "appdb/sqlite.h"
#include "base/error.h"
#include "model/operation.h"
#include "model/revision.h"

namespace orvane::documents {

inline constexpr std::string_view kTriggerCreated = "document_created";
inline constexpr std::string_view kTriggerUpdated = "document_updated";
inline constexpr std::string_view kTriggerDeleted = "document_deleted";

// "document_created" for "create", "document_deleted" for "delete", and
// "document_updated" for every other operation ("restore" included).
std::string_view TriggerType(const model::Operation& op);

// Inserts one pending_changes row (change, app, record, revision, base
// revision, queue time); attempts and last error take their defaults.
base::Status QueuePendingChange(appdb::Querier& q,
                                const model::PendingChange& change);

// Inserts one workflow_queue row; payload, state, attempts and last error take
// their defaults (an empty object, "queued", 0, "").
base::Status QueueWorkflowTrigger(appdb::Querier& q,
                                  std::string_view trigger_type,
                                  std::string_view doc_uuid,
                                  std::string_view revision_uuid,
                                  int64_t queued_at);

// Puts every revision the hosted server has not acknowledged (server_seq NULL)
// and that is not queued yet into pending_changes, in insertion order, all or
// none. Each row's base revision is the revision's first parent in insertion
// order (empty for a creation) and its queue time the revision's client time,
// so the push sends the history in the order it was written. Returns the number
// queued; a second call returns 0. Called once when a device-only app is
// uploaded. Errors: "queue history for upload: ...".
base::Result<int64_t> QueueHistoryForUpload(appdb::DB& db);

}  // namespace orvane::documents

#endif  // ORVANE_DOCUMENTS_QUEUES_H_
