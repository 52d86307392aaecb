#include "runtime/tasks.h"

#include <thread>

namespace orvane::runtime {
namespace {
// The group whose task this thread runs, if any: a task that ends up waiting
// for its own group (shutting the runtime down from a loop) must not wait for
// itself.
thread_local const TaskGroup* current_group = nullptr;
}  // namespace

bool TaskGroup::Spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    ++running_;
  }
  // Detached: the group, not a join, tells shut-down when the task is over.
  std::thread([self = shared_from_this(), task = std::move(task)]() mutable {
    current_group = self.get();
    task();
    task = nullptr;  // release what the task held before counting it done
    self->Done();
  }).detach();
  return true;
}

void TaskGroup::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
}

bool TaskGroup::WaitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  const int self = current_group == this ? 1 : 0;
  return idle_.wait_for(lock, timeout,
                        [this, self] { return running_ <= self; });
}

int TaskGroup::Running() const {
  std::lock_guard lock(mu_);
  return running_;
}

void TaskGroup::Done() {
  std::lock_guard lock(mu_);
  if (--running_ == 0) idle_.notify_all();
}

void WakeSignal::Offer() {
  {
    std::lock_guard lock(mu_);
    if (pending_ || stopped_) return;
    pending_ = true;
  }
  cv_.notify_one();
}

void WakeSignal::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
}

WakeSignal::Result WakeSignal::WaitUntil(
    std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mu_);
  cv_.wait_until(lock, until, [this] { return pending_ || stopped_; });
  if (stopped_) return Result::kStopped;
  if (!pending_) return Result::kTimeout;
  pending_ = false;
  return Result::kWake;
}

}  // namespace orvane::runtime
