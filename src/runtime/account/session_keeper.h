// Keeps the signed-in account's access token fresh while the program runs,
// whatever else talks to the server: one background task renews it through
// the account client's refresh (one renewal per origin at a time, shared with
// every other caller) some time before it ends, tries again later when the
// server cannot be reached, and looks again when woken (a sign-in, or a read
// that found the token run out). A device credential past its own end is left
// alone: only the person signing in again renews it.
#ifndef ORVANE_RUNTIME_ACCOUNT_SESSION_KEEPER_H_
#define ORVANE_RUNTIME_ACCOUNT_SESSION_KEEPER_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/cancel.h"
#include "runtime/syncdriver/wake_signal.h"

namespace orvane::runtime {

class SessionKeeperHost;

class SessionKeeper {
 public:
  // The moment a token first seen at `seen_ms` and ending at `expires_ms` is
  // renewed: six hours before its end, or half-way through what was left of
  // it when seen when that comes later, so a short-lived token is renewed in
  // good time and never over and over. A token seen after its end is renewed
  // at once.
  static int64_t RenewAt(int64_t seen_ms, int64_t expires_ms);
  // The wait before the next try after `failures` renewals in a row could not
  // reach the server: one minute, doubling, at most fifteen.
  static std::chrono::milliseconds RetryAfter(int failures);
  // The longest wait between two looks at the stored session, so that a
  // machine that slept past the renewal renews soon after it wakes.
  static constexpr std::chrono::minutes kLookAgain{5};

  SessionKeeper() = default;
  SessionKeeper(const SessionKeeper&) = delete;
  SessionKeeper& operator=(const SessionKeeper&) = delete;

  // Starts the task among the runtime's background tasks, or wakes it when it
  // runs. It ends when the runtime closes.
  void StartOrWake(SessionKeeperHost& host);

 private:
  static void Loop(std::weak_ptr<SessionKeeperHost> weak,
                   base::CancelToken life, std::shared_ptr<WakeSignal> wake);

  std::mutex mu_;
  std::shared_ptr<WakeSignal> wake_;  // set once the task runs
};

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_ACCOUNT_SESSION_KEEPER_H_
