// The page's handle on an app's sync: run a round now, read the state the
// sync client last reported, or give up the changes the server refused. Each
// leaves every decision to the Syncer.
#include "runtime/api/api_records.h"
#include "runtime/http/respond.h"
#include "sync/errors.h"

namespace orvane::runtime {
namespace {

void HandleSync(ApiHost& s, ResponseWriter& w, Request& r) {
  std::shared_ptr<Syncer> syncer = s.Account().CurrentSyncer();
  // A press of "Sync now" after the server took the app away is told so,
  // whether the wiped copy is still being deleted or already gone.
  if (auto removed = syncer->AccessRemoved(r.PathValue("app"))) {
    (void)WriteJSON(w, 200, removed->ToJSON());
    return;
  }
  auto app = s.AppFrom(w, r);
  if (!app) return;
  // A failed round is reported in the status; only a request that ended while
  // it waited for another round of the app comes back as an error.
  auto status = syncer->Sync(r.cancel(), *app);
  if (!status) return WriteError(w, 502, status.error().message());
  s.Account().Loops().NoteRound(*app, *status);
  (void)WriteJSON(w, 200, status->ToJSON());
}

void HandleSyncStatus(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  (void)WriteJSON(w, 200,
                  s.Account().CurrentSyncer()->Status(app->uuid).ToJSON());
}

// Puts every record with a change the server refused back to the version the
// server last acknowledged, and removes those changes from the queue.
void HandleDiscardRejected(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  auto done = s.Account().CurrentSyncer()->DiscardRejected(r.cancel(), *app);
  if (!done) {
    if (done.error().Is(base::ErrorKind::kUnsupported)) {
      return WriteError(w, 501, done.error().message());
    }
    if (sync::IsAccessRevoked(done.error())) {
      return WriteError(w, 410, done.error().message());
    }
    return WriteError(w, 500, done.error().message());
  }
  (void)WriteJSON(w, 200,
                  json::Object{{"discarded", json::Value(done->changes)},
                               {"restored", json::Value(done->restored)},
                               {"removed", json::Value(done->removed)}});
}

}  // namespace

void RegisterSyncHandlers(HandlerTable& handlers) {
  handlers[HandlerId::kSync] = HandleSync;
  handlers[HandlerId::kSyncStatus] = HandleSyncStatus;
  handlers[HandlerId::kDiscardRejected] = HandleDiscardRejected;
}

}  // namespace orvane::runtime
