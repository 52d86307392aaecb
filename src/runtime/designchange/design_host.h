// What a design change and its follow-up work ask of the runtime that owns
// the app: the app's registry row, the background tasks the walks run among
// and the token that ends them, and the step names tests stop the process at.
#ifndef ORVANE_RUNTIME_DESIGNCHANGE_DESIGN_HOST_H_
#define ORVANE_RUNTIME_DESIGNCHANGE_DESIGN_HOST_H_

#include <functional>
#include <memory>
#include <string_view>

#include "base/cancel.h"
#include "profile/profile.h"
#include "runtime/app/app.h"

namespace orvane::runtime {

class DesignHost {
 public:
  // The profile whose registry row carries the app's name, description and
  // icon.
  virtual profile::Profile& Profile() = 0;
  // The app if it is open now; never opens it.
  virtual std::shared_ptr<App> OpenedApp(std::string_view app_uuid) = 0;
  // Runs `task` among the background tasks shut-down waits for; false once
  // closing.
  virtual bool Spawn(std::function<void()> task) = 0;
  // Cancelled when the host closes.
  virtual base::CancelToken LifeToken() const = 0;
  // Tells the host's step hook that long work reached a named step.
  virtual void Step(std::string_view step) const = 0;
  // The host for a background task: it may outlive the host's owner.
  virtual std::weak_ptr<DesignHost> WeakDesignHost() = 0;

 protected:
  ~DesignHost() = default;
};

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_DESIGNCHANGE_DESIGN_HOST_H_
