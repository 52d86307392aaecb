// Small pieces of work handed to a second thread, so that the thread that
// hands them over can go on meanwhile: a write compresses a record's snapshot
// there while it runs the record's SQL statements, which only the thread
// holding the connection may run.
//
// One thread serves the whole process, in the order tasks were started. It
// sleeps whenever no task is waiting (it never spins for the next one, so it
// burns no core between a bulk load's records) and is woken by the starter
// that finds it asleep. A task the side thread has not begun by the time its
// starter waits for it runs on the starter's thread instead, so a side
// thread that is busy or short of a core never holds the starter up. On a
// machine with a single core there is nothing to gain, and tasks run on the
// thread that starts them.
#ifndef ORVANE_BASE_SIDE_TASK_H_
#define ORVANE_BASE_SIDE_TASK_H_

#include <atomic>
#include <cstddef>
#include <functional>

namespace orvane::base {

class SideWorker;

class SideTask {
 public:
  // When a sleeping side thread is woken for a task. kNow: at once. kBatched:
  // once a few tasks wait (or by the next kNow task); a starter that hands
  // over a run of tasks and waits for each only some time later pays for one
  // wake per few tasks instead of one per task. A kBatched task the side
  // thread has not begun when it is waited for runs on the waiter's thread,
  // as any task does.
  enum class Wake { kNow, kBatched };
  // How many tasks wait before batched ones wake the side thread: enough to
  // share a wake among several records of a bulk load, few enough that it
  // ends them well before a writer owing a handful more waits for them.
  static constexpr size_t kWakeBatch = 4;

  // Starts fn on the side thread. fn must not throw, and must not wait for
  // another SideTask (the side thread runs one task at a time).
  explicit SideTask(std::function<void()> fn, Wake wake = Wake::kNow);
  // Waits for fn to end: what fn refers to may go out of scope after this.
  ~SideTask();

  SideTask(const SideTask&) = delete;
  SideTask& operator=(const SideTask&) = delete;

  // Returns once fn has ended; everything fn wrote is visible afterwards.
  // When the side thread has not begun fn yet, fn runs here instead.
  void Wait();

 private:
  friend class SideWorker;

  std::function<void()> fn_;
  std::atomic<bool> done_{false};
  SideWorker* worker_ = nullptr;  // none when fn ran at once
};

}  // namespace orvane::base

#endif  // ORVANE_BASE_SIDE_TASK_H_
