// What the sync client and the per-app sync loops ask of the runtime that
// owns them: the open apps and the making and removal of one, the device,
// the stored sessions of hosted servers and the client that calls them, the
// installed syncer, the change hub and the background tasks.
#ifndef ORVANE_RUNTIME_SYNCDRIVER_SYNC_HOST_H_
#define ORVANE_RUNTIME_SYNCDRIVER_SYNC_HOST_H_

#include <functional>
#include <memory>
#include <string_view>

#include "base/cancel.h"
#include "base/error.h"
#include "crypto/device.h"
#include "profile/profile.h"
#include "runtime/app/app.h"
#include "runtime/app/create_options.h"
#include "runtime/syncdriver/bgsync.h"
#include "runtime/syncdriver/changehub.h"
#include "runtime/syncdriver/syncer.h"

namespace orvane::net {
class HttpClient;
}  // namespace orvane::net

namespace orvane::runtime {

class SyncHost {
 public:
  virtual profile::Profile& Profile() = 0;
  virtual std::shared_ptr<const crypto::Device> Device() const = 0;

  // The app if it is open now; never opens it.
  virtual std::shared_ptr<App> OpenedApp(std::string_view app_uuid) = 0;
  // Creates, registers and opens an app (a copy of an account's app).
  virtual base::Result<std::shared_ptr<App>> CreateApp(
      CreateOptions options) = 0;
  // Closes the app and removes its files, key and registry row.
  virtual base::Status DeleteApp(std::string_view app_uuid) = 0;
  // Hands the app's store its identity again after a round stored a new role
  // or identities.
  virtual void RefreshAppIdentity(App& app) = 0;

  // The syncer installed now (never null while the host is open).
  virtual std::shared_ptr<Syncer> CurrentSyncer() = 0;
  virtual ChangeHub& Hub() = 0;
  virtual SyncLoops& Loops() = 0;

  // The client for calls to hosted servers.
  virtual net::HttpClient& HostedClient() = 0;
  // The stored session of `origin`; kProfileNotFound when there is none.
  virtual base::Result<profile::Session> HostedSession(
      std::string_view origin) = 0;
  // The session for a call about to be made, renewed first when its access
  // token runs out soon.
  virtual base::Result<profile::Session> EnsureFreshSession(
      const base::CancelToken& cancel, std::string_view origin) = 0;

  // Runs `task` among the background tasks shut-down waits for; false once
  // closing.
  virtual bool Spawn(std::function<void()> task) = 0;
  // The host for a background task: it may outlive the host's owner.
  virtual std::weak_ptr<SyncHost> WeakSyncHost() = 0;

 protected:
  ~SyncHost() = default;
};

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_SYNCDRIVER_SYNC_HOST_H_
