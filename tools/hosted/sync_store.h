// What the sync service keeps per app, behind a narrow interface so that a
// server on a database server can implement it again: the app's change log
// (every change numbered in the order it was accepted), its revisions and
// record heads, the conflicts it opened, the changes already settled (so a
// change sent again gets the same verdict), what each device acknowledged,
// the apps' members besides their owner, and the attachments.
//
// SqliteSyncStore keeps all of it in one SQLite file ("sync.db") with full
// syncs, so nothing the server answered for is lost when its process dies.
#ifndef ORVANE_TOOLS_HOSTED_SYNC_STORE_H_
#define ORVANE_TOOLS_HOSTED_SYNC_STORE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/document.h"
#include "security/identity.h"

namespace orvane::hosted {

inline constexpr char kSyncDatabaseFile[] = "sync.db";

// One change of a push, already read and checked by the service.
struct IncomingChange {
  std::string change_uuid;
  std::string base_revision;
  std::string op;
  int64_t client_time = 0;
  std::vector<std::string> parents;  // resolve_conflict only
  // From the record itself.
  std::string doc_uuid;
  std::string revision_uuid;
  std::string type;
  bool deleted = false;
  model::SecurityMeta security;
  std::string snapshot;  // canonical bytes
  std::string snapshot_hash;
  // Set when the service refuses the change on its own: it is recorded as
  // rejected with this reason and nothing else of it is stored.
  std::string refusal;
};

// Who pushes: the account, its device and what it answers to in the app.
struct Caller {
  std::string account_uuid;
  std::string device_uuid;
  security::Identity identity;
};

struct PushVerdict {
  std::string status;  // accepted, already_processed, conflict, rejected
  std::string reason;
  std::string revision_uuid;
  int64_t server_seq = 0;
  int64_t server_time = 0;
  std::string conflict_uuid;
  std::string provisional_head;
  std::string server_revision;
};

struct StoredRevision {
  std::string uuid;
  std::string app_uuid;
  std::string doc_uuid;
  std::vector<std::string> parent_ids;
  std::string snapshot;  // canonical JSON of the record
  std::string snapshot_hash;
  std::string author;
  std::string device;
  std::string op;
  int64_t client_time = 0;
  int64_t server_time = 0;
  int64_t server_seq = 0;
};

struct StoredConflict {
  std::string uuid;
  std::string app_uuid;
  std::string doc_uuid;
  std::string base_revision;
  std::vector<std::string> branch_revisions;
  std::string provisional_head;
  int64_t created_at = 0;
  std::optional<int64_t> resolved_at;
  std::string resolved_by;
};

// What a person could read of an app just before a change that may have
// raised their access: their role and identities then, or no standing at all.
struct AccessBefore {
  std::string account_uuid;
  bool had_access = false;
  std::string role;
  std::vector<std::string> identities;
};

// A record too large for any page: what a notice in its place needs.
struct OversizeRecord {
  int64_t bytes = 0;  // its snapshot's
  std::string title;
  model::SecurityMeta security;
  bool deleted = false;  // the version is a deletion
};

// One entry of the change log, with what it names as it stands now.
struct LoggedChange {
  int64_t seq = 0;
  std::string kind;  // "revision", "design", "conflict", "access"
  std::string doc_uuid;
  std::optional<StoredRevision> revision;
  // Set, and the revision's snapshot left empty, when the record alone is
  // larger than any page may carry.
  std::optional<OversizeRecord> oversize;
  std::optional<StoredConflict> conflict;
  // For "access": whose access was lowered ("user:…" or "group:…") and the
  // span of record positions (as in HeadsIn) whose heads they must be checked
  // against again.
  std::vector<std::string> principals;
  int64_t from_pos = 0;
  int64_t to_pos = 0;
  // For an "access" entry that logs a raise instead: each person concerned
  // as they stood before it (principals then name them as "user:…").
  std::vector<AccessBefore> raised;
};

// A record head's place in the app's fixed order and who may read it.
struct HeadAccess {
  int64_t pos = 0;
  std::string doc_uuid;
  model::SecurityMeta security;
  std::string revision_uuid;
  std::string type;
};

// Records per "access" entry of the log, so that one entry turns into at most
// this many removals (or records sent) on the way to a device; and, past its
// first record, at most this many bytes of records, so that the records one
// entry sends fit in one page.
inline constexpr int64_t kAccessSweepSpan = 200;
inline constexpr int64_t kAccessSweepBytes = 8 << 20;

// How much one page of the log or of the record heads carries: at most
// `count` entries (records for heads), and no entry whose records would take
// the page's snapshots past `bytes` (0: no such bound), though the first
// always comes. A record whose snapshot is longer than `record_cap` (0: no
// such cap) comes as an OversizeRecord instead.
struct PageBudget {
  int64_t count = 500;
  int64_t bytes = 0;
  int64_t record_cap = 0;
};

struct ChangePage {
  std::vector<LoggedChange> changes;
  int64_t cursor = 0;  // the last seq of the page, else the one asked after
};

// One page of an app's records for a device that downloads it whole: the
// heads in a fixed order, each with the other revisions and conflicts an open
// conflict needs.
struct HeadPage {
  std::vector<LoggedChange> documents;
  int64_t cursor = 0;       // ask after this for the next page
  bool done = false;        // no record after this page
  int64_t sync_cursor = 0;  // the app's last seq when the page was read
};

struct AppDigest {
  int64_t documents = 0;
  std::string digest;  // lower-case hex
};

struct AttachmentChunkInfo {
  int64_t index = 0;
  int64_t size = 0;
  std::string sha256;
};

class SyncStore {
 public:
  virtual ~SyncStore() = default;
  virtual base::Status Close() = 0;

