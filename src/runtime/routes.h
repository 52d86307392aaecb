// The route table of the local server as data: every pattern with the checks
// it passes and, for app routes, how a request for an app without a local copy
// is treated.
#ifndef ORVANE_RUNTIME_ROUTES_H_
#define ORVANE_RUNTIME_ROUTES_H_

#include <span>
#include <string_view>

namespace orvane::runtime {

// The checks a request passes before its handler, in this order.
enum class Chain {
  kNone,               // the handler alone
  kToken,              // the session token
  kTokenSignedIn,      // the token, then the local sign-in state "ok"
  kTokenSignedInMode,  // both, then the route mode of the app in the path
};

// How a route treats an app that is registered without a local copy.
enum class RouteMode {
  kProxy = 0,            // forwarded to the app's hosted server
  kLocalOnly = 1,        // always served here
  kNeedsLocalCopy = 2,   // refused with 409 "needs_local_copy"
  kProxyStampLocal = 3,  // forwarded; a 200 JSON object gets "local": false
};

struct RouteSpec {
  std::string_view pattern;  // "[METHOD ]path"
  Chain chain;
  std::string_view handler;  // the handler's name
};

// The 105 routes in registration order.
std::span<const RouteSpec> RouteTable();

// The mode of a pattern; patterns outside the mode table are kProxy.
RouteMode RouteModeOf(std::string_view pattern);

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_ROUTES_H_
