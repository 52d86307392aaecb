// What moving apps between the device and the account asks of the runtime:
// the registry in the profile, the client for the server and the sessions it
// calls with, the opening, closing and making of an app, the sync loops a new
// hosted app joins, and the tracker of the apps arriving from the account.
#ifndef ORVANE_RUNTIME_ACCOUNT_ACCOUNT_APPS_HOST_H_
#define ORVANE_RUNTIME_ACCOUNT_ACCOUNT_APPS_HOST_H_

#include <memory>
#include <string_view>

#include "base/cancel.h"
#include "base/error.h"
#include "profile/profile.h"
#include "runtime/account/adoption.h"
#include "runtime/app/app.h"
#include "runtime/app/create_options.h"
#include "runtime/syncdriver/bgsync.h"

namespace orvane::net {
class HttpClient;
}  // namespace orvane::net

namespace orvane::runtime {

class AccountAppsHost {
 public:
  virtual profile::Profile& Profile() = 0;

  virtual net::HttpClient& HostedClient() = 0;
  // The stored session of `origin`; kProfileNotFound when there is none.
  virtual base::Result<profile::Session> HostedSession(
      std::string_view origin) = 0;
  // The session for a call about to be made, renewed first when its access
  // token runs out soon.
  virtual base::Result<profile::Session> EnsureFreshSession(
      const base::CancelToken& cancel, std::string_view origin) = 0;

  // The open app, opened on first use.
  virtual base::Result<std::shared_ptr<App>> OpenApp(
      std::string_view app_uuid) = 0;
  virtual base::Status CloseApp(std::string_view app_uuid) = 0;
  // Creates, registers and opens an app.
  virtual base::Result<std::shared_ptr<App>> CreateApp(
      CreateOptions options) = 0;
  virtual SyncLoops& Loops() = 0;
  virtual AdoptionTracker& Adoption() = 0;

 protected:
  ~AccountAppsHost() = default;
};

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_ACCOUNT_ACCOUNT_APPS_HOST_H_
