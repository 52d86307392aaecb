// Cancellation for long-running work. A CancelSource cancels; the CancelTokens
// it hands out are checked in loops, or waited on instead of sleeping so that a
// cancel ends the wait at once. A source may have a deadline, after which its
// tokens count as cancelled, and may be the child of another token: cancelling
// the parent (or reaching its deadline) cancels the child, never the other way
// round. All operations are thread-safe; sources and tokens are cheap handles
// to shared state and may be copied freely.
#ifndef ORVANE_BASE_CANCEL_H_
#define ORVANE_BASE_CANCEL_H_

#include <chrono>
#include <memory>
#include <optional>

#include "base/error.h"

namespace orvane::base {

namespace internal {
struct CancelState;
}  // namespace internal

using CancelClock = std::chrono::steady_clock;

class CancelToken {
 public:
  // A token that is never cancelled (for callers that have nothing to cancel
  // with).
  CancelToken() = default;

  // True once the source was cancelled, an ancestor was, or a deadline passed.
  bool Cancelled() const;

  // Ok while not cancelled; else kCancelled ("cancelled") or, when a deadline
  // ran out first, kDeadline ("deadline exceeded").
  Status Check() const;

  // Waits up to `timeout`, returning early when the token is cancelled. True
  // when cancelled.
  bool WaitFor(CancelClock::duration timeout) const;
  bool WaitUntil(CancelClock::time_point until) const;
  // Waits until cancelled; a token that can never be cancelled returns at once
  // with false.
  bool Wait() const;

  // The earliest deadline of this token and its ancestors, if any.
  std::optional<CancelClock::time_point> deadline() const;

 private:
  friend class CancelSource;
  explicit CancelToken(std::shared_ptr<internal::CancelState> state)
      : state_(std::move(state)) {}
  std::shared_ptr<internal::CancelState> state_;
};

class CancelSource {
 public:
  // A root source without a deadline.
  CancelSource();
  // A child of `parent`: cancelled when the parent is. With a deadline, its
  // tokens also count as cancelled from then on; the effective deadline is the
  // earlier of its own and the parent's.
  explicit CancelSource(
      const CancelToken& parent,
      std::optional<CancelClock::time_point> deadline = std::nullopt);

  static CancelSource WithTimeout(const CancelToken& parent,
                                  CancelClock::duration timeout) {
    return CancelSource(parent, CancelClock::now() + timeout);
  }

  // Cancels this source and every child made from its tokens. Later calls do
  // nothing. Destroying a source does not cancel it.
  void Cancel() const;

  CancelToken token() const { return CancelToken(state_); }
  bool Cancelled() const { return token().Cancelled(); }

 private:
  std::shared_ptr<internal::CancelState> state_;
};

}  // namespace orvane::base

#endif  // ORVANE_BASE_CANCEL_H_
