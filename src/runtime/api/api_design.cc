// POST /api/apps/{app}/design/change: a design change from the page's
// editors, refused with the names of what moved on when the editor's view of
// the design is out of date. The answer carries the change that takes this
// one back, so the page can offer Undo without rebuilding what the change
// removed (a removed collection's form, views and workflows).
#include <fmt/format.h>

#include <map>
#include <optional>
#include <string>

#include "design/related.h"
#include "runtime/api/api_apps.h"
#include "runtime/designchange/design_change.h"
#include "runtime/http/respond.h"

namespace orvane::runtime {
namespace {

// A design change names each operation with its parameters; the largest the
// editors and an import send are well below this.
constexpr size_t kMaxDesignChangeBody = 8 << 20;

}  // namespace

void HandleApplyDesignChange(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  std::string summary;
  json::Array operations;
  std::optional<std::map<std::string, std::string>> claimed;
  if (!DecodeBodyOrAnswer(w, r,
                          BodyShape()
                              .Text("summary", &summary)
                              .List("operations", &operations)
                              .TextMap("baseRevisions", &claimed),
                          kMaxDesignChangeBody)) {
    return;
  }
  // Each operation is {"op": text, "params": object}.
  for (size_t i = 0; i < operations.size(); ++i) {
    std::string op;
    json::Object params;
    auto st = BodyShape()
                  .Text("op", &op)
                  .Object("params", &params)
                  .Check(operations[i], fmt::format("operations[{}]", i));
    if (!st) {
      WriteError(w, 400, "invalid JSON body: " + st.error().message());
      return;
    }
  }
  if (operations.empty()) {
    WriteError(w, 400, "design change has no operations");
    return;
  }
  json::Object change_json;
  if (!summary.empty()) change_json.Set("summary", json::Value(summary));
  change_json.Set("operations", json::Value(std::move(operations)));
  auto change = design::ParseChange(change_json);
  if (!change) {
    WriteError(w, 400, change.error().message());
    return;
  }
  // A claim of base revisions, once given, is checked for every record it
  // names; a body without one writes over whatever is stored.
  std::optional<design::BaseRevisions> base;
  if (claimed) {
    base.emplace();
    for (auto& [uuid, rev] : *claimed) base->revisions[uuid] = std::move(rev);
  }
  design::Change undo;
  auto applied = ApplyDesignChange(s.Design(), *app, *change,
                                   base ? &*base : nullptr, &undo);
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