  // Settles each change in order, all in one transaction: a change settled
  // before gets its earlier verdict again ("already_processed" for an
  // accepted one); a change whose base is the record's head (or, resolving a
  // conflict, names the head among its parents), or that changed the record
  // from its base just as the head did, is accepted and logged; one the
  // caller may not write is rejected; any other opens a conflict, its
  // revision logged beside the head that stays.
  virtual base::Result<std::vector<PushVerdict>> Push(
      std::string_view app_uuid, const Caller& caller,
      const std::vector<IncomingChange>& changes, int64_t now) = 0;
  // The log after `after`, as much as the budget allows.
  virtual base::Result<ChangePage> Changes(std::string_view app_uuid,
                                           int64_t after,
                                           const PageBudget& budget) = 0;
  // The record heads after position `after`, as many as the budget allows
  // (a head's bytes count those of the other versions sent with it).
  virtual base::Result<HeadPage> Heads(std::string_view app_uuid, int64_t after,
                                       const PageBudget& budget) = 0;
  // Logs that these principals' access to the app was lowered: entries of
  // kind "access" that together span every record head the app has now, at
  // most kAccessSweepSpan heads and (past the first) kAccessSweepBytes each.
  // Each device of such a principal that pulls past them is sent the removal of
  // every one of those records it may no longer read, judged by its access at
  // the time it pulls. Returns the app's last seq afterwards (unchanged for an
  // app without records).
  virtual base::Result<int64_t> LogAccessChange(
      std::string_view app_uuid,
      const std::vector<std::string>& principals) = 0;
  // Logs that these people's access to the app may have been raised: entries
  // of kind "access" spanning the heads as LogAccessChange does, each keeping
  // how every person stood before. A device of such a person that pulls past
  // them is sent the head of every one of those records it may read now and
  // could not then, so what was withheld from it before reaches it without a
  // new download. Returns the app's last seq afterwards.
  virtual base::Result<int64_t> LogAccessRaise(
      std::string_view app_uuid, const std::vector<AccessBefore>& before) = 0;
  // The stored revisions of these identifiers that exist, in no set order.
  virtual base::Result<std::vector<StoredRevision>> Revisions(
      std::string_view app_uuid, const std::vector<std::string>& ids) = 0;
  // The version of a person's access to the app raised after a lowering, at
  // least `version` from now on; 0 when it was never raised.
  virtual base::Result<int64_t> RaisedAccessVersion(
      std::string_view app_uuid, std::string_view account_uuid) = 0;
  virtual base::Status RaiseAccessVersion(std::string_view app_uuid,
                                          std::string_view account_uuid,
                                          int64_t version) = 0;
  // The heads whose position lies in [from_pos, to_pos], in position order.
  virtual base::Result<std::vector<HeadAccess>> HeadsIn(
      std::string_view app_uuid, int64_t from_pos, int64_t to_pos) = 0;
  // The app's last seq (0 before its first change).
  virtual base::Result<int64_t> LastSeq(std::string_view app_uuid) = 0;
  virtual base::Status Ack(std::string_view app_uuid,
                           std::string_view device_uuid, int64_t seq,
                           int64_t access_version, int64_t now) = 0;
  // Whether any of these devices ever acknowledged a page of the app (so it
  // may hold a copy of it).
  virtual base::Result<bool> AnyAcked(
      std::string_view app_uuid, const std::vector<std::string>& devices) = 0;
  // Over the live heads, as the program computes its own.
  virtual base::Result<AppDigest> Digest(std::string_view app_uuid) = 0;

