// Tells the open change streams of an app that its log moved on: the app's
// last seq, a wait for it to pass a given value, and which device made the
// recent moves, so that a device is not woken for its own changes (the round
// that pushed them pulls them too, and a needless round would hold up the
// device's next one).
#ifndef ORVANE_TOOLS_HOSTED_CHANGE_NOTIFIER_H_
#define ORVANE_TOOLS_HOSTED_CHANGE_NOTIFIER_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/cancel.h"

namespace orvane::hosted {

class ChangeNotifier {
 public:
  // Raises the app's seq to `seq` (never lowers it), noting that `device`
  // made the changes up to it, and wakes the app's waiters.
  void Publish(std::string_view app, int64_t seq, std::string_view device) {
    {
      std::lock_guard lock(mu_);
      App& a = apps_[std::string(app)];
      if (seq <= a.seq) return;
      a.seq = seq;
      a.moves.emplace_back(seq, std::string(device));
      if (a.moves.size() > kKeptMoves) a.moves.pop_front();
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
      auto it = apps_.find(app);
      const int64_t now = it == apps_.end() ? 0 : it->second.seq;
      if (now > seen || cancel.Cancelled() ||
          std::chrono::steady_clock::now() >= until) {
        return now;
      }
      // Short waits, so a cancelled request is noticed soon.
      cv_.wait_for(lock, std::chrono::milliseconds(100));
    }
  }

  // True when every move of the app after `seen` up to `upto` was made by
  // `device` (false when the moves are no longer known).
  bool OnlyBy(std::string_view app, int64_t seen, int64_t upto,
              std::string_view device) {
    std::lock_guard lock(mu_);
    auto it = apps_.find(app);
    if (it == apps_.end() || device.empty()) return false;
    const std::deque<std::pair<int64_t, std::string>>& moves = it->second.moves;
    // The move that raised the seq past `seen` must be known.
    int64_t before = -1;
    bool any = false;
    for (const auto& [seq, who] : moves) {
      if (seq <= seen) {
        before = seq;
        continue;
      }
      if (seq > upto) break;
      if (who != device) return false;
      any = true;
    }
    return any && (before >= 0 || moves.size() < kKeptMoves);
  }

 private:
  static constexpr size_t kKeptMoves = 256;
  struct App {
    int64_t seq = 0;
    std::deque<std::pair<int64_t, std::string>> moves;
  };
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, App, std::less<>> apps_;
};

}  // namespace orvane::hosted

#endif  // ORVANE_TOOLS_HOSTED_CHANGE_NOTIFIER_H_
