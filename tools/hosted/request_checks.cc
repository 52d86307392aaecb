/*
 * Decides whether a request reaches the router. ServeChecked lets a Host that fits one of the
 * relay ports through at once; otherwise CheckRequest holds it against the listening port and
 * answers the refusal itself. DeclaredJSON and FromOwnPage only read headers and write nothing, so
 * their callers must refuse.
 */
#include "request_checks.h"

#include "account_server.h"
#include "base/ascii.h"
#include "httpserver/token.h"

namespace orvane::hosted::internal {

bool CheckRequest(httpserver::ResponseWriter& w, const httpserver::Request& r,
                  uint16_t port) {
  w.headers().Set("X-Content-Type-Options", "nosniff");
  if (!httpserver::HostAllowed(r, port)) {
    WriteError(w, 403, "invalid Host header");
    return false;
  }
  return true;
}

bool DeclaredJSON(const httpserver::Request& r) {
  std::string_view type = r.headers().GetOr("Content-Type");
  // "application/json; charset=utf-8" is cut to "application/json"; without a ";" the whole value
  // stays.
  type = base::TrimAsciiSpace(type.substr(0, type.find(';')));
  return net::EqualFold(type, "application/json");
}

bool FromOwnPage(const httpserver::Request& r) {
  std::string_view site = r.headers().GetOr("Sec-Fetch-Site");
  if (!site.empty() && site != "same-origin" && site != "none") return false;
  auto origin = r.headers().Get("Origin");
  if (!origin) return true;
  auto host = r.headers().Get("Host");
  return host && *origin == "http://" + std::string(*host);
}

}  // namespace orvane::hosted::internal

namespace orvane::hosted {

void HostedServer::ServeChecked(httpserver::ResponseWriter& w,
                                httpserver::Request& r) {
  bool relayed = false;
  {
    std::lock_guard lock(mu_);
    for (uint16_t port : relay_ports_) {
      relayed = relayed || httpserver::HostAllowed(r, port);
    }
  }
  if (!relayed && !internal::CheckRequest(w, r, http_->port())) return;
  // A relayed request skips CheckRequest, which sets this header on the other path.
  if (relayed) w.headers().Set("X-Content-Type-Options", "nosniff");
  router_.Serve(w, r);
}

void HostedServer::AlsoAnswerOnPort(uint16_t port) {
  std::lock_guard lock(mu_);
  relay_ports_.push_back(port);
}

}  // namespace orvane::hosted
