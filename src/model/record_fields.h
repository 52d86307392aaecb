// The fields of each record type in their declared order, with the rules for
// leaving them out, written once and used both by the canonical encoder and by
// ToJson so that the two can never disagree. A Sink provides Text, Int, List,
// Bytes, Table (an optional key-value object, null when absent) and Record (a
// nested record, written in declared order).
#ifndef ORVANE_MODEL_RECORD_FIELDS_H_
#define ORVANE_MODEL_RECORD_FIELDS_H_

#include "model/document.h"
#include "model/revision.h"

namespace orvane::model::internal {

template <typename Sink>
void EmitSecurity(const SecurityMeta& s, Sink& out) {
  out.List("readers", s.readers);
  out.List("authors", s.authors);
}

template <typename Sink>
void EmitDocument(const Document& d, Sink& out) {
  out.Text("uuid", d.uuid);
  out.Text("appUuid", d.app_uuid);
  out.Text("type", d.type);
  if (d.parent_uuid.has_value()) out.Text("parentUuid", *d.parent_uuid);
  out.Text("title", d.title);
  out.Int("createdAt", d.created_at);
  out.Text("createdBy", d.created_by);
  out.Text("createdDevice", d.created_device);
  out.Int("updatedAt", d.updated_at);
  out.Text("updatedBy", d.updated_by);
  out.Text("updatedDevice", d.updated_device);
  if (d.deleted_at.has_value()) out.Int("deletedAt", *d.deleted_at);
  out.Text("revisionId", d.revision_id);
  if (!d.conflict_state.empty()) out.Text("conflictState", d.conflict_state);
  out.Table("payload", d.payload);
  if (d.meta.has_value() && !d.meta->empty()) out.Table("meta", d.meta);
  out.Record("security", [&](Sink& inner) { EmitSecurity(d.security, inner); });
}

template <typename Sink>
void EmitRevision(const Revision& r, Sink& out) {
  out.Text("uuid", r.uuid);
  out.Text("appUuid", r.app_uuid);
  out.Text("docUuid", r.doc_uuid);
  out.List("parentIds", r.parent_ids);
  out.Bytes("snapshot", r.snapshot);
  out.Text("snapshotHash", r.snapshot_hash);
  out.Text("author", r.author);
  out.Text("device", r.device);
  out.Text("op", r.op.text());
  out.Int("clientTime", r.client_time);
  if (r.server_time != 0) out.Int("serverTime", r.server_time);
  if (r.server_seq != 0) out.Int("serverSeq", r.server_seq);
}

template <typename Sink>
void EmitPendingChange(const PendingChange& c, Sink& out) {
  out.Text("changeUuid", c.change_uuid);
  out.Text("appUuid", c.app_uuid);
  out.Text("docUuid", c.doc_uuid);
  out.Text("revisionUuid", c.revision_uuid);
  if (!c.base_revision.empty()) out.Text("baseRevision", c.base_revision);
  out.Int("queuedAt", c.queued_at);
  out.Int("attempts", c.attempts);
  if (!c.last_error.empty()) out.Text("lastError", c.last_error);
}

template <typename Sink>
void EmitConflict(const Conflict& c, Sink& out) {
  out.Text("uuid", c.uuid);
  out.Text("appUuid", c.app_uuid);
  out.Text("docUuid", c.doc_uuid);
  if (!c.base_revision.empty()) out.Text("baseRevision", c.base_revision);
  out.List("branchRevisions", c.branch_revisions);
  out.Text("provisionalHead", c.provisional_head);
  out.Int("createdAt", c.created_at);
  if (c.resolved_at.has_value()) out.Int("resolvedAt", *c.resolved_at);
  if (!c.resolved_by.empty()) out.Text("resolvedBy", c.resolved_by);
}

}  // namespace orvane::model::internal

#endif  // ORVANE_MODEL_RECORD_FIELDS_H_
