// Keeping the access token fresh with the device credential: one renewal per
// origin at a time, applied only to the session it started from.
#include <fmt/format.h>

#include <condition_variable>

#include "base/log.h"
#include "crypto/credentials.h"
#include "runtime/account/account.h"
#include "runtime/account/hosted_call.h"

namespace orvane::runtime {

// The outcome of one renewal, shared by the caller that runs it and those that wait. mu guards
// done and error; waiters hold their own shared_ptr, so it outlives its removal from the origin's
// state.
struct AccountClient::Flight {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<base::Error> error;
};

// Yields the same object for the same origin, which FinishSwitch relies on when it compares
// pointers to avoid locking one mutex twice.
std::shared_ptr<AccountClient::OriginState> AccountClient::State(
    std::string_view origin) {
  std::lock_guard lock(states_mu_);
  auto it = states_.find(origin);
  if (it != states_.end()) return it->second;
  auto state = std::make_shared<OriginState>();
  states_.emplace(std::string(origin), state);
  return state;
}

// The first caller to find no flight becomes the leader and makes the call; others arriving before
// it ends wait and return its result. Three callers at once thus cause one request.
base::Status AccountClient::RefreshSession(const base::CancelToken& cancel,
                                           std::string_view origin_view) {
  const std::string origin(origin_view);
  auto state = State(origin);
  std::shared_ptr<Flight> flight;
  bool leader = false;
  {
    std::lock_guard lock(state->flight_mu);
    if (state->flight == nullptr) {
      state->flight = std::make_shared<Flight>();
      leader = true;
    }
    flight = state->flight;
  }
  if (!leader) {
    // Another caller's renewal is under way: its outcome is this one's.
    if (join_hook_) join_hook_();
    std::unique_lock lock(flight->mu);
    while (!flight->done) {
      if (cancel.Cancelled()) return cancel.Check();
      // The wait is cut into 50 ms slices because cancelling does not signal the condition
      // variable. A cancelled waiter leaves alone; the renewal goes on.
      flight->cv.wait_for(lock, std::chrono::milliseconds(50));
    }
    if (flight->error) return base::Fail(*flight->error);
    return base::Ok();
  }
  base::Status result = RefreshOnce(cancel, origin, *state);
  {
    std::lock_guard lock(state->flight_mu);
    // Removed before the outcome is published, so a caller arriving from now on starts a new
    // renewal instead of taking a finished one.
    state->flight.reset();
  }
  {
    std::lock_guard lock(flight->mu);
    flight->done = true;
    if (!result) flight->error = result.error();
  }
  flight->cv.notify_all();
  return result;
}

std::string AccountClient::SignedOutReason(std::string_view origin) {
  auto state = State(origin);
  std::lock_guard lock(state->mu);
  return state->signed_out_reason;
}

// Notes the generation, makes the call without the lock, then compares. If it read 4 and a sign-in
// made it 5 meanwhile, the answer is dropped.
base::Status AccountClient::RefreshOnce(const base::CancelToken& cancel,
                                        const std::string& origin,
                                        OriginState& state) {
  uint64_t generation;
  {
    std::lock_guard lock(state.mu);
    generation = state.generation;
  }
  ORVANE_ASSIGN_OR_RETURN(
      std::string credential,
      crypto::DeviceCredential(renewal_.KeyStore(), origin));
  // Nothing to renew with counts as success, so Ok does not promise a new token.
  if (credential.empty()) return base::Ok();
  json::Value body(
      json::Object{{"refreshToken", json::Value(credential)},
                   {"deviceUuid", json::Value(renewal_.Device()->uuid)}});
  json::Value answer;
  auto called = HostedDo(renewal_.HostedClient(), cancel, "POST", origin,
                         "/v1/sessions/refresh", "", &body, &answer);

  bool revoked = false;
  base::Status result = base::Ok();
  {
    std::lock_guard lock(state.mu);
    // A sign-in, sign-out or switch since the call began owns the stored
    // session now; this answer belongs to one that is gone.
    auto current = crypto::DeviceCredential(renewal_.KeyStore(), origin);
    if (state.generation != generation || !current || *current != credential) {
      base::Logf("runtime",
                 "session refresh for {} discarded: the session changed "
                 "meanwhile",
                 origin);
      return base::Ok();
    }
    if (!called) {
      const int status = HostedStatusOf(called.error());
      // Only 401 and 403 mean the credential was refused. Another failure, such as a 503 or a lost
      // connection, leaves the session in place for a later try.
      if (status != 401 && status != 403) return called;
      base::Logf("runtime",
                 "device credential rejected by {} ({}); signing out locally",
                 origin, called.error().message());
      (void)crypto::DeleteCredentials(renewal_.KeyStore(), origin);
      (void)renewal_.Profile().DeleteSession(origin);
      ++state.generation;
      state.signed_out_reason = fmt::format(
          "{} no longer accepts this device's sign-in, so the device was "
          "signed out of it. Your apps are still here: sign in again to sync "
          "them.",
          origin);
      revoked = true;
      result = called;
    } else {
      const int64_t now = renewal_.Now();
      const json::Value* t = answer.Find("token");
      const json::Value* e = answer.Find("expiresAt");
      const json::Value* r = answer.Find("refreshExpiresAt");
      const std::string token(t ? t->GetString().value_or("") : "");
      const int64_t expires = e ? e->GetInt64().value_or(0) : 0;
      const int64_t answered = r ? r->GetInt64().value_or(0) : 0;
      int64_t refresh_expires = answered;
      // Without a new end for the credential the stored one still holds.
      if (refresh_expires == 0) {
        auto stored = renewal_.Profile().SessionAny(origin);
        refresh_expires = stored ? stored->refresh_expires_at : 0;
      }
      // An unnamed refresh expiry passes, but a named one must lie ahead: with now at 1000, 0 is
      // accepted and 900 is refused.
      if (token.empty() || expires <= now ||
          (answered != 0 && answered <= now)) {
        return base::Fail(
            HostedError(502, "the server's refresh answer was incomplete"));
      }
      // The token is saved before its expiry, so a failed save does not leave the old token with
      // the new, later end.
      ORVANE_RETURN_IF_ERROR(
          crypto::SaveAccessToken(renewal_.KeyStore(), origin, token));
      ORVANE_RETURN_IF_ERROR(renewal_.Profile().SetSessionExpiry(
          origin, expires, refresh_expires));
    }
  }
  // Closing waits until the mutex is released, which is why the refusal above only sets a flag.
  if (revoked) renewal_.CloseAllApps();
  return result;
}

}  // namespace orvane::runtime
