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

// ---- Single writes and reads ----

template <typename F>
base::Result<model::Revision> Store::Write(model::Document* out, bool /*save*/,
                                           F&& write) {
  // The write's own transaction leaves nothing behind when it fails.
  security::Identity id = identity();
  auto rev = WriteOne(*this, id, out, std::forward<F>(write));
  if (rev.has_value()) NotifyCommitted();
  return rev;
}

template <typename F>
auto Store::Reading(bool several, F&& read) {
  using R = decltype(read(std::declval<appdb::Querier&>(),
                          std::declval<const security::Identity&>()));
  if (!several) return read(*db_, identity());
  // A listing may take several statements (keys, then the page's rows); one
  // read transaction keeps them on the same state of the database.
  base::Result<appdb::Tx> tx = db_->Begin();
  if (!tx) return R(base::Fail(std::move(tx).error().Wrap("list documents")));
  return read(*tx, identity());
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

int64_t Batch::Now() const { return store_.Now(); }

base::Status Batch::Settle() { return tx_.Settle(); }

template <typename F>
auto Batch::Reading(bool /*several*/, F&& read) {
  return read(tx_, identity_);
}

base::Result<model::Revision> Batch::SecurityChangeOf(
    const model::Document& head, model::SecurityMeta security,
    const PackedChange* packed, HeadCheck check) {
  return Write(nullptr, false, [&](Pipeline& p) {
    return p.SecurityChangeOf(head, std::move(security), packed, check);
  });
}

base::Result<model::Revision> Batch::CreateKnownNew(model::Document& doc) {
  return Write(nullptr, false, [&](Pipeline& p) {
    return p.Create(std::move(doc), /*known_new=*/true);
  });
}

base::Result<model::Revision> Batch::UpdateOver(
    model::Document& doc, model::Document head,
    std::string_view base_revision) {
  return Write(&doc, false, [&](Pipeline& p) {
    return p.UpdateAs(std::move(doc), base_revision, model::kOpUpdate,
                      std::move(head));
  });
}

// ---- The calls both answer ----

#define ORVANE_WRITE(out, call) \
  return self().Write(out, false, [&](Pipeline& p) { return p.call; })

template <typename Self>
base::Result<model::Revision> RecordCalls<Self>::Create(model::Document& doc) {
  ORVANE_WRITE(&doc, Create(doc));
}
template <typename Self>
base::Result<model::Revision> RecordCalls<Self>::Update(
    model::Document& doc, std::string_view base_revision) {
  ORVANE_WRITE(&doc, UpdateAs(doc, base_revision, model::kOpUpdate));
}
template <typename Self>
base::Result<model::Revision> RecordCalls<Self>::CreateTaking(
    model::Document& doc) {
  ORVANE_WRITE(&doc, Create(std::move(doc)));
}
template <typename Self>
base::Result<model::Revision> RecordCalls<Self>::UpdateTaking(
    model::Document& doc, std::string_view base_revision) {
  ORVANE_WRITE(&doc, UpdateAs(std::move(doc), base_revision, model::kOpUpdate));
}
template <typename Self>
base::Result<model::Revision> RecordCalls<Self>::SecurityChange(
    model::Document& doc, std::string_view base_revision) {
  ORVANE_WRITE(&doc, UpdateAs(doc, base_revision, model::kOpSecurityChange));
}
template <typename Self>
base::Result<model::Revision> RecordCalls<Self>::RestoreRevision(
    model::Document& doc, std::string_view base_revision) {
  ORVANE_WRITE(&doc, UpdateAs(doc, base_revision, model::kOpRestoreRevision));
}
template <typename Self>
base::Result<model::Revision> RecordCalls<Self>::Delete(
    std::string_view uuid, std::string_view base_revision) {
  ORVANE_WRITE(nullptr, Delete(uuid, base_revision));
}
template <typename Self>
base::Result<model::Revision> RecordCalls<Self>::Restore(
    std::string_view uuid) {
  ORVANE_WRITE(nullptr, Restore(uuid));
}
template <typename Self>
base::Result<model::Revision> RecordCalls<Self>::ResolveConflict(
    model::Document& doc, const std::vector<std::string>& parents) {
  // Closing the conflict rows is written while the write is prepared, so in
  // a batch the write takes a savepoint.
  return self().Write(
      &doc, true, [&](Pipeline& p) { return p.ResolveConflict(doc, parents); });
}

#undef ORVANE_WRITE

template <typename Self>
base::Result<model::Document> RecordCalls<Self>::Get(std::string_view uuid) {
  return self().Reading(false,
                        [&](appdb::Querier& q, const security::Identity& who) {
                          return reads::Get(q, who, uuid);
                        });
}
template <typename Self>
base::Result<std::vector<model::Document>> RecordCalls<Self>::List(
    std::string_view type, const ListOptions& options) {
  return self().Reading(true,
                        [&](appdb::Querier& q, const security::Identity& who) {
                          return reads::List(q, who, type, options);
                        });
}
template <typename Self>
base::Result<std::vector<model::Document>> RecordCalls<Self>::ListLinkedTo(
    std::string_view type, const std::vector<std::string>& targets,
    std::string_view field, bool via_parent) {
  return self().Reading(
      true, [&](appdb::Querier& q, const security::Identity& who) {
        return reads::ListLinkedTo(q, who, type, targets, field, via_parent);
      });
}
template <typename Self>
base::Result<std::vector<model::Document>> RecordCalls<Self>::Trash() {
  return self().Reading(false,
                        [&](appdb::Querier& q, const security::Identity& who) {
                          return reads::Trash(q, who);
                        });
}

template class RecordCalls<Store>;
template class RecordCalls<Batch>;

}  // namespace orvane::documents
