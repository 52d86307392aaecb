/*
 * Turns typed addresses into origins, makes JSON calls to them and looks up the session whose
 * token such a call carries. An origin from NormalizeOrigin is joined with a path in HostedDo and
 * is also the key for the stored session and its access token. Failures with a known status carry
 * it as a HostedStatus payload, which WriteHostedError reads back to choose the local answer.
 * EnsureFreshSession may renew first, then leaves the final checks to HostedSession.
 */
#include "runtime/account/hosted_call.h"

#include <fmt/format.h>

#include <boost/url/parse.hpp>
#include <optional>
#include <utility>

#include "base/log.h"
#include "base/quote.h"
#include "crypto/credentials.h"
#include "net/body.h"
#include "runtime/http/respond.h"

namespace orvane::runtime {
namespace {

using base::ErrorKind;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
         c == '\f';
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

// Quotes the text as it was typed, not the trimmed or completed form, so users recognise their own
// input.
base::Error Invalid(std::string_view text) {
  return base::Error(ErrorKind::kInvalidArgument,
                     "invalid server address " + base::Quote(text));
}

// The "error" text of a refusal's body, if it has one.
std::string RefusalText(std::string_view body) {
  // A body that is not JSON, is not an object or has no string under "error" gives an empty text,
  // which makes HostedDo fall back to the status message.
  auto parsed = json::Parse(body);
  if (!parsed || !parsed->is_object()) return "";
  const json::Value* e = parsed->Find("error");
  if (e == nullptr) return "";
  return std::string(e->GetString().value_or(""));
}

}  // namespace

base::Error HostedError(int status, std::string message) {
  return base::Error(ErrorKind::kIo, std::move(message))
      .WithPayload(HostedStatus{status});
}

int HostedStatusOf(const base::Error& err) {
  const HostedStatus* s = err.Payload<HostedStatus>();
  return s == nullptr ? 0 : s->status;
}

void WriteHostedError(ResponseWriter& w, const base::Error& err,
                      bool page_handles_401) {
  int status = HostedStatusOf(err);
  // Zero means the error carries no status, as with a cancelled call or a success answer that does
  // not parse.
  if (status == 0) status = 502;
  if (status == 401 && !page_handles_401) status = 502;
  WriteError(w, status, err.message());
}

base::Result<std::string> NormalizeOrigin(std::string_view text) {
  std::string_view s = text;
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  // Blanks and slashes are trimmed in one loop because they can alternate, as in "example.com/ /".
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '/'))
    s.remove_suffix(1);
  if (s.empty()) {
    return base::Fail(ErrorKind::kInvalidArgument,
                      "a server address is required");
  }
  std::string full(s);
  // Without a scheme, "example.com:8443" would parse with "example.com" as its scheme, so the
  // prefix has to go on before parsing.
  if (full.find("://") == std::string::npos) full = "https://" + full;
  auto url = boost::urls::parse_uri(full);
  if (!url || !url->has_authority()) return base::Fail(Invalid(text));
  const std::string scheme = LowerAscii(url->scheme());
  if (scheme != "http" && scheme != "https") return base::Fail(Invalid(text));
  const auto type = url->host_type();
  std::string host;
  if (type == boost::urls::host_type::ipv6) {
    // host_address gives an IPv6 host without its brackets, which lets the loopback test below
    // compare with plain "::1"; the brackets return when the origin is built.
    host = url->host_address();
  } else if (type == boost::urls::host_type::ipv4 ||
             type == boost::urls::host_type::name) {
    host = url->encoded_host();
  }
  // Host kinds not handled above leave `host` empty and are refused here along with an empty name.
  if (host.empty()) return base::Fail(Invalid(text));
  // A port, when written, is a number a socket can have.
  if (url->has_port() && (url->port().empty() || url->port().size() > 5 ||
                          url->port_number() == 0 ||
                          std::stoi(std::string(url->port())) > 65535)) {
    return base::Fail(Invalid(text));
  }
  if (scheme == "http") {
    const std::string lower = LowerAscii(host);
    // The whole host is compared, so "localhost.example.com" does not pass as local.
    if (lower != "localhost" && lower != "127.0.0.1" && lower != "::1") {
      return base::Fail(
          ErrorKind::kInvalidArgument,
          "refusing an insecure http:// server address; use https");
    }
  }
  // Credentials, path, query and fragment are no part of the origin.
  std::string origin = scheme + "://";
  const std::string lower = LowerAscii(host);
  origin += type == boost::urls::host_type::ipv6 ? "[" + lower + "]" : lower;
  const bool default_port =
      url->has_port() && ((scheme == "https" && url->port_number() == 443) ||
                          (scheme == "http" && url->port_number() == 80));
  if (url->has_port() && !default_port) {
    origin += ":" + std::to_string(url->port_number());
  }
  return origin;
}

