// Tells the open change streams of an app that its log moved on: one number
// per app, the last seq, and a wait for it to pass a given value.
#ifndef ORVANE_TOOLS_HOSTED_CHANGE_NOTIFIER_H_
#define ORVANE_TOOLS_HOSTED_CHANGE_NOTIFIER_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/cancel.h"

namespace orvane::hosted {

class ChangeNotifier {
 public:
  // Raises the app's seq (never lowers it) and wakes its waiters.
  void Publish(std::string_view app, int64_t seq) {
    {
      std::lock_guard lock(mu_);
      int64_t& last = seqs_[std::string(app)];
      if (seq <= last) return;
      last = seq;
    }
    cv_.notify_all();
  }

  // The app's seq once it is above `seen`, or as it is when `until` comes or
  // `cancel` fires.
  int64_t WaitAbove(std::string_view app, int64_t seen,
                    std::chrono::steady_clock::time_point until,
                    const base::CancelToken& cancel) {
    std::unique_lock lock(mu_);
    while (true) {
      auto it = seqs_.find(app);
      const int64_t now = it == seqs_.end() ? 0 : it->second;
      if (now > seen || cancel.Cancelled() ||
          std::chrono::steady_clock::now() >= until) {
        return now;
      }
      // Short waits, so a cancelled request is noticed soon.
      cv_.wait_for(lock, std::chrono::milliseconds(100));
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, int64_t, std::less<>> seqs_;
};

}  // namespace orvane::hosted

#endif  // ORVANE_TOOLS_HOSTED_CHANGE_NOTIFIER_H_
