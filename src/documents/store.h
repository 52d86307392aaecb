// The record store of one open app: every local write of a record, data record
// or design item alike, and every read of records goes through it.
//
// A write is one SQL transaction that reads the stored head, checks the
// identity's rights and the base revision, runs the stampers and validators,
// writes a new immutable revision (its snapshot is the record's canonical JSON,
// holding its own revisionId, and snapshot_hash the SHA-256 of those bytes) and
// the head row, runs the projectors (links and references first, then those
// the runtime registers), queues a pending change when the app is shared and a
// workflow trigger always, and commits; then the post-commit listeners run.
// Either all of it happens or none of it does.
//
//   documents::Store store(db, identity);           // links + refs projectors
//   store.RegisterValidator(...); store.RegisterProjector(...); ...
//   model::Document doc{.app_uuid = app, .type = "task", .title = "Call"};
//   ORVANE_ASSIGN_OR_RETURN(model::Revision rev, store.Create(doc));
//   doc.title = "Call back";
//   ORVANE_RETURN_IF_ERROR(store.Update(doc, doc.revision_id));
//
// Several writes (and the reads they need) can share one transaction through
// RunBatch; each write of a batch runs the whole pipeline and is atomic on its
// own, and the batch commits all of them or none.
//
// Errors callers branch on, by kind (never by text): kNotFound "document not
// found", kForbidden "forbidden", kStaleBase "stale base revision", kValidation
// "validation failed", kDeleted "document is deleted". Each is wrapped with the
// operation and the record ("update <uuid>: stale base revision: base B, head
// H").
//
// Threads: any number of threads may write and read; the app database is used
// through one connection, so a write holds it from begin to commit and others
// wait. Hooks and listeners are registered before the store is shared and only
// read afterwards; the identity may be replaced at any time.
#ifndef ORVANE_DOCUMENTS_STORE_H_
#define ORVANE_DOCUMENTS_STORE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "appdb/sqlite.h"
#include "base/error.h"
#include "documents/hooks.h"
#include "model/document.h"
#include "model/revision.h"
#include "security/identity.h"

namespace orvane::documents {

// Options of List. The empty value lists the live records of a type.
struct ListOptions {
  bool include_deleted = false;  // also list trashed records
  std::string parent_uuid;       // only children of this record
  // With ref_value: only records whose payload field ref_field holds the text
  // ref_value exactly. Either one empty turns the filter off. The field may
  // hold only a-z, 0-9 and "_".
  std::string ref_field;
  std::string ref_value;
  // With parent_uuid, ref_field and ref_value all set: children of the parent
  // or records whose field holds the value, each once, latest update first (at
  // equal times the greater UUID first).
  bool either_link = false;
  int64_t limit = 0;   // at most this many; 0 or less: no limit
  int64_t offset = 0;  // skip this many first; 0 or less: none
};

// Milliseconds since the Unix epoch.
using Clock = std::function<int64_t()>;

class Batch;
class Pipeline;
struct Written;

// The record calls a Store and a Batch both answer, declared once for both:
// each write runs the one pipeline (Self's Write, in a transaction of its
// own for the store, in the batch's for a batch) and each read runs on the
// querier Self gives (Self's Reading). Self is Store or Batch.
template <typename Self>
class RecordCalls {
 public:
  // ---- Writes. Each returns the new revision, without its snapshot (which
  // is as large as the record: revisions::Get reads it back); the record
  // passed in then holds the stored values, its new revisionId included (on
  // failure it is left as it was). ----

  // Creates a record. An empty uuid gets a new one; any accepted UUID form is
  // stored in the 36-character lower-case form. Refused when a record with that
  // uuid exists, live or trashed ("create <uuid>: validation failed: document
  // already exists") and when the identity is not among the record's own
  // authors as given ("create <uuid>: forbidden: creator not in authors");
  // empty authors admit everyone.
  base::Result<model::Revision> Create(model::Document& doc);
  // Replaces the record's content (title, parent, payload, meta, readers,
  // authors); base_revision must be the head's revisionId. The creation stamps
  // come from the head; an empty appUuid or type is taken from the head, a
  // different one is refused (kValidation): a write never moves a record to
  // another app or turns a data record into a design or system record.
  base::Result<model::Revision> Update(model::Document& doc,
                                       std::string_view base_revision);
  // Create and Update moving the record into the write instead of copying it,
  // so that a record of tens of megabytes is held once while it is written:
  // afterwards `doc` holds the record as written, or after a failure nothing
  // that may be used.
  base::Result<model::Revision> CreateTaking(model::Document& doc);
  base::Result<model::Revision> UpdateTaking(model::Document& doc,
                                             std::string_view base_revision);
  // Update with the operation "security_change" (readers and authors worked
  // out again after a form's access rules changed).
  base::Result<model::Revision> SecurityChange(model::Document& doc,
                                               std::string_view base_revision);
  // Update with the operation "restore_revision" (an older revision's content
  // written back as the new head).
  base::Result<model::Revision> RestoreRevision(model::Document& doc,
                                                std::string_view base_revision);
  // Moves the record to the trash.
  base::Result<model::Revision> Delete(std::string_view uuid,
                                       std::string_view base_revision);
  // Takes a trashed record out of the trash ("restore <uuid>: validation
  // failed: document is not deleted" for a live one).
  base::Result<model::Revision> Restore(std::string_view uuid);
  // Writes the merged record of an edit conflict with the given parent
  // revisions (each must be a revision of this record) and closes the record's
  // open conflicts. A trashed record may be resolved; the record keeps the
  // deletedAt the caller set.
  base::Result<model::Revision> ResolveConflict(
      model::Document& doc, const std::vector<std::string>& parents);

