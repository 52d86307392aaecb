// The records of the hosted server's sync API as this program sends and reads
// them. Answers are read leniently in what they leave out (a missing key is
// its field's empty value) and strictly in what they say (a key of the wrong
// type fails the whole answer), so a malformed answer is never half applied.
#ifndef ORVANE_SYNC_WIRE_H_
#define ORVANE_SYNC_WIRE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "model/revision.h"

namespace orvane::sync {

// One local change sent by push.
struct WirePushChange {
  std::string change_uuid;
  std::string base_revision;  // empty for a record created on this device
  std::string op;
  int64_t client_time = 0;
  std::string snapshot_hash;
  // Sent only for "resolve_conflict".
  std::vector<std::string> parents;
  // The stored snapshot's bytes (canonical JSON), embedded as JSON.
  std::string doc;
};

// The server's verdict on one change.
struct WirePushResult {
  std::string change_uuid;
  std::string
      status;  // "accepted", "already_processed", "conflict", "rejected"
  std::string reason;
  std::string revision_uuid;
  int64_t server_seq = 0;
  int64_t server_time = 0;
  std::string conflict_uuid;
  std::string provisional_head;
  std::string server_revision;
};

struct WireRevision {
  std::string uuid;
  std::string app_uuid;
  std::string doc_uuid;
  std::vector<std::string> parent_ids;
  json::Value snapshot;  // the record as a JSON object
  std::string snapshot_hash;
  std::string author;
  std::string device;
  std::string op;
  int64_t client_time = 0;
  int64_t server_time = 0;
  int64_t server_seq = 0;
};

// One change of a pull, or one record of a bootstrap page.
struct WireChange {
  std::string kind;  // "revision", "design", "delete", "conflict",
                     // "access_removal", "too_large"
  int64_t seq = 0;
  std::string doc_uuid;
  std::string revision_uuid;
  std::optional<WireRevision> revision;
  std::optional<model::Conflict> conflict;
  // For "too_large", which stands in for a revision no answer can carry:
  // its size and the record's title.
  int64_t bytes = 0;
  std::string title;
};

struct PullResponse {
  std::vector<WireChange> changes;
  int64_t cursor = 0;
  int64_t access_version = 0;
  std::string role;
  std::optional<std::vector<std::string>> identities;
};

struct BootstrapResponse {
  std::vector<WireChange> documents;
  int64_t cursor = 0;
  bool done = false;
  int64_t sync_cursor = 0;
  int64_t access_version = 0;
  std::string role;
  std::optional<std::vector<std::string>> identities;
};

struct DigestResult {
  int64_t documents = 0;
  std::string digest;
};

// {"deviceUuid": ..., "changes": [...]} with each change's record embedded
// as the JSON it is.
std::string PushBody(std::string_view device_uuid,
                     const std::vector<WirePushChange>& changes);

// Readers of the server's answers (kInvalidArgument for a key of the wrong
// type: "<key>: expected <type>, got <type>").
base::Result<std::vector<WirePushResult>> PushResultsFromJson(
    const json::Value& v);
base::Result<PullResponse> PullResponseFromJson(const json::Value& v);
base::Result<BootstrapResponse> BootstrapResponseFromJson(const json::Value& v);
base::Result<DigestResult> DigestResultFromJson(const json::Value& v);
base::Result<WireChange> WireChangeFromJson(const json::Value& v);

}  // namespace orvane::sync

#endif  // ORVANE_SYNC_WIRE_H_
