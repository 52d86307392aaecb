// A one-slot wake-up signal: the per-app sync loop waits on one for local
// writes and server announcements, and every change-event stream on one for
// new cursors.
#ifndef ORVANE_RUNTIME_SYNCDRIVER_WAKE_SIGNAL_H_
#define ORVANE_RUNTIME_SYNCDRIVER_WAKE_SIGNAL_H_

#include <list>
#include <mutex>
#include <vector>

#include "base/cancel.h"

namespace orvane::runtime {

enum class WakeResult {
  kWoken,      // a wake-up was pending or arrived
  kTimedOut,   // the time ran out first
  kCancelled,  // the caller's token fired first
  kClosed,     // the signal is closed and no wake-up is left
};

// A wake-up signal that holds at most one pending wake-up: signalling it twice
// before anyone waits leaves one wake-up, so a slow reader is never flooded
// and a signaller never blocks. Once closed it stays closed; a wake-up that
// was pending when it closed is still handed out first.
class WakeSignal {
 public:
  WakeSignal() = default;
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  // Leaves a wake-up pending (unless one already is) and wakes a waiter.
  // Does nothing once closed.
  void Signal();
  void Close();
  bool Closed() const;

  // Takes the pending wake-up, waiting for one until `until` or until
  // `cancel` fires.
  WakeResult WaitUntil(const base::CancelToken& cancel,
                       base::CancelClock::time_point until);
  WakeResult Wait(const base::CancelToken& cancel,
                  base::CancelClock::duration timeout) {
    return WaitUntil(cancel, base::CancelClock::now() + timeout);
  }

 private:
  // Hands the current waiters over for waking (outside the lock). Each
  // waiter waits on a cancel source of its own, made from the caller's token,
  // so that one wait ends on the first of a wake-up, a close, the caller's
  // cancel and the time limit.
  std::vector<base::CancelSource> WaitersLocked() const;

  mutable std::mutex mu_;
  bool pending_ = false;
  bool closed_ = false;
  std::list<base::CancelSource> waiters_;
};

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_SYNCDRIVER_WAKE_SIGNAL_H_
