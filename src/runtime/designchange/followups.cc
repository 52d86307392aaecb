#include "runtime/designchange/followups.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "appdb/write_mark.h"
#include "base/log.h"
#include "design/access.h"
#include "design/related.h"
#include "documents/head_counts.h"
#include "documents/head_pages.h"
#include "documents/head_rows.h"
#include "documents/pack_against.h"
#include "runtime/designchange/design_change.h"
#include "runtime/designchange/followup_progress.h"
#include "search/index.h"
#include "security/identity.h"

namespace orvane::runtime {
namespace {

// Local settings keys: the prefix, then the record type; the value is the
// last record UUID done ("" before the first batch).
constexpr std::string_view kAccessPrefix = "followup_access:";
constexpr std::string_view kRetitlePrefix = "followup_retitle:";

struct Mark {
  std::string key;
  std::string type;
  std::string after;
};

// Every key with the prefix sorts in [prefix, prefix with its last ':' as
// ';').
std::string PrefixEnd(std::string_view prefix) {
  std::string end(prefix);
  end.back() = static_cast<char>(end.back() + 1);
  return end;
}

base::Status SetMark(appdb::Querier& q, const std::string& key,
                     std::string_view after) {
  ORVANE_RETURN_IF_ERROR(
      q.Exec("INSERT INTO local_settings (key, value) VALUES (?, ?) "
             "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
             key, after));
  return base::Ok();
}

// Moves a walk's mark past the batch it wrote, or, after the type's last
// batch, drops it. True when the walk of the type is done.
// After a batch of `walked` records, the last of them `last`.
base::Result<bool> AdvanceMark(appdb::Querier& q, const Mark& mark,
                               size_t walked, const std::string& last) {
  if (walked < kFollowUpBatch) {
    ORVANE_RETURN_IF_ERROR(
        q.Exec("DELETE FROM local_settings WHERE key = ?", mark.key));
    return true;
  }
  ORVANE_RETURN_IF_ERROR(SetMark(q, mark.key, last));
  return false;
}

base::Result<std::optional<Mark>> FirstMark(appdb::Querier& q,
                                            std::string_view prefix) {
  ORVANE_ASSIGN_OR_RETURN(
      auto row,
      q.QueryRow("SELECT key, value FROM local_settings WHERE key >= ? AND "
                 "key < ? ORDER BY key LIMIT 1",
                 prefix, PrefixEnd(prefix)));
  if (!row) return std::nullopt;
  Mark m;
  m.key = row->Text(0);
  m.type = m.key.substr(prefix.size());
  m.after = row->Text(1);
  return m;
}

const std::vector<std::string>& ListOf(const model::IdentityList& l) {
  static const std::vector<std::string> kNone;
  return l ? *l : kNone;
}

// What one record needs under the current design; false when nothing.
using Fix = std::function<bool(const design::Bundle&, model::Document&)>;

// The readers and authors the current design gives the record, when they
// differ (as sets) from its own.
std::optional<model::SecurityMeta> NewAccess(const design::Bundle& bundle,
                                             const model::Document& d) {
  static const json::Object kEmpty;
  auto lists = design::EffectiveSecurity(bundle.FormFor(d.type),
                                         d.payload ? *d.payload : kEmpty);
  if (security::SameIdentitySet(lists.readers, ListOf(d.security.readers)) &&
      security::SameIdentitySet(lists.authors, ListOf(d.security.authors)))
    return std::nullopt;
  model::SecurityMeta meta;
  meta.readers = std::move(lists.readers);
  meta.authors = std::move(lists.authors);
  return meta;
}

bool FixTitle(const design::Bundle& bundle, model::Document& d) {
  json::Object payload = d.payload.value_or(json::Object{});
  if (!design::TitleLooksDerived(d.title, &payload)) return false;
  std::string title = bundle.DeriveTitle(d.type, payload);
  if (title.empty() || title == d.title) return false;
  d.title = std::move(title);
  return true;
}

// How far an access walk has come, for the page's progress bar. The type's
// size is counted once when the walk starts (or resumes after a restart);
// later batches only add what they walked.
base::Result<FollowUpProgress> AccessProgress(appdb::Querier& q, const App& app,
                                              const Mark& mark) {
  for (const FollowUpProgress& p : FollowUpsOf(app.uuid)) {
    if (p.type == mark.type) return p;
  }
  FollowUpProgress p;
  p.type = mark.type;
  // Counted on the type's index alone, less the type's trashed records: at a
  // million records this reads no record row.
  auto live = [&](std::string_view upto) -> base::Result<size_t> {
    ORVANE_ASSIGN_OR_RETURN(int64_t n,
                            documents::CountLiveOfTypeUpTo(q, mark.type, upto));
    return static_cast<size_t>(n);
  };
  // Every record identifier sorts before "~".
  ORVANE_ASSIGN_OR_RETURN(p.total, live("~"));
  if (!mark.after.empty()) {
    ORVANE_ASSIGN_OR_RETURN(p.done, live(mark.after));
  }
  return p;
}

// What the packer made of one row: nothing to write (unreadable by the
// owner, lists already right), an error, or the head with its new lists and
// their revision packed ahead.
struct AccessChange {
  std::string uuid;
  std::optional<base::Error> error;
  std::optional<model::Document> head;
  model::SecurityMeta lists;
  std::optional<documents::PackedChange> packed;
};

// A batch of an access walk's rows and their new access lists, worked out by
// two threads of their own (the costliest parts of each record: decoding it,
// its lists, its new revision), each taking every other row, so that the
// thread that holds the app's connection only writes rows, in order. With one
// packer that thread waited for it about a tenth of the walk.
//
// A walk reads its next batch at the end of the one it writes, so that the
// rows are packed while that one commits and the next one begins; the next
// batch then takes them only when nothing was written to the database
// meanwhile (see appdb::WritesSoFar), and otherwise reads its rows again.
class PackedRows {
 public:
  PackedRows(std::string type, documents::StoredHeads rows,
             design::BundlePtr bundle, security::Identity who, int64_t now,
             std::unique_ptr<PackedRows> done_with)
      : type_(std::move(type)),
        rows_(std::move(rows)),
        bundle_(std::move(bundle)),
        who_(std::move(who)),
        now_(now),
        changes_(rows_.size()) {
    // The batch before is let go of by a packer, not the writing thread.
    packers_[0] = std::jthread([this, old = std::move(done_with)]() mutable {
      old.reset();
      Pack(0);
    });
    for (size_t k = 1; k < kPackers; ++k) {
      packers_[k] = std::jthread([this, k] { Pack(k); });
    }
  }
  PackedRows(const PackedRows&) = delete;
  PackedRows& operator=(const PackedRows&) = delete;

