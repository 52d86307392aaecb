// Giving up the changes the server refused: a person who cannot get them
// accepted takes each such record back to the last version the server
// acknowledged, so the app is in step again.
#include <fmt/format.h>

#include "documents/head_rows.h"
#include "documents/remote.h"
#include "documents/revisions.h"
#include "model/json_codec.h"
#include "sync/session.h"

namespace orvane::sync {

base::Result<Discarded> Session::DiscardRejected() {
  ORVANE_ASSIGN_OR_RETURN(appdb::Tx tx, db_->BeginImmediate(),
                          "discard rejected: begin");
  std::vector<std::string> docs;
  ORVANE_RETURN_IF_ERROR(
      tx.QueryEach("SELECT DISTINCT doc_uuid FROM pending_changes WHERE "
                   "last_error LIKE 'rejected:%' ORDER BY doc_uuid",
                   [&](const appdb::Row& r) -> base::Status {
                     docs.push_back(r.Text(0));
                     return base::Ok();
                   }),
      "discard rejected");
  Discarded out;
  for (const std::string& doc_uuid : docs) {
    const std::string ctx = "discard rejected: " + doc_uuid;
    // The record's later local changes were made on top of the refused one
    // and would carry it: they go with it.
    ORVANE_ASSIGN_OR_RETURN(
        appdb::ExecResult cleared,
        tx.Exec("DELETE FROM pending_changes WHERE doc_uuid = ?", doc_uuid),
        ctx);
    out.changes += cleared.rows_affected;
    ORVANE_ASSIGN_OR_RETURN(std::optional<std::string> acked,
                            documents::LatestAcknowledgedRevision(tx, doc_uuid),
                            ctx);
    if (!acked) {
      // The server never had this record.
      ORVANE_RETURN_IF_ERROR(PurgeDoc(tx, doc_uuid), ctx);
      ++out.removed;
      continue;
    }
    ORVANE_ASSIGN_OR_RETURN(model::Revision rev,
                            documents::revisions::Get(tx, *acked), ctx);
    auto parsed = json::Parse(rev.snapshot);
    if (!parsed) return base::Fail(std::move(parsed).error().Wrap(ctx));
    ORVANE_ASSIGN_OR_RETURN(model::Document doc,
                            model::DocumentFromJson(*parsed), ctx);
    doc.uuid = doc_uuid;
    doc.revision_id = rev.uuid;
    auto state = documents::HeadConflictState(tx, doc_uuid);
    doc.conflict_state = state ? *state : "";
    ORVANE_RETURN_IF_ERROR(
        documents::UpsertDoc(tx, doc, documents::PayloadPlace::kInSnapshot),
        ctx);
    ORVANE_RETURN_IF_ERROR(Project(tx, doc, model::kOpUpdate), ctx);
    ++out.restored;
  }
  ORVANE_RETURN_IF_ERROR(tx.Commit(), "discard rejected: commit");
  return out;
}

}  // namespace orvane::sync
