#include "runtime/designchange/design_change.h"

#include <map>
#include <set>

#include "appdb/manifest.h"
#include "base/log.h"
#include "design/access.h"
#include "design/related.h"
#include "documents/head_walks.h"
#include "model/record_type.h"
#include "runtime/designchange/followups.h"
#include "security/identity.h"

namespace orvane::runtime {
namespace {

std::string TextOf(const json::Object& payload, std::string_view key) {
  const json::Value* v = payload.Find(key);
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

// Writes one design record patch through the batch.
base::Status CommitPatch(documents::Batch& batch, const App& app,
                         const design::DocPatch& patch) {
  if (patch.doc_uuid.empty()) {
    model::Document doc;
    doc.app_uuid = app.uuid;
    doc.type = patch.type;
    doc.payload = patch.payload.value_or(json::Object{});
    doc.title = DesignDocTitle(patch.type, *doc.payload);
    ORVANE_RETURN_IF_ERROR(batch.Create(doc));
    return base::Ok();
  }
  ORVANE_ASSIGN_OR_RETURN(model::Document doc, batch.Get(patch.doc_uuid));
  if (!patch.payload) {
    ORVANE_RETURN_IF_ERROR(batch.Delete(doc.uuid, doc.revision_id));
    return base::Ok();
  }
  std::string base = doc.revision_id;
  doc.payload = *patch.payload;
  doc.title = DesignDocTitle(doc.type, *patch.payload);
  ORVANE_RETURN_IF_ERROR(batch.Update(doc, base));
  return base::Ok();
}

// The patched records whose stored revision moved on from the caller's base,
// with their labels. Read inside the change's own transaction, so nothing can
// slip in between the check and the writes.
std::map<std::string, std::string> StaleDocs(
    documents::Batch& batch, const std::vector<design::DocPatch>& patches,
    const design::BaseRevisions& base) {
  std::map<std::string, std::string> stale;
  for (const design::DocPatch& p : patches) {
    if (p.doc_uuid.empty()) continue;
    std::string want = base.Base(p.doc_uuid);
    if (want.empty()) continue;
    auto doc = batch.Get(p.doc_uuid);
    if (!doc || doc->deleted_at.has_value()) {
      stale[p.doc_uuid] =
          design::DesignDocLabel(p.type, p.payload.value_or(json::Object{}));
    } else if (doc->revision_id != want) {
      stale[p.doc_uuid] = design::DesignDocLabel(
          doc->type, doc->payload.value_or(json::Object{}));
    }
  }
  return stale;
}

struct MetaUpdate {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> icon;
  bool Any() const { return name || description || icon; }
};

// What of the app's name, description and icon the application item changes.
// The registry row is compared as well as the manifest: a registry update
// that failed after an earlier change is made up for by the next one.
MetaUpdate MetaChanges(const App& app, const design::Application& a) {
  MetaUpdate u;
  appdb::Manifest m = app.ManifestCopy();
  profile::AppReg reg = app.Reg();
  if (!a.name.empty() && (a.name != m.name || a.name != reg.name))
    u.name = a.name;
  if (a.description != m.description || a.description != reg.description)
    u.description = a.description;
  if (!a.icon.empty() && a.icon != reg.icon) u.icon = a.icon;
  return u;
}

base::Status WriteManifestMeta(appdb::Querier& q, const MetaUpdate& meta) {
  if (meta.name) {
    ORVANE_RETURN_IF_ERROR(appdb::SetManifestValue(q, "name", *meta.name));
  }
  if (meta.description) {
    ORVANE_RETURN_IF_ERROR(
        appdb::SetManifestValue(q, "description", *meta.description));
  }
  return base::Ok();
}

// Puts the update into the open app and its registry row.
base::Status ApplyMeta(DesignHost& host, App& app, const MetaUpdate& meta) {
  if (!meta.Any()) return base::Ok();
  profile::AppReg reg;
  {
    std::lock_guard lock(app.meta_mu);
    if (meta.name) {
      app.name = *meta.name;
      app.manifest.name = *meta.name;
      app.reg.name = *meta.name;
    }
    if (meta.description) {
      app.manifest.description = *meta.description;
      app.reg.description = *meta.description;
    }
    if (meta.icon) app.reg.icon = *meta.icon;
    reg = app.reg;
  }
  return host.Profile().RegisterApp(reg);
}

// The changes applied in one transaction; the undo of the last one (the
// only caller that asks applies one change) goes to `undo`.
base::Result<std::vector<std::string>> ApplyDesignChangesUndo(
    DesignHost& host, App& app, const std::vector<design::Change>& changes,
    const design::BaseRevisions* base,
    const std::function<base::Status(documents::Batch&)>& then,
    design::Change* undo) {
  // Each change is worked out from the design as this transaction reads it,
  // not from the published copy: a change committed by another request just
  // before is then the base of this one instead of being overwritten by it.
  std::optional<design::Bundle> first;
  std::optional<design::AppliedChange> applied;
  MetaUpdate meta;
  std::vector<std::string> logs;
  auto st = app.store->RunBatch([&](documents::Batch& batch) -> base::Status {
    logs.clear();
    first.reset();
    meta = MetaUpdate{};
    std::set<std::string> rewritten;
    for (const design::Change& change : changes) {
      ORVANE_ASSIGN_OR_RETURN(design::Bundle before,
                              design::LoadBundleFrom(batch.querier()));
      if (!first) first = before;
      auto result = design::ApplyChange(before, change);
      if (!result) {
        return base::Fail(base::ErrorKind::kValidation,
                          "validation failed: " + result.error().message());
      }
      applied = std::move(*result);
      if (base != nullptr) {
        design::BaseRevisions still;
        for (const auto& [uuid, rev] : base->revisions) {
          if (!rewritten.count(uuid)) still.revisions.emplace(uuid, rev);
        }
        auto stale = StaleDocs(batch, applied->patches, still);
        if (!stale.empty()) {
          return base::Fail(design::StaleDesignErrorValue(
              design::NewStaleDesignError(stale)));
        }
      }
      for (const design::DocPatch& p : applied->patches) {
        ORVANE_RETURN_IF_ERROR(CommitPatch(batch, app, p));
        if (!p.doc_uuid.empty()) rewritten.insert(p.doc_uuid);
        if (p.type == design::kTypeApplication && p.payload &&
            applied->bundle.App() != nullptr) {
          meta = MetaChanges(app, *applied->bundle.App());
          ORVANE_RETURN_IF_ERROR(WriteManifestMeta(batch.querier(), meta));
        }
      }
      model::Document log;
      log.app_uuid = app.uuid;
      log.type = std::string(design::kTypeChange);
      log.title = change.summary.empty() ? "Design change" : change.summary;
      log.payload = design::ChangePayload(change);
      ORVANE_RETURN_IF_ERROR(batch.Create(log));
      logs.push_back(log.uuid);
    }
    // In a device-only app this device keeps records in step with the new
    // rules; the work is marked with the change, so it is done even when the
    // program ends before it is.
    if (app.standalone && first && applied) {
      ORVANE_RETURN_IF_ERROR(
          MarkFollowUps(batch.querier(), *first, applied->bundle));
    }
    if (then) ORVANE_RETURN_IF_ERROR(then(batch));
    return base::Ok();
  });
  if (!st) return base::Fail(std::move(st).error());

  base::Status registered = ApplyMeta(host, app, meta);
  if (undo != nullptr && applied) *undo = std::move(applied->undo);
  // Access lists and titles are settled before the change is answered (in
  // short transactions: the app serves other requests meanwhile); search
  // entries catch up in the background.
  RunFollowUps(host, app, host.LifeToken(), /*search=*/false);
  StartFollowUps(host, app);
  // The change is committed, but the app list would show the old name: the
  // caller is told, and the registry catches up on the app's next open or
  // the next change of its settings.
  if (!registered) return base::Fail(std::move(registered).error());
  return logs;
}

}  // namespace

std::string DesignDocTitle(std::string_view type, const json::Object& payload) {
  std::string title;
  if (type == design::kTypeForm) {
    title = TextOf(payload, "documentType");
  } else if (type == design::kTypeView || type == design::kTypeApplication) {
    title = TextOf(payload, "name");
  }
  return title.empty() ? std::string(type) : title;
}

std::optional<design::BaseRevisions> DesignRevisions(App& app) {
  auto heads = documents::LiveHeadRevisionsOfTypePrefix(
      *app.db, model::kDesignTypePrefix);
  if (!heads) return std::nullopt;
  design::BaseRevisions out;
  for (documents::HeadRevision& h : *heads) {
    if (!h.uuid.empty() && !h.revision.empty())
      out.revisions[std::move(h.uuid)] = std::move(h.revision);
  }
  return out;
}

base::Result<std::string> ApplyDesignChange(DesignHost& host, App& app,
                                            const design::Change& change,
                                            const design::BaseRevisions* base,
                                            design::Change* undo) {
  design::Change undone;
  ORVANE_ASSIGN_OR_RETURN(
      std::vector<std::string> logs,
      ApplyDesignChangesUndo(host, app, {change}, base, nullptr, &undone));
  if (undo != nullptr) *undo = std::move(undone);
  return logs.front();
}

base::Result<std::vector<std::string>> ApplyDesignChanges(
    DesignHost& host, App& app, const std::vector<design::Change>& changes,
    const design::BaseRevisions* base,
    const std::function<base::Status(documents::Batch&)>& then) {
  return ApplyDesignChangesUndo(host, app, changes, base, then, nullptr);
}

void CatchUpAppMeta(DesignHost& host, App& app) {
  // The manifest took the name and description in the change's own
  // transaction, so it is the reference; the icon lives in the design only.
  appdb::Manifest m = app.ManifestCopy();
  profile::AppReg reg = app.Reg();
  MetaUpdate meta;
  if (!m.name.empty() && m.name != reg.name) meta.name = m.name;
  if (m.description != reg.description) meta.description = m.description;
  if (const design::Application* a = app.Bundle()->App();
      a != nullptr && !a->icon.empty() && a->icon != reg.icon)
    meta.icon = a->icon;
  if (auto st = ApplyMeta(host, app, meta); !st) {
    base::LogStepFailed("runtime", "app " + app.uuid + ": register its name",
                        st.error());
  }
}

}  // namespace orvane::runtime
