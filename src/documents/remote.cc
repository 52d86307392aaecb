/*
 * Each function here runs its SQL on the querier it is given and opens no transaction of its own,
 * so a failure part way through a purge leaves the earlier deletes for the caller to roll back.
 * The functions meet in the tables, not in memory: a NULL server_seq in document_revisions marks a
 * revision as not yet acknowledged. AcknowledgeRevision fills it, and LatestAcknowledgedRevision
 * and CountUnsentConflicts read it. ProjectRemoteLink keeps one doc_links row per link record and
 * calls DropLinkRow for trashed ones.
 */
#include "documents/remote.h"

#include <fmt/format.h>

#include "documents/projections.h"

namespace orvane::documents {
namespace {

// A text member of the payload, "" when absent or not text.
std::string_view PayloadText(const model::Document& doc, std::string_view key) {
  if (!doc.payload) return {};
  const json::Value* v = doc.payload->Find(key);
  return v != nullptr && v->is_string() ? std::string_view(v->as_string())
                                        : std::string_view();
}

}  // namespace

base::Result<std::string> HeadConflictState(appdb::Querier& q,
                                            std::string_view uuid) {
  ORVANE_ASSIGN_OR_RETURN(
      auto row,
      q.QueryRow("SELECT conflict_state FROM docs WHERE doc_uuid = ?", uuid),
      "read conflict state");
  // A missing row and a row with an empty state both give "", so the caller cannot tell them apart
  // here.
  return row ? row->Text(0) : std::string();
}

base::Status MarkHeadConflicted(appdb::Querier& q, std::string_view uuid) {
  ORVANE_RETURN_IF_ERROR(
      q.Exec("UPDATE docs SET conflict_state = 'conflict' WHERE doc_uuid = ?",
             uuid),
      "mark document");
  return base::Ok();
}

base::Result<bool> TrashHeadRow(appdb::Querier& q, std::string_view uuid,
                                int64_t time, std::string_view revision) {
  // Two statements, because binding an empty revision in the second would overwrite the revision
  // the head already names.
  base::Result<appdb::ExecResult> res =
      revision.empty()
          ? q.Exec("UPDATE docs SET deleted_at = ? WHERE doc_uuid = ?", time,
                   uuid)
          : q.Exec(
                "UPDATE docs SET deleted_at = ?, revision_id = ? WHERE "
                "doc_uuid = ?",
                time, revision, uuid);
  if (!res) return base::Fail(std::move(res).error());
  // SQLite counts a matched row as changed even when its values stay the same, so trashing a
  // record that is already in the trash also gives true and sets the new time.
  return res->rows_affected > 0;
}

base::Status EachLiveHeadRevision(
    appdb::Querier& q,
    const std::function<base::Status(std::string_view uuid,
                                     std::string_view revision)>& fn) {
  return q.QueryEach(
      "SELECT doc_uuid, revision_id FROM docs WHERE deleted_at IS NULL "
      "ORDER BY doc_uuid",
      [&](const appdb::Row& row) -> base::Status {
        // The views hold for the duration of the call, so `fn` must copy what it keeps. An error
        // from `fn` is passed on and ends the walk.
        return fn(row.Text(0), row.Text(1));
      });
}

base::Status ProjectRemoteLink(appdb::Querier& q, const model::Document& doc) {
  if (doc.type != kLinkType) return base::Ok();
  // Tested before the payload is read, so a trashed link loses its row even when its ends are
  // missing.
  if (doc.deleted_at.has_value()) {
    ORVANE_RETURN_IF_ERROR(DropLinkRow(q, doc.uuid),
                           "links projection: delete");
    return base::Ok();
  }
  std::string_view from = PayloadText(doc, "fromUUID");
  std::string_view to = PayloadText(doc, "toUUID");
  // A row written earlier for this link stays as it was.
  if (from.empty() || to.empty()) return base::Ok();
  // Keyed by the link record, so applying a change twice leaves one row, and a link that moves
  // from A-B to A-C has its row rewritten.
  ORVANE_RETURN_IF_ERROR(
      q.Exec("INSERT INTO doc_links (link_doc_uuid, from_uuid, to_uuid, "
             "link_type) VALUES (?, ?, ?, ?) ON CONFLICT(link_doc_uuid) DO "
             "UPDATE SET from_uuid = excluded.from_uuid, to_uuid = "
             "excluded.to_uuid, link_type = excluded.link_type",
             doc.uuid, from, to, PayloadText(doc, "linkType")),
      "links projection: upsert");
  return base::Ok();
}

base::Status DropLinkRow(appdb::Querier& q, std::string_view link_uuid) {
  ORVANE_RETURN_IF_ERROR(
      q.Exec("DELETE FROM doc_links WHERE link_doc_uuid = ?", link_uuid));
  return base::Ok();
}

base::Result<bool> HasRevision(appdb::Querier& q,
                               std::string_view revision_uuid) {
  ORVANE_ASSIGN_OR_RETURN(
      auto row,
      q.QueryRow("SELECT 1 FROM document_revisions WHERE revision_uuid = ?",
                 revision_uuid),
      "read revision");
  return row.has_value();
}

base::Status AcknowledgeRevision(appdb::Querier& q,
                                 std::string_view revision_uuid,
                                 int64_t server_seq, int64_t server_time) {
  // The NULL test makes a repeat harmless: after sequence 7 is noted, a second call with 9 leaves
  // 7. An unknown revision also matches nothing and still returns Ok.
  ORVANE_RETURN_IF_ERROR(
      q.Exec("UPDATE document_revisions SET server_seq = ?, server_time = ? "
             "WHERE revision_uuid = ? AND server_seq IS NULL",
             server_seq, server_time, revision_uuid),
      "record server seq");
  return base::Ok();
}

base::Result<std::optional<std::string>> LatestAcknowledgedRevision(
    appdb::Querier& q, std::string_view doc_uuid) {
  // Latest means the highest server sequence, not the newest client time: of sequences 4, 9 and
  // NULL, the revision with 9 is returned.
  ORVANE_ASSIGN_OR_RETURN(
      auto row,
      q.QueryRow("SELECT revision_uuid FROM document_revisions WHERE "
                 "doc_uuid = ? AND server_seq IS NOT NULL ORDER BY "
                 "server_seq DESC LIMIT 1",
                 doc_uuid),
      "read acknowledged revision");
  if (!row) return std::nullopt;
  return row->Text(0);
}

base::Result<int64_t> CountUnsentConflicts(appdb::Querier& q,
                                           std::string_view device_uuid) {
  // json_each turns the branch list into rows. EXISTS counts a conflict once even if two of its
  // branches are unsent, and the join drops branches that have no revision row here.
  ORVANE_ASSIGN_OR_RETURN(
      auto row,
      q.QueryRow("SELECT count(*) FROM document_conflicts c WHERE "
                 "c.resolved_at IS NULL AND EXISTS (SELECT 1 FROM "
                 "json_each(c.branch_revisions) b JOIN document_revisions r "
                 "ON r.revision_uuid = b.value WHERE r.server_seq IS NULL AND "
                 "r.device = ?)",
                 device_uuid),
      "count unsent conflicts");
  return row ? row->Int64(0) : 0;
}

base::Status PurgeRecordRows(appdb::Querier& q, std::string_view uuid) {
  struct Step {
    std::string_view name;
    std::string_view sql;
    // How many times the record's uuid is bound; the loop below handles 1 and 3, so another count
    // needs its own branch.
    int args;
  };
  // The order matters: parent rows are found through document_revisions, so deleting the revisions
  // first would leave the subquery empty and the parent rows behind. The links step binds three
  // times because the record may be the link itself or either of its ends.
  static constexpr Step kSteps[] = {
      {"revision parents",
       "DELETE FROM revision_parents WHERE revision_uuid IN (SELECT "
       "revision_uuid FROM document_revisions WHERE doc_uuid = ?)",
       1},
      {"revisions", "DELETE FROM document_revisions WHERE doc_uuid = ?", 1},
      {"links",
       "DELETE FROM doc_links WHERE link_doc_uuid = ? OR from_uuid = ? OR "
       "to_uuid = ?",
       3},
      {"refs", "DELETE FROM doc_refs WHERE doc_uuid = ?", 1},
      {"document", "DELETE FROM docs WHERE doc_uuid = ?", 1},
  };
  for (const Step& s : kSteps) {
    base::Result<appdb::ExecResult> r =
        s.args == 3 ? q.Exec(s.sql, uuid, uuid, uuid) : q.Exec(s.sql, uuid);
    if (!r) return base::Fail(std::move(r).error().Wrap(s.name));
  }
  return base::Ok();
}

base::Status PurgeAllRecordRows(appdb::Querier& q) {
  static constexpr std::string_view kTables[] = {
      "revision_parents", "document_revisions", "doc_links", "doc_refs",
      "docs"};
  for (std::string_view table : kTables) {
    // A table name cannot be a bound parameter, so it is formatted in, from the fixed list above.
    if (auto r = q.Exec(fmt::format("DELETE FROM {}", table)); !r)
      return base::Fail(std::move(r).error().Wrap(table));
  }
  return base::Ok();
}

}  // namespace orvane::documents
