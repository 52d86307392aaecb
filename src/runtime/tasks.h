// Background tasks of the runtime: a group that knows how many of its tasks
// are still running, so shut-down can wait for them (with a bound) before any
// database is closed.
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

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_TASKS_H_
