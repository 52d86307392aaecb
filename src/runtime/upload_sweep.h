// The task that uploads device-only apps marked upload-pending to the account
// the device is signed in to. One task per runtime: starting it while it runs
// only wakes it (a wake while a round runs leaves one more round to do, never
// more), and stopping it cancels the round under way and waits for the task to
// end, so that shut-down never closes a database under an upload.
#ifndef ORVANE_RUNTIME_UPLOAD_SWEEP_H_
#define ORVANE_RUNTIME_UPLOAD_SWEEP_H_

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/cancel.h"

namespace orvane::runtime {

class UploadSweeper {
 public:
  // One round of uploads to the account at `origin`; it should return soon
  // after `cancel` fires.
  using Round = std::function<void(const base::CancelToken& cancel,
                                   const std::string& origin)>;

  // A sweeper whose rounds do `round` (nothing when empty).
  explicit UploadSweeper(Round round = {});
  ~UploadSweeper();
  UploadSweeper(const UploadSweeper&) = delete;
  UploadSweeper& operator=(const UploadSweeper&) = delete;

  // Starts the task with a round at once, or wakes the running task. Each
  // round uploads to the origin of the latest Start, so a device that signed
  // in elsewhere meanwhile never uploads to the account it left.
  void Start(std::string origin);

  // Cancels the task and waits until it has ended. Idempotent; a later Start
  // starts a new task. Never call it from a round.
  void Stop();

  bool Running() const;

 private:
  struct Task;
  void Loop(Task& task) const;

  const Round round_;
  // Held through a whole Stop, so that a second Stop also returns only once
  // the task has ended.
  std::mutex stop_mu_;
  mutable std::mutex mu_;
  std::shared_ptr<Task> task_;
};

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_UPLOAD_SWEEP_H_
