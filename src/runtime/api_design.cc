// POST /api/apps/{app}/design/change: a design change from the page's
// editors, refused with the names of what moved on when the editor's view of
// the design is out of date. The answer carries the change that takes this
// one back, so the page can offer Undo without rebuilding what the change
// removed (a removed collection's form, views and workflows).
#include "design/related.h"
#include "runtime/api_apps.h"
#include "runtime/design_change.h"
#include "runtime/respond.h"

namespace orvane::runtime {

void HandleApplyDesignChange(Server& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  auto body = DecodeBodyOrAnswer(w, r);
  if (!body) return;
  if (!body->is_object()) {
    WriteError(w, 400, "invalid JSON body: expected an object");
    return;
  }
  const json::Value* ops = body->Find("operations");
  if (ops == nullptr || !ops->is_array() || ops->as_array().empty()) {
    WriteError(w, 400, "design change has no operations");
    return;
  }
  json::Object change_json;
  if (const json::Value* sum = body->Find("summary")) {
    change_json.Set("summary", *sum);
  }
  change_json.Set("operations", *ops);
  auto change = design::ParseChange(change_json);
  if (!change) {
    WriteError(w, 400, change.error().message());
    return;
  }
  std::optional<design::BaseRevisions> base;
  if (const json::Value* b = body->Find("baseRevisions");
      b != nullptr && b->is_object()) {
    base.emplace();
    for (const auto& [uuid, rev] : b->as_object()) {
      if (auto text = rev.GetString()) base->revisions[uuid] = *text;
    }
  }
  design::Change undo;
  auto applied =
      ApplyDesignChange(s.rt(), *app, *change, base ? &*base : nullptr, &undo);
  if (!applied) {
    if (const auto* stale =
            applied.error().Payload<design::StaleDesignError>()) {
      json::Array docs, names;
      for (const auto& d : stale->docs) docs.push_back(json::Value(d));
      for (const auto& n : stale->names) names.push_back(json::Value(n));
      (void)WriteJSON(
          w, 409,
          json::Object{{"error", json::Value(applied.error().message())},
                       {"stale", json::Value(std::move(docs))},
                       {"names", json::Value(std::move(names))}});
      return;
    }
    WritePipelineError(w, applied.error());
    return;
  }
  app->RunWorkflows(r.cancel());
  (void)WriteJSON(
      w, 200,
      json::Object{{"changeUuid", json::Value(*applied)},
                   {"undo", json::Value(design::ChangePayload(undo))}});
}

}  // namespace orvane::runtime
