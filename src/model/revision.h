// The records of a record's history and its way to the hosted server: the
// immutable Revision, the PendingChange of the sync queue and the Conflict the
// server reports.
#ifndef ORVANE_MODEL_REVISION_H_
#define ORVANE_MODEL_REVISION_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/operation.h"

namespace orvane::model {

// A list of identifiers where "never set" (null) and "empty" ([]) encode
// differently.
using IdList = std::optional<std::vector<std::string>>;

// One immutable state of a record.
struct Revision {
  std::string uuid;      // "uuid": a new version 7 UUID
  std::string app_uuid;  // "appUuid"
  std::string doc_uuid;  // "docUuid"
  IdList parent_ids;  // "parentIds": none for a creation, several for a merge
  std::string snapshot;  // "snapshot": the record's canonical JSON bytes
                         // (base64 in JSON)
  std::string
      snapshot_hash;   // "snapshotHash": lower-case hex SHA-256 of snapshot
  std::string author;  // "author": user UUID
  std::string device;  // "device": device UUID
  Operation op;        // "op"
  int64_t client_time = 0;  // "clientTime"
  int64_t server_time =
      0;  // "serverTime": 0 until the server accepted it; left out when 0
  int64_t server_seq = 0;  // "serverSeq": 0 until then; left out when 0

  friend bool operator==(const Revision&, const Revision&) = default;
};

// One row of the sync queue.
struct PendingChange {
  std::string change_uuid;    // "changeUuid"
  std::string app_uuid;       // "appUuid"
  std::string doc_uuid;       // "docUuid"
  std::string revision_uuid;  // "revisionUuid": the revision to push
  std::string base_revision;  // "baseRevision": empty for a creation; left out
                              // when empty
  int64_t queued_at = 0;      // "queuedAt"
  int64_t attempts = 0;       // "attempts"
  std::string last_error;     // "lastError": left out when empty

  friend bool operator==(const PendingChange&, const PendingChange&) = default;
};

// An edit conflict reported by the hosted server.
struct Conflict {
  std::string uuid;      // "uuid"
  std::string app_uuid;  // "appUuid"
  std::string doc_uuid;  // "docUuid"
  std::string
      base_revision;  // "baseRevision": common ancestor; left out when empty
  IdList branch_revisions;       // "branchRevisions": the competing revisions
  std::string provisional_head;  // "provisionalHead": shown until resolved
  int64_t created_at = 0;        // "createdAt"
  std::optional<int64_t> resolved_at;  // "resolvedAt": left out when absent
  std::string resolved_by;             // "resolvedBy": left out when empty

  friend bool operator==(const Conflict&, const Conflict&) = default;
};

}  // namespace orvane::model

#endif  // ORVANE_MODEL_REVISION_H_
