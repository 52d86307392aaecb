/*
 * Keeps assistant proposals in memory until someone applies them, then writes them into an app.
 * ApplyProposal claims a chat proposal, checks the asker's rights, commits the design change and
 * after that writes new records and record changes in batches. ApplyNewApp claims a new-app
 * proposal and fills the app from a callback that runs inside its creation. Both put a proposal
 * back after failures that leave nothing written, except when the design has moved on. The two
 * maps of the store share one mutex, and adding or claiming first clears out what has expired.
 */
#include "runtime/assistant/assistant_store.h"

#include <algorithm>
#include <utility>

#include "appdb/manifest.h"
#include "assistant/engine.h"
#include "assistant/resolving_record_work.h"
#include "base/log.h"
#include "base/quote.h"
#include "base/uuid.h"
#include "design/related.h"
#include "runtime/account/account_apps.h"
#include "runtime/app/clock.h"
#include "runtime/app/titles.h"
#include "runtime/designchange/design_change.h"

namespace orvane::runtime {
namespace {

// Records are written in transactions of this many, so a proposal of many
// records neither waits for the disk once per record nor holds the app's
// connection for long.
constexpr size_t kWriteBatch = 500;

}  // namespace

ProposalStore::ProposalStore() : now_(NowMillis) {}

// The caller must hold mu_. An entry aged exactly 7,200,000 ms (two hours) stays; one millisecond
// more and it goes.
void ProposalStore::ExpireLocked(int64_t now) {
  std::erase_if(proposals_, [&](const auto& kv) {
    return now - kv.second.stored_at > kLifetimeMs;
  });
  std::erase_if(new_apps_, [&](const auto& kv) {
    return now - kv.second.stored_at > kLifetimeMs;
  });
}

void ProposalStore::Put(std::string id, StoredProposal p) {
  const int64_t now = now_();
  std::lock_guard lock(mu_);
  ExpireLocked(now);
  // A time that is already set is kept, so a proposal put back after a failed apply does not gain
  // a new lifetime.
  if (p.stored_at == 0) p.stored_at = now;
  // Copied before p is moved into the map, as the bound below still needs it.
  const std::string app = p.app_uuid;
  proposals_.insert_or_assign(std::move(id), std::move(p));
  // The oldest of the app's proposals go past the bound.
  std::vector<std::pair<int64_t, std::string>> mine;
  for (const auto& [key, sp] : proposals_)
    if (sp.app_uuid == app) mine.emplace_back(sp.stored_at, key);
  if (mine.size() <= kMaxPerApp) return;
  // Pairs sort by time and then by id, so proposals of the same millisecond have a fixed order.
  // With 34 entries and a bound of 32, the loop erases indexes 0 and 1. A proposal put back with
  // an old time can be the one that goes.
  std::sort(mine.begin(), mine.end());
  for (size_t i = 0; i + kMaxPerApp < mine.size(); ++i)
    proposals_.erase(mine[i].second);
}

// Expiry runs before the lookup, so a proposal past its lifetime is not handed out even if nothing
// has touched the store since. A wrong app gets the same empty answer as an unknown id.
std::optional<StoredProposal> ProposalStore::Claim(std::string_view id,
                                                   std::string_view app_uuid) {
  const int64_t now = now_();
  std::lock_guard lock(mu_);
  ExpireLocked(now);
  auto it = proposals_.find(id);
  if (it == proposals_.end() || it->second.app_uuid != app_uuid)
    return std::nullopt;
  StoredProposal p = std::move(it->second);
  proposals_.erase(it);
  return p;
}

void ProposalStore::DropApp(std::string_view app_uuid) {
  std::lock_guard lock(mu_);
  std::erase_if(proposals_,
                [&](const auto& kv) { return kv.second.app_uuid == app_uuid; });
}

// Does not expire anything, so entries past their lifetime count until the next call that adds or
// claims.
size_t ProposalStore::Count(std::string_view app_uuid) const {
  std::lock_guard lock(mu_);
  return static_cast<size_t>(std::count_if(
      proposals_.begin(), proposals_.end(),
      [&](const auto& kv) { return kv.second.app_uuid == app_uuid; }));
}

void ProposalStore::PutNewApp(std::string id, assistant::NewAppProposal p) {
  const int64_t now = now_();
  std::lock_guard lock(mu_);
  ExpireLocked(now);
  // Stamped with the current time on every call, so a new-app proposal put back after a failed
  // creation starts a fresh lifetime, unlike in Put.
  new_apps_.insert_or_assign(std::move(id), StoredNewApp{std::move(p), now});
  while (new_apps_.size() > kMaxNewApps) {
    auto oldest = new_apps_.begin();
    // The comparison is strict, so among equally old entries the first in id order goes.
    for (auto it = new_apps_.begin(); it != new_apps_.end(); ++it)
      if (it->second.stored_at < oldest->second.stored_at) oldest = it;
    new_apps_.erase(oldest);
  }
}

std::optional<assistant::NewAppProposal> ProposalStore::ClaimNewApp(
    std::string_view id) {
  const int64_t now = now_();
  std::lock_guard lock(mu_);
  ExpireLocked(now);
  auto it = new_apps_.find(id);
  if (it == new_apps_.end()) return std::nullopt;
  assistant::NewAppProposal p = std::move(it->second.proposal);
  new_apps_.erase(it);
  return p;
}

size_t ProposalStore::NewAppCount() const {
  std::lock_guard lock(mu_);
  return new_apps_.size();
}

std::vector<std::string> DesignMoved(const design::BaseRevisions& base,
                                     const design::BaseRevisions& current) {
  std::vector<std::string> out;
  // Without a base there is nothing to compare with; going on would report every current record as
  // moved.
  if (base.revisions.empty()) return out;
  // The first pass finds changed and removed records, the second those added since. With base a:1,
  // b:1 and current a:2, c:1 the result is a, b, c, and no id can appear twice because the second
  // pass skips ids known to the base.
  for (const auto& [id, rev] : base.revisions) {
    auto it = current.revisions.find(id);
    if (it == current.revisions.end() || it->second != rev) out.push_back(id);
  }
  for (const auto& [id, rev] : current.revisions)
    if (!base.revisions.contains(id)) out.push_back(id);
  std::sort(out.begin(), out.end());
  return out;
}

json::Value StaleProposalBody(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  json::Array list;
  for (std::string& id : ids) list.push_back(json::Value(std::move(id)));
  return json::Object{
      {"error",
       json::Value("This app changed after the assistant made that suggestion, "
                   "so nothing was applied. Ask again to get a new one.")},
      {"code", json::Value("proposal_stale")},
      {"stale", json::Value(std::move(list))}};
}

AssistantRights RightsOf(App& app) {
  if (app.standalone) return {};
  // A role that is missing or cannot be read becomes an empty string and ends up with no rights at
  // all. The pairs below are in the order design, write, so an editor may change records but not
  // the design.
  const std::string role =
      appdb::ManifestValue(*app.db, "self_role").value_or("");
  if (role == "owner" || role == "manager" || role == "designer") return {};
  if (role == "editor") return {false, true};
  return {false, false};
}

model::Document BusinessDoc(App& app, std::string_view id,
                            std::string_view collection, std::string_view title,
                            const json::Object& payload) {
  model::Document doc;
  doc.app_uuid = app.uuid;
  // An id that is not a UUID is passed over without an error, leaving the document's own default.
  if (auto u = base::NormalizeUUID(id)) doc.uuid = *u;
  doc.type = std::string(collection);
  doc.title = std::string(title);
  doc.payload = payload;
  // Must follow the payload assignment, since the title is derived from the payload.
  if (doc.title.empty()) doc.title = DeriveTitle(app, doc.type, *doc.payload);
  if (!model::IsDesignType(doc.type) && !model::IsSystemType(doc.type)) {
    auto bundle = app.Bundle();
    if (const design::Application* a = bundle->App()) {
      doc.security.readers = a->security_defaults.readers;
      doc.security.authors = a->security_defaults.authors;
    }
  }
  return doc;
}

std::pair<int64_t, int64_t> ApplyDataDocs(
    App& app, const std::vector<assistant::DataUpdate>& rows) {
  int64_t created = 0, failed = 0;
  // 1200 rows make transactions of 500, 500 and 200. Each stands alone, so a failed one does not
  // undo those before it.
  for (size_t start = 0; start < rows.size(); start += kWriteBatch) {
    const size_t end = std::min(rows.size(), start + kWriteBatch);
    std::vector<model::Document> docs;
    docs.reserve(end - start);
    for (size_t i = start; i < end; ++i) {
      const assistant::DataUpdate& row = rows[i];
      // Counted at once and left out of docs, so that a failed transaction, which adds
      // docs.size(), does not count the row twice.
      if (row.type.empty()) {
        ++failed;
        continue;
      }
      docs.push_back(
          BusinessDoc(app, row.doc_uuid, row.type, row.title, row.payload));
    }
    int64_t batch_created = 0, batch_failed = 0;
    auto st = app.store->RunBatch([&](documents::Batch& batch) {
      batch_created = batch_failed = 0;
      for (model::Document& doc : docs) {
        // A refused record leaves nothing behind; the others go on.
        if (batch.Create(doc)) {
          ++batch_created;
        } else {
          ++batch_failed;
        }
      }
      // Success is returned even when records were refused; an error here would give up the good
      // records of the batch as well.
      return base::Ok();
    });
    // The batch's counts are used only once the transaction has succeeded. If the second batch of
    // 600 rows fails, the result is 500 created and 100 failed, however many of those 100 had been
    // accepted.
    if (st) {
      created += batch_created;
      failed += batch_failed;
    } else {
      base::LogStepFailed("assistant apply", "write records", st.error());
      failed += static_cast<int64_t>(docs.size());
    }
  }
  return {created, failed};
}

ChangesOutcome ApplyDataChanges(
    App& app, const std::vector<assistant::PendingChange>& changes) {
  ChangesOutcome out;
  for (size_t start = 0; start < changes.size(); start += kWriteBatch) {
    const size_t end = std::min(changes.size(), start + kWriteBatch);
    ChangesOutcome part;
    auto st = app.store->RunBatch([&](documents::Batch& batch) {
      part = {};
      for (size_t i = start; i < end; ++i) {
        const assistant::PendingChange& c = changes[i];
        // Read through the batch, so the revision is checked in the same transaction that writes
        // the change.
        auto current = batch.Get(c.doc_uuid);
        // The record moved or went away since the proposal was made.
        if (!current || current->revision_id != c.revision_id) {
          ++part.skipped;
          continue;
        }
        if (c.del) {
          if (batch.Delete(c.doc_uuid, current->revision_id)) {
            ++part.deleted;
          } else {
            ++part.skipped;
          }
          continue;
        }
        model::Document doc = *current;
        const std::string base = doc.revision_id;
        // The new payload replaces the old one entirely instead of being merged, so a change has
        // to carry the fields it wants to keep. One without a payload empties the record.
        doc.payload = c.payload.value_or(json::Object());
        std::string title = DeriveTitle(app, doc.type, *doc.payload);
        // When no title can be derived, the record keeps its present one.
        if (!title.empty()) doc.title = std::move(title);
        if (batch.Update(doc, base)) {
          ++part.updated;
        } else {
          ++part.skipped;
        }
      }
      return base::Ok();
    });
    if (!st) {
      base::LogStepFailed("assistant apply", "write record changes",
                          st.error());
      // Nothing of this transaction counts as done: all its changes become skipped, including
      // those that had been tallied as updated or deleted.
      part = {0, 0, static_cast<int64_t>(end - start)};
    }
    out.updated += part.updated;
    out.deleted += part.deleted;
    out.skipped += part.skipped;
  }
  return out;
}

base::Result<ApplyOutcome> ApplyProposal(AssistantHost& host, App& app,
                                         std::string_view id) {
  std::optional<StoredProposal> claimed = host.Proposals().Claim(id, app.uuid);
  if (!claimed) {
    return base::Fail(base::ErrorKind::kNotFound,
                      "runtime: proposal not found");
  }
  StoredProposal p = std::move(*claimed);
  // Whatever fails before anything is written leaves the proposal for
  // another try.
  auto keep = [&] { host.Proposals().Put(std::string(id), p); };
  const json::Value* ops =
      p.proposal.is_object() ? p.proposal.Find("operations") : nullptr;
  const bool has_design =
      ops != nullptr && ops->is_array() && !ops->as_array().empty();
  const bool has_records = !p.data.empty() || !p.changes.empty();
  // Read now and not when the proposal was made, because the role may have changed in between. If
  // either half is not allowed the whole proposal is refused, so it is not applied in part.
  const AssistantRights rights = RightsOf(app);
  if ((has_design && !rights.design) || (has_records && !rights.write)) {
    keep();
    return base::Fail(base::ErrorKind::kForbidden,
                      "forbidden: your role in this app does not allow "
                      "applying this suggestion");
  }
  ApplyOutcome out;
  if (has_design) {
    auto change = design::ParseChange(p.proposal.as_object());
    if (!change) {
      keep();
      return base::Fail(base::ErrorKind::kValidation,
                        "validation failed: " + change.error().message());
    }
    std::vector<std::string> moved;
    // Taken before the commit, which would itself change revisions. If the revisions cannot be
    // read, moved stays empty and the commit's own error stands.
    if (auto current = DesignRevisions(app))
      moved = DesignMoved(p.base, *current);
    auto committed = ApplyDesignChange(host.Design(), app, *change, &p.base);
    if (!committed) {
      base::Error err = std::move(committed).error();
      // A commit may fail for another reason that follows from the design having moved. With moved
      // ids at hand the error becomes a stale one naming them, and the check below then drops the
      // proposal, since its base would be just as old on another try.
      if (err.Payload<design::StaleDesignError>() == nullptr &&
          !moved.empty()) {
        err =
            design::StaleDesignErrorValue(design::StaleDesignError{moved, {}});
      }
      if (err.Payload<design::StaleDesignError>() == nullptr) keep();
      return base::Fail(std::move(err));
    }
    out.change_doc_uuid = std::move(*committed);
  }
  // Records come after the design, so they can use types the change has just added. From here on
  // the proposal is not put back: a second apply would repeat the design change, so record
  // failures show up only in the skipped count.
  auto [created, failed] = ApplyDataDocs(app, p.data);
  const ChangesOutcome changed = ApplyDataChanges(app, p.changes);
  out.created = created;
  out.updated = changed.updated;
  out.deleted = changed.deleted;
  out.skipped = failed + changed.skipped;
  return out;
}

namespace {

// Turns a refused create into an error, which lets SeedNewApp give up its transaction at the first
// design record that fails.
base::Status CreateDesignRecord(documents::Batch& batch, App& app,
                                std::string_view type, std::string title,
                                json::Object payload) {
  model::Document doc;
  doc.app_uuid = app.uuid;
  doc.type = std::string(type);
  doc.title = std::move(title);
  doc.payload = std::move(payload);
  auto r = batch.Create(doc);
  if (!r) return base::Fail(std::move(r).error());
  return base::Ok();
}

// Writes a new app's design and example records inside its creation, then
// clears the workflow queue so that no workflow fires for them.
base::Status SeedNewApp(App& app, const assistant::NewAppProposal& p,
                        const assistant::RecordWork& records) {
  // Built from the proposal because the app's own design is still being written; it serves to
  // derive titles for the examples. If it cannot be built, an empty bundle takes its place.
  const design::Bundle draft =
      design::NewBundle(p.application, p.forms, p.views)
          .value_or(design::Bundle());
  const std::string user = app.CurrentIdentity().user_uuid;
  std::unique_ptr<assistant::SampleLinker> linker = records.NewSampleLinker(
      p.application, p.forms, user.empty() ? std::string() : "user:" + user);
  // Design, examples and the queue clearing share one transaction. A design record that fails ends
  // it with an error, while a refused example is logged and passed over.
  return app.store->RunBatch([&](documents::Batch& batch) -> base::Status {
    ORVANE_RETURN_IF_ERROR(
        CreateDesignRecord(batch, app, design::kTypeApplication, p.name,
                           design::ApplicationPayload(p.application)));
    for (const design::Form& f : p.forms) {
      ORVANE_RETURN_IF_ERROR(CreateDesignRecord(batch, app, design::kTypeForm,
                                                "Form: " + f.document_type,
                                                design::FormPayload(f)));
    }
    for (const design::View& v : p.views) {
      ORVANE_RETURN_IF_ERROR(CreateDesignRecord(
          batch, app, design::kTypeView, v.name, design::ViewPayload(v)));
    }
    for (const design::Dashboard& d : p.dashboards) {
      ORVANE_RETURN_IF_ERROR(CreateDesignRecord(batch, app,
                                                design::kTypeDashboard, d.name,
                                                design::DashboardPayload(d)));
    }
    for (const json::Object& w : p.workflows) {
      const json::Value* name = w.Find("name");
      ORVANE_RETURN_IF_ERROR(CreateDesignRecord(
          batch, app, design::kTypeWorkflow,
          name != nullptr && name->is_string() ? name->as_string()
                                               : std::string(),
          w));
    }
    // The linker sets the order, and each created example is recorded with it before the next is
    // resolved, so later examples can refer to earlier ones.
    for (const assistant::SampleDoc& ex : linker->Order(p.sample_docs)) {
      std::string title = ex.title;
      if (title.empty()) {
        // An example without a title takes the text of its type's title field, as given before
        // links are resolved. If that is missing or not a string, the draft design derives a title
        // from the resolved payload further down.
        if (const design::DocTypeDef* d = p.application.DocType(ex.type);
            d != nullptr && !d->title_field.empty()) {
          const json::Value* v = ex.payload.Find(d->title_field);
          if (v != nullptr && v->is_string()) title = v->as_string();
        }
      }
      // The linker gets the example's original title here and in Record, not the one worked out
      // above, so both calls use the same name for it.
      const json::Object payload =
          linker->Resolve(ex.type, ex.title, ex.payload);
      model::Document doc;
      doc.app_uuid = app.uuid;
      doc.type = ex.type;
      doc.title = title.empty() ? draft.DeriveTitle(ex.type, payload) : title;
      doc.payload = payload;
      auto r = batch.Create(doc);
      if (!r) {
        base::Logf("assistant new-app", "new app example {} {} refused: {}",
                   ex.type, base::Quote(ex.title), r.error().message());
        continue;
      }
      // Has to follow Create, as doc.uuid is not set before it. Refused examples do not get here,
      // so the linker is not given an id for them.
      linker->Record(ex.type, ex.title, payload, doc.uuid);
    }
    // The example records are not the person's events: nothing fires.
    auto cleared = batch.querier().Exec("DELETE FROM workflow_queue");
    if (!cleared)
      return base::Fail(
          std::move(cleared).error().Wrap("clear workflow queue"));
    return base::Ok();
  });
}

}  // namespace

base::Result<std::shared_ptr<App>> ApplyNewApp(
    AssistantHost& host, std::string_view id, bool standalone,
    std::shared_ptr<const assistant::RecordWork> records) {
  std::optional<assistant::NewAppProposal> claimed =
      host.Proposals().ClaimNewApp(id);
  if (!claimed) {
    return base::Fail(base::ErrorKind::kNotFound,
                      "proposal not found (already applied, or lost to a "
                      "restart)");
  }
  // Settled before the seed callback captures records by reference and dereferences it.
  if (!records)
    records = std::make_shared<const assistant::ResolvingRecordWork>();
  assistant::NewAppProposal p = std::move(*claimed);
  CreateOptions o;
  o.name = p.name;
  o.description = p.description;
  o.icon = p.icon;
  o.standalone = standalone;
  // The seed writes the application record itself, so the creation must not add one of its own.
  o.seed_application = false;
  // Inside the creation: nothing else reaches the app until it is filled,
  // and a design record that fails removes it again.
  o.seed = [&p, &records](App& app) { return SeedNewApp(app, p, *records); };
  // The callback holds references to p and records, so both must stay untouched until this call
  // returns. SeedNewApp only reads p, which leaves it whole for putting back if the creation
  // fails.
  auto app = host.CreateApp(o);
  if (!app) {
    host.Proposals().PutNewApp(std::string(id), std::move(p));
    return app;
  }
  // Only a shared app that has no server yet is marked; a standalone app stays on the device.
  if (!standalone && (*app)->ManifestCopy().server_origin.empty())
    MarkForUpload(host.Uploads(), (*app)->uuid);
  return app;
}

}  // namespace orvane::runtime
