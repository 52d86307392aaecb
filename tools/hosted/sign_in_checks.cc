// The account server's guards around password checks: the wait a guessed
// account or a guessing client must keep, and the line in front of hashing.
#include <string>

#include "account_server.h"
#include "secrets.h"

namespace orvane::hosted {

using httpserver::Request;
using httpserver::ResponseWriter;

// nullopt means a 429 or 503 is already written to `w`, so the caller must not answer again.
std::optional<bool> HostedServer::CheckPassword(ResponseWriter& w,
                                                const Request& r,
                                                std::string_view account,
                                                std::string_view hash,
                                                std::string_view password) {
  int64_t wait = 0;
  auto attempt = attempts_->Begin(account, r.remote_address(), Now(), &wait);
  if (!attempt) {
    // Rounds up, so that a client obeying the header does not come back early: 1 ms gives 1, 1000
    // gives 1, 1001 gives 2.
    const int64_t seconds = (wait + 999) / 1000;
    w.headers().Set("Retry-After", std::to_string(seconds));
    internal::WriteError(w, 429,
                         "Too many attempts. Try again in " +
                             std::to_string(seconds) +
                             (seconds == 1 ? " second." : " seconds."));
    return std::nullopt;
  }
  bool ok = false;
  {
    auto turn = HashTurn(w, r);
    // Leaving here destroys `attempt` with nothing counted: a full line costs the account no
    // failure.
    if (!turn) return std::nullopt;
    // The length is tested first, so an overlong password is never hashed, yet it counts as a
    // failure below.
    ok =
        password.size() <= kMaxPasswordLength && VerifyPassword(hash, password);
  }
  if (ok) {
    attempt->Succeeded();
  } else {
    attempt->Failed(Now());
  }
  return ok;
}

std::optional<HashQueue::Turn> HostedServer::HashTurn(ResponseWriter& w,
                                                      const Request& r) {
  // A request cancelled while in line takes the same 503 path.
  auto turn = hashing_->Enter(r.cancel());
  if (!turn) {
    w.headers().Set("Retry-After", "1");
    internal::WriteError(w, 503,
                         "The account server is busy. Try again in a moment.");
  }
  return turn;
}

}  // namespace orvane::hosted