  // ---- Reads. Only what the identity may read; paging counts readable
  // records. ----

  // The head of one record, trashed or not ("get <uuid>: forbidden" when the
  // identity may not read it).
  base::Result<model::Document> Get(std::string_view uuid);
  // The readable records of one type, latest update first (at equal times the
  // later inserted first). A page near the front reads only as many rows as it
  // needs: a stored record that cannot be decoded fails the listings whose
  // pages reach it, not every listing of the type.
  base::Result<std::vector<model::Document>> List(std::string_view type,
                                                  const ListOptions& options);
  // The live readable records of one type that point at any of the targets
  // through their parent (via_parent) or the named reference field (when not
  // empty): parent matches first, then the new field matches; no paging.
  // Targets longer than 64 bytes are refused (kValidation).
  base::Result<std::vector<model::Document>> ListLinkedTo(
      std::string_view type, const std::vector<std::string>& targets,
      std::string_view field, bool via_parent);
  // Every readable trashed data record, latest deletion first.
  base::Result<std::vector<model::Document>> Trash();

 protected:
  RecordCalls() = default;
  ~RecordCalls() = default;

 private:
  Self& self() { return static_cast<Self&>(*this); }
};

class Store : public RecordCalls<Store> {
 public:
  // A store with the system clock (whole milliseconds), not shared, whose
  // projectors are the links and then the references projector, and without
  // validators, stampers or listeners.
  Store(std::shared_ptr<appdb::DB> db, security::Identity identity);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // ---- Wiring: before the store is first used. ----
  // Each list runs in registration order.
  void RegisterProjector(std::shared_ptr<Projector> projector);
  void RegisterValidator(std::shared_ptr<Validator> validator);
  void RegisterStamper(std::shared_ptr<Stamper> stamper);
  void OnCommitted(CommitListener listener);
  // True when the app syncs with a hosted server: every write then also queues
  // a pending change.
  void SetShared(bool shared) { shared_.store(shared); }
  bool Shared() const { return shared_.load(); }
  // Replaces the clock of every stamp (tests, replays).
  void SetClock(Clock clock);
  // Asked inside each write's transaction whether the write queues a workflow
  // trigger row. Without a gate every write queues one. An app in which no
  // workflow can listen answers false: the row would only be deleted again
  // by the next drain, in a commit of its own.
  using TriggerGate = std::function<base::Result<bool>(appdb::Querier&)>;
  void SetTriggerGate(TriggerGate gate);

  // Who acts. Writes and reads that start after SetIdentity use the new one.
  void SetIdentity(security::Identity identity);
  security::Identity identity() const;

  const std::shared_ptr<appdb::DB>& db() const { return db_; }

  // ---- Batches. ----

  // Runs fn with a Batch on one transaction. When fn succeeds the batch
  // commits and the listeners run once; when fn fails (or the commit does)
  // nothing of the batch remains and fn's error is returned. fn must send
  // everything through the batch: a statement sent to the database or the
  // store itself from inside fn fails with kInUse. Errors: "batch: begin:
  // ...", "batch: commit: ...", or fn's error unchanged.
  base::Status RunBatch(const std::function<base::Status(Batch&)>& fn);

 private:
  friend class Batch;
  friend class Pipeline;
  friend class RecordCalls<Store>;

  // Runs one pipeline write in a transaction of its own and then the
  // listeners; on success copies the stored record to *out (when given).
  template <typename F>
  base::Result<model::Revision> Write(model::Document* out, bool save,
                                      F&& write);
  // Runs read(querier, identity) on the database, in a read transaction when
  // the read takes `several` statements, so they see one state of it.
  template <typename F>
  auto Reading(bool several, F&& read);

  void NotifyCommitted() const;
  int64_t Now() const { return clock_(); }

