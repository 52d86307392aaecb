#include "base/cancel.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane::base {
namespace internal {

struct CancelState {
  std::mutex mu;
  std::condition_variable cv;
  bool cancelled = false;
  ErrorKind reason = ErrorKind::kCancelled;
  // The effective deadline: the earlier of the source's own and its parent's.
  // Fixed at construction, so a child's never lies after its parent's.
  std::optional<CancelClock::time_point> deadline;
  // Children made from this state's tokens. Expired entries are pruned as the
  // list grows, so a long-lived parent with many short-lived children does not
  // grow without bound.
  std::vector<std::weak_ptr<CancelState>> children;
  size_t prune_at = 8;

  // Under mu: whether cancelled, turning a passed deadline into a cancel.
  bool DoneLocked() {
    if (!cancelled && deadline && CancelClock::now() >= *deadline) {
      cancelled = true;
      reason = ErrorKind::kDeadline;
    }
    return cancelled;
  }
};

}  // namespace internal

namespace {

using internal::CancelState;

void CancelTree(const std::shared_ptr<CancelState>& root, ErrorKind reason) {
  std::vector<std::shared_ptr<CancelState>> work{root};
  while (!work.empty()) {
    std::shared_ptr<CancelState> s = std::move(work.back());
    work.pop_back();
    std::vector<std::weak_ptr<CancelState>> children;
    {
      std::lock_guard lock(s->mu);
      if (s->DoneLocked())
        continue;  // already cancelled: its children were (or will be) too
      s->cancelled = true;
      s->reason = reason;
      children.swap(s->children);
    }
    s->cv.notify_all();
    for (auto& w : children) {
      if (auto c = w.lock()) work.push_back(std::move(c));
    }
  }
}

}  // namespace

bool CancelToken::Cancelled() const {
  if (state_ == nullptr) return false;
  std::lock_guard lock(state_->mu);
  return state_->DoneLocked();
}

Status CancelToken::Check() const {
  if (state_ == nullptr) return Ok();
  std::lock_guard lock(state_->mu);
  if (!state_->DoneLocked()) return Ok();
  if (state_->reason == ErrorKind::kDeadline) {
    return Fail(ErrorKind::kDeadline, "deadline exceeded");
  }
  return Fail(ErrorKind::kCancelled, "cancelled");
}

bool CancelToken::WaitFor(CancelClock::duration timeout) const {
  return WaitUntil(CancelClock::now() + timeout);
}

bool CancelToken::WaitUntil(CancelClock::time_point until) const {
  if (state_ == nullptr) {
    std::this_thread::sleep_until(until);
    return false;
  }
  std::unique_lock lock(state_->mu);
  while (true) {
    if (state_->DoneLocked()) return true;
    if (CancelClock::now() >= until) return false;
    CancelClock::time_point wake = until;
    if (state_->deadline) wake = std::min(wake, *state_->deadline);
    state_->cv.wait_until(lock, wake);
  }
}

bool CancelToken::Wait() const {
  if (state_ == nullptr) return false;
  std::unique_lock lock(state_->mu);
  while (!state_->DoneLocked()) {
    if (state_->deadline) {
      state_->cv.wait_until(lock, *state_->deadline);
    } else {
      state_->cv.wait(lock);
    }
  }
  return true;
}

std::optional<CancelClock::time_point> CancelToken::deadline() const {
  if (state_ == nullptr) return std::nullopt;
  return state_->deadline;  // immutable after construction
}

CancelSource::CancelSource() : state_(std::make_shared<CancelState>()) {}

CancelSource::CancelSource(const CancelToken& parent,
                           std::optional<CancelClock::time_point> deadline)
    : state_(std::make_shared<CancelState>()) {
  state_->deadline = deadline;
  const std::shared_ptr<CancelState>& p = parent.state_;
  if (p == nullptr) return;
  if (p->deadline && (!deadline || *p->deadline < *deadline))
    state_->deadline = p->deadline;
  std::lock_guard lock(p->mu);
  if (p->DoneLocked()) {
    // Nobody else can see the new state yet, so no lock or notify is needed.
    state_->cancelled = true;
    state_->reason = p->reason;
    return;
  }
  if (p->children.size() >= p->prune_at) {
    std::erase_if(p->children, [](const std::weak_ptr<CancelState>& w) {
      return w.expired();
    });
    p->prune_at = std::max<size_t>(8, 2 * p->children.size());
  }
  p->children.push_back(state_);
}

void CancelSource::Cancel() const { CancelTree(state_, ErrorKind::kCancelled); }

}  // namespace orvane::base
