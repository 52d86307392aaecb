// The push step of a round: the queue of local changes, oldest first, in
// batches, each change settled by the server's verdict.
#include <fmt/format.h>

#include "base/quote.h"
#include "documents/remote.h"
#include "documents/revisions.h"
#include "sync/session.h"

namespace orvane::sync {

using base::ErrorKind;

base::Result<std::vector<Session::QueuedChange>> Session::ListPushable(
    std::pair<int64_t, int64_t> after, int64_t max_rowid, int64_t limit) {
  std::vector<QueuedChange> out;
  ORVANE_RETURN_IF_ERROR(
      db_->QueryEach(
          "SELECT change_uuid, app_uuid, doc_uuid, revision_uuid, "
          "base_revision, queued_at, attempts, last_error, rowid "
          "FROM pending_changes WHERE (queued_at, rowid) > (?, ?) AND "
          "rowid <= ? AND last_error NOT LIKE 'rejected:%' "
          "ORDER BY queued_at, rowid LIMIT ?",
          [&](const appdb::Row& r) -> base::Status {
            QueuedChange q;
            q.change.change_uuid = r.Text(0);
            q.change.app_uuid = r.Text(1);
            q.change.doc_uuid = r.Text(2);
            q.change.revision_uuid = r.Text(3);
            q.change.base_revision = r.Text(4);
            q.change.queued_at = r.Int64(5);
            q.change.attempts = r.Int64(6);
            q.change.last_error = r.Text(7);
            q.rowid = r.Int64(8);
            out.push_back(std::move(q));
            return base::Ok();
          },
          after.first, after.second, max_rowid, limit),
      "list pushable changes");
  return out;
}

base::Result<WirePushChange> Session::PrepareChange(
    const model::PendingChange& row) {
  const std::string context = "prepare change " + row.change_uuid;
  ORVANE_ASSIGN_OR_RETURN(model::Revision rev,
                          documents::revisions::Get(*db_, row.revision_uuid),
                          context);
  // The record goes out embedded as JSON: a stored snapshot that is not a
  // JSON object would spoil the whole request, so it is caught here.
  auto parsed = json::Parse(rev.snapshot);
  if (!parsed || !parsed->is_object()) {
    return base::Fail(ErrorKind::kInvalidArgument,
                      context + ": stored snapshot is not a JSON object");
  }
  WirePushChange c;
  c.change_uuid = row.change_uuid;
  c.base_revision = row.base_revision;
  c.op = rev.op.text();
  c.client_time = rev.client_time;
  c.snapshot_hash = rev.snapshot_hash;
  if (rev.op == model::kOpResolveConflict && rev.parent_ids) {
    c.parents = *rev.parent_ids;
  }
  c.doc = std::move(rev.snapshot);
  return c;
}

base::Status Session::MoveToRecovery(std::string_view reason,
                                     const model::PendingChange& row) {
  const std::string text =
      "rejected:" +
      (reason.empty() ? std::string("unknown") : std::string(reason));
  ORVANE_RETURN_IF_ERROR(
      db_->Exec("UPDATE pending_changes SET attempts = attempts + 1, "
                "last_error = ? WHERE change_uuid = ?",
                text, row.change_uuid),
      "move change " + row.change_uuid + " to recovery");
  return base::Ok();
}

namespace {

// One verdict, inside the batch's transaction.
base::Status Settle(appdb::Tx& tx, const model::PendingChange& row,
                    const WirePushResult& res, int64_t now) {
  const std::string& status = res.status;
  if (status == "accepted" || status == "already_processed") {
    if (res.revision_uuid == row.revision_uuid && res.server_seq > 0) {
      ORVANE_RETURN_IF_ERROR(documents::AcknowledgeRevision(
          tx, row.revision_uuid, res.server_seq, res.server_time));
    }
    ORVANE_RETURN_IF_ERROR(
        tx.Exec("DELETE FROM pending_changes WHERE change_uuid = ?",
                row.change_uuid),
        "clear pending change");
    return base::Ok();
  }
  if (status == "conflict") {
    json::Array branches{json::Value(res.server_revision),
                         json::Value(row.revision_uuid)};
    ORVANE_RETURN_IF_ERROR(
        tx.Exec("INSERT OR IGNORE INTO document_conflicts (conflict_uuid, "
                "app_uuid, doc_uuid, base_revision, branch_revisions, "
                "provisional_head, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                res.conflict_uuid, row.app_uuid, row.doc_uuid,
                row.base_revision,
                json::WriteCompact(json::Value(std::move(branches))),
                res.provisional_head, now),
        "record conflict: insert");
    ORVANE_RETURN_IF_ERROR(documents::MarkHeadConflicted(tx, row.doc_uuid),
                           "record conflict");
    ORVANE_RETURN_IF_ERROR(
        tx.Exec("DELETE FROM pending_changes WHERE change_uuid = ?",
                row.change_uuid),
        "record conflict: clear pending change");
    return base::Ok();
  }
  if (status == "rejected") {
    const std::string text =
        "rejected:" +
        (res.reason.empty() ? std::string("unknown") : res.reason);
    ORVANE_RETURN_IF_ERROR(
        tx.Exec("UPDATE pending_changes SET attempts = attempts + 1, "
                "last_error = ? WHERE change_uuid = ?",
                text, row.change_uuid),
        "move change " + row.change_uuid + " to recovery");
    return base::Ok();
  }
  return base::Fail(ErrorKind::kInvalidArgument,
                    fmt::format("push result for {}: unknown status {}",
                                row.change_uuid, base::Quote(status)));
}

}  // namespace

base::Status Session::HandlePushResults(
    const std::vector<model::PendingChange>& rows,
    const std::vector<WirePushResult>& results) {
  // One transaction for the batch: each commit of an encrypted app is a full
  // sync of its log, and a result per transaction made a large queue drain
  // at the speed of the disk's flushes. What was settled before a failure
  // is committed all the same.
  ORVANE_ASSIGN_OR_RETURN(appdb::Tx tx, db_->BeginImmediate(),
                          "push result: begin");
  std::optional<base::Error> failed;
  const int64_t now = now_();
  for (size_t i = 0; i < rows.size() && i < results.size(); ++i) {
    if (auto st = Settle(tx, rows[i], results[i], now); !st) {
      failed = std::move(st).error();
      break;
    }
  }
  if (failed && !failed->Is(ErrorKind::kInvalidArgument)) {
    // A failed statement may have left the transaction unusable: nothing of
    // the batch is kept, and every row is sent again.
    return base::Fail(std::move(*failed));
  }
  ORVANE_RETURN_IF_ERROR(tx.Commit(), "push result: commit");
  if (failed) return base::Fail(std::move(*failed));
  return base::Ok();
}

base::Status Session::PushPending(const base::CancelToken& cancel) {
  // Rows queued while the push runs wait for the next round.
  ORVANE_ASSIGN_OR_RETURN(auto top,
                          db_->QueryRow("SELECT COALESCE(max(rowid), 0) FROM "
                                        "pending_changes"),
                          "list pushable changes");
  const int64_t max_rowid = top ? top->Int64(0) : 0;
  std::pair<int64_t, int64_t> after{INT64_MIN, INT64_MIN};
  const int64_t limit = client_.BatchLimit();
  while (true) {
    ORVANE_ASSIGN_OR_RETURN(std::vector<QueuedChange> rows,
                            ListPushable(after, max_rowid, limit));
    if (rows.empty()) return base::Ok();
    std::vector<model::PendingChange> batch;
    std::vector<WirePushChange> changes;
    size_t bytes = 0;
    for (QueuedChange& q : rows) {
      auto prepared = PrepareChange(q.change);
      if (!prepared) {
        // A row that cannot be read would fail every round and hold up the
        // whole queue behind it; it is set aside, with why, for a person.
        ORVANE_RETURN_IF_ERROR(MoveToRecovery(
            "unreadable on this device: " + prepared.error().message(),
            q.change));
        after = {q.change.queued_at, q.rowid};
        continue;
      }
      // A batch of large records would pass what the server reads of one
      // request; the rest goes in the next batch.
      if (!changes.empty() && bytes + prepared->doc.size() > kPushBatchBytes)
        break;
      bytes += prepared->doc.size();
      after = {q.change.queued_at, q.rowid};
      batch.push_back(std::move(q.change));
      changes.push_back(std::move(*prepared));
    }
    if (changes.empty()) continue;
    ORVANE_ASSIGN_OR_RETURN(std::vector<WirePushResult> results,
                            client_.Push(cancel, changes));
    ORVANE_RETURN_IF_ERROR(HandlePushResults(batch, results));
  }
}

}  // namespace orvane::sync
