#include "runtime/server.h"

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "base/json.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/quote.h"
#include "runtime/http/http.h"
#include "runtime/http/request_tab.h"
#include "runtime/http/respond.h"

namespace orvane::runtime {
namespace {

// Requests carrying a large JSON body take turns. Each decodes its body into
// values of its own size and holds them until its write is done (writes to an
// app go one at a time anyway), so that six large saves at once cost what two
// do rather than six; those waiting have read nothing of their bodies yet.
constexpr int kLargeBodyTurns = 2;

class LargeBodyTurn {
 public:
  explicit LargeBodyTurn(const Request& r) {
    const auto length = r.content_length();
    if (!length || *length < base::kLargeBlockBytes) return;
    std::string_view type = r.headers().GetOr("Content-Type", "");
    if (type.find("json") == std::string_view::npos) return;
    std::unique_lock lock(mu_);
    while (in_use_ >= kLargeBodyTurns) {
      if (r.cancel().Cancelled()) return;
      cv_.wait_for(lock, std::chrono::milliseconds(100));
    }
    ++in_use_;
    held_ = true;
  }
  ~LargeBodyTurn() {
    if (!held_) return;
    {
      std::lock_guard lock(mu_);
      --in_use_;
    }
    cv_.notify_one();
  }
  LargeBodyTurn(const LargeBodyTurn&) = delete;
  LargeBodyTurn& operator=(const LargeBodyTurn&) = delete;

 private:
  static inline std::mutex mu_;
  static inline std::condition_variable cv_;
  static inline int in_use_ = 0;
  bool held_ = false;
};

}  // namespace

base::Result<std::pair<std::string, std::string>> SplitLoopback(
    std::string_view addr) {
  if (addr.empty() || addr == ":0")
    return std::make_pair(std::string("127.0.0.1"), std::string("0"));
  auto bad = [&](std::string_view why) {
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      "runtime serve: bad address " + base::Quote(addr) +
                          ": address " + std::string(addr) + ": " +
                          std::string(why));
  };
  std::string host;
  std::string port;
  if (addr.front() == '[') {
    size_t close = addr.find(']');
    if (close == std::string_view::npos) return bad("missing ']' in address");
    if (close + 1 >= addr.size() || addr[close + 1] != ':')
      return bad("missing port in address");
    host = std::string(addr.substr(1, close - 1));
    port = std::string(addr.substr(close + 2));
  } else {
    size_t colon = addr.rfind(':');
    if (colon == std::string_view::npos) return bad("missing port in address");
    host = std::string(addr.substr(0, colon));
    if (host.find(':') != std::string::npos)
      return bad("too many colons in address");
    port = std::string(addr.substr(colon + 1));
  }
  // An empty port means a free one, as for the empty address.
  if (port.empty()) port = "0";
  if (host.empty()) return std::make_pair(std::string("127.0.0.1"), port);
  if (host == "localhost") return std::make_pair(host, port);
  boost::system::error_code ec;
  auto ip = boost::asio::ip::make_address(host, ec);
  if (!ec && ip.is_v6() && ip.to_v6().is_v4_mapped()) {
    if (boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6())
            .is_loopback()) {
      return std::make_pair(host, port);
    }
  } else if (!ec && ip.is_loopback()) {
    return std::make_pair(host, port);
  }
  return base::Fail(
      base::ErrorKind::kInvalidArgument,
      "runtime serve: refusing non-loopback address " + base::Quote(addr));
}

base::Result<ListenAddress> CheckListenAddress(std::string_view addr) {
  ORVANE_ASSIGN_OR_RETURN(auto hp, SplitLoopback(addr));
  auto [host, port_text] = hp;
  int port = -1;
  if (!port_text.empty() && port_text.size() <= 5 &&
      port_text.find_first_not_of("0123456789") == std::string::npos) {
    port = std::atoi(port_text.c_str());
  }
  if (port < 0 || port > 65535) {
    return base::Fail(
        base::ErrorKind::kInvalidArgument,
        "runtime serve: listen tcp: address " + port_text + ": invalid port");
  }
  ListenAddress out{host == "localhost" ? "127.0.0.1" : host,
                    static_cast<uint16_t>(port)};
  // The IPv6 socket is bound IPv6-only, where a mapped address cannot be
  // bound; the address it maps is the one meant.
  boost::system::error_code ec;
  auto ip = boost::asio::ip::make_address(out.ip, ec);
  if (!ec && ip.is_v6() && ip.to_v6().is_v4_mapped()) {
    out.ip =
        boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6())
            .to_string();
  }
  return out;
}

