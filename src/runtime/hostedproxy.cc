// Forwarding for apps registered without a local copy: the route-mode wrapper
// decides per request whether the local handler runs, the request is refused,
// or it is passed to the app's hosted server with the account's token and the
// answer relayed back.
#include <vector>

#include "base/json.h"
#include "base/log.h"
#include "runtime/http/http.h"
#include "runtime/http/respond.h"
#include "runtime/server.h"

namespace orvane::runtime {
namespace {

// 8 MiB (8,388,608 bytes). The same figure bounds the body held in memory and the JSON parser's
// input, so a body that fits the first is not turned down by the second for its size.
constexpr size_t kStampLimit = 8 << 20;
// 32 KiB, the largest slice handed to one Write while relaying.
constexpr size_t kRelayBuffer = 32 << 10;

// These headers describe a single connection, not the message, so they are dropped from the
// outgoing request as well as from the relayed answer.
constexpr std::string_view kHopByHop[] = {"Connection",
                                          "Keep-Alive",
                                          "Proxy-Authenticate",
                                          "Proxy-Authorization",
                                          "Proxy-Connection",
                                          "Te",
                                          "Trailer",
                                          "Transfer-Encoding",
                                          "Upgrade"};

void RemoveHopByHop(HeaderMap& h) {
  for (std::string_view name : kHopByHop) h.Del(name);
}

// The query without the local `token` parameter (it proves the local session,
// and the hosted server has no business seeing it); other pairs byte for byte.
std::string ForwardedQuery(std::string_view raw) {
  // The kept pairs are views into raw, so nothing is copied until the result is built.
  std::vector<std::string_view> kept;
  bool dropped = false;
  std::string_view rest = raw;
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view()
                                         : rest.substr(amp + 1);
    // The key is decoded before the comparison, so "%74oken=x" is dropped just like "token=x". A
    // pair without "=" is taken whole as its key, and a key that does not decode is kept as it
    // came.
    auto key = PercentDecode(pair.substr(0, pair.find('=')), true);
    if (key && *key == "token") {
      dropped = true;
      continue;
    }
    kept.push_back(pair);
  }
  // Only a query that held the token is put together again: "a=1&token=x&b=2" becomes "a=1&b=2".
  if (!dropped) return std::string(raw);
  std::string out;
  for (std::string_view pair : kept) {
    if (!out.empty()) out.push_back('&');
    out.append(pair);
  }
  return out;
}

// The "=" is part of the match, so a cookie whose longer name merely begins with the token
// cookie's name is not caught.
bool SetsTokenCookie(std::string_view set_cookie) {
  while (!set_cookie.empty() && set_cookie.front() == ' ')
    set_cookie.remove_prefix(1);
  return set_cookie.starts_with(std::string(kTokenCookie) + "=");
}

std::string Curly(std::string_view name) {
  return "“" + std::string(name) + "”";
}

}  // namespace

// The pattern is judged once, when the handler is wrapped; a route without {app}, or a local-only
// one, gets its handler back unwrapped. For the others the choice falls on each request, because
// an app can be opened between two requests.
Handler Server::LocalOnlyOrProxy(std::string_view pattern, Handler next) {
  RouteMode mode = RouteModeOf(pattern);
  if (pattern.find("{app}") == std::string_view::npos ||
      mode == RouteMode::kLocalOnly)
    return next;
  // The handler keeps a pointer to this server, which must outlive it.
  return [this, mode, next = std::move(next)](ResponseWriter& w, Request& req) {
    std::string app_uuid(req.PathValue("app"));
    if (rt_->OpenedApp(app_uuid)) {
      next(w, req);
      return;
    }
    auto entry = rt_->Profile().App(app_uuid);
    // An app the profile does not know also goes to the local handler, which gives its own answer.
    if (!entry || entry->local) {
      next(w, req);
      return;
    }
    if (mode == RouteMode::kNeedsLocalCopy) {
      WriteJSONError(w, 409,
                     Curly(entry->name) +
                         " has no local copy on this device, and this needs "
                         "one. Download the app again to use it.",
                     json::Object{{"code", "needs_local_copy"},
                                  {"appUuid", json::Value(app_uuid)}});
      return;
    }
    ProxyToHosted(w, req, mode == RouteMode::kProxyStampLocal, *entry);
  };
}

// An empty token is turned into an error, so the caller has one check to make and answers 401 for
// either case.
base::Result<std::string> Server::ProxyToken(const Request& req,
                                             std::string_view origin) {
  // A session that runs out soon is renewed first.
  ORVANE_ASSIGN_OR_RETURN(auto session,
                          rt_->EnsureFreshSession(req.cancel(), origin));
  if (session.token.empty()) {
    return base::Fail(base::ErrorKind::kProfileNotFound);
  }
  return session.token;
}

