// Applying what the server sent, a page at a time: revisions become record
// heads (checked against their declared hash and against the record and app
// they claim to be), deletions, conflicts and removals of access, with the
// derived rows kept as the record store keeps them.
//
// A record with a local change still waiting to be pushed keeps its local
// head: the server's revision is stored beside it, and the push of the local
// change then meets the conflict the server opens, with both versions here
// to compare.
#include <fmt/format.h>

#include "base/quote.h"
#include "base/sha256.h"
#include "base/uuid.h"
#include "documents/head_rows.h"
#include "documents/head_walks.h"
#include "documents/projections.h"
#include "documents/remote.h"
#include "documents/revisions.h"
#include "model/canonical.h"
#include "model/json_codec.h"
#include "search/index.h"
#include "sync/session.h"
#include "sync/too_large.h"

namespace orvane::sync {
namespace {

using base::ErrorKind;

// A null snapshot is refused before decoding so that it gets a message of its own. Other failures
// carry "decode snapshot".
base::Result<model::Document> DecodeSnapshot(const json::Value& snapshot) {
  if (snapshot.is_null()) {
    return base::Fail(ErrorKind::kInvalidArgument, "empty snapshot");
  }
  ORVANE_ASSIGN_OR_RETURN(model::Document doc,
                          model::DocumentFromJson(snapshot), "decode snapshot");
  return doc;
}

// Compares canonical forms, so two spellings of one identifier count as the same record or app.
bool SameUUID(std::string_view a, std::string_view b) {
  return base::CanonicalUUID(a) == base::CanonicalUUID(b);
}

}  // namespace

// Brings the derived rows in line with a head that the caller has just written: links, references,
// the search entry, then the projectors in their order. The first failure ends it and travels up
// to ApplyBatch, which then returns without committing.
base::Status Session::Project(appdb::Tx& tx, const model::Document& doc,
                              const model::Operation& op) {
  ORVANE_RETURN_IF_ERROR(documents::ProjectRemoteLink(tx, doc));
  ORVANE_RETURN_IF_ERROR(documents::ProjectRefs(tx, doc), "apply");
  // The search callback may be unset, in which case the search entry is left as it is.
  if (reindex)
    ORVANE_RETURN_IF_ERROR(reindex(tx, doc, op), "apply: search reindex");
  for (const auto& p : projectors) {
    ORVANE_RETURN_IF_ERROR(p->Project(tx, doc, op), "apply: projector");
  }
  return base::Ok();
}

// Returns those of the given records that have a local change the server has not rejected. An
// error starting with "rejected:" releases the record, so the server's version may replace its
// head. Identifiers are matched as text, which is why ApplyBatch passes them in canonical form.
base::Result<std::set<std::string>> Session::HeldByPending(
    appdb::Tx& tx, const std::vector<std::string>& docs) {
  std::set<std::string> held;
  if (docs.empty()) return held;
  // The list travels as one JSON parameter, so the statement needs a single placeholder however
  // many records a page touches.
  json::Array list;
  for (const std::string& d : docs) list.push_back(json::Value(d));
  ORVANE_RETURN_IF_ERROR(
      tx.QueryEach(
          "SELECT DISTINCT doc_uuid FROM pending_changes WHERE last_error NOT "
          "LIKE 'rejected:%' AND doc_uuid IN (SELECT value FROM json_each(?))",
          [&](const appdb::Row& r) -> base::Status {
            held.insert(r.Text(0));
            return base::Ok();
          },
          json::WriteCompact(json::Value(std::move(list)))),
      "read pending changes");
  return held;
}

// Checks the revision, stores it, and then makes it the record's head unless a local change holds
// the record. All checks come before the first write.
base::Status Session::ApplyRevision(appdb::Tx& tx, const WireRevision& rev,
                                    std::string_view change_doc,
                                    const std::set<std::string>& held) {
  const std::string ctx = "apply revision " + rev.uuid;
  ORVANE_ASSIGN_OR_RETURN(model::Document doc, DecodeSnapshot(rev.snapshot),
                          ctx);
  // The hash is taken over the canonical text of the decoded document, not over the JSON as it was
  // laid out in transit. The same text is stored below, so the stored snapshot and its hash agree.
  ORVANE_ASSIGN_OR_RETURN(std::string canonical, model::CanonicalJSON(doc),
                          ctx + ": canonicalize");
  const std::string hash = base::Sha256Hex(canonical);
  if (hash != rev.snapshot_hash) {
    return base::Fail(
        ErrorKind::kInvalidArgument,
        fmt::format("{}: snapshot does not match declared hash {}", ctx,
                    rev.snapshot_hash));
  }
  // A snapshot is written as the head of the record it names: one that names
  // another record, another app or another revision than the change it came
  // with would put one record's content under another's identifier.
  const std::string& app = client_.config().app_uuid;
  // An empty change_doc or an empty configured app skips its comparison, while the other three
  // always apply. For example, a change for record x whose snapshot names y is refused even though
  // its hash matches. Revision identifiers are compared as exact text, without the canonical form.
  if (!SameUUID(doc.uuid, rev.doc_uuid) ||
      (!change_doc.empty() && !SameUUID(doc.uuid, change_doc)) ||
      !SameUUID(doc.app_uuid, rev.app_uuid) ||
      (!app.empty() && !SameUUID(doc.app_uuid, app)) ||
      doc.revision_id != rev.uuid) {
    return base::Fail(
        ErrorKind::kInvalidArgument,
        fmt::format("{}: its snapshot is record {} of app {} at revision {}, "
                    "not record {} of app {}",
                    ctx, base::Quote(doc.uuid), base::Quote(doc.app_uuid),
                    base::Quote(doc.revision_id),
                    base::Quote(change_doc.empty() ? rev.doc_uuid
                                                   : std::string(change_doc)),
                    base::Quote(app.empty() ? rev.app_uuid : app)));
  }
  // Done after hashing, so the stored snapshot keeps the spelling that was hashed. From here on
  // the canonical form serves as key, which the lookup in `held` depends on.
  doc.uuid = base::CanonicalUUID(doc.uuid);
  doc.app_uuid = base::CanonicalUUID(doc.app_uuid);
  model::Revision stored;
  stored.uuid = rev.uuid;
  stored.app_uuid = doc.app_uuid;
  stored.doc_uuid = doc.uuid;
  stored.parent_ids = rev.parent_ids;
  stored.snapshot = canonical;
  stored.snapshot_hash = hash;
  stored.author = rev.author;
  stored.device = rev.device;
  stored.op = model::Operation(rev.op);
  stored.client_time = rev.client_time;
  stored.server_time = rev.server_time;
  stored.server_seq = rev.server_seq;
  // Comes before the check for a held record, so that the server's version is here to compare
  // against even when the head does not move.
  ORVANE_RETURN_IF_ERROR(documents::revisions::Insert(tx, stored),
                         "apply revision");
  // Zero stands for a revision without a sequence number, and there is then nothing to
  // acknowledge.
  if (rev.server_seq > 0) {
    ORVANE_RETURN_IF_ERROR(documents::AcknowledgeRevision(
                               tx, rev.uuid, rev.server_seq, rev.server_time),
                           "apply revision");
  }
  // The head, its conflict state and the derived rows all stay with the local change.
  if (held.contains(doc.uuid)) return base::Ok();

  // Read before the head is overwritten: an ordinary revision arriving for a record in conflict
  // must carry the mark over, or the upsert would drop it while the conflict is still open.
  ORVANE_ASSIGN_OR_RETURN(std::string state,
                          documents::HeadConflictState(tx, doc.uuid));
  // A resolution closes all open conflicts of the record at once. The IS NULL condition leaves
  // those closed earlier with their own time and resolver.
  if (rev.op == model::kOpResolveConflict) {
    ORVANE_RETURN_IF_ERROR(
        tx.Exec("UPDATE document_conflicts SET resolved_at = ?, resolved_by = "
                "? WHERE doc_uuid = ? AND resolved_at IS NULL",
                rev.server_time, rev.author, doc.uuid),
        "apply revision: close conflicts");
    state.clear();
  }
  doc.conflict_state = state;
  ORVANE_RETURN_IF_ERROR(
      documents::UpsertDoc(tx, doc, documents::PayloadPlace::kInSnapshot));
  return Project(tx, doc, model::Operation(rev.op));
}

// Moves the record to the trash, giving the deletion a revision of its own where one can be built.
// A held record is left alone, so a local edit outlives the server's deletion until it is pushed.
base::Status Session::ApplyDelete(appdb::Tx& tx, const std::string& doc_uuid,
                                  const std::string& revision_uuid,
                                  const std::set<std::string>& held) {
  const std::string ctx = "apply delete " + doc_uuid;
  if (held.contains(doc_uuid)) return base::Ok();
  std::optional<model::Document> head;
  // A failed read is not passed on. It leaves `head` empty, which selects the branch that trashes
  // the row without needing its content.
  if (auto got = documents::GetDoc(tx, doc_uuid)) head = std::move(*got);
  const int64_t t = now_();
  if (!head) {
    // Nothing readable to keep as the deletion's revision: the record is
    // trashed on its current head, which its stored content belongs to.
    ORVANE_ASSIGN_OR_RETURN(bool trashed,
                            documents::TrashHeadRow(tx, doc_uuid, t), ctx);
    // No row was trashed, as for a record this device does not have, so the deletion counts as
    // applied.
    if (!trashed) return base::Ok();
  } else {
    model::Document deleted = *head;
    deleted.deleted_at = t;
    deleted.revision_id = revision_uuid;
    // Decides which revision the head may point at. It stays false if the canonical text or the
    // insert fails, because a head naming a revision that was not stored would lose its content.
    bool stored_revision = false;
    // A delete change brings an identifier but no snapshot, so the revision is made here from the
    // current head: the same content, with the deletion time and the server's revision identifier.
    // The former head revision becomes its parent.
    if (auto canonical = model::CanonicalJSON(deleted)) {
      model::Revision rev;
      rev.uuid = revision_uuid;
      rev.app_uuid = head->app_uuid;
      rev.doc_uuid = doc_uuid;
      rev.snapshot = *canonical;
      rev.snapshot_hash = base::Sha256Hex(*canonical);
      rev.op = model::kOpDelete;
      rev.client_time = t;
      if (!head->revision_id.empty()) {
        rev.parent_ids = std::vector<std::string>{head->revision_id};
      }
      stored_revision = documents::revisions::Insert(tx, rev).has_value();
    }
    if (stored_revision) {
      ORVANE_RETURN_IF_ERROR(
          documents::TrashHeadRow(tx, doc_uuid, t, revision_uuid), ctx);
    } else {
      // The head keeps its revision, whose snapshot holds the content.
      ORVANE_RETURN_IF_ERROR(documents::TrashHeadRow(tx, doc_uuid, t), ctx);
      // The projectors must be told the revision that the head row really has.
      deleted.revision_id = head->revision_id;
    }
    // Project is not used here because it would rebuild the link and search rows, which a deletion
    // clears below.
    for (const auto& p : projectors) {
      ORVANE_RETURN_IF_ERROR(p->Project(tx, deleted, model::kOpDelete),
                             ctx + ": projector");
    }
  }
  ORVANE_RETURN_IF_ERROR(search::DeleteEntry(tx, doc_uuid),
                         ctx + ": clear search");
  ORVANE_RETURN_IF_ERROR(documents::DropLinkRow(tx, doc_uuid),
                         ctx + ": clear links");
  return base::Ok();
}

// Records the conflict, then marks the record while the conflict is open, moving the head to the
// provisional revision if it can be used. The conflict row is written even for a held record.
base::Status Session::ApplyConflict(appdb::Tx& tx, const model::Conflict& c,
                                    const std::set<std::string>& held) {
  json::Array branches;
  for (const std::string& id :
       c.branch_revisions.value_or(std::vector<std::string>())) {
    branches.push_back(json::Value(id));
  }
  // A conflict sent again updates its row instead of adding one. Only the branches, the
  // provisional head and the resolution are replaced; the record, base revision and creation time
  // stay as first stored.
  ORVANE_RETURN_IF_ERROR(
      tx.Exec("INSERT INTO document_conflicts (conflict_uuid, app_uuid, "
              "doc_uuid, base_revision, branch_revisions, provisional_head, "
              "created_at, resolved_at, resolved_by) VALUES (?, ?, ?, ?, ?, "
              "?, ?, ?, ?) ON CONFLICT(conflict_uuid) DO UPDATE SET "
              "branch_revisions = excluded.branch_revisions, "
              "provisional_head = excluded.provisional_head, resolved_at = "
              "excluded.resolved_at, resolved_by = excluded.resolved_by",
              c.uuid, c.app_uuid, c.doc_uuid, c.base_revision,
              json::WriteCompact(json::Value(std::move(branches))),
              c.provisional_head, c.created_at, c.resolved_at, c.resolved_by),
      "apply conflict: upsert");
  // A conflict that arrives already resolved is only recorded. The head and its mark are left to
  // the resolving revision, which ApplyRevision handles.
  if (c.resolved_at.has_value()) return base::Ok();
  auto mark = [&]() -> base::Status {
    ORVANE_RETURN_IF_ERROR(documents::MarkHeadConflicted(tx, c.doc_uuid),
                           "apply conflict");
    return base::Ok();
  };
  // A local change still to be pushed stays the head; the record is marked.
  if (held.contains(base::CanonicalUUID(c.doc_uuid))) return mark();
  auto rev = documents::revisions::Get(tx, c.provisional_head);
  if (!rev) {
    // Not holding the provisional revision is an expected case and leads to the mark alone. Any
    // other read error fails the page.
    if (rev.error().Is(ErrorKind::kRevisionNotFound)) return mark();
    return base::Fail(
        std::move(rev).error().Wrap("apply conflict: load provisional head"));
  }
  auto parsed = json::Parse(rev->snapshot);
  if (!parsed) {
    return base::Fail(
        std::move(parsed).error().Wrap("apply conflict: decode snapshot"));
  }
  ORVANE_ASSIGN_OR_RETURN(model::Document doc, DecodeSnapshot(*parsed),
                          "apply conflict");
  // A provisional head that belongs to another record must not put that record's content under
  // this one.
  if (!SameUUID(doc.uuid, c.doc_uuid)) return mark();
  doc.uuid = base::CanonicalUUID(doc.uuid);
  // The head takes its revision and conflict state from the conflict, whatever the stored snapshot
  // says about them.
  doc.revision_id = c.provisional_head;
  doc.conflict_state = "conflict";
  ORVANE_RETURN_IF_ERROR(
      documents::UpsertDoc(tx, doc, documents::PayloadPlace::kInSnapshot));
  return Project(tx, doc, model::kOpUpdate);
}

// Deletes the record's rows from each table, unsent local changes included; unlike the other kinds
// of change, it does not ask whether the record is held. It opens no transaction of its own, so
// the caller must supply one for the steps to succeed or fail together.
base::Status PurgeDoc(appdb::Querier& q, std::string_view doc_uuid) {
  // Takes the result by value, so `rowid` can still be read after it has been checked here.
  auto step = [&](std::string_view name, auto result) -> base::Status {
    if (!result) {
      return base::Fail(std::move(result).error().Wrap(
          fmt::format("access removal {}: {}", doc_uuid, name)));
    }
    return base::Ok();
  };
  ORVANE_RETURN_IF_ERROR(step(
      "conflicts",
      q.Exec("DELETE FROM document_conflicts WHERE doc_uuid = ?", doc_uuid)));
  // Before the head row, whose rowid is the entry's.
  auto rowid = documents::HeadRowid(q, doc_uuid);
  ORVANE_RETURN_IF_ERROR(step("search entry", rowid));
  // The outer result says that the lookup worked, the inner optional whether there is a head row.
  // Without one there is no rowid to delete by.
  if (*rowid) {
    ORVANE_RETURN_IF_ERROR(
        step("search entry",
             q.Exec("DELETE FROM docs_fts WHERE rowid = ?", **rowid)));
  }
  // The chunks are found through the attachment rows, so they must go first. In the other order
  // the subquery would find nothing and the chunks would stay behind.
  ORVANE_RETURN_IF_ERROR(step(
      "attachment chunks",
      q.Exec("DELETE FROM attachment_chunks WHERE attachment_uuid IN (SELECT "
             "attachment_uuid FROM attachments WHERE doc_uuid = ?)",
             doc_uuid)));
  ORVANE_RETURN_IF_ERROR(
      step("attachments",
           q.Exec("DELETE FROM attachments WHERE doc_uuid = ?", doc_uuid)));
  ORVANE_RETURN_IF_ERROR(
      step("record", documents::PurgeRecordRows(q, doc_uuid)));
  ORVANE_RETURN_IF_ERROR(
      step("pending changes",
           q.Exec("DELETE FROM pending_changes WHERE doc_uuid = ?", doc_uuid)));
  return base::Ok();
}

// Applies a page in one transaction together with the new cursor. Changes run in page order, and
// an error in any of them returns before the commit, so neither the page's rows nor the cursor
// move and the same page can be applied again.
base::Result<Applied> Session::ApplyBatch(const std::vector<WireChange>& page,
                                          int64_t cursor) {
  // Takes SQLite's write lock at the start, so no local edit can be saved between reading the
  // pending changes and writing the heads.
  ORVANE_ASSIGN_OR_RETURN(appdb::Tx tx, db_->BeginImmediate(),
                          "apply batch: begin");
  std::vector<std::string> touched;
  // A change may name its record directly, in its revision or in its conflict, so all three are
  // collected. Repeats do no harm, as the list only feeds a membership test.
  for (const WireChange& c : page) {
    if (!c.doc_uuid.empty()) touched.push_back(base::CanonicalUUID(c.doc_uuid));
    if (c.revision) {
      touched.push_back(base::CanonicalUUID(c.revision->doc_uuid));
    }
    if (c.conflict) {
      touched.push_back(base::CanonicalUUID(c.conflict->doc_uuid));
    }
  }
  ORVANE_ASSIGN_OR_RETURN(std::set<std::string> held,
                          HeldByPending(tx, touched), "apply batch");
  ORVANE_ASSIGN_OR_RETURN(std::vector<TooLargeRecord> too_large,
                          LoadTooLarge(tx), "apply batch");
  bool too_large_changed = false;
  // A record that comes down, or goes, is no longer missing here.
  auto arrived = [&](std::string_view doc) {
    const size_t n = too_large.size();
    std::erase_if(too_large, [&](const TooLargeRecord& r) {
      return SameUUID(r.doc_uuid, doc);
    });
    // Once set, the flag stays set, so the list is written back only if the page altered it.
    too_large_changed = too_large_changed || too_large.size() != n;
  };
  Applied out;
  const std::string& device = client_.config().device_uuid;
  for (const WireChange& c : page) {
    if (c.kind == "revision" || c.kind == "design") {
      if (!c.revision) {
        return base::Fail(ErrorKind::kInvalidArgument,
                          fmt::format("apply batch: {} change {} has no "
                                      "revision",
                                      c.kind, c.seq));
      }
      // This device's own revisions coming back are not foreign. The other kinds of change set the
      // flag without looking at a device.
      if (c.revision->device != device) out.foreign = true;
      ORVANE_RETURN_IF_ERROR(ApplyRevision(tx, *c.revision, c.doc_uuid, held));
      // A record with two revisions in the page is listed twice.
      out.docs.push_back(base::CanonicalUUID(
          c.doc_uuid.empty() ? c.revision->doc_uuid : c.doc_uuid));
      arrived(out.docs.back());
      if (c.kind == "design") out.design = true;
    } else if (c.kind == "delete") {
      ORVANE_RETURN_IF_ERROR(ApplyDelete(tx, base::CanonicalUUID(c.doc_uuid),
                                         c.revision_uuid, held));
      arrived(c.doc_uuid);
      out.foreign = true;
    } else if (c.kind == "conflict") {
      if (!c.conflict) {
        return base::Fail(
            ErrorKind::kInvalidArgument,
            fmt::format("apply batch: conflict change {} has no record",
                        c.seq));
      }
      ORVANE_RETURN_IF_ERROR(ApplyConflict(tx, *c.conflict, held));
      out.foreign = true;
    } else if (c.kind == "access_removal") {
      ORVANE_RETURN_IF_ERROR(PurgeDoc(tx, base::CanonicalUUID(c.doc_uuid)));
      arrived(c.doc_uuid);
      out.foreign = true;
    } else if (c.kind == "too_large") {
      // The cursor moves past it with the page; the status names it until a
      // version of it that fits (or its deletion) comes down. A revision this
      // device holds already (its own) is not missing.
      ORVANE_ASSIGN_OR_RETURN(bool held_here,
                              documents::HasRevision(tx, c.revision_uuid),
                              "apply batch: too large");
      if (!held_here) {
        // Dropping the old entry first keeps one per record: if a second version is also too
        // large, it replaces the first in the list.
        arrived(c.doc_uuid);
        too_large.push_back(TooLargeRecord{base::CanonicalUUID(c.doc_uuid),
                                           c.revision_uuid, c.title, c.bytes});
        too_large_changed = true;
      }
      out.foreign = true;
    } else {
      // A kind not known here is skipped without an error, and the cursor still moves past it.
      out.foreign = true;
    }
  }
  if (too_large_changed) {
    ORVANE_RETURN_IF_ERROR(StoreTooLarge(tx, too_large), "apply batch");
  }
  // Written in the same transaction as the rows. Saved separately, an interruption between the two
  // could skip the page or leave its rows ahead of the cursor.
  ORVANE_RETURN_IF_ERROR(
      tx.Exec("UPDATE sync_state SET server_cursor = ? WHERE id = 1",
              std::to_string(cursor)),
      "apply batch: advance cursor");
  ORVANE_RETURN_IF_ERROR(tx.Commit(), "apply batch: commit");
  return out;
}

}  // namespace orvane::sync
