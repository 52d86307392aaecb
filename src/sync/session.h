// One sync conversation between an app database and the hosted server: the
// round (push the queue, then pull and apply), the download of a whole app,
// the wipe of an app whose access was removed, the comparison of digests, and
// the status read from the database.
//
// Sync writes the app database directly, not through the record store: what
// arrives from the server is stored exactly as it was sent, checked only
// against its declared hash, and starts no workflow and queues nothing. Each
// push batch's results and each pulled page are one transaction; nothing of a
// round outlives it but what it committed.
//
// State kept in the app database: sync_state row 1 (the pull cursor as
// decimal text, the last completed round, "idle" or "revoked"), the
// pending_changes queue (a row whose last_error starts "rejected:" was refused
// by the server and is never sent again), open conflicts, and the manifest
// keys "self_role" and "identities" the server reports.
//
// A Session serves one task at a time; the runtime runs one round of an app
// at once.
#ifndef ORVANE_SYNC_SESSION_H_
#define ORVANE_SYNC_SESSION_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "appdb/sqlite.h"
#include "base/cancel.h"
#include "base/error.h"
#include "design/cache.h"
#include "documents/hooks.h"
#include "model/document.h"
#include "model/revision.h"
#include "sync/client.h"
#include "sync/wire.h"

namespace orvane::sync {

// A record the server holds in a version too large for any answer, so this
// device lacks it (kept until a later version of it, or its deletion, comes
// down).
struct TooLargeRecord {
  std::string doc_uuid;
  std::string revision_uuid;
  std::string title;
  int64_t bytes = 0;

  friend bool operator==(const TooLargeRecord&,
                         const TooLargeRecord&) = default;
};

struct Status {
  std::string state;      // "up_to_date", "pending", "attention" or "offline"
  int64_t pending = 0;    // queued changes that may still be pushed
  int64_t rejected = 0;   // queued changes the server refused
  int64_t conflicts = 0;  // conflicts not yet resolved
  int64_t cursor = 0;
  int64_t last_sync = 0;  // ms of the last completed round, 0 when none
  bool foreign = false;   // the round applied a change made elsewhere
  std::vector<TooLargeRecord> too_large;  // in the order they were met

  friend bool operator==(const Status&, const Status&) = default;
};

// The sentence that tells a person which records could not come down, ""
// when none.
std::string TooLargeText(const std::vector<TooLargeRecord>& records);

// What a round ends with: its status, and the error that ended it (none when
// it succeeded or the server could not be reached).
struct RoundOutcome {
  Status status;
  std::optional<base::Error> error;
};

// What a pulled page, or a whole pull, applied.
struct Applied {
  bool design = false;            // a design record changed
  bool foreign = false;           // a change did not come from this device
  std::vector<std::string> docs;  // records that got a revision, first seen
};

struct VerifyResult {
  bool match = false;
  int64_t local_documents = 0;
  int64_t server_documents = 0;
  std::string local_digest;
  std::string server_digest;
};

// What DiscardRejected did.
struct Discarded {
  int64_t changes = 0;   // queue rows removed
  int64_t restored = 0;  // records put back to their last acknowledged head
  int64_t removed = 0;   // records the server never had, removed here
};

class Session {
 public:
  using Clock = std::function<int64_t()>;
  using Reindex = std::function<base::Status(appdb::Tx&, const model::Document&,
                                             const model::Operation&)>;
  using AttachmentHook =
      std::function<base::Status(const base::CancelToken&, const std::string&)>;

  // The reindex hook is the session's own MemoReindex.
  Session(Client client, std::shared_ptr<appdb::DB> db, Clock now);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Called once after a pull (or a bootstrap) that applied a design record.
  std::function<void()> on_design_change;
  // Called for each record a pull gave a revision, after the pull; its errors
  // are ignored.
  AttachmentHook attachment_hook;
  // Keeps the search index of one applied record; null switches it off.
  Reindex reindex;
  // Further projectors of the app's store that every writer of record heads
  // must run (the view tables), after links, references and search.
  std::vector<std::shared_ptr<documents::Projector>> projectors;

  const Client& client() const { return client_; }
  appdb::DB& db() { return *db_; }

  // ---- Status and cursor. ----

  // Counts from the database; `state` when given, else derived: "attention"
  // with a rejected change, an open conflict or a record too large to come
  // down, else "up_to_date" with nothing pending, else "pending". Errors:
  // "status: count pending: ...",
  // "status: count rejected: ...", "status: count conflicts: ...",
  // "status: read sync state: ...", "status: bad cursor %q: ...".
  base::Result<Status> ReadStatus(std::string_view state = {});
  // The stored pull cursor (empty text reads as 0). Errors: "read cursor:
  // ...", "bad cursor %q: ...".
  base::Result<int64_t> Cursor();
  // Stores the role when not empty; failures are ignored.
  void PersistSelfRole(std::string_view role);
  // Stores the list (an empty one too) when present; failures are ignored.
  void PersistIdentities(const std::optional<std::vector<std::string>>& ids);
  // Records a completed round now. Error: "mark synced: ...".
  base::Status MarkSynced();
  // The search projection of one applied record, with the design loaded at
  // most once per round (and again after each design record).
  base::Status MemoReindex(appdb::Tx& tx, const model::Document& doc,
                           const model::Operation& op);