  const std::string& type() const { return type_; }
  const documents::StoredHeads& rows() const { return rows_; }
  const security::Identity& who() const { return who_; }
  // For a batch read ahead: the mark its rows follow, and the database's
  // writes so far when they were read.
  std::string after;
  appdb::WriteMark written_at;

  // Row i's change, once its packer has made it.
  const AccessChange& Wait(size_t i) {
    std::atomic<size_t>& done = ready_[i % kPackers];
    const size_t need = i / kPackers + 1;
    for (size_t seen = done.load(std::memory_order_acquire); seen < need;
         seen = done.load(std::memory_order_acquire)) {
      done.wait(seen, std::memory_order_acquire);
    }
    return changes_[i];
  }

 private:
  static constexpr size_t kPackers = 2;

  void Pack(size_t first) {
    for (size_t i = first; i < rows_.size(); i += kPackers) {
      AccessChange& c = changes_[i];
      c.uuid = rows_.Uuid(i);
      auto read = rows_.DecodeWithBase(i);
      if (!read) {
        c.error = std::move(read).error();
      } else if (security::CanReadDoc(who_, read->doc)) {
        // Records the owner may not read are left as they are.
        if (std::optional<model::SecurityMeta> lists =
                NewAccess(*bundle_, read->doc)) {
          // A change that cannot be packed here is packed by its write (and
          // stored whole). Packed against the head's stored revision, the new
          // one stores the lists and stamps it changes, not the record again.
          auto p = read->base ? documents::PackSecurityChange(
                                    read->doc, *lists, who_, now_, *read->base)
                              : documents::PackSecurityChange(read->doc, *lists,
                                                              who_, now_);
          if (p) c.packed = std::move(*p);
          c.lists = std::move(*lists);
          c.head = std::move(read->doc);
        }
      }
      ready_[first].fetch_add(1, std::memory_order_release);
      ready_[first].notify_one();
    }
  }

