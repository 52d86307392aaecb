// The page's handle on an app's sync: run a round now, or read the state the
// sync client last reported. Both leave every decision to the Syncer.
#include "runtime/api_records.h"
#include "runtime/respond.h"

namespace orvane::runtime {
namespace {

void HandleSync(Server& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  std::shared_ptr<Syncer> syncer = s.rt().CurrentSyncer();
  // A failed round is reported in the status; only a request that ended while
  // it waited for another round of the app comes back as an error.
  auto status = syncer->Sync(r.cancel(), *app);
  if (!status) return WriteError(w, 502, status.error().message());
  s.rt().NoteSyncRound(*app, *status);
  (void)WriteJSON(w, 200, status->ToJSON());
}

void HandleSyncStatus(Server& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  (void)WriteJSON(w, 200, s.rt().CurrentSyncer()->Status(app->uuid).ToJSON());
}

}  // namespace

void RegisterSyncHandlers(
    std::map<std::string, ServerHandler, std::less<>>& handlers) {
  handlers["handleSync"] = HandleSync;
  handlers["handleSyncStatus"] = HandleSyncStatus;
}

}  // namespace orvane::runtime
