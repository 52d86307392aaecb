#include "base/side_task.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace orvane::base {
namespace {

// How long a waiter whose task the side thread is running spins before it
// sleeps. A writer mostly finds its task done (or not begun, and runs it
// itself); one it meets running is often near its end. A longer spin would
// take the core from the side thread when both share one.
constexpr auto kWaitSpin = std::chrono::microseconds(10);

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace

// The side thread sleeps whenever it has nothing to do, and a starter wakes
// it only when it sleeps. It never spins for the next task: a thread that
// spins between a bulk load's records uses up its share of the core, so the
// scheduler runs it late when a task does come (its starter then ends up
// running the task itself), and it takes the core from the database's
// checkpointer and from other programs. A thread that sleeps is run at once
// when woken, and a wake costs its starter a system call, next to nothing
// beside a record's write.
class SideWorker {
 public:
  SideWorker() {
    std::thread([this] { Loop(); }).detach();
  }

  void Start(SideTask* task, SideTask::Wake when) {
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      tasks_.push_back(task);
      // Woken once: later starters see it awake.
      if (when == SideTask::Wake::kNow || tasks_.size() >= SideTask::kWakeBatch)
        wake = std::exchange(sleeping_, false);
    }
    if (wake) cv_.notify_one();
  }

  // Takes `task` back when the side thread has not begun it (the thread is
  // busy with another's task, not yet awake, or not given a core): its
  // starter then runs it rather than wait.
  bool TakeBack(SideTask* task) {
    std::lock_guard lock(mu_);
    for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
      if (*it != task) continue;
      tasks_.erase(it);
      return true;
    }
    return false;
  }

  // Waits until `task`, begun by the side thread, has ended.
  void Wait(const SideTask& task) {
    const auto spin_until = std::chrono::steady_clock::now() + kWaitSpin;
    while (std::chrono::steady_clock::now() < spin_until) {
      for (int i = 0; i < 64; ++i) {
        if (task.done_.load(std::memory_order_acquire)) return;
        Pause();
      }
    }
    for (;;) {
      const uint32_t seen = ended_.load(std::memory_order_acquire);
      if (task.done_.load(std::memory_order_acquire)) return;
      ended_.wait(seen, std::memory_order_acquire);
    }
  }

 private:
  SideTask* Next() {
    std::unique_lock lock(mu_);
    while (tasks_.empty()) {
      sleeping_ = true;
      cv_.wait(lock);
    }
    sleeping_ = false;
    SideTask* t = tasks_.front();
    tasks_.pop_front();
    return t;
  }

  // A task may be gone as soon as it is marked done, so waiters are woken
  // through a count the worker owns, never through the task itself.
  void Loop() {
    for (;;) {
      SideTask* t = Next();
      t->fn_();
      t->done_.store(true, std::memory_order_release);
      ended_.fetch_add(1, std::memory_order_release);
      ended_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<SideTask*> tasks_;
  // Whether the side thread sleeps (or is about to) with nothing to do and
  // no starter has woken it yet.
  bool sleeping_ = false;
  std::atomic<uint32_t> ended_{0};
};

namespace {

std::mutex worker_mu;
std::atomic<SideWorker*> worker{nullptr};

// The side thread, started on first use. A forked child has no side thread
// (only the forking thread lives on in it), so it starts its own; the old
// one's state is left as it was, since its lock may have been held.
SideWorker* Worker() {
  if (SideWorker* w = worker.load(std::memory_order_acquire)) return w;
  std::lock_guard lock(worker_mu);
  if (SideWorker* w = worker.load(std::memory_order_relaxed)) return w;
  static const bool registered = [] {
    pthread_atfork([] { worker_mu.lock(); }, [] { worker_mu.unlock(); },
                   [] {
                     worker.store(nullptr, std::memory_order_relaxed);
                     worker_mu.unlock();
                   });
    return true;
  }();
  (void)registered;
  auto* w = new SideWorker;  // lives as long as the process
  worker.store(w, std::memory_order_release);
  return w;
}

bool HasSecondCore() {
  static const bool many = std::thread::hardware_concurrency() > 1;
  return many;
}

}  // namespace

SideTask::SideTask(std::function<void()> fn, Wake wake) : fn_(std::move(fn)) {
  if (!HasSecondCore()) {
    fn_();
    done_.store(true, std::memory_order_relaxed);
    return;
  }
  worker_ = Worker();
  worker_->Start(this, wake);
}

SideTask::~SideTask() { Wait(); }

void SideTask::Wait() {
  if (done_.load(std::memory_order_acquire)) return;
  if (worker_->TakeBack(this)) {
    fn_();
    done_.store(true, std::memory_order_relaxed);
    return;
  }
  worker_->Wait(*this);
}

}  // namespace orvane::base