  const std::string type_;
  const documents::StoredHeads rows_;
  const design::BundlePtr bundle_;
  const security::Identity who_;
  const int64_t now_;
  std::vector<AccessChange> changes_;
  // How many rows each packer has done, of those it takes (i % kPackers).
  std::array<std::atomic<size_t>, kPackers> ready_{};
  // Declared last: joined first, before what they use goes.
  std::array<std::jthread, kPackers> packers_;
};

// Writes the new access lists of a packed batch, row by row in order.
void WriteAccessChanges(
    documents::Batch& batch, PackedRows& packed,
    const std::function<void(std::string_view, const base::Error&)>& failed) {
  for (size_t i = 0; i < packed.rows().size(); ++i) {
    const AccessChange& c = packed.Wait(i);
    if (c.error) failed(c.uuid, *c.error);
    if (!c.head) continue;
    // The head was read by this batch's own statement, or by the batch
    // before with nothing written since, and the walk writes each record
    // once.
    auto relisted = batch.SecurityChangeOf(
        *c.head, c.lists, c.packed ? &*c.packed : nullptr,
        documents::HeadCheck::kReadInThisBatch);
    if (!relisted) failed(c.uuid, relisted.error());
  }
}

// The rows of an access walk's batch after `after`.
base::Result<documents::StoredHeads> AccessRows(appdb::Querier& q,
                                                std::string_view type,
                                                std::string_view after) {
  return documents::LiveStoredHeadsAfter(q, type, after, kFollowUpBatch);
}

// One batch of the first type marked under `prefix`, in its own transaction.
// False when no type is marked. The access walk passes `ahead`: the batch
// read ahead by the one before, taken when it still holds, and where the
// next one is left.
base::Result<bool> WalkBatch(App& app, std::string_view prefix,
                             std::string_view what, const Fix& fix,
                             std::unique_ptr<PackedRows>* ahead) {
  bool marked = false;
  std::unique_ptr<PackedRows> next;
  ORVANE_RETURN_IF_ERROR(
      app.store->RunBatch([&](documents::Batch& batch) -> base::Status {
        ORVANE_ASSIGN_OR_RETURN(std::optional<Mark> mark,
                                FirstMark(batch.querier(), prefix));
        if (!mark) return base::Ok();
        marked = true;
        design::BundlePtr bundle = app.Bundle();
        auto failed = [&](std::string_view uuid, const base::Error& e) {
          base::Logf("runtime", "app {}: {} {} {}: {}", app.uuid, what,
                     mark->type, uuid, e.message());
        };
        if (ahead == nullptr) {
          ORVANE_ASSIGN_OR_RETURN(
              std::vector<documents::LoadedHead> heads,
              documents::LiveRecordsAfter(batch.querier(), mark->type,
                                          mark->after, kFollowUpBatch));
          for (documents::LoadedHead& head : heads) {
            auto& doc = head.doc;
            if (!doc) {
              failed(head.uuid, doc.error());
              continue;
            }
            // Records the owner may not read are left as they are.
            if (!security::CanReadDoc(batch.identity(), *doc)) continue;
            if (!fix(*bundle, *doc)) continue;
            std::string base = doc->revision_id;
            auto written = batch.Update(*doc, base);
            if (!written) failed(doc->uuid, written.error());
          }
          ORVANE_RETURN_IF_ERROR(
              AdvanceMark(batch.querier(), *mark, heads.size(),
                          heads.empty() ? std::string() : heads.back().uuid));
          return base::Ok();
        }

        // The access walk. The batch read ahead holds when it follows this
        // mark, for this writer, with nothing written since it was read (a
        // record changed meanwhile would be relisted from its old head).
        std::unique_ptr<PackedRows> packed = std::move(*ahead);
        if (packed != nullptr &&
            (packed->type() != mark->type || packed->after != mark->after ||
             packed->who().user_uuid != batch.identity().user_uuid ||
             packed->who().device_uuid != batch.identity().device_uuid)) {
          packed.reset();
        }
        if (packed != nullptr) {
          ORVANE_ASSIGN_OR_RETURN(appdb::WriteMark now_at,
                                  appdb::WritesSoFar(batch.querier()));
          if (now_at != packed->written_at) packed.reset();
        }
        if (packed == nullptr) {
          // Each row's stored head snapshot is taken as it is and unpacked
          // on a packing thread.
          ORVANE_ASSIGN_OR_RETURN(
              documents::StoredHeads rows,
              AccessRows(batch.querier(), mark->type, mark->after));
          packed = std::make_unique<PackedRows>(mark->type, std::move(rows),
                                                bundle, batch.identity(),
                                                batch.Now(), nullptr);
        }
        const documents::StoredHeads& rows = packed->rows();
        ORVANE_ASSIGN_OR_RETURN(FollowUpProgress progress,
                                AccessProgress(batch.querier(), app, *mark));
        SetFollowUp(app.uuid, mark->type, progress.done, progress.total);
        WriteAccessChanges(batch, *packed, failed);
        const std::string last =
            rows.empty() ? std::string() : rows.Uuid(rows.size() - 1);
        ORVANE_ASSIGN_OR_RETURN(
            bool done, AdvanceMark(batch.querier(), *mark, rows.size(), last));
        if (done) {
          ClearFollowUp(app.uuid, mark->type);
          return base::Ok();
        }
        SetFollowUp(app.uuid, mark->type, progress.done + rows.size(),
                    progress.total);
        // The next batch, read now and packed while this one commits.
        ORVANE_ASSIGN_OR_RETURN(documents::StoredHeads after_rows,
                                AccessRows(batch.querier(), mark->type, last));
        ORVANE_ASSIGN_OR_RETURN(appdb::WriteMark written_at,
                                appdb::WritesSoFar(batch.querier()));
        next = std::make_unique<PackedRows>(mark->type, std::move(after_rows),
                                            std::move(bundle), batch.identity(),
                                            batch.Now(), std::move(packed));
        next->after = last;
        next->written_at = written_at;
        return base::Ok();
      }));
  if (ahead != nullptr) *ahead = std::move(next);
  return marked;
}

}  // namespace

base::Status MarkFollowUps(appdb::Querier& tx, const design::Bundle& before,
                           const design::Bundle& after) {
  std::set<std::string> types;
  for (const auto& t : before.FormTypes()) types.insert(t);
  for (const auto& t : after.FormTypes()) types.insert(t);
  for (const std::string& type : types) {
    if (design::AccessRulesEqual(before.FormFor(type), after.FormFor(type)))
      continue;
    ORVANE_RETURN_IF_ERROR(SetMark(tx, std::string(kAccessPrefix) + type, ""),
                           "mark access re-derive");
  }
  const design::Application* old_app = before.App();
  const design::Application* new_app = after.App();
  if (old_app == nullptr || new_app == nullptr) return base::Ok();
  for (const auto& def : new_app->document_types) {
    const auto* old_def = old_app->DocType(def.name);
    if (old_def == nullptr) continue;
    if (old_def->title_field == def.title_field &&
        old_def->title_suffix_field == def.title_suffix_field)
      continue;
    ORVANE_RETURN_IF_ERROR(
        SetMark(tx, std::string(kRetitlePrefix) + def.name, ""),
        "mark retitle");
  }
  return base::Ok();
}

bool FollowUpsPending(appdb::Querier& db) {
  for (std::string_view prefix :
       {kAccessPrefix, kRetitlePrefix, search::kReindexPrefix}) {
    auto mark = FirstMark(db, prefix);
    if (!mark || *mark) return true;  // a failed read counts as work to try
  }
  return false;
}

void RunFollowUps(DesignHost& host, App& app, const base::CancelToken& cancel,
                  bool search) {
  struct Walk {
    std::string_view prefix;
    std::string_view what;
    Fix fix;
  };
  const Walk walks[] = {{kAccessPrefix, "access re-derive", nullptr},
                        {kRetitlePrefix, "retitle", FixTitle}};
  for (const Walk& w : walks) {
    // The access walk's next batch, read and packed ahead.
    std::unique_ptr<PackedRows> ahead;
    while (!cancel.Cancelled()) {
      auto more = WalkBatch(app, w.prefix, w.what, w.fix,
                            w.prefix == kAccessPrefix ? &ahead : nullptr);
      if (!more) {
        base::LogStepFailed("runtime",
                            fmt::format("app {}: {}", app.uuid, w.what),
                            more.error());
        // The walk goes on at the next open; until then the page must not
        // wait on a bar that no longer moves.
        for (const FollowUpProgress& p : FollowUpsOf(app.uuid))
          ClearFollowUp(app.uuid, p.type);
        return;
      }
      if (!*more) break;
      host.Step("followup:batch");
    }
  }
  if (cancel.Cancelled()) {
    for (const FollowUpProgress& p : FollowUpsOf(app.uuid))
      ClearFollowUp(app.uuid, p.type);
  }
  while (search && !cancel.Cancelled()) {
    auto more = [&]() -> base::Result<bool> {
      ORVANE_ASSIGN_OR_RETURN(appdb::Tx tx, app.db->BeginImmediate());
      ORVANE_ASSIGN_OR_RETURN(bool marked,
                              search::ReindexStep(tx, *app.Bundle()));
      ORVANE_RETURN_IF_ERROR(tx.Commit());
      return marked;
    }();
    if (!more) {
      base::LogStepFailed("runtime", "app " + app.uuid + ": search re-index",
                          more.error());
      return;
    }
    if (!*more) break;
    host.Step("followup:batch");
  }
}

void StartFollowUps(DesignHost& host, App& app) {
  std::shared_ptr<App> self = host.OpenedApp(app.uuid);
  if (self.get() != &app) return;
  if (!FollowUpsPending(*app.db)) return;
  {
    std::lock_guard lock(app.followup_mu);
    ++app.followup_walks;
  }
  auto done = [self] {
    std::lock_guard lock(self->followup_mu);
    --self->followup_walks;
    self->followup_idle.notify_all();
  };
  std::weak_ptr<DesignHost> weak = host.WeakDesignHost();
  bool spawned = host.Spawn([weak, self, done] {
    if (auto r = weak.lock()) RunFollowUps(*r, *self, r->LifeToken(), true);
    done();
  });
  if (!spawned) done();
}

void WaitForFollowUps(App& app) {
  std::unique_lock lock(app.followup_mu);
  app.followup_idle.wait(lock, [&] { return app.followup_walks == 0; });
}

}  // namespace orvane::runtime