  // ---- Push. ----

  // Sends the queue in batches of the client's limit (and, past their first
  // change, of at most kPushBatchBytes of records), oldest first, and
  // settles each change by the server's verdict. The queue is read a batch at
  // a time, up to the rows present when the push started; a row whose
  // revision cannot be read is marked rejected with the reason and the rest
  // go on. The first failure ends the push; results handled before it stay.
  base::Status PushPending(const base::CancelToken& cancel);
  // The pushable rows after (queued_at, rowid) `after`, oldest first, at
  // most `limit`, none beyond `max_rowid`.
  struct QueuedChange {
    model::PendingChange change;
    int64_t rowid = 0;
  };
  base::Result<std::vector<QueuedChange>> ListPushable(
      std::pair<int64_t, int64_t> after, int64_t max_rowid, int64_t limit);
  base::Result<WirePushChange> PrepareChange(const model::PendingChange& row);
  // Settles the results of one batch in one transaction, in order. On a
  // failure the results settled before it are committed and the failure
  // returned.
  base::Status HandlePushResults(const std::vector<model::PendingChange>& rows,
                                 const std::vector<WirePushResult>& results);
  // Marks the row refused ("rejected:" and the reason, or "unknown").
  base::Status MoveToRecovery(std::string_view reason,
                              const model::PendingChange& row);

  // ---- Pull and apply. ----

  // Pulls pages after the stored cursor while the server's cursor moves on,
  // applying and acknowledging each. `applied` describes the pages committed,
  // also when a later one failed.
  base::Status PullAll(const base::CancelToken& cancel, Applied& applied);
  // Applies one page and stores `cursor`, all in one transaction.
  base::Result<Applied> ApplyBatch(const std::vector<WireChange>& page,
                                   int64_t cursor);

  // ---- Bootstrap, purge, verify. ----

  // Fills an empty app database with the whole app, page by page, then
  // continues from the cursor the first page named. Errors begin
  // "bootstrap: ".
  base::Status Bootstrap(const base::CancelToken& cancel);
  base::Result<VerifyResult> Verify(const base::CancelToken& cancel);
  // The number of live records and the digest over their identifiers and
  // head revisions. Error: "local digest: ...".
  base::Result<std::pair<int64_t, std::string>> LocalDigest();

  // ---- The round. ----

  RoundOutcome Sync(const base::CancelToken& cancel);

  // Removes every change the server refused, with the local changes of the
  // same records queued behind them, and puts each such record back to its
  // last head the server acknowledged (a record the server never had is
  // removed). One transaction. Error: "discard rejected: ...".
  base::Result<Discarded> DiscardRejected();

 private:
  RoundOutcome FinishErr(base::Error err);
  base::Status ApplyRevision(appdb::Tx& tx, const WireRevision& rev,
                             std::string_view change_doc,
                             const std::set<std::string>& held);
  base::Status ApplyDelete(appdb::Tx& tx, const std::string& doc_uuid,
                           const std::string& revision_uuid,
                           const std::set<std::string>& held);
  base::Status ApplyConflict(appdb::Tx& tx, const model::Conflict& c,
                             const std::set<std::string>& held);
  base::Status Project(appdb::Tx& tx, const model::Document& doc,
                       const model::Operation& op);
  // The records among `docs` with a change still waiting to be pushed.
  base::Result<std::set<std::string>> HeldByPending(
      appdb::Tx& tx, const std::vector<std::string>& docs);

  Client client_;
  std::shared_ptr<appdb::DB> db_;
  Clock now_;
  design::BundlePtr bundle_memo_;
};

// Empties an app database of every record, revision, conflict, queue row,
// attachment and search entry, and marks it revoked; the manifest, local
// settings and workflow run history stay. One transaction. Errors: "purge
// app: <table>: ...".
base::Status PurgeApp(appdb::DB& db);

// Removes every trace of one record (its rows in eleven tables). Errors:
// "access removal <uuid>: <step>: ...".
base::Status PurgeDoc(appdb::Querier& q, std::string_view doc_uuid);

// The open conflicts that hold a version made on the device `device_uuid`
// which the server has not numbered: the only part of a conflict that lives
// on this device alone (the server keeps the rest). Error: "count unsent
// conflicts: ...".
base::Result<int64_t> CountUnsentConflicts(appdb::Querier& q,
                                           std::string_view device_uuid);

// The canonical decimal form of a stored cursor; empty text is 0. Error
// (kInvalidArgument): "bad cursor %q: ...".
base::Result<int64_t> ParseCursor(std::string_view text);

// The digest of the live records over (record, head revision) pairs taken in
// ascending byte order of the record identifier: SHA-256 of each identifier,
// a 0x00 byte, the revision, a line feed; lower-case hex.
class DigestBuilder {
 public:
  DigestBuilder();
  ~DigestBuilder();
  void Add(std::string_view doc_uuid, std::string_view revision_id);
  std::string FinishHex();
  int64_t count() const { return count_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  int64_t count_ = 0;
};

}  // namespace orvane::sync

#endif  // ORVANE_SYNC_SESSION_H_
