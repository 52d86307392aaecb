// The task that uploads device-only apps marked upload-pending to the account
// the device is signed in to. One task per runtime: starting it while it runs
// only wakes it (a wake while a pass runs leaves one more pass to do, never
// more), and stopping it cancels the pass under way and waits for the task to
// end, so that shut-down never closes a database under an upload.
//
// The first pass runs at once. While apps keep waiting and nothing moves, the
// next pass follows after a wait that doubles from 30 seconds to at most five
// minutes, so a device that stays offline tries each app at most once every
// five minutes; any upload or wake brings the wait back to 30 seconds. A pass
// that leaves nothing waiting ends the task.
#ifndef ORVANE_RUNTIME_ACCOUNT_UPLOAD_SWEEP_H_
#define ORVANE_RUNTIME_ACCOUNT_UPLOAD_SWEEP_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/cancel.h"

namespace orvane::runtime {

// What one pass did: apps uploaded, and apps still waiting after it.
struct SweepPass {
  int uploaded = 0;
  int waiting = 0;
};

class UploadSweeper {
 public:
  // One pass of uploads to the account at `origin`; it should return soon
  // after `cancel` fires.
  using Round = std::function<SweepPass(const base::CancelToken& cancel,
                                        const std::string& origin)>;

  static constexpr std::chrono::milliseconds kFirstWait{30'000};
  static constexpr std::chrono::milliseconds kLongestWait{300'000};
  // The wait after one that ended with nothing moving: twice as long, at
  // most kLongestWait.
  static std::chrono::milliseconds NextWait(std::chrono::milliseconds wait);

  // A sweeper whose passes do `round` (with none, every pass leaves nothing
  // waiting).
  explicit UploadSweeper(Round round = {},
                         std::chrono::milliseconds first_wait = kFirstWait);
  ~UploadSweeper();
  UploadSweeper(const UploadSweeper&) = delete;
  UploadSweeper& operator=(const UploadSweeper&) = delete;

  // Starts the task with a pass at once (true), or wakes the running task
  // (false). Each pass uploads to the origin of the latest Start, so a device
  // that signed in elsewhere meanwhile never uploads to the account it left.
  bool Start(std::string origin);

  // Cancels the task and waits until it has ended. Idempotent; a later Start
  // starts a new task. Never call it from a pass.
  void Stop();

  // True while the task runs (until its last pass left nothing waiting).
  bool Running() const;

 private:
  struct Task;
  void Loop(Task& task) const;

  const Round round_;
  const std::chrono::milliseconds first_wait_;
  // Held through a whole Stop, so that a second Stop also returns only once
  // the task has ended.
  std::mutex stop_mu_;
  mutable std::mutex mu_;
  std::shared_ptr<Task> task_;
};

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_ACCOUNT_UPLOAD_SWEEP_H_
