// Holding an app while a restore replaces its files: the mark makes every
// request for the app answer at once that it is being restored (instead of
// queueing on the lifecycle lock, or opening the old file in the window
// between the close and the reopen), and the lifecycle lock keeps opens,
// closes and deletes of the app out until the restore is done.
#include "runtime/runtime.h"

namespace orvane::runtime {

base::Error RestoringError(std::string_view app_uuid) {
  return base::Error(base::ErrorKind::kUnavailable,
                     "open app " + std::string(app_uuid) +
                         ": this app is being restored from a backup — try "
                         "again in a moment")
      .WithPayload(AppRestoring{});
}

bool Runtime::Restoring(std::string_view app_uuid) const {
  std::lock_guard lock(mu_);
  return restoring_.contains(app_uuid);
}

base::Result<std::unique_ptr<HeldApp>> Runtime::HoldApp(
    std::string_view app_uuid) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return base::Fail(base::ErrorKind::kClosed, "runtime: closed");
    if (!restoring_.emplace(app_uuid).second) {
      return base::Fail(base::ErrorKind::kUnavailable,
                        "a restore of this app is already under way");
    }
  }
  return std::make_unique<AppHold>(shared_from_this(), std::string(app_uuid),
                                   LifecycleLock(app_uuid));
}

AppHold::AppHold(std::shared_ptr<Runtime> rt, std::string uuid,
                 std::shared_ptr<std::mutex> life)
    : rt_(std::move(rt)),
      uuid_(std::move(uuid)),
      life_(std::move(life)),
      lock_(*life_) {}

AppHold::~AppHold() {
  lock_.unlock();
  std::lock_guard lock(rt_->mu_);
  auto it = rt_->restoring_.find(uuid_);
  if (it != rt_->restoring_.end()) rt_->restoring_.erase(it);
}

base::Status AppHold::Close() { return rt_->CloseLocked(uuid_); }

base::Result<std::shared_ptr<App>> AppHold::Open() {
  return rt_->OpenLocked(uuid_);
}

}  // namespace orvane::runtime
