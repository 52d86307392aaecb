// The fan-out of sync cursors to the page's change-event streams. A sync round
// that applied changes from the server publishes the app's new cursor; every
// open event stream of that app holds a subscriber, wakes, reads the cursor and
// tells the page to refresh.
//
// Writes made on this device count too: each committed write raises the app's
// local sequence, and every stream of the app wakes except those of the page
// tab that made the write, which already shows it. So a second tab, or the
// window of another program on this profile, redraws what another changed.
//
//   auto sub = hub.Subscribe(app_uuid);
//   while (sub.subscriber->Wait(cancel, 25s) != WakeResult::kClosed) {
//     ... write sub.subscriber->Cursor() ...
//   }
//   sub.release();
//
// Closing the hub at shut-down closes every subscriber, which ends every
// stream at once.
#ifndef ORVANE_RUNTIME_SYNCDRIVER_CHANGEHUB_H_
#define ORVANE_RUNTIME_SYNCDRIVER_CHANGEHUB_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "runtime/syncdriver/wake_signal.h"

namespace orvane::runtime {

// One change-event stream's view of an app's cursors.
class ChangeSubscriber {
 public:
  // The latest cursor published to this subscriber; 0 before any.
  int64_t Cursor() const { return cursor_.load(std::memory_order_acquire); }
  // The app's local sequence when this subscriber last heard of a write made
  // elsewhere than in its own tab (at first, when it subscribed).
  int64_t Local() const { return local_.load(std::memory_order_acquire); }
  bool Closed() const { return signal_.Closed(); }
  WakeResult WaitUntil(const base::CancelToken& cancel,
                       base::CancelClock::time_point until) {
    return signal_.WaitUntil(cancel, until);
  }
  WakeResult Wait(const base::CancelToken& cancel,
                  base::CancelClock::duration timeout) {
    return signal_.Wait(cancel, timeout);
  }

 private:
  friend class ChangeHub;
  std::atomic<int64_t> cursor_{0};
  std::atomic<int64_t> local_{0};
  std::string tab_;
  WakeSignal signal_;
};

struct ChangeSubscription {
  std::shared_ptr<ChangeSubscriber> subscriber;
  // Removes the subscriber from the hub; with the app's last subscriber the
  // app's last published cursor is forgotten too. Acts on its first call
  // only: safe to call any number of times, also after the hub closed or
  // went away. Never closes the subscriber's signal.
  std::function<void()> release;
};

class ChangeHub {
 public:
  ChangeHub();
  ChangeHub(const ChangeHub&) = delete;
  ChangeHub& operator=(const ChangeHub&) = delete;

  // A new subscriber of the app's cursors for the page tab `tab` (empty: no
  // tab of its own). On a closed hub its signal is closed at once.
  ChangeSubscription Subscribe(std::string_view app_uuid,
                               std::string_view tab = "");

  // Hands `cursor` to every subscriber of the app and wakes each without
  // waiting, unless it is not above the last cursor published for the app (an
  // older round finishing late must not move the page backwards; a cursor of
  // 0 or below is never published). The cursor is remembered also when the
  // app has no subscriber.
  void Publish(std::string_view app_uuid, int64_t cursor);

  // A write to the app was committed on this device by the page tab
  // `origin_tab` (empty: by none, such as a scheduled workflow). Raises the
  // app's local sequence and wakes every subscriber of another tab. Does
  // nothing once the hub is closed.
  void PublishLocal(std::string_view app_uuid, std::string_view origin_tab);

  // Closes every subscriber and forgets all published cursors. Idempotent.
  void Close();

  // Subscribers of the app now held by the hub.
  size_t SubscriberCount(std::string_view app_uuid) const;

 private:
  // Shared with the release functions, which may outlive the hub.
  struct State {
    mutable std::shared_mutex mu;
    bool closed = false;
    uint64_t next_id = 1;
    std::map<std::string, std::map<uint64_t, std::shared_ptr<ChangeSubscriber>>,
             std::less<>>
        subscribers;
    std::map<std::string, int64_t, std::less<>> cursors;
    // Local sequences live as long as the process: a stream that subscribes
    // later starts from the app's current one.
    std::map<std::string, int64_t, std::less<>> locals;
  };
  std::shared_ptr<State> state_;
};

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_SYNCDRIVER_CHANGEHUB_H_