  // A member other than the owner: the role and the version of the access,
  // which moves whenever the role changes. nullopt for none.
  struct Member {
    std::string role;
    int64_t access_version = 1;
  };
  virtual base::Result<std::optional<Member>> MemberOf(
      std::string_view app_uuid, std::string_view account_uuid) = 0;
  // Adds or changes a member (the access version moves on).
  virtual base::Status SetMember(std::string_view app_uuid,
                                 std::string_view account_uuid,
                                 std::string_view role) = 0;

  // One member of an app other than its owner: a person or a group, its
  // role and the app's own data role it holds ("" for none).
  struct MemberRow {
    std::string principal_type;  // "user" or "group"
    std::string principal_uuid;
    std::string role;
    std::string app_role;
    int64_t access_version = 1;
  };
  // In the order they were added.
  virtual base::Result<std::vector<MemberRow>> Members(
      std::string_view app_uuid) = 0;
  // Adds the member or changes its two roles (the access version moves on).
  virtual base::Status PutMember(std::string_view app_uuid,
                                 const MemberRow& member) = 0;
  // False when the app had no such member.
  virtual base::Result<bool> RemoveMember(std::string_view app_uuid,
                                          std::string_view principal_uuid) = 0;
  // Takes a person or group out of every app (a deleted group).
  virtual base::Status RemovePrincipal(std::string_view principal_uuid) = 0;
  // The apps any of these people or groups is a member of.
  virtual base::Result<std::vector<std::string>> AppsWithMember(
      const std::vector<std::string>& principal_uuids) = 0;

  // Attachments, per app. The metadata is the file's JSON as the program
  // sends it; a new size or hash marks the file incomplete again.
  virtual base::Status PutAttachment(std::string_view app_uuid,
                                     std::string_view att_uuid,
                                     std::string_view meta, int64_t size,
                                     std::string_view sha256) = 0;
  // The metadata, or nullopt for an unknown file.
  virtual base::Result<std::optional<std::string>> AttachmentMeta(
      std::string_view app_uuid, std::string_view att_uuid) = 0;
  virtual base::Result<std::vector<AttachmentChunkInfo>> AttachmentChunks(
      std::string_view app_uuid, std::string_view att_uuid) = 0;
  // False for an unknown file.
  virtual base::Result<bool> PutChunk(std::string_view app_uuid,
                                      std::string_view att_uuid, int64_t index,
                                      std::string_view bytes,
                                      std::string_view sha256) = 0;
  virtual base::Result<std::optional<std::string>> Chunk(
      std::string_view app_uuid, std::string_view att_uuid, int64_t index) = 0;
  virtual base::Status SetAttachmentComplete(std::string_view app_uuid,
                                             std::string_view att_uuid) = 0;
};

// Creates the folder's "sync.db" when missing.
base::Result<std::unique_ptr<SyncStore>> OpenSqliteSyncStore(
    const std::string& dir);

// Why `caller` may not write this change given the record's current head
// lists (null when the record is new): "" when it may.
std::string WriteRefusal(const Caller& caller,
                         const model::SecurityMeta* head_security,
                         const IncomingChange& change);

}  // namespace orvane::hosted

#endif  // ORVANE_TOOLS_HOSTED_SYNC_STORE_H_
