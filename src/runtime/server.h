// The local HTTP server: the loopback listener, the session token, the route
// table with its check chains, and the helpers handlers use to reach the app
// named in their path.
#ifndef ORVANE_RUNTIME_SERVER_H_
#define ORVANE_RUNTIME_SERVER_H_

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "net/http_client.h"
#include "runtime/api/handler_table.h"
#include "runtime/http/http.h"
#include "runtime/http/routes.h"
#include "runtime/http/server_settings.h"
#include "runtime/runtime.h"

namespace orvane::runtime {

using net::ClientRequest;
using net::ClientResponse;
using net::HttpClient;

struct ServeOptions {
  ServerSettings settings = ServerSettings::FromEnvironment();
  // The handlers of the route table; a route whose handler is not given
  // answers 501 {"error": "not available yet"} after its checks ran.
  HandlerTable handlers;
  HttpServerOptions http;
  // The client that forwards requests to hosted servers; null: a default one.
  std::shared_ptr<HttpClient> hosted_client;
};

// Splits and checks a listen address: empty or ":0" → 127.0.0.1 port 0; an
// empty host → 127.0.0.1; "localhost"; any loopback IP. Errors: "runtime
// serve: bad address %q: ..." and "runtime serve: refusing non-loopback
// address %q".
base::Result<std::pair<std::string, std::string>> SplitLoopback(
    std::string_view addr);

// Where to listen: the IP literal to bind and the port (0: a free one).
struct ListenAddress {
  std::string ip;
  uint16_t port = 0;
};

// SplitLoopback, then the port: "localhost" binds 127.0.0.1 and an
// IPv4-mapped IPv6 loopback binds the IPv4 address it maps. The whole check
// of the `addr` flag, so the program can refuse a bad flag before it writes
// anything. Error of a bad port: "runtime serve: listen tcp: address %s:
// invalid port".
base::Result<ListenAddress> CheckListenAddress(std::string_view addr);

class Server : public ApiHost {
 public:
  // Checks the address, listens, makes the session token, builds the routes
  // and starts serving.
  static base::Result<std::unique_ptr<Server>> Serve(
      std::shared_ptr<Runtime> rt, std::string_view addr,
      ServeOptions options = {});
  ~Server();

  // "http://<bound host:port>/?token=<token>".
  std::string URL() const;
  // The bound "host:port".
  std::string Address() const { return http_->Address(); }
  const std::string& token() const { return secrets_.token; }
  // The host name the page is served on in a browser ("<hex>.localhost"; the
  // printed address leads there), or "" in the native shells.
  const std::string& page_host() const { return secrets_.page_host; }
  Runtime& rt() { return *rt_; }
  const ServerSettings& settings() const override { return settings_; }

  // Closes every connection at once.
  base::Status Close() { return http_->Close(); }
  // New connections refused, open requests given up to `grace`, then closed;
  // kDeadline when some outlasted the grace (HttpServer::Shutdown). While
  // OpenConnections is above zero afterwards, a handler still runs on this
  // server: it must not be destroyed.
  base::Status Shutdown(
      std::chrono::milliseconds grace = std::chrono::seconds(5)) {
    return http_->Shutdown(grace);
  }
  size_t OpenConnections() const { return http_->OpenConnections(); }

  // The whole handler: the Host check, then the router.
  void ServeHTTP(ResponseWriter& w, Request& req);

  // True when the request carries the session token (bearer header, `token`
  // query parameter, which also sets the cookie on the page's host, or the
  // cookie from the page itself on the page's host).
  bool Authenticate(ResponseWriter& w, const Request& req) const;
  Handler RequireToken(Handler next);
  Handler RequireLocalPrincipal(Handler next);
  // The route-mode wrapper for `pattern`, or `next` unchanged for a pattern
  // without "{app}" or of mode local-only.
  Handler LocalOnlyOrProxy(std::string_view pattern, Handler next);

  // The app of the path value `app`, opened on first use; on failure the answer
  // is written and null given.
  std::shared_ptr<App> AppFrom(ResponseWriter& w, Request& req) override;
  std::shared_ptr<App> OpenAppByUUID(ResponseWriter& w,
                                     std::string_view app_uuid) override;

  // The runtime's parts the handlers reach.
  ProfileHost& Local() override { return *rt_; }
  AccountHost& Account() override { return *rt_; }
  AssistantHost& Assistants() override { return *rt_; }
  DesignHost& Design() override { return *rt_; }

  // The handler of "/".
  void HandleFrontend(ResponseWriter& w, Request& req);
  // Passes the request to the app's hosted server and relays the answer; with
  // `stamp` a 200 JSON object gets "local": false.
  void ProxyToHosted(ResponseWriter& w, Request& req, bool stamp,
                     const profile::AppReg& entry);

  // The router built from the route table (tests).
  const Router& router() const { return router_; }

 private:
  Server() = default;
  base::Status BuildRoutes(const HandlerTable& handlers);
  base::Result<std::string> ProxyToken(const Request& req,
                                       std::string_view origin);

  std::shared_ptr<Runtime> rt_;
  SessionSecrets secrets_;
  ServerSettings settings_;
  std::shared_ptr<HttpClient> hosted_client_;
  Router router_;
  std::unique_ptr<HttpServer> http_;
};

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_SERVER_H_
