#include "runtime/account/session_keeper.h"

#include <algorithm>
#include <optional>
#include <string>

#include "base/log.h"
#include "crypto/credentials.h"
#include "runtime/account/account.h"
#include "runtime/account/hosted_call.h"
#include "runtime/account/session_keeper_host.h"

namespace orvane::runtime {
namespace {

// One renewal call at most this long.
constexpr std::chrono::seconds kRenewalLimit{30};

// The account's stored session as the keeper sees it: the origin and the end
// of its access token, when there is a session it can renew.
struct Watched {
  std::string origin;
  int64_t expires_at = 0;
};

std::optional<Watched> Look(SessionKeeperHost& host) {
  auto origin = host.Profile().Setting(profile::kSettingServerOrigin);
  if (!origin || origin->empty()) return std::nullopt;
  auto session = host.Profile().SessionAny(*origin);
  if (!session) return std::nullopt;
  // A credential past its end renews nothing: the device asks the person to
  // sign in again instead.
  if (session->refresh_expires_at != 0 &&
      session->refresh_expires_at <= host.Now()) {
    return std::nullopt;
  }
  // Without a device credential there is nothing to renew with.
  auto credential = crypto::DeviceCredential(host.KeyStore(), *origin);
  if (!credential || credential->empty()) return std::nullopt;
  return Watched{*origin, session->expires_at};
}

}  // namespace

int64_t SessionKeeper::RenewAt(int64_t seen_ms, int64_t expires_ms) {
  const int64_t left = expires_ms - seen_ms;
  if (left <= 0) return seen_ms;
  return expires_ms - std::min(kSessionRenewWindowMs, left / 2);
}

std::chrono::milliseconds SessionKeeper::RetryAfter(int failures) {
  const std::chrono::milliseconds most = std::chrono::minutes(15);
  std::chrono::milliseconds wait = std::chrono::minutes(1);
  for (int i = 1; i < failures && wait < most; ++i) wait *= 2;
  return std::min(wait, most);
}

void SessionKeeper::StartOrWake(SessionKeeperHost& host) {
  std::lock_guard lock(mu_);
  if (wake_ != nullptr) {
    wake_->Signal();
    return;
  }
  auto wake = std::make_shared<WakeSignal>();
  std::weak_ptr<SessionKeeperHost> weak = host.WeakSessionKeeperHost();
  base::CancelToken life = host.LifeToken();
  if (host.Spawn([weak, life, wake] { Loop(weak, life, wake); })) {
    wake_ = std::move(wake);
  }
}

void SessionKeeper::Loop(std::weak_ptr<SessionKeeperHost> weak,
                         base::CancelToken life,
                         std::shared_ptr<WakeSignal> wake) {
  // The token being watched and when it was first seen.
  Watched seen;
  int64_t seen_at = 0;
  // After renewals that failed: how many in a row, and no new try before
  // `retry_at`, however often the keeper is woken.
  int failures = 0;
  base::CancelClock::time_point retry_at;
  while (!life.Cancelled()) {
    base::CancelClock::duration wait = kLookAgain;
    if (auto host = weak.lock()) {
      std::optional<Watched> watched = Look(*host);
      const int64_t now = host->Now();
      if (!watched) {
        seen = {};
        failures = 0;
      } else {
        if (watched->origin != seen.origin ||
            watched->expires_at != seen.expires_at) {
          seen = *watched;
          seen_at = now;
          failures = 0;
        }
        const int64_t due = RenewAt(seen_at, seen.expires_at);
        const auto steady = base::CancelClock::now();
        if (now < due) {
          wait = std::min(wait, base::CancelClock::duration(
                                    std::chrono::milliseconds(due - now)));
        } else if (failures > 0 && steady < retry_at) {
          wait = std::min(wait, retry_at - steady);
        } else {
          base::CancelSource limit =
              base::CancelSource::WithTimeout(life, kRenewalLimit);
          auto renewed =
              host->Accounts().RefreshSession(limit.token(), seen.origin);
          if (life.Cancelled()) return;
          std::optional<Watched> after = Look(*host);
          // A new token (this renewal's or another caller's), or none left
          // (a refused credential signed the device out): look again at once.
          if (!after || after->expires_at != seen.expires_at) continue;
          // Not reached, or an answer that changed nothing: the token still
          // serves until it ends, and the next try comes later.
          ++failures;
          const std::chrono::milliseconds later = RetryAfter(failures);
          retry_at = base::CancelClock::now() + later;
          wait = later;
          base::Logf(
              "runtime",
              "renewing the session for {} failed (trying again in {} "
              "s): {}",
              seen.origin,
              std::chrono::duration_cast<std::chrono::seconds>(later).count(),
              renewed ? std::string("the answer changed nothing")
                      : renewed.error().message());
        }
      }
    } else {
      return;
    }
    const WakeResult woke = wake->Wait(life, wait);
    if (woke == WakeResult::kCancelled || woke == WakeResult::kClosed) return;
  }
}

}  // namespace orvane::runtime