// Builds the outgoing request, then takes one of two ways. Without stamp, head and body go to the
// page as they arrive; with stamp, the body is held back until complete, so that the JSON can be
// altered and the status can still change.
void Server::ProxyToHosted(ResponseWriter& w, Request& req, bool stamp,
                           const profile::AppReg& entry) {
  const std::string& origin = entry.server_origin;
  if (origin.empty()) {
    WriteJSONError(
        w, 409,
        Curly(entry.name) + " has no local copy and no server to read it from.",
        json::Object{{"code", "no_local_copy"},
                     {"appUuid", json::Value(entry.app_uuid)}});
    return;
  }
  auto token = ProxyToken(req, origin);
  if (!token) {
    WriteJSONError(w, 401,
                   "Sign in to " + origin + " to open " + Curly(entry.name) +
                       " — it has no local copy on this device.",
                   json::Object{{"code", "signed_out_no_local_copy"},
                                {"appUuid", json::Value(entry.app_uuid)},
                                {"serverOrigin", json::Value(origin)}});
    return;
  }

  ClientRequest out;
  out.method = req.method();
  out.url = origin + std::string(req.path());
  if (std::string q = ForwardedQuery(req.raw_query()); !q.empty())
    out.url += "?" + q;
  out.headers = req.headers();
  RemoveHopByHop(out.headers);
  // Cookies belong to the local session, Host names this server, and the length is passed
  // separately through content_length.
  out.headers.Del("Cookie");
  out.headers.Del("Host");
  out.headers.Del("Content-Length");
  out.headers.Set("Authorization", "Bearer " + *token);
  // The held body must arrive uncompressed, since it is parsed as JSON.
  if (stamp) out.headers.Set("Accept-Encoding", "identity");
  // Lets the client pull the body from the incoming request piece by piece instead of holding it
  // whole. It lives on this stack frame, which outlasts the Stream call.
  struct RequestBody : BodySource {
    Request* req;
    base::Result<size_t> Read(char* buf, size_t n) override {
      return req->ReadBody(buf, n);
    }
  } body;
  body.req = &req;
  // An unknown length counts as 1, so a body sent without a length is still forwarded; only a
  // stated 0 leaves it out.
  if (req.content_length().value_or(1) > 0) {
    out.body = &body;
    out.content_length = req.content_length();
  }
  out.cancel = req.cancel();

  // Add keeps repeated headers apart, such as several Set-Cookie lines. The hosted server's cookie
  // of the local token's name is left out, as it would replace the page's own session cookie.
  auto copy_head = [&](const ClientResponse& r) {
    for (const auto& [k, v] : r.headers.fields()) {
      if (EqualFold(k, "Set-Cookie") && SetsTokenCookie(v)) continue;
      w.headers().Add(k, v);
    }
    RemoveHopByHop(w.headers());
  };

  // Stays 0 until a head arrives, which later tells an unreachable server from an answer that
  // broke off.
  int status = 0;
  bool too_large = false;
  bool relayed = false;
  std::string held;
  base::Status sent;
  if (stamp) {
    sent = hosted_client_->Stream(
        out,
        [&](const ClientResponse& r) {
          status = r.status;
          copy_head(r);
          return true;
        },
        [&](std::string_view data) {
          // Checked before appending, so held never grows past the limit. The flag marks this stop
          // as our own, not a connection failure.
          if (held.size() + data.size() > kStampLimit) {
            too_large = true;
            return false;
          }
          held.append(data);
          return true;
        });
  } else {
    std::string pending;
    sent = hosted_client_->Stream(
        out,
        [&](const ClientResponse& r) {
          status = r.status;
          copy_head(r);
          w.WriteHeader(status);
          // From here on the status is out and no error answer can replace it.
          relayed = true;
          return w.Flush().has_value();
        },
        [&](std::string_view data) {
          // libcurl hands over at most its own buffer at a time; each piece is
          // sent and flushed at once so that streams reach the page as they
          // come.
          for (size_t at = 0; at < data.size(); at += kRelayBuffer) {
            // A piece of 70,000 bytes goes out as 32,768, 32,768 and 4,464. A failed write ends
            // the transfer.
            if (!w.Write(data.substr(at, kRelayBuffer))) return false;
          }
          (void)w.Flush();
          return true;
        });
  }

  if (!sent && !too_large) {
    if (relayed) {
      // The answer broke off after its head went out: end the connection so the
      // page sees a failure, never a short body taken for the whole.
      if (!req.cancel().Cancelled()) {
        base::Logf("runtime", "forward {} {}: {}", req.method(), req.path(),
                   sent.error().message());
      }
      w.Abort();
      return;
    }
    // The requester has gone, so there is nobody to answer.
    if (req.cancel().Cancelled()) return;
    // The server was reached but its body broke off, and none of it has been sent yet, so a clean
    // 502 is still possible.
    if (status != 0 && stamp) {
      w.headers().clear();
      w.WriteHeader(502);
      return;
    }
    w.headers().clear();
    WriteJSONError(w, 503,
                   Curly(entry.name) +
                       " has no local copy on this device and " + origin +
                       " could not be reached, so it cannot be opened right "
                       "now. Reconnect, or download a "
                       "local copy while you are online.",
                   json::Object{{"code", "offline_no_local_copy"},
                                {"appUuid", json::Value(entry.app_uuid)},
                                {"serverOrigin", json::Value(origin)}});
    return;
  }
  // The relay has already sent the whole answer.
  if (!stamp) return;

  if (too_large) {
    // Rewriting needs the whole body; a longer one is refused rather than cut
    // and passed off as complete.
    w.headers().clear();
    w.WriteHeader(502);
    return;
  }
  // Only a 200 whose body is a JSON object is marked; errors, arrays and unparsable bodies fall
  // through.
  if (status == 200) {
    json::ParseOptions opts;
    opts.max_bytes = kStampLimit;
    auto parsed = json::Parse(held, opts);
    if (parsed && parsed->is_object()) {
      parsed->as_object().Set("local", false);
      std::string body = json::WriteCanonical(*parsed);
      w.headers().Set("Content-Type", "application/json");
      // The body is newly written, so the encoding and length copied from the hosted answer no
      // longer describe it.
      w.headers().Del("Content-Encoding");
      w.headers().Set("Content-Length", std::to_string(body.size()));
      w.WriteHeader(200);
      (void)w.Write(body);
      return;
    }
  }
  // Passed on byte for byte under the hosted server's own status.
  w.headers().Set("Content-Length", std::to_string(held.size()));
  w.WriteHeader(status);
  (void)w.Write(held);
}

}  // namespace orvane::runtime
