#include "documents/store.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <utility>

#include "base/log.h"
#include "documents/pipeline.h"
#include "documents/projections.h"
#include "documents/reads.h"

namespace orvane::documents {
namespace {

// Records of the app's design, which the design cache may refuse after they
// are written.
constexpr std::string_view kDesignTypePrefix = "design:";

int64_t SystemNowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Runs one pipeline write in its own transaction; on success copies the stored
// record back to the caller's and runs the listeners.
template <typename F>
base::Result<model::Revision> WriteOne(Store& store,
                                       const security::Identity& identity,
                                       model::Document* out, F&& write) {
  ORVANE_ASSIGN_OR_RETURN(appdb::Tx tx, store.db()->BeginImmediate(),
                          "mutate: begin");
  Pipeline pipeline(store, identity, tx);
  ORVANE_ASSIGN_OR_RETURN(Written w, write(pipeline));
  ORVANE_RETURN_IF_ERROR(tx.Commit(), "mutate: commit");
  if (out != nullptr) *out = std::move(w.doc);
  return std::move(w.revision);
}

}  // namespace

Store::Store(std::shared_ptr<appdb::DB> db, security::Identity identity)
    : db_(std::move(db)),
      identity_(std::move(identity)),
      clock_(SystemNowMillis) {
  projectors_.push_back(std::make_shared<LinksProjector>());
  projectors_.push_back(std::make_shared<RefsProjector>());
}

Store::~Store() = default;

std::shared_ptr<Store> NewStore(std::shared_ptr<appdb::DB> db,
                                security::Identity identity) {
  return std::make_shared<Store>(std::move(db), std::move(identity));
}

void Store::RegisterProjector(std::shared_ptr<Projector> projector) {
  projectors_.push_back(std::move(projector));
}
void Store::RegisterValidator(std::shared_ptr<Validator> validator) {
  validators_.push_back(std::move(validator));
}
void Store::RegisterStamper(std::shared_ptr<Stamper> stamper) {
  stampers_.push_back(std::move(stamper));
}
void Store::OnCommitted(CommitListener listener) {
  committed_.push_back(std::move(listener));
}
void Store::SetClock(Clock clock) { clock_ = std::move(clock); }
void Store::SetTriggerGate(TriggerGate gate) {
  trigger_gate_ = std::move(gate);
}

void Store::SetIdentity(security::Identity identity) {
  std::unique_lock lock(identity_mu_);
  identity_ = std::move(identity);
}

security::Identity Store::identity() const {
  std::shared_lock lock(identity_mu_);
  return identity_;
}

void Store::NotifyCommitted() const {
  for (const CommitListener& listener : committed_) {
    try {
      listener();
    } catch (const std::exception& e) {
      base::Logf(
          "documents",
          "post-commit listener panicked (the mutation is committed): {}",
          e.what());
    } catch (...) {
      base::Log("documents",
                "post-commit listener panicked (the mutation is committed): "
                "unknown exception");
    }
  }
}

// ---- Single writes ----

#define ORVANE_STORE_WRITE(out, call)                                         \
  do {                                                                        \
    security::Identity id = identity();                                       \
    auto rev = WriteOne(*this, id, out, [&](Pipeline& p) { return p.call; }); \
    if (rev.has_value()) NotifyCommitted();                                   \
    return rev;                                                               \
  } while (false)

base::Result<model::Revision> Store::Create(model::Document& doc) {
  ORVANE_STORE_WRITE(&doc, Create(doc));
}
base::Result<model::Revision> Store::Update(model::Document& doc,
                                            std::string_view base_revision) {
  ORVANE_STORE_WRITE(&doc, UpdateAs(doc, base_revision, model::kOpUpdate));
}
base::Result<model::Revision> Store::CreateTaking(model::Document& doc) {
  ORVANE_STORE_WRITE(&doc, Create(std::move(doc)));
}
base::Result<model::Revision> Store::UpdateTaking(
    model::Document& doc, std::string_view base_revision) {
  ORVANE_STORE_WRITE(&doc,
                     UpdateAs(std::move(doc), base_revision, model::kOpUpdate));
}
base::Result<model::Revision> Store::SecurityChange(
    model::Document& doc, std::string_view base_revision) {
  ORVANE_STORE_WRITE(&doc,
                     UpdateAs(doc, base_revision, model::kOpSecurityChange));
}
base::Result<model::Revision> Store::RestoreRevision(
    model::Document& doc, std::string_view base_revision) {
  ORVANE_STORE_WRITE(&doc,
                     UpdateAs(doc, base_revision, model::kOpRestoreRevision));
}
base::Result<model::Revision> Store::Delete(std::string_view uuid,
                                            std::string_view base_revision) {
  ORVANE_STORE_WRITE(nullptr, Delete(uuid, base_revision));
}
base::Result<model::Revision> Store::Restore(std::string_view uuid) {
  ORVANE_STORE_WRITE(nullptr, Restore(uuid));
}
base::Result<model::Revision> Store::ResolveConflict(
    model::Document& doc, const std::vector<std::string>& parents) {
  ORVANE_STORE_WRITE(&doc, ResolveConflict(doc, parents));
}

#undef ORVANE_STORE_WRITE

// ---- Reads ----

base::Result<model::Document> Store::Get(std::string_view uuid) {
  return reads::Get(*db_, identity(), uuid);
}

base::Result<std::vector<model::Document>> Store::List(
    std::string_view type, const ListOptions& options) {
  // A listing may take several statements (keys, then the page's rows); one
  // read transaction keeps them on the same state of the database.
  ORVANE_ASSIGN_OR_RETURN(appdb::Tx tx, db_->Begin(), "list documents");
  return reads::List(tx, identity(), type, options);
}

base::Result<std::vector<model::Document>> Store::ListLinkedTo(
    std::string_view type, const std::vector<std::string>& targets,
    std::string_view field, bool via_parent) {
  ORVANE_ASSIGN_OR_RETURN(appdb::Tx tx, db_->Begin(), "list documents");
  return reads::ListLinkedTo(tx, identity(), type, targets, field, via_parent);
}

base::Result<std::vector<model::Document>> Store::Trash() {
  return reads::Trash(*db_, identity());
}

// ---- Batches ----

base::Status Store::RunBatch(const std::function<base::Status(Batch&)>& fn) {
  ORVANE_ASSIGN_OR_RETURN(appdb::Tx tx, db_->BeginImmediate(), "batch: begin");
  Batch batch(*this, tx, identity());
  base::Status st = fn(batch);
  if (batch.broken_) {
    return base::Fail(base::ErrorKind::kInternal,
                      "batch: a write failed part-way; nothing of the batch "
                      "is kept");
  }
  ORVANE_RETURN_IF_ERROR(st);
  ORVANE_RETURN_IF_ERROR(tx.Commit(), "batch: commit");
  if (batch.writes() > 0) NotifyCommitted();
  return base::Ok();
}

template <typename F>
base::Result<model::Revision> Batch::Write(model::Document* out, bool save,
                                           F&& write) {
  if (broken_) {
    return base::Fail(base::ErrorKind::kInternal,
                      "batch: an earlier write failed part-way, so the batch "
                      "cannot be kept");
  }
  // Each write is atomic on its own inside the batch, so that a refused write
  // leaves nothing behind and the batch may go on. Refusals come before the
  // first row is written, so a savepoint is only taken for writes that can
  // still be refused after writing: design records (the design cache refuses
  // a second record for one key) and writes whose preparation writes. A
  // savepoint per record would also make the full-text index flush its
  // pending entries for every record of a bulk load.
  bool saved = false;
  bool writing = false;
  auto savepoint = [&]() -> base::Status {
    ORVANE_RETURN_IF_ERROR(tx_.Savepoint("orvane_write"), "mutate: begin");
    saved = true;
    return base::Ok();
  };
  if (save) ORVANE_RETURN_IF_ERROR(savepoint());
  Pipeline pipeline(store_, identity_, tx_);
  pipeline.BeforeWrite([&](const model::Document& doc) -> base::Status {
    if (!saved && doc.type.starts_with(kDesignTypePrefix))
      ORVANE_RETURN_IF_ERROR(savepoint());
    writing = true;
    return base::Ok();
  });
  base::Result<Written> w = write(pipeline);
  if (!w.has_value()) {
    if (saved) {
      // If this fails the transaction is unusable and every later statement
      // of the batch fails, so the batch cannot commit a half-written record.
      // RollbackTo also drops what the write's hooks derived from its rows (a
      // reloaded design bundle), so nothing of it is published at commit.
      (void)tx_.RollbackTo("orvane_write");
      (void)tx_.Release("orvane_write");
    } else if (writing) {
      // Rows of this record may be written with no way back to before it:
      // the whole batch is refused rather than committed half-written.
      broken_ = true;
    }
    return base::Fail(std::move(w).error());
  }
  if (saved)
    ORVANE_RETURN_IF_ERROR(tx_.Release("orvane_write"), "mutate: commit");
  ++writes_;
  if (out != nullptr) *out = std::move(w->doc);
  return std::move(w->revision);
}

#define ORVANE_BATCH_WRITE(out, call) \
  return Write(out, false, [&](Pipeline& p) { return p.call; })

base::Result<model::Revision> Batch::Create(model::Document& doc) {
  ORVANE_BATCH_WRITE(&doc, Create(doc));
}
base::Result<model::Revision> Batch::Update(model::Document& doc,
                                            std::string_view base_revision) {
  ORVANE_BATCH_WRITE(&doc, UpdateAs(doc, base_revision, model::kOpUpdate));
}
base::Result<model::Revision> Batch::SecurityChange(
    model::Document& doc, std::string_view base_revision) {
  ORVANE_BATCH_WRITE(&doc,
                     UpdateAs(doc, base_revision, model::kOpSecurityChange));
}
base::Result<model::Revision> Batch::SecurityChangeOf(
    const model::Document& head, model::SecurityMeta security,
    const PackedChange* packed, HeadCheck check) {
  ORVANE_BATCH_WRITE(
      nullptr, SecurityChangeOf(head, std::move(security), packed, check));
}
int64_t Batch::Now() const { return store_.Now(); }
base::Result<model::Revision> Batch::RestoreRevision(
    model::Document& doc, std::string_view base_revision) {
  ORVANE_BATCH_WRITE(&doc,
                     UpdateAs(doc, base_revision, model::kOpRestoreRevision));
}
base::Result<model::Revision> Batch::Delete(std::string_view uuid,
                                            std::string_view base_revision) {
  ORVANE_BATCH_WRITE(nullptr, Delete(uuid, base_revision));
}
base::Result<model::Revision> Batch::Restore(std::string_view uuid) {
  ORVANE_BATCH_WRITE(nullptr, Restore(uuid));
}
base::Result<model::Revision> Batch::ResolveConflict(
    model::Document& doc, const std::vector<std::string>& parents) {
  // Closing the conflict rows is written while the write is prepared.
  return Write(&doc, true,
               [&](Pipeline& p) { return p.ResolveConflict(doc, parents); });
}

#undef ORVANE_BATCH_WRITE

base::Result<model::Document> Batch::Get(std::string_view uuid) {
  return reads::Get(tx_, identity_, uuid);
}
base::Result<std::vector<model::Document>> Batch::List(
    std::string_view type, const ListOptions& options) {
  return reads::List(tx_, identity_, type, options);
}
base::Result<std::vector<model::Document>> Batch::ListLinkedTo(
    std::string_view type, const std::vector<std::string>& targets,
    std::string_view field, bool via_parent) {
  return reads::ListLinkedTo(tx_, identity_, type, targets, field, via_parent);
}
base::Result<std::vector<model::Document>> Batch::Trash() {
  return reads::Trash(tx_, identity_);
}

}  // namespace orvane::documents
