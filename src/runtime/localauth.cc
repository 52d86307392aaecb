// The local sign-in gate: every route but the few that must work before the
// device is signed in refuses to run unless this device holds a usable account
// session, decided from the profile alone.
#include "base/json.h"
#include "runtime/http/respond.h"
#include "runtime/server.h"

namespace orvane::runtime {

Handler Server::RequireLocalPrincipal(Handler next) {
  return [this, next = std::move(next)](ResponseWriter& w, Request& req) {
    LocalAuthInfo auth = rt_->LocalAuth();
    if (auth.state == "ok") {
      next(w, req);
      return;
    }
    if (auth.state == "lapsed") {
      WriteJSONError(w, 401,
                     "this device has been offline too long — sign in again to "
                     "keep using it",
                     json::Object{{"code", "local_auth_required"},
                                  {"authState", "lapsed"}});
      return;
    }
    WriteJSONError(w, 401, "sign in to open your apps on this device",
                   json::Object{{"code", "local_auth_required"},
                                {"authState", json::Value(auth.state)}});
  };
}

}  // namespace orvane::runtime
