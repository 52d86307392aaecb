// Calls to the hosted account server: the server address a user typed turned
// into an origin, one JSON call with the session's bearer token, and the
// stored session of an origin, renewed first when it runs out soon.
#ifndef ORVANE_RUNTIME_ACCOUNT_HOSTED_CALL_H_
#define ORVANE_RUNTIME_ACCOUNT_HOSTED_CALL_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "base/error.h"
#include "base/json.h"
#include "crypto/keystore.h"
#include "net/http_client.h"
#include "profile/profile.h"
#include "runtime/http/http.h"

namespace orvane::runtime {

// The scheme, "://" and host (with any port) of a typed server address. Blanks
// and trailing slashes are trimmed and "https://" is assumed when no scheme is
// given; only https is accepted, and plain http only for localhost, 127.0.0.1
// and ::1. Scheme and host come out in lower case and a default port (443 for
// https, 80 for http) is dropped, so one server has one origin, and so one
// session, however it was typed. Errors (kInvalidArgument): "a server address
// is required", "refusing an insecure http:// server address; use https",
// "invalid server address %q".
base::Result<std::string> NormalizeOrigin(std::string_view text);

// Payload of every error of a hosted call that came from the server's side:
// the answer's HTTP status, or 502 when no answer came. Errors keep it through
// Wrap: err.Payload<HostedStatus>()->status.
struct HostedStatus {
  int status = 0;
};

// An error of a hosted call with the status to answer the page with.
base::Error HostedError(int status, std::string message);
// The HostedStatus of an error (through any wrapping), 0 when it has none.
int HostedStatusOf(const base::Error& err);

// The cap on an answer of a hosted call read whole.
inline constexpr size_t kHostedAnswerCap = 32 << 20;

// One JSON call: `method` on origin + `path` with the bearer token (none when
// empty) and `body` (none when null); a 2xx answer is parsed into `answer`
// unless it is null. Failures:
//   - no answer (the server is unreachable, the connection broke or timed
//     out): kIo with HostedStatus 502, "Could not reach <origin> — check the
//     address and your connection."
//   - a redirect (3xx): kIo with HostedStatus 502, "server answered <status>";
//     redirects are never followed, so a password or credential is never
//     sent on to another address
//   - any other non-2xx answer: kIo with its status, the answer's "error"
//     text, else "server answered <status>"
//   - an answer over kHostedAnswerCap: "decode server response: ..." (502)
//   - a 2xx answer that does not parse: "decode server response: ..."; an
//     empty 2xx answer (204, or 200 without a body) is a success that leaves
//     `answer` as it was
//   - the caller's token cancelled: its kCancelled error, no status.
// The token is never logged nor put in an error.
base::Status HostedDo(net::HttpClient& client, const base::CancelToken& cancel,
                      std::string_view method, std::string_view origin,
                      std::string_view path, std::string_view bearer_token,
                      const json::Value* body, json::Value* answer);

// The local answer for a failed hosted call: its HostedStatus and {"error":
// message}, else 502 with the error's text. A 401 of the hosted server reaches
// the page as 401 only where the page takes it for a refusal
// (`page_handles_401`: sign-in, switch, the browser sign-in's wait); elsewhere
// it would read as the loss of the page's own token, so it is a 502.
void WriteHostedError(ResponseWriter& w, const base::Error& err,
                      bool page_handles_401 = false);

// The stored session of `origin` with its access token from the key store.
// Fails with kProfileNotFound ("profile: not found") when no session is
// stored, when its access expiry is not after `now_ms`, or when no access
// token is stored; a key store that cannot be read gives its own error.
base::Result<profile::Session> HostedSession(profile::Profile& profile,
                                             crypto::KeyStore& keys,
                                             std::string_view origin,
                                             int64_t now_ms);

// Renews the session of an origin with the hosted server (stores the new
// token and expiry). Supplied by the sync client.
using SessionRenewer = std::function<base::Status(
    const base::CancelToken& cancel, std::string_view origin)>;

// An access token closer to its end than this is renewed before use.
inline constexpr int64_t kSessionRenewWindowMs = 6LL * 60 * 60 * 1000;

// The session of `origin` for a call about to be made: the stored session is
// read (its failure returned); when its access token ends within the renewal
// window, `renew` (if any) is asked first, and a failed renewal is logged and
// otherwise ignored; then HostedSession.
base::Result<profile::Session> EnsureFreshSession(
    profile::Profile& profile, crypto::KeyStore& keys,
    const base::CancelToken& cancel, std::string_view origin, int64_t now_ms,
    const SessionRenewer& renew);

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_ACCOUNT_HOSTED_CALL_H_
