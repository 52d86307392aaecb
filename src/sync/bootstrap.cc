// The whole app downloaded into an empty database, and the wipe of an app
// whose access was removed.
#include <fmt/format.h>

#include "documents/remote.h"
#include "search/index.h"
#include "sync/session.h"

namespace orvane::sync {

base::Status Session::Bootstrap(const base::CancelToken& cancel) {
  // The index is rebuilt once at the end rather than record by record.
  Reindex saved = std::move(reindex);
  reindex = nullptr;
  struct Restore {
    Session& s;
    Reindex& saved;
    ~Restore() { s.reindex = std::move(saved); }
  } restore{*this, saved};

  int64_t after = 0;
  int64_t sync_cursor = 0;
  bool first = true;
  bool design = false;
  int64_t limit = client_.BatchLimit();
  while (true) {
    auto page = client_.BootstrapPage(cancel, after, limit);
    // Asked for again in halves when more than one answer may carry.
    if (!page && page.error().Is(base::ErrorKind::kTooLarge) && limit > 1) {
      limit /= 2;
      continue;
    }
    if (!page) return base::Fail(std::move(page).error().Wrap("bootstrap"));
    if (first) sync_cursor = page->sync_cursor;
    PersistSelfRole(page->role);
    PersistIdentities(page->identities);
    auto got = ApplyBatch(page->documents, 0);
    if (!got) return base::Fail(std::move(got).error().Wrap("bootstrap"));
    design = design || got->design;
    if (page->done) {
      if (auto st =
              db_->Exec("UPDATE sync_state SET server_cursor = ? WHERE id = 1",
                        std::to_string(sync_cursor));
          !st) {
        return base::Fail(
            std::move(st).error().Wrap("bootstrap: record cursor"));
      }
      ORVANE_RETURN_IF_ERROR(MarkSynced(), "bootstrap");
      ORVANE_RETURN_IF_ERROR(search::Rebuild(*db_, {}), "bootstrap");
      if (design && on_design_change) on_design_change();
      (void)client_.Ack(cancel, sync_cursor, page->access_version);
      return base::Ok();
    }
    // A server whose pages do not move on would be asked for the same page
    // for ever.
    if (page->cursor <= after) {
      return base::Fail(base::ErrorKind::kInvalidArgument,
                        fmt::format("bootstrap: the server's page after {} "
                                    "ended at {} without being the last; "
                                    "the download cannot go on",
                                    after, page->cursor));
    }
    after = page->cursor;
    first = false;
  }
}

base::Status PurgeApp(appdb::DB& db) {
  ORVANE_ASSIGN_OR_RETURN(appdb::Tx tx, db.BeginImmediate(),
                          "purge app: begin");
  static constexpr std::string_view kTables[] = {
      "document_conflicts", "pending_changes", "docs_fts",
      "attachment_chunks",  "attachments",     "workflow_queue"};
  for (std::string_view table : kTables) {
    if (auto r = tx.Exec(fmt::format("DELETE FROM {}", table)); !r) {
      return base::Fail(
          std::move(r).error().Wrap(fmt::format("purge app: {}", table)));
    }
  }
  ORVANE_RETURN_IF_ERROR(documents::PurgeAllRecordRows(tx), "purge app");
  ORVANE_RETURN_IF_ERROR(
      tx.Exec("UPDATE sync_state SET server_cursor = '', last_sync_at = NULL, "
              "state = 'revoked' WHERE id = 1"),
      "purge app: sync state");
  ORVANE_RETURN_IF_ERROR(tx.Commit(), "purge app: commit");
  return base::Ok();
}

}  // namespace orvane::sync