base::Result<std::unique_ptr<Server>> Server::Serve(std::shared_ptr<Runtime> rt,
                                                    std::string_view addr,
                                                    ServeOptions options) {
  ORVANE_ASSIGN_OR_RETURN(ListenAddress where, CheckListenAddress(addr));
  std::unique_ptr<Server> s(new Server());
  s->rt_ = std::move(rt);
  s->settings_ = options.settings;
  // In a browser the page moves to a host name of its own, so that its
  // cookie reaches no other local listener; a native shell keeps its cookies
  // to itself.
  ORVANE_ASSIGN_OR_RETURN(
      s->secrets_, SessionSecrets::New(s->settings_.shell_kind == "browser"),
      "runtime serve: token");
  s->hosted_client_ = options.hosted_client ? options.hosted_client
                                            : std::make_shared<HttpClient>();
  Server* self = s.get();
  // Connections that show the token or the cookie may use the capacity kept
  // for the person; any other local program is held to the rest.
  options.http.trusted = [self](const Request& r) {
    return CarriesSession(r, self->secrets_);
  };
  ORVANE_ASSIGN_OR_RETURN(
      s->http_,
      HttpServer::Listen(
          where.ip, where.port,
          [self](ResponseWriter& w, Request& r) { self->ServeHTTP(w, r); },
          options.http),
      "runtime serve");
  ORVANE_RETURN_IF_ERROR(s->BuildRoutes(options.handlers), "runtime serve");
  s->http_->Start();
  return s;
}

Server::~Server() {
  if (http_) (void)http_->Close();
}

std::string Server::URL() const {
  return "http://" + http_->Address() + "/?token=" + secrets_.token;
}

void Server::ServeHTTP(ResponseWriter& w, Request& req) {
  // No answer of this server is for sniffing: a stored file or a JSON answer
  // is read as the type it is sent with, never as a script or a page.
  w.headers().Set("X-Content-Type-Options", "nosniff");
  if (!HostAllowed(req, http_->port(), secrets_.page_host)) {
    w.headers().Set("Content-Type", "text/plain; charset=utf-8");
    w.WriteHeader(403);
    (void)w.Write("invalid Host header\n");
    return;
  }
  router_.Serve(w, req);
}

bool Server::Authenticate(ResponseWriter& w, const Request& req) const {
  switch (CheckToken(w, req, secrets_)) {
    case TokenProof::kBearer:
    case TokenProof::kQuery:
      return true;
    case TokenProof::kCookie:
      // A browser sends the cookie with requests that other local pages make,
      // so it counts only for the page's own requests and for reading what
      // the person typed into the address bar.
      return httpserver::CookieMayStandForToken(req);
    case TokenProof::kNone:
      return false;
  }
  return false;
}

Handler Server::RequireToken(Handler next) {
  return [this, next = std::move(next)](ResponseWriter& w, Request& req) {
    if (!Authenticate(w, req)) {
      WriteError(w, 401, "missing or invalid token");
      return;
    }
    next(w, req);
  };
}

std::shared_ptr<App> Server::AppFrom(ResponseWriter& w, Request& req) {
  return OpenAppByUUID(w, req.PathValue("app"));
}

std::shared_ptr<App> Server::OpenAppByUUID(ResponseWriter& w,
                                           std::string_view app_uuid) {
  auto app = rt_->OpenApp(app_uuid);
  if (app) return *app;
  if (app.error().Is(base::ErrorKind::kAppNotFound)) {
    WriteError(w, 404, "application not found");
  } else if (app.error().Is(base::ErrorKind::kNoLocalCopy)) {
    WriteJSONError(w, 409,
                   "this app has no local copy on this device — download it "
                   "again to use this",
                   json::Object{{"code", "no_local_copy"},
                                {"appUuid", json::Value(app_uuid)}});
  } else if (app.error().Payload<AppRestoring>() != nullptr) {
    // The page retries: the app is back as soon as the restore ends.
    w.headers().Set("Retry-After", "1");
    WriteJSONError(w, 409, app.error().message(),
                   json::Object{{"code", "restoring"},
                                {"appUuid", json::Value(app_uuid)}});
  } else if (app.error().Is(base::ErrorKind::kUnavailable)) {
    w.headers().Set("Retry-After", "2");
    WriteError(w, 503, app.error().message());
  } else {
    WriteError(w, 500, app.error().message());
  }
  return nullptr;
}

base::Status Server::BuildRoutes(const HandlerTable& handlers) {
  for (const RouteSpec& spec : RouteTable()) {
    Handler h;
    if (spec.handler == HandlerId::kFrontend) {
      h = [this](ResponseWriter& w, Request& r) { HandleFrontend(w, r); };
    } else if (spec.handler == HandlerId::kNoSuchEndpoint) {
      h = [](ResponseWriter& w, Request&) {
        WriteError(w, 404, "no such endpoint");
      };
    } else if (const ApiHandler* fn = handlers.Find(spec.handler)) {
      h = [this, fn = *fn](ResponseWriter& w, Request& r) {
        LargeBodyTurn turn(r);
        fn(*this, w, r);
      };
    } else {
      h = [](ResponseWriter& w, Request&) {
        WriteError(w, 501, "not available yet");
      };
    }
    switch (spec.chain) {
      case Chain::kNone:
        break;
      case Chain::kToken:
        h = RequireToken(std::move(h));
        break;
      case Chain::kTokenSignedInMode:
        h = LocalOnlyOrProxy(spec.pattern, std::move(h));
        [[fallthrough]];
      case Chain::kTokenSignedIn:
        h = RequireToken(RequireLocalPrincipal(std::move(h)));
        break;
    }
    // Writes the handler commits are known as this tab's (see request_tab.h).
    h = [next = std::move(h)](ResponseWriter& w, Request& r) {
      ScopedRequestTab tab(TabOf(r));
      next(w, r);
    };
    ORVANE_RETURN_IF_ERROR(router_.Handle(spec.pattern, std::move(h)));
  }
  return base::Ok();
}

}  // namespace orvane::runtime
