// The notifications the program asks for whenever the page looks for new
// ones. Notifications addressed to people come from workflows run on the
// hosted service; this server runs no workflow, so an app's members always
// get the empty list (and the program no failure to log on every look).
#include "account_server.h"
#include "security/identity.h"

namespace orvane::hosted {

using httpserver::Request;
using httpserver::ResponseWriter;

base::Status HostedServer::AddNotificationRoutes() {
  return router_.Handle(
      "GET /v1/apps/{uuid}/notifications",
      [this](ResponseWriter& w, Request& r) {
        if (!Begin("notifications", w, r)) return;
        if (!AppCallerFor(w, r, r.PathValue("uuid"), security::kRoleReader))
          return;
        internal::WriteJSON(
            w, 200,
            json::Object{{"notifications", json::Value(json::Array{})}});
      });
}

}  // namespace orvane::hosted
