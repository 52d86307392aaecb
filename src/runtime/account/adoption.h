// The runtime's record of the background copy of the account's apps to this
// device: whether a copy runs, which apps are arriving (for the launcher to
// show) and which apps a request is busy with right now (claimed: the copy
// leaves them alone). Two creations of one app never overlap because creating
// runs under the app's lifecycle lock.
#ifndef ORVANE_RUNTIME_ACCOUNT_ADOPTION_H_
#define ORVANE_RUNTIME_ACCOUNT_ADOPTION_H_

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancel.h"

namespace orvane::runtime {

// An app being copied to this device. `error` is empty unless its copy failed.
struct ArrivingApp {
  std::string uuid;
  std::string name;
  std::string icon;
  std::string error;

  friend bool operator==(const ArrivingApp&, const ArrivingApp&) = default;
};

struct AdoptionSnapshot {
  bool running = false;
  // In the order the apps were announced.
  std::vector<ArrivingApp> arriving;
};

class AdoptionTracker {
 public:
  AdoptionTracker() = default;
  AdoptionTracker(const AdoptionTracker&) = delete;
  AdoptionTracker& operator=(const AdoptionTracker&) = delete;

  // Claims are counted: an app stays claimed until every claim is released.
  // Releasing an app that is not claimed does nothing.
  void Claim(std::string_view uuid);
  void Release(std::string_view uuid);
  bool Claimed(std::string_view uuid) const;

  AdoptionSnapshot Snapshot() const;

  // For the background copy: whether it runs, and the apps it is copying.
  // Announcing an app again updates its entry where it stands (and so
  // clears an earlier error).
  void SetRunning(bool running);
  void Announce(ArrivingApp app);
  // An app that has landed leaves the list; one whose copy failed stays,
  // with its error.
  void Landed(std::string_view uuid);
  void Failed(std::string_view uuid, std::string error);
  // Forgets the arriving apps (when the copy is stopped).
  void ClearArriving();

  // The background copy's task. BeginTask marks it running and gives the
  // token it runs under, or nothing when one runs already; EndTask marks it
  // over. StopTask cancels a running task, waits until it has ended and
  // forgets the arriving apps; with no task it only forgets them.
  std::optional<base::CancelToken> BeginTask();
  void EndTask();
  void StopTask();

  // A request that makes an app on the server learns its id only from the
  // server's answer, so it cannot claim the app before the app is listed in
  // the account. It holds a hosting mark (HostingMark) from before it asks
  // until it has claimed the id, and the background copy, having listed the
  // account's apps, waits for every mark to go before it looks for apps to
  // copy: an app made in that moment is then found claimed or registered
  // instead of being copied while its creation registers it.
  void BeginHosting();
  void EndHosting();
  // Returns once no mark is held, or when `cancel` is cancelled.
  void WaitForHosting(const base::CancelToken& cancel);

 private:
  mutable std::mutex mu_;
  std::condition_variable ended_;
  std::condition_variable hosted_;
  int hosting_ = 0;
  bool running_ = false;
  std::optional<base::CancelSource> cancel_;
  std::vector<ArrivingApp> arriving_;
  std::map<std::string, int, std::less<>> claims_;
};

// Holds a claim on an app (AdoptionTracker::Claim) until the end of its
// scope. An empty one holds nothing until Take.
class AppClaim {
 public:
  AppClaim() = default;
  AppClaim(AdoptionTracker& tracker, std::string uuid) {
    Take(tracker, std::move(uuid));
  }
  ~AppClaim() {
    if (tracker_ != nullptr) tracker_->Release(uuid_);
  }
  AppClaim(const AppClaim&) = delete;
  AppClaim& operator=(const AppClaim&) = delete;

  // Claims `uuid`; an AppClaim holds one claim at most, so it must be empty.
  void Take(AdoptionTracker& tracker, std::string uuid) {
    tracker.Claim(uuid);
    tracker_ = &tracker;
    uuid_ = std::move(uuid);
  }

 private:
  AdoptionTracker* tracker_ = nullptr;
  std::string uuid_;
};

// Holds a hosting mark until End or the end of its scope.
class HostingMark {
 public:
  explicit HostingMark(AdoptionTracker& tracker) : tracker_(&tracker) {
    tracker.BeginHosting();
  }
  ~HostingMark() { End(); }
  HostingMark(const HostingMark&) = delete;
  HostingMark& operator=(const HostingMark&) = delete;

  void End() {
    if (tracker_ != nullptr) tracker_->EndHosting();
    tracker_ = nullptr;
  }

 private:
  AdoptionTracker* tracker_;
};

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_ACCOUNT_ADOPTION_H_
