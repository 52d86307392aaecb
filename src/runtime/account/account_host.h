// The account side of the runtime as a whole, for those that reach all of
// it (the handlers): every host of the account room (a read from the account
// server, apps moved between the device and the account, the account client's
// jobs, the session keeper, the upload mark), what sync asks, and the local
// sign-in state. Each piece of the room asks only for its own host; this one
// joins them, so that a call named in several is named once here.
#ifndef ORVANE_RUNTIME_ACCOUNT_ACCOUNT_HOST_H_
#define ORVANE_RUNTIME_ACCOUNT_ACCOUNT_HOST_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "crypto/device.h"
#include "crypto/keystore.h"
#include "profile/profile.h"
#include "runtime/account/account_apps_host.h"
#include "runtime/account/account_client_host.h"
#include "runtime/account/hosted_read_host.h"
#include "runtime/account/session_keeper_host.h"
#include "runtime/account/upload_host.h"
#include "runtime/app/app.h"
#include "runtime/app/create_options.h"
#include "runtime/syncdriver/bgsync.h"
#include "runtime/syncdriver/sync_host.h"
#include "runtime/syncdriver/syncer.h"

namespace orvane::runtime {

// The local sign-in state: "ok", "lapsed" or "unbound", with the binding as
// read and the session's refresh expiry (0 when there is none).
struct LocalAuthInfo {
  std::string state;
  std::string local_user_uuid;
  std::string account_uuid;
  std::string account_origin;
  int64_t bound_at = 0;
  int64_t refresh_expires_at = 0;
};

class AccountHost : public SyncHost,
                    public UploadHost,
                    public HostedReadHost,
                    public AccountAppsHost,
                    public AccountClientHost,
                    public SessionKeeperHost {
 public:
  // The local sign-in state, read from the profile on every call; a failed
  // read is "unbound".
  virtual LocalAuthInfo LocalAuth() = 0;

  // Named by more than one of the hosts joined here.
  profile::Profile& Profile() override = 0;
  crypto::KeyStore& KeyStore() override = 0;
  std::shared_ptr<const crypto::Device> Device() const override = 0;
  int64_t Now() const override = 0;
  net::HttpClient& HostedClient() override = 0;
  base::Result<profile::Session> HostedSession(
      std::string_view origin) override = 0;
  base::Result<profile::Session> EnsureFreshSession(
      const base::CancelToken& cancel, std::string_view origin) override = 0;
  std::shared_ptr<Syncer> CurrentSyncer() override = 0;
  base::Result<std::vector<profile::AppReg>> Apps() override = 0;
  base::Result<std::shared_ptr<App>> OpenApp(
      std::string_view app_uuid) override = 0;
  base::Result<std::shared_ptr<App>> CreateApp(CreateOptions options) override =
      0;
  void CloseAllApps() override = 0;
  SyncLoops& Loops() override = 0;
  bool Spawn(std::function<void()> task) override = 0;
  bool StartUploadSweep(std::string origin) override = 0;
  void StopAdoption() override = 0;

 protected:
  ~AccountHost() = default;
};

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_ACCOUNT_ACCOUNT_HOST_H_