  std::shared_ptr<appdb::DB> db_;
  mutable std::shared_mutex identity_mu_;
  security::Identity identity_;
  Clock clock_;
  std::atomic<bool> shared_{false};
  std::vector<std::shared_ptr<Projector>> projectors_;
  std::vector<std::shared_ptr<Validator>> validators_;
  std::vector<std::shared_ptr<Stamper>> stampers_;
  std::vector<CommitListener> committed_;
  TriggerGate trigger_gate_;
};

// NewStore as the runtime calls it.
std::shared_ptr<Store> NewStore(std::shared_ptr<appdb::DB> db,
                                security::Identity identity);

// The revision of a security change worked out ahead of its write, so that a
// walk over many records can pack snapshots on another thread while this one
// writes rows. A write given one uses it only when it describes exactly the
// revision the write makes (the record it writes equals `doc`, by the same
// author and device, on the same parent); otherwise the write packs its own.
// Comparing the records costs the writing thread far less than encoding the
// snapshot again to compare it.
struct PackedChange {
  model::Revision revision;  // columns and hash as stored (no snapshot)
  std::string stored;        // the snapshot's stored form
  model::Document doc;       // the record the snapshot holds
};

// How a security change of a head the caller read knows that head is still
// the record's: kCompare reads the row's revision and refuses a stale head
// before anything is written; kReadInThisBatch is the caller's word that it
// read the head in this batch and has written nothing of that record since,
// so the row is not read again (the head row is still only updated while it
// names the head's revision, and otherwise the write fails, failing the
// batch).
enum class HeadCheck { kCompare, kReadInThisBatch };

// The revision Batch::SecurityChangeOf(head, security) writes for `who` at
// `time` when no stamper changes the record, under a new revision id. Reads
// nothing and may run on any thread. Errors: "pack security change: ...".
base::Result<PackedChange> PackSecurityChange(const model::Document& head,
                                              model::SecurityMeta security,
                                              const security::Identity& who,
                                              int64_t time);

// Writes and reads inside one transaction of Store::RunBatch. The identity is
// the store's at the start of the batch. Each write is atomic on its own: a
// write that is refused leaves nothing behind and fn may go on with the next
// one (or return the error to abandon the whole batch). A write that fails
// after writing some of its rows (a failing disk) makes every later write of
// the batch fail and the batch end with an error, keeping nothing. Reads see
// the batch's own earlier writes.
class Batch : public RecordCalls<Batch> {
 public:
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // SecurityChange of a record whose head this batch has just read and
  // decoded as `head`: the record written is that head with `security` as
  // its lists, on the head's revision. For walks over many records: the head
  // is not read and decoded a second time (only its revision is compared
  // with the row, so a head passed in stale is refused as kStaleBase), the
  // head row's access columns are updated in place, and the projections of
  // the record's content are left alone unless a stamper changed it. On
  // success `head` is not touched; the stored record is not copied out.
  // With `packed` (PackSecurityChange of the same head and lists for this
  // batch's identity), the write takes its revision id and time from it, and
  // its stored snapshot and hash when it packed the record written. See
  // HeadCheck for `check`.
  base::Result<model::Revision> SecurityChangeOf(
      const model::Document& head, model::SecurityMeta security,
      const PackedChange* packed = nullptr,
      HeadCheck check = HeadCheck::kCompare);
  // CreateTaking of a record whose uuid, in the stored form, the caller has
  // found without a head row in this batch (ExistingRecords) and has not
  // written since: the head is not looked for again. A bulk load then checks
  // its identifiers once, not once a record. A uuid in another form is looked
  // for as Create does. Afterwards `doc` holds nothing that may be used.
  base::Result<model::Revision> CreateKnownNew(model::Document& doc);
  // UpdateTaking of a record whose head this batch has just read (Get) as
  // `head` and has not written since: the head is not read and decoded a
  // second time (the base is still checked against it). A `head` of another
  // record is ignored.
  base::Result<model::Revision> UpdateOver(model::Document& doc,
                                           model::Document head,
                                           std::string_view base_revision);
  // The batch's transaction, for other reads it needs (revisions::Get, ...).
  // Write records only through the methods above.
  appdb::Querier& querier() { return tx_; }
  const security::Identity& identity() const { return identity_; }
  // How many writes of the batch have succeeded so far.
  int writes() const { return writes_; }
  // Whether a write failed with some of its rows written: the batch cannot
  // be kept, and every later write of it fails.
  bool broken() const { return broken_; }
  // The store's clock (ms since the Unix epoch), as writes stamp records.
  int64_t Now() const;
  // Writes now the rows the batch's writes still owe (each record's revision
  // row waits for its snapshot to be packed, see appdb::Tx::Owe), which the
  // commit would otherwise write: for a caller that has time to spare before
  // it commits. When one fails the batch cannot commit, and its commit
  // reports the failure.
  base::Status Settle();

 private:
  friend class Store;
  friend class RecordCalls<Batch>;
  Batch(Store& store, appdb::Tx& tx, security::Identity identity)
      : store_(store), tx_(tx), identity_(std::move(identity)) {}

  // Runs one pipeline write, under a savepoint when `save` or when the
  // record may still be refused after it is written; on success copies the
  // stored record to *out (when given).
  template <typename F>
  base::Result<model::Revision> Write(model::Document* out, bool save,
                                      F&& write);
  // Runs read(querier, identity) on the batch's transaction.
  template <typename F>
  auto Reading(bool several, F&& read);

  Store& store_;
  appdb::Tx& tx_;
  security::Identity identity_;
  int writes_ = 0;
  bool broken_ = false;  // a write failed with some of its rows written
};

}  // namespace orvane::documents

#endif  // ORVANE_DOCUMENTS_STORE_H_
