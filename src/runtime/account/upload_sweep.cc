/*
 * Runs repeated upload passes on a background thread, pausing between them while apps are left
 * over. Start and Stop reach the loop through flags in the task, guarded by the task's own mutex,
 * while the sweeper's mutex guards which task is current. Where both are held, the sweeper's is
 * taken first. The loop calls the round with neither held, so a wake or a stop can arrive during a
 * pass.
 */
#include "runtime/account/upload_sweep.h"

#include <algorithm>
#include <utility>

namespace orvane::runtime {

struct UploadSweeper::Task {
  base::CancelSource cancel;
  std::thread thread;
  std::mutex mu;
  std::condition_variable cv;
  bool wake = false;
  bool stop = false;
  bool ended = false;  // the loop returned on its own
  std::string origin;
};

// A wait of 240 s doubles to 480 s and is cut to 300 s.
std::chrono::milliseconds UploadSweeper::NextWait(
    std::chrono::milliseconds wait) {
  return std::min(wait * 2, kLongestWait);
}

UploadSweeper::UploadSweeper(Round round, std::chrono::milliseconds first_wait)
    : round_(std::move(round)), first_wait_(first_wait) {}

UploadSweeper::~UploadSweeper() { Stop(); }

bool UploadSweeper::Start(std::string origin) {
  std::shared_ptr<Task> finished;
  bool started = false;
  {
    std::lock_guard lock(mu_);
    if (task_ != nullptr) {
      // The loop sets `ended` under this same mutex, so a wake either reaches a live loop or finds
      // the task ended and a new one starts.
      std::lock_guard task_lock(task_->mu);
      if (!task_->ended) {
        task_->origin = std::move(origin);
        task_->wake = true;
        task_->cv.notify_one();
        return false;
      }
      finished = std::move(task_);
    }
    auto task = std::make_shared<Task>();
    task->origin = std::move(origin);
    // The thread has only a raw pointer, so whoever takes the task out of `task_` must keep it
    // until the join.
    task->thread = std::thread([this, t = task.get()] { Loop(*t); });
    task_ = std::move(task);
    started = true;
  }
  // A task that ended on its own has returned from its loop already.
  if (finished && finished->thread.joinable()) finished->thread.join();
  return started;
}

void UploadSweeper::Stop() {
  std::lock_guard stop_lock(stop_mu_);
  std::shared_ptr<Task> task;
  {
    std::lock_guard lock(mu_);
    task = std::move(task_);
  }
  if (task == nullptr) return;
  task->cancel.Cancel();
  {
    // Setting the flag under the mutex keeps the loop from missing it between its check and its
    // sleep.
    std::lock_guard task_lock(task->mu);
    task->stop = true;
  }
  task->cv.notify_one();
  task->thread.join();
}

bool UploadSweeper::Running() const {
  std::lock_guard lock(mu_);
  if (task_ == nullptr) return false;
  std::lock_guard task_lock(task_->mu);
  return !task_->ended;
}

void UploadSweeper::Loop(Task& task) const {
  const base::CancelToken cancel = task.cancel.token();
  std::chrono::milliseconds wait = first_wait_;
  while (true) {
    std::string origin;
    {
      std::lock_guard lock(task.mu);
      if (task.stop) {
        task.ended = true;
        return;
      }
      // Cleared together with the copy of the origin: a Start after this point brings another
      // pass, with its own origin.
      task.wake = false;
      origin = task.origin;
    }
    SweepPass pass = round_ ? round_(cancel, origin) : SweepPass{};
    std::unique_lock lock(task.mu);
    // Nothing left to upload ends the task, unless a wake asked for another
    // look meanwhile.
    if (task.stop || cancel.Cancelled() || (pass.waiting <= 0 && !task.wake)) {
      task.ended = true;
      return;
    }
    if (pass.uploaded > 0) wait = first_wait_;
    // A wake set during the pass makes this return at once.
    if (task.cv.wait_for(lock, wait, [&] { return task.wake || task.stop; })) {
      if (task.stop) {
        task.ended = true;
        return;
      }
      wait = first_wait_;
    } else {
      wait = NextWait(wait);
    }
  }
}

}  // namespace orvane::runtime