base::Status HostedDo(net::HttpClient& client, const base::CancelToken& cancel,
                      std::string_view method, std::string_view origin,
                      std::string_view path, std::string_view bearer_token,
                      const json::Value* body, json::Value* answer) {
  net::ClientRequest req;
  req.method = std::string(method);
  req.url = std::string(origin) + std::string(path);
  req.cancel = cancel;
  if (!bearer_token.empty()) {
    req.headers.Set("Authorization", "Bearer " + std::string(bearer_token));
  }
  // Declared outside the block below because req.body only points to it, and it must live until
  // Fetch returns.
  std::optional<net::StringBody> source;
  if (body != nullptr) {
    std::string text = json::WriteCompact(*body);
    req.content_length = text.size();
    source.emplace(std::move(text));
    req.body = &*source;
    req.headers.Set("Content-Type", "application/json");
  }

  auto fetched = client.Fetch(req, kHostedAnswerCap);
  if (!fetched) {
    const base::Error& err = fetched.error();
    // The caller gave up: that is no fault of the server's, and callers tell
    // a cancelled call by its kind.
    if (err.Is(ErrorKind::kCancelled)) return base::Fail(err);
    // Wrapping keeps the error's kind, so callers can still tell an oversized answer from an
    // unreachable server.
    if (err.Is(ErrorKind::kTooLarge)) {
      return base::Fail(base::Error(err.Wrap("decode server response"))
                            .WithPayload(HostedStatus{502}));
    }
    return base::Fail(HostedError(
        502, fmt::format("Could not reach {} — check the address and your "
                         "connection.",
                         origin)));
  }
  const auto& [head, text] = *fetched;
  // Redirects are split from other refusals so that the page gets 502 instead of a 3xx, and their
  // body is not searched for a message.
  if (head.status >= 300 && head.status <= 399) {
    return base::Fail(
        HostedError(502, fmt::format("server answered {}", head.status)));
  }
  if (head.status < 200 || head.status > 299) {
    std::string message = RefusalText(text);
    if (message.empty())
      message = fmt::format("server answered {}", head.status);
    return base::Fail(HostedError(head.status, std::move(message)));
  }
  // An empty success has nothing to decode; the answer stays as it was, and
  // callers that need members find them missing.
  if (answer == nullptr || text.empty()) return base::Ok();
  auto parsed = json::Parse(text, {.max_bytes = kHostedAnswerCap});
  if (!parsed) {
    return base::Fail(std::move(parsed).error().Wrap("decode server response"));
  }
  *answer = std::move(*parsed);
  return base::Ok();
}

base::Result<profile::Session> HostedSession(profile::Profile& profile,
                                             crypto::KeyStore& keys,
                                             std::string_view origin,
                                             int64_t now_ms) {
  ORVANE_ASSIGN_OR_RETURN(profile::Session session, profile.SessionAny(origin));
  // An expiry equal to `now_ms` already counts as lapsed.
  if (session.expires_at <= now_ms) {
    return base::Fail(ErrorKind::kProfileNotFound);
  }
  ORVANE_ASSIGN_OR_RETURN(std::string token, crypto::AccessToken(keys, origin),
                          fmt::format("access token for {}", origin));
  // A missing token gives the same error as a missing session, so callers handle both alike.
  if (token.empty()) return base::Fail(ErrorKind::kProfileNotFound);
  session.token = std::move(token);
  return session;
}

base::Result<profile::Session> EnsureFreshSession(
    profile::Profile& profile, crypto::KeyStore& keys,
    const base::CancelToken& cancel, std::string_view origin, int64_t now_ms,
    const SessionRenewer& renew) {
  // Any stored session, also a lapsed one: a lapsed access token is exactly
  // the one to renew.
  ORVANE_ASSIGN_OR_RETURN(profile::Session stored, profile.SessionAny(origin));
  // The difference is negative for a lapsed token, so that is renewed too. The window is
  // 21,600,000 ms: five hours left triggers a renewal, seven do not.
  if (renew && stored.expires_at - now_ms < kSessionRenewWindowMs) {
    // A failed renewal need not fail the call: a token with five hours left still passes
    // HostedSession, while a lapsed one ends there as kProfileNotFound.
    if (auto renewed = renew(cancel, origin); !renewed) {
      base::LogStepFailed("runtime",
                          fmt::format("refreshing the session for {}", origin),
                          renewed.error());
    }
  }
  // Reads the session again instead of using `stored`, whose expiry may be out of date after a
  // renewal.
  return HostedSession(profile, keys, origin, now_ms);
}

}  // namespace orvane::runtime
