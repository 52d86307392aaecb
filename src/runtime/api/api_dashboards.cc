/*
 * Answers a dashboard request by finding the named dashboard in the app's current bundle and
 * computing its cards for the calling user. Cards draw on a view source opened for that identity
 * and on a lister that asks the store for the newest records. Actor labels are filled in last,
 * just before the cards are moved into the answer.
 */
#include "runtime/api/api_dashboards.h"

#include "design/dashboard_compute.h"
#include "design/view_index.h"
#include "runtime/api/label_resolver.h"
#include "runtime/http/respond.h"

namespace orvane::runtime {
namespace {

void HandleDashboardData(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  design::BundlePtr bundle = app->Bundle();
  const std::string name(r.PathValue("name"));
  auto it = bundle->dashboards.find(name);
  if (it == bundle->dashboards.end())
    return WriteError(w, 404, "no dashboard named " + name);

  const security::Identity identity = app->CurrentIdentity();
  // Without a shared index, one is built for this request and not stored back on the app.
  std::shared_ptr<design::ViewIndex> index = app->view_index;
  if (index == nullptr)
    index = design::ViewIndex::New(app->db, app->design_cache->Loader());
  auto source = index->Source(identity);
  // Activity cards want only the newest few records of each type: the store
  // orders and cuts them in SQL rather than reading the whole type.
  const design::NewestLister newest =
      [&](std::string_view type,
          int64_t limit) -> base::Result<std::vector<model::Document>> {
    documents::ListOptions options;
    options.limit = limit;
    return app->store->List(type, options);
  };
  auto cards = design::ComputeDashboardData(
      it->second, bundle.get(), "user:" + identity.user_uuid,
      design::NowLocal(), *source, newest);
  if (!cards) return WritePipelineError(w, cards.error());
  LabelResolver labels(s.Local().Profile(), *app);
  // Works on the cards in place, so it must run before they are moved into the answer.
  design::ResolveActivityActors(*cards, &labels);
  json::Object out;
  out.Set("name", it->second.name);
  out.Set("widgets", json::Value(std::move(*cards)));
  (void)WriteJSON(w, 200, json::Value(std::move(out)));
}

}  // namespace

void RegisterDashboardHandlers(HandlerTable& handlers) {
  handlers[HandlerId::kDashboardData] = HandleDashboardData;
}

}  // namespace orvane::runtime
