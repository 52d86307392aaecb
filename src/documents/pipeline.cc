#include "documents/pipeline.h"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <utility>

#include "appdb/snapshot_changes.h"
#include "appdb/snapshot_codec.h"
#include "base/quote.h"
#include "base/sha256.h"
#include "base/side_task.h"
#include "base/uuid.h"
#include "documents/head_rows.h"
#include "documents/pack_against.h"
#include "documents/projections.h"
#include "documents/queues.h"
#include "documents/revisions.h"
#include "model/canonical.h"
#include "model/record_type.h"

namespace orvane::documents {
namespace {

using base::ErrorKind;

// A snapshot this large takes the side thread long enough to pack (level-1
// deflate, some hundreds of megabytes a second) that waking it at once pays
// for the wake; a smaller one waits for company or its own writer.
constexpr size_t kWakeForSnapshotBytes = 16 << 10;

// "<context>: <sentinel text>[: detail]" with the sentinel's kind.
base::Error Sentinel(ErrorKind kind, std::string_view context,
                     std::string_view detail = {}) {
  std::string msg = fmt::format("{}: {}", context, base::SentinelText(kind));
  if (!detail.empty()) fmt::format_to(std::back_inserter(msg), ": {}", detail);
  return base::Error(kind, std::move(msg));
}

std::string OpContext(const model::Operation& op, std::string_view uuid) {
  return fmt::format("{} {}", op.text(), uuid);
}

// A payload value that is a non-empty text.
bool HasText(const model::Document& doc, std::string_view key) {
  if (!doc.payload.has_value()) return false;
  const json::Value* v = doc.payload->Find(key);
  return v != nullptr && v->is_string() && !v->as_string().empty();
}

// The identifiers a record carries, in the one form they are stored in, so
// that a record written with its UUID, app or parent in another accepted form
// is found by every read.
void CanonicalIds(model::Document& doc) {
  doc.uuid = base::CanonicalUUID(doc.uuid);
  doc.app_uuid = base::CanonicalUUID(doc.app_uuid);
  if (doc.parent_uuid.has_value())
    doc.parent_uuid = base::CanonicalUUID(*doc.parent_uuid);
}

// True when the two hold the same record content: everything a projection
// of content reads (see Projector::ContentOnly).
bool SameContent(const model::Document& a, const model::Document& b) {
  return a.uuid == b.uuid && a.type == b.type && a.title == b.title &&
         a.parent_uuid == b.parent_uuid && a.deleted_at == b.deleted_at &&
         a.payload == b.payload && a.meta == b.meta;
}

void StampUpdatedBy(model::Document& doc, const security::Identity& who,
                    int64_t now) {
  doc.updated_at = now;
  doc.updated_by = who.user_uuid;
  doc.updated_device = who.device_uuid;
}

// The record a security change of `head` writes before any stamper: the head
// with `security` as its lists, updated by `who` at `now`.
model::Document WithNewLists(const model::Document& head,
                             model::SecurityMeta security,
                             const security::Identity& who, int64_t now) {
  model::Document doc = head;
  doc.security = std::move(security);
  StampUpdatedBy(doc, who, now);
  return doc;
}

}  // namespace

void Pipeline::StampUpdated(model::Document& doc, int64_t now) const {
  StampUpdatedBy(doc, identity_, now);
}

base::Status Pipeline::CheckWritableHead(const model::Operation& op,
                                         const model::Document* head,
                                         std::string_view uuid) {
  std::string context = OpContext(op, uuid);
  if (head == nullptr) {
    return base::Fail(Sentinel(ErrorKind::kNotFound, context));
  }
  if (!security::CanReadDoc(identity_, *head)) {
    return base::Fail(Sentinel(ErrorKind::kForbidden, context));
  }
  if (head->deleted_at.has_value() && op != model::kOpResolveConflict) {
    return base::Fail(Sentinel(ErrorKind::kDeleted, context));
  }
  if (!security::CanWriteDoc(identity_, *head)) {
    return base::Fail(Sentinel(ErrorKind::kForbidden, context));
  }
  return base::Ok();
}

base::Status Pipeline::KeepAppAndType(std::string_view context,
                                      model::Document& doc,
                                      const model::Document& head) {
  if (doc.app_uuid.empty()) {
    doc.app_uuid = head.app_uuid;
  } else if (doc.app_uuid != head.app_uuid) {
    return base::Fail(Sentinel(
        ErrorKind::kValidation, context,
        fmt::format("app uuid {} does not match the stored app uuid {}",
                    base::Quote(doc.app_uuid), base::Quote(head.app_uuid))));
  }
  if (doc.type.empty()) {
    doc.type = head.type;
  } else if (doc.type != head.type) {
    return base::Fail(
        Sentinel(ErrorKind::kValidation, context,
                 fmt::format("type {} does not match the stored type {}",
                             base::Quote(doc.type), base::Quote(head.type))));
  }
  return base::Ok();
}

base::Status Pipeline::Validate(const model::Document& doc,
                                const model::Document* previous,
                                const model::Operation& op) {
  constexpr std::string_view kFailed = "validation failed";
  auto fail = [&](std::string detail) {
    return base::Fail(ErrorKind::kValidation,
                      fmt::format("{}: {}", kFailed, detail));
  };
  if (!base::ValidUUID(doc.uuid)) {
    return fail("invalid document uuid " + base::Quote(doc.uuid));
  }
  if (doc.app_uuid.empty()) return fail("missing application uuid");
  if (doc.type.empty()) return fail("missing document type");
  if (!op.Valid()) return fail("invalid operation " + base::Quote(op.text()));
  if (doc.type == kLinkType &&
      (!HasText(doc, "fromUUID") || !HasText(doc, "toUUID"))) {
    return fail("system:link requires fromUUID and toUUID");
  }
  for (const auto& v : store_.validators_) {
    base::Status st = v->Validate(doc, previous, op);
    if (!st.has_value()) return fail(st.error().message());
  }
  return base::Ok();
}

base::Result<Written> Pipeline::Mutate(std::string_view uuid,
                                       const Prepare& prepare, Head find,
                                       std::optional<model::Document> known) {
  std::optional<model::Document> head;
  if (find == Head::kRead && known.has_value() && known->uuid == uuid) {
    head = std::move(known);
  } else if (find != Head::kNone) {
    // A record being created (its uuid already in the stored form) has no
    // row unless another write of this transaction gave it that uuid: the
    // revision the transaction owes for a different record cannot change
    // what this read finds, so a bulk load does not wait for it here.
    std::optional<appdb::Tx::Ahead> ahead;
    if (find == Head::kCreating && !tx_.Owes(uuid)) ahead.emplace(tx_);
    auto got = GetDoc(tx_, uuid);
    ahead.reset();
    if (got.has_value()) {
      head = std::move(*got);
    } else if (!got.error().Is(ErrorKind::kNotFound)) {
      return base::Fail(std::move(got).error());
    }
  }

  ORVANE_ASSIGN_OR_RETURN(Prepared p, prepare(head));
  return Finish(std::move(p), head ? &*head : nullptr, /*head_known=*/false);
}

namespace {

// The revision of `doc` (which carries its new revision id) with its
// canonical snapshot, written by `who`.
base::Result<model::Revision> RevisionOf(const model::Document& doc,
                                         const security::Identity& who,
                                         const model::Operation& op,
                                         std::vector<std::string> parents) {
  ORVANE_ASSIGN_OR_RETURN(std::string snapshot, model::CanonicalJSON(doc),
                          "snapshot");
  model::Revision rev;
  rev.uuid = doc.revision_id;
  rev.app_uuid = doc.app_uuid;
  rev.doc_uuid = doc.uuid;
  rev.parent_ids = std::move(parents);
  rev.snapshot = std::move(snapshot);
  rev.author = who.user_uuid;
  rev.device = who.device_uuid;
  rev.op = op;
  rev.client_time = doc.updated_at;
  return rev;
}

// True when `packed` holds what the write of `doc` by `who` stores: equal
// records have the same canonical snapshot (every difference the snapshot
// could show is one the comparison sees), and the revision's other columns,
// its stored form's dictionary among them, come from the record, the writer
// and the parents.
bool Fits(const PackedChange& packed, const model::Document& doc,
          const security::Identity& who, const model::Operation& op,
          const std::vector<std::string>& parents) {
  const model::Revision& p = packed.revision;
  return p.author == who.user_uuid && p.device == who.device_uuid &&
         p.op == op && p.parent_ids == parents && packed.doc == doc;
}

// The revision of `doc` with its hash and its stored form, as a write
// stores them. With `ahead` (worked out earlier for the same write), its
// columns, hash and stored form are taken when they are exactly this
// revision's; the snapshot is then left empty, as the write does not need it.
// With `base`, the stored form holds only what changed from that revision's
// snapshot when it can. Errors: "snapshot: ...", "insert revision: encode
// snapshot: ...".
base::Result<PackedChange> PackRevision(
    const model::Document& doc, const security::Identity& who,
    const model::Operation& op, const std::vector<std::string>& parents,
    const PackedChange* ahead = nullptr,
    const appdb::BaseSnapshot* base = nullptr) {
  PackedChange out;
  if (ahead != nullptr && Fits(*ahead, doc, who, op, parents)) {
    out.revision = ahead->revision;
    out.revision.snapshot.clear();
    out.stored = ahead->stored;
    return out;
  }
  ORVANE_ASSIGN_OR_RETURN(out.revision, RevisionOf(doc, who, op, parents));
  out.revision.snapshot_hash = base::Sha256Hex(out.revision.snapshot);
  if (base != nullptr) {
    if (auto changes = appdb::EncodeChangedMembers(out.revision, base->uuid,
                                                   base->snapshot)) {
      out.stored = std::move(*changes);
      return out;
    }
  }
  ORVANE_ASSIGN_OR_RETURN(out.stored, appdb::EncodeStoredSnapshot(out.revision),
                          "insert revision");
  return out;
}

// A revision whose row the transaction owes until the side thread has made
// its stored form.
struct OwedRevision {
  model::Revision revision;
  base::Result<std::string> stored;
  // Declared last: destroyed first, so it waits for the task before the
  // fields the task writes go.
  std::optional<base::SideTask> encoding;
};

}  // namespace

namespace {

base::Result<PackedChange> PackSecurityChangeOver(
    const model::Document& head, model::SecurityMeta security,
    const security::Identity& who, int64_t time,
    const appdb::BaseSnapshot* base) {
  model::Document doc = WithNewLists(head, std::move(security), who, time);
  doc.revision_id = base::NewUUID();
  ORVANE_ASSIGN_OR_RETURN(PackedChange out,
                          PackRevision(doc, who, model::kOpSecurityChange,
                                       {head.revision_id}, nullptr, base),
                          "pack security change");
  // Only the stored form is written; the record stands for the snapshot.
  std::string().swap(out.revision.snapshot);
  out.doc = std::move(doc);
  return out;
}

}  // namespace

base::Result<PackedChange> PackSecurityChange(const model::Document& head,
                                              model::SecurityMeta security,
                                              const security::Identity& who,
                                              int64_t time) {
  return PackSecurityChangeOver(head, std::move(security), who, time, nullptr);
}

base::Result<PackedChange> PackSecurityChange(const model::Document& head,
                                              model::SecurityMeta security,
                                              const security::Identity& who,
                                              int64_t time,
                                              const appdb::BaseSnapshot& base) {
  return PackSecurityChangeOver(head, std::move(security), who, time, &base);
}

base::Result<Written> Pipeline::Finish(Prepared p, const model::Document* head,
                                       bool head_known,
                                       const PackedChange* packed) {
  model::Document& doc = p.doc;

  if (p.op != model::kOpSystemRepair) {
    for (const auto& s : store_.stampers_) {
      ORVANE_RETURN_IF_ERROR(s->Stamp(doc, p.op),
                             OpContext(p.op, doc.uuid) + ": stamp");
    }
  }
  const model::Document* previous =
      (p.op == model::kOpUpdate && head != nullptr) ? head : nullptr;
  ORVANE_RETURN_IF_ERROR(Validate(doc, previous, p.op));
  // Only the access lists and stamps changed (a stamper may still have
  // rewritten content, for example a reference value in another form).
  const bool same_content =
      head_known && head != nullptr && SameContent(doc, *head);

  if (before_write_) ORVANE_RETURN_IF_ERROR(before_write_(doc));

  // The snapshot holds the record with its own new revision id, and the hash
  // is taken over exactly the stored bytes.
  doc.revision_id = packed != nullptr ? packed->revision.uuid : base::NewUUID();
  // Compressing the snapshot is the costliest step of a record's write
  // outside SQLite. For a record it may run on the side thread, and the
  // revision row is owed to the transaction (see Tx::Owe): it goes in before
  // the transaction's next statement that could read it, so a batch writes the
  // next record's rows meanwhile, and a write is still all or nothing. A
  // design record's revision goes in first: the design cache reads the design
  // back, with its content, while it projects the write.
  const bool behind = packed == nullptr && !model::IsDesignType(doc.type);
  model::Revision revision;
  std::unique_ptr<OwedRevision> owed;
  if (behind) {
    auto made = RevisionOf(doc, identity_, p.op, p.parents);
    if (!made) return base::Fail(std::move(made).error().Wrap("mutate"));
    made->snapshot_hash = base::Sha256Hex(made->snapshot);
    owed = std::make_unique<OwedRevision>();
    // The snapshot, as large as the record, is held once: by the owed write.
    std::string snapshot = std::move(made->snapshot);
    made->snapshot.clear();
    revision = *made;
    owed->revision = std::move(*made);
    owed->revision.snapshot = std::move(snapshot);
    // The side thread is woken for a few snapshots at once (a batch's), or
    // at once for a large one. A small snapshot nobody else is packing is
    // packed by its own writer when the transaction settles the revision
    // row: waking the side thread for it cost the writer more than packing
    // it (a system call that reaches another core, and that core taken
    // from the other threads of the write), most of all for a lone record.
    const base::SideTask::Wake wake =
        owed->revision.snapshot.size() >= kWakeForSnapshotBytes
            ? base::SideTask::Wake::kNow
            : base::SideTask::Wake::kBatched;
    owed->encoding.emplace(
        [o = owed.get()] {
          o->stored = appdb::EncodeStoredSnapshot(o->revision);
          // Only the stored form is written: the snapshot goes as soon as it
          // is packed, not when the transaction reaches the revision's row.
          if (o->stored) std::string().swap(o->revision.snapshot);
        },
        wake);
  } else {
    auto made = PackRevision(doc, identity_, p.op, p.parents, packed);
    if (!made) return base::Fail(std::move(made).error().Wrap("mutate"));
    ORVANE_RETURN_IF_ERROR(
        revisions::Insert(tx_, made->revision, &made->stored), "mutate");
    revision = std::move(made->revision);
    revision.snapshot.clear();
  }

  {
    // Nothing here reads another record's revision.
    std::optional<appdb::Tx::Ahead> ahead;
    if (behind) ahead.emplace(tx_);
    if (same_content) {
      ORVANE_RETURN_IF_ERROR(UpdateDocAccess(tx_, doc, head->revision_id));
    } else if (head != nullptr && SameIdentityColumns(doc, *head)) {
      // The snapshot holds the content; the row need not again. The head was
      // read in this transaction, so its row names head->revision_id.
      ORVANE_RETURN_IF_ERROR(UpdateDocContent(tx_, doc, head->revision_id,
                                              PayloadPlace::kInSnapshot));
    } else {
      ORVANE_RETURN_IF_ERROR(UpsertDoc(tx_, doc, PayloadPlace::kInSnapshot));
    }

    for (const auto& pr : store_.projectors_) {
      if (same_content && pr->ContentOnly()) continue;
      ORVANE_RETURN_IF_ERROR(pr->ProjectOver(tx_, doc, p.op, head),
                             "mutate: projector");
    }

    if (store_.Shared()) {
      model::PendingChange change;
      change.change_uuid = base::NewUUID();
      change.app_uuid = doc.app_uuid;
      change.doc_uuid = doc.uuid;
      change.revision_uuid = doc.revision_id;
      change.base_revision = p.base_revision;
      change.queued_at = doc.updated_at;
      ORVANE_RETURN_IF_ERROR(QueuePendingChange(tx_, change),
                             "mutate: queue pending change");
    }
    bool queue = true;
    if (store_.trigger_gate_) {
      ORVANE_ASSIGN_OR_RETURN(queue, store_.trigger_gate_(tx_),
                              "mutate: queue workflow trigger");
    }
    if (queue) {
      ORVANE_RETURN_IF_ERROR(
          QueueWorkflowTrigger(tx_, TriggerType(p.op), doc.uuid,
                               doc.revision_id, doc.updated_at),
          "mutate: queue workflow trigger");
    }
  }
  if (behind) {
    ORVANE_RETURN_IF_ERROR(
        tx_.Owe(doc.uuid,
                [o = std::move(owed)](appdb::Querier& tx) -> base::Status {
                  o->encoding->Wait();
                  if (!o->stored) {
                    return base::Fail(std::move(o->stored)
                                          .error()
                                          .Wrap("insert revision")
                                          .Wrap("mutate"));
                  }
                  ORVANE_RETURN_IF_ERROR(
                      revisions::Insert(tx, o->revision, &*o->stored),
                      "mutate");
                  return base::Ok();
                }),
        "mutate");
  }
  return Written{std::move(revision), std::move(doc)};
}

base::Result<Written> Pipeline::Create(model::Document doc, bool known_new) {
  // A uuid made here is new to every file: there is no head to look for. One
  // the caller found absent is too, when that look-up saw it as stored.
  bool made_here = doc.uuid.empty();
  if (made_here) doc.uuid = base::NewUUID();
  const std::string given = doc.uuid;
  CanonicalIds(doc);
  made_here = made_here || (known_new && doc.uuid == given);
  std::string uuid = doc.uuid;
  return Mutate(
      uuid,
      [&](const std::optional<model::Document>& head)
          -> base::Result<Prepared> {
        std::string context = "create " + doc.uuid;
        if (head.has_value()) {
          return base::Fail(Sentinel(ErrorKind::kValidation, context,
                                     "document already exists"));
        }
        // Tested on the lists as the caller gave them, before any
        // stamper.
        if (!identity_.CanWrite(doc.security)) {
          return base::Fail(Sentinel(ErrorKind::kForbidden, context,
                                     "creator not in authors"));
        }
        int64_t now = store_.Now();
        doc.created_at = now;
        doc.created_by = identity_.user_uuid;
        doc.created_device = identity_.device_uuid;
        StampUpdated(doc, now);
        doc.deleted_at.reset();
        doc.conflict_state.clear();
        return Prepared{std::move(doc), model::kOpCreate, {}, ""};
      },
      made_here ? Head::kNone : Head::kCreating);
}

base::Result<Written> Pipeline::UpdateAs(model::Document doc,
                                         std::string_view base_revision,
                                         const model::Operation& op,
                                         std::optional<model::Document> head) {
  CanonicalIds(doc);
  std::string uuid = doc.uuid;
  return Mutate(
      uuid,
      [&](const std::optional<model::Document>& head)
          -> base::Result<Prepared> {
        ORVANE_RETURN_IF_ERROR(
            CheckWritableHead(op, head ? &*head : nullptr, uuid));
        std::string context = OpContext(op, uuid);
        if (base_revision != head->revision_id) {
          return base::Fail(
              Sentinel(ErrorKind::kStaleBase, context,
                       fmt::format("base {}, head {}", base_revision,
                                   head->revision_id)));
        }
        doc.created_at = head->created_at;
        doc.created_by = head->created_by;
        doc.created_device = head->created_device;
        ORVANE_RETURN_IF_ERROR(KeepAppAndType(context, doc, *head));
        doc.deleted_at.reset();
        doc.conflict_state = head->conflict_state;
        StampUpdated(doc, store_.Now());
        return Prepared{std::move(doc),
                        op,
                        {head->revision_id},
                        std::string(base_revision)};
      },
      Head::kRead, std::move(head));
}

base::Result<Written> Pipeline::Delete(std::string_view given_uuid,
                                       std::string_view base_revision) {
  const std::string uuid = base::CanonicalUUID(given_uuid);
  return Mutate(
      uuid,
      [&](const std::optional<model::Document>& head)
          -> base::Result<Prepared> {
        ORVANE_RETURN_IF_ERROR(
            CheckWritableHead(model::kOpDelete, head ? &*head : nullptr, uuid));
        if (base_revision != head->revision_id) {
          return base::Fail(
              Sentinel(ErrorKind::kStaleBase, OpContext(model::kOpDelete, uuid),
                       fmt::format("base {}, head {}", base_revision,
                                   head->revision_id)));
        }
        model::Document doc = *head;
        int64_t now = store_.Now();
        doc.deleted_at = now;
        StampUpdated(doc, now);
        return Prepared{std::move(doc),
                        model::kOpDelete,
                        {head->revision_id},
                        std::string(base_revision)};
      });
}

base::Result<Written> Pipeline::Restore(std::string_view given_uuid) {
  const std::string uuid = base::CanonicalUUID(given_uuid);
  return Mutate(uuid,
                [&](const std::optional<model::Document>& head)
                    -> base::Result<Prepared> {
                  std::string context = fmt::format("restore {}", uuid);
                  if (!head.has_value()) {
                    return base::Fail(Sentinel(ErrorKind::kNotFound, context));
                  }
                  if (!security::CanReadDoc(identity_, *head)) {
                    return base::Fail(Sentinel(ErrorKind::kForbidden, context));
                  }
                  if (!head->deleted_at.has_value()) {
                    return base::Fail(Sentinel(ErrorKind::kValidation, context,
                                               "document is not deleted"));
                  }
                  if (!security::CanWriteDoc(identity_, *head)) {
                    return base::Fail(Sentinel(ErrorKind::kForbidden, context));
                  }
                  model::Document doc = *head;
                  doc.deleted_at.reset();
                  StampUpdated(doc, store_.Now());
                  return Prepared{std::move(doc),
                                  model::kOpRestore,
                                  {head->revision_id},
                                  head->revision_id};
                });
}

base::Result<Written> Pipeline::SecurityChangeOf(const model::Document& head,
                                                 model::SecurityMeta security,
                                                 const PackedChange* packed,
                                                 HeadCheck check) {
  const model::Operation op = model::kOpSecurityChange;
  ORVANE_RETURN_IF_ERROR(CheckWritableHead(op, &head, head.uuid));
  if (check == HeadCheck::kCompare) {
    // The caller read the head in this transaction; its revision is checked
    // against the row (no decoding) so that a head passed in stale is
    // refused as any stale base is, before anything is written.
    ORVANE_ASSIGN_OR_RETURN(
        std::optional<appdb::Row> row,
        tx_.QueryRow("SELECT revision_id FROM docs WHERE doc_uuid = ?",
                     head.uuid),
        "get document");
    std::string context = OpContext(op, head.uuid);
    if (!row.has_value()) {
      return base::Fail(Sentinel(ErrorKind::kNotFound, context));
    }
    if (row->Text(0) != head.revision_id) {
      return base::Fail(Sentinel(
          ErrorKind::kStaleBase, context,
          fmt::format("base {}, head {}", head.revision_id, row->Text(0))));
    }
  }
  model::Document doc = WithNewLists(
      head, std::move(security), identity_,
      packed != nullptr ? packed->revision.client_time : store_.Now());
  Prepared p{std::move(doc), op, {head.revision_id}, head.revision_id};
  return Finish(std::move(p), &head, /*head_known=*/true, packed);
}

base::Result<Written> Pipeline::ResolveConflict(
    model::Document doc, const std::vector<std::string>& parents) {
  CanonicalIds(doc);
  std::string uuid = doc.uuid;
  if (parents.empty()) {
    return base::Fail(Sentinel(ErrorKind::kValidation,
                               "resolve conflict " + uuid,
                               "no parent revisions"));
  }
  return Mutate(
      uuid,
      [&](const std::optional<model::Document>& head)
          -> base::Result<Prepared> {
        ORVANE_RETURN_IF_ERROR(CheckWritableHead(
            model::kOpResolveConflict, head ? &*head : nullptr, uuid));
        for (const std::string& parent : parents) {
          ORVANE_ASSIGN_OR_RETURN(
              std::optional<appdb::Row> row,
              tx_.QueryRow("SELECT count(*) FROM document_revisions WHERE "
                           "revision_uuid = ? AND doc_uuid = ?",
                           parent, uuid),
              "resolve conflict: check parent");
          if (!row.has_value() || row->Int64(0) == 0) {
            return base::Fail(Sentinel(ErrorKind::kValidation,
                                       "resolve conflict " + uuid,
                                       "unknown parent revision " + parent));
          }
        }
        doc.created_at = head->created_at;
        doc.created_by = head->created_by;
        doc.created_device = head->created_device;
        ORVANE_RETURN_IF_ERROR(
            KeepAppAndType("resolve conflict " + uuid, doc, *head));
        doc.conflict_state.clear();
        int64_t now = store_.Now();
        StampUpdated(doc, now);
        ORVANE_RETURN_IF_ERROR(
            tx_.Exec(
                "UPDATE document_conflicts SET resolved_at = ?, resolved_by "
                "= ? WHERE doc_uuid = ? AND resolved_at IS NULL",
                now, identity_.user_uuid, uuid),
            "resolve conflict: close conflict records");
        return Prepared{std::move(doc), model::kOpResolveConflict, parents,
                        head->revision_id};
      });
}

}  // namespace orvane::documents
