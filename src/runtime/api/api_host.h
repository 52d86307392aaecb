// What the handlers ask of the program that serves them: the app a request
// names and the server's settings, and the hosts of the rooms they call into
// (the account and sync parts, the assistant, design changes) with the
// profile's own part (its folder, database and key store, and the apps it
// holds), which the server hands out.
#ifndef ORVANE_RUNTIME_API_API_HOST_H_
#define ORVANE_RUNTIME_API_API_HOST_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "crypto/keystore.h"
#include "profile/profile.h"
#include "runtime/account/account_host.h"
#include "runtime/app/app.h"
#include "runtime/assistant/assistant_host.h"
#include "runtime/designchange/design_host.h"
#include "runtime/http/http.h"
#include "runtime/http/server_settings.h"

namespace orvane::runtime {

// One app held for a restore: requests for it are refused while the hold
// lives. Close and Open act on the app under its lifecycle lock.
class HeldApp {
 public:
  virtual ~HeldApp() = default;
  virtual base::Status Close() = 0;
  virtual base::Result<std::shared_ptr<App>> Open() = 0;
};

// The profile's part of the program: its folder (snapshots, exports and
// support bundles go under it), its database and key store, the clock, and
// the apps this device holds.
class ProfileHost {
 public:
  virtual const std::string& Dir() const = 0;
  virtual profile::Profile& Profile() = 0;
  virtual crypto::KeyStore& KeyStore() = 0;
  // The current time in Unix milliseconds (the test clock when one is set).
  virtual int64_t Now() const = 0;

  // Keeps every request from opening the app until the hold ends (waiting
  // for an open or close under way). kUnavailable when a restore already
  // holds it.
  virtual base::Result<std::unique_ptr<HeldApp>> HoldApp(
      std::string_view app_uuid) = 0;
  // Frees this device of the app's copy, keeping its registry row.
  virtual base::Status RemoveLocalCopy(std::string_view app_uuid) = 0;
  // The number of live data records; an app that is not open is opened for
  // the count and closed again.
  virtual base::Result<int64_t> DocCount(std::string_view app_uuid) = 0;
  // The ten most recently opened apps.
  virtual base::Result<std::vector<profile::AppReg>> RecentApps() = 0;

 protected:
  ~ProfileHost() = default;
};

class ApiHost {
 public:
  // The app of the path value `app`, opened on first use; on failure the
  // answer is written and null given.
  virtual std::shared_ptr<App> AppFrom(ResponseWriter& w, Request& req) = 0;
  // The same for an app named in a body.
  virtual std::shared_ptr<App> OpenAppByUUID(ResponseWriter& w,
                                             std::string_view app_uuid) = 0;
  virtual const ServerSettings& settings() const = 0;

  virtual ProfileHost& Local() = 0;
  virtual AccountHost& Account() = 0;
  virtual AssistantHost& Assistants() = 0;
  virtual DesignHost& Design() = 0;

 protected:
  ~ApiHost() = default;
};

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_API_API_HOST_H_
