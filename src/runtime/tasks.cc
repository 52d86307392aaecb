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

}  // namespace orvane::runtime
