/*
 * Passes wake-ups between threads through two flags and a list of waiters under one mutex. Signal
 * and Close set a flag, copy the waiters and cancel them after unlocking; WaitUntil then loops to
 * read the flags again and decide its result.
 */
#include "runtime/syncdriver/wake_signal.h"

namespace orvane::runtime {

std::vector<base::CancelSource> WakeSignal::WaitersLocked() const {
  return {waiters_.begin(), waiters_.end()};
}

void WakeSignal::Signal() {
  std::vector<base::CancelSource> wake;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    pending_ = true;
    wake = WaitersLocked();
  }
  for (const auto& w : wake) w.Cancel();
}

void WakeSignal::Close() {
  std::vector<base::CancelSource> wake;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    wake = WaitersLocked();
  }
  for (const auto& w : wake) w.Cancel();
}

bool WakeSignal::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

WakeResult WakeSignal::WaitUntil(const base::CancelToken& cancel,
                                 base::CancelClock::time_point until) {
  while (true) {
    std::list<base::CancelSource>::iterator mine;
    {
      std::lock_guard lock(mu_);
      // Checked first, so a pending wake-up is taken even when the time is already up.
      if (pending_) {
        pending_ = false;
        return WakeResult::kWoken;
      }
      if (closed_) return WakeResult::kClosed;
      if (cancel.Cancelled()) return WakeResult::kCancelled;
      if (base::CancelClock::now() >= until) return WakeResult::kTimedOut;
      // Registered under the same lock as the checks, so no signal can slip in between.
      mine = waiters_.emplace(waiters_.end(), cancel);
    }
    base::CancelToken token = mine->token();
    token.WaitUntil(until);
    std::lock_guard lock(mu_);
    // List iterators survive other waiters' coming and going.
    waiters_.erase(mine);
    // Loop: the wake-up may have gone to another waiter, in which case this
    // one waits on for the rest of its time.
  }
}

}  // namespace orvane::runtime
