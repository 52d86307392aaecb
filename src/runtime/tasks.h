// Background tasks of the runtime: a group that knows how many of its tasks
// are still running, so shut-down can wait for them (with a bound) before any
// database is closed, and the one-slot wake signal a per-app loop waits on.
#ifndef ORVANE_RUNTIME_TASKS_H_
#define ORVANE_RUNTIME_TASKS_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace orvane::runtime {

// Always held by a shared_ptr (make_shared): a running task keeps its group
// alive.
class TaskGroup : public std::enable_shared_from_this<TaskGroup> {
 public:
  // Runs `task` on a thread of its own. False (and nothing runs) once the
  // group was closed.
  bool Spawn(std::function<void()> task);
  // Refuses every later Spawn.
  void Close();
  // Waits until no task runs or `timeout` passed; true when none runs.
  bool WaitIdle(std::chrono::milliseconds timeout);
  int Running() const;

 private:
  void Done();

  mutable std::mutex mu_;
  std::condition_variable idle_;
  int running_ = 0;
  bool closed_ = false;
};

// At most one pending wake-up: offering while one is pending drops the new
// one, so any number of writes in a row ask for one round. Stop wakes every
// waiter for good.
class WakeSignal {
 public:
  enum class Result { kWake, kTimeout, kStopped };

  // Never blocks.
  void Offer();
  void Stop();
  // Takes the pending wake-up, or waits for one until `until`.
  Result WaitUntil(std::chrono::steady_clock::time_point until);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;
  bool stopped_ = false;
};

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_TASKS_H_
