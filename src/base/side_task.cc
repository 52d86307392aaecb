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

// How long the side thread keeps looking for the next task before it
// sleeps, and how long a waiter spins before it sleeps. Both are far longer
// than a handover and far shorter than anything a person would notice.
constexpr auto kSpin = std::chrono::microseconds(200);
constexpr auto kWaitSpin = std::chrono::microseconds(50);

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace

class SideWorker {
 public:
  SideWorker() {
    std::thread([this] { Loop(); }).detach();
  }

  void Start(SideTask* task) {
    bool wake;
    {
      auto lock = Lock();
      tasks_.push_back(task);
      queued_.fetch_add(1, std::memory_order_release);
      wake = sleeping_;
    }
    if (wake) cv_.notify_one();
  }

  // Takes `task` back when the side thread has not begun it (the thread is
  // busy with another's task, asleep, or not given a core): its starter then
  // runs it rather than wait.
  bool TakeBack(SideTask* task) {
    auto lock = Lock();
    for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
      if (*it != task) continue;
      tasks_.erase(it);
      queued_.fetch_sub(1, std::memory_order_relaxed);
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
  // The lock is only ever held for a few instructions, so it is taken
  // without sleeping while its holder finishes: a thread that slept on it
  // would have to be woken by the holder, a system call on every handover.
  std::unique_lock<std::mutex> Lock() {
    std::unique_lock lock(mu_, std::defer_lock);
    for (int i = 0; i < 256; ++i) {
      if (lock.try_lock()) return lock;
      Pause();
    }
    lock.lock();
    return lock;
  }

  SideTask* Next() {
    auto spin_until = std::chrono::steady_clock::now() + kSpin;
    for (;;) {
      {
        auto lock = Lock();
        if (!tasks_.empty()) {
          SideTask* t = tasks_.front();
          tasks_.pop_front();
          queued_.fetch_sub(1, std::memory_order_relaxed);
          return t;
        }
        if (std::chrono::steady_clock::now() >= spin_until) {
          sleeping_ = true;
          cv_.wait(lock, [&] { return !tasks_.empty(); });
          sleeping_ = false;
          continue;
        }
      }
      // Spins on the count alone: taking the lock while nothing is queued
      // would only make a starting thread wait for it.
      while (queued_.load(std::memory_order_acquire) == 0 &&
             std::chrono::steady_clock::now() < spin_until) {
        for (int i = 0; i < 64 && queued_.load(std::memory_order_acquire) == 0;
             ++i) {
          Pause();
        }
      }
    }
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
  std::atomic<int> queued_{0};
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

SideTask::SideTask(std::function<void()> fn) : fn_(std::move(fn)) {
  if (!HasSecondCore()) {
    fn_();
    done_.store(true, std::memory_order_relaxed);
    return;
  }
  worker_ = Worker();
  worker_->Start(this);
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
