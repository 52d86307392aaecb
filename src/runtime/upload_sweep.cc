/*
 * Runs rounds one at a time on one thread, which sleeps until the wake or stop flag is set under
 * the task's mutex. Start creates that thread or leaves it a newer origin. Stop detaches the task
 * from the sweeper, then cancels and joins it.
 */
#include "runtime/upload_sweep.h"

#include <utility>

namespace orvane::runtime {

struct UploadSweeper::Task {
  base::CancelSource cancel;
  std::thread thread;
  std::mutex mu;
  std::condition_variable cv;
  bool wake = true;  // the first round runs at once
  bool stop = false;
  std::string origin;
};

UploadSweeper::UploadSweeper(Round round) : round_(std::move(round)) {}

UploadSweeper::~UploadSweeper() { Stop(); }

void UploadSweeper::Start(std::string origin) {
  std::lock_guard lock(mu_);
  if (task_ != nullptr) {
    {
      std::lock_guard task_lock(task_->mu);
      task_->origin = std::move(origin);
      task_->wake = true;
    }
    task_->cv.notify_one();
    return;
  }
  auto task = std::make_shared<Task>();
  task->origin = std::move(origin);
  // The raw pointer stays valid because Stop keeps its shared_ptr until the join returns.
  task->thread = std::thread([this, t = task.get()] { Loop(*t); });
  task_ = std::move(task);
}

void UploadSweeper::Stop() {
  std::lock_guard stop_lock(stop_mu_);
  std::shared_ptr<Task> task;
  {
    // Released before the join, so Running and Start need not wait for a round to end.
    std::lock_guard lock(mu_);
    task = std::move(task_);
  }
  if (task == nullptr) return;
  task->cancel.Cancel();
  {
    std::lock_guard task_lock(task->mu);
    task->stop = true;
  }
  task->cv.notify_one();
  task->thread.join();
}

bool UploadSweeper::Running() const {
  std::lock_guard lock(mu_);
  return task_ != nullptr;
}

void UploadSweeper::Loop(Task& task) const {
  const base::CancelToken cancel = task.cancel.token();
  while (true) {
    std::string origin;
    {
      std::unique_lock lock(task.mu);
      task.cv.wait(lock, [&] { return task.wake || task.stop; });
      if (task.stop) return;
      // Cleared before the round, so a Start during it sets the flag again and is not lost.
      task.wake = false;
      origin = task.origin;
    }
    if (round_) round_(cancel, origin);
  }
}

}  // namespace orvane::runtime
