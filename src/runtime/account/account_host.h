// What the account's pieces (sign-in and sessions, switches, the session
// keeper, apps moved between the device and the account, what workflows read
// from the account server) ask of the runtime: what sync asks, the key store
// and the device, the clock, the account client and the adoption tracker, the
// apps of the registry and their opening and closing, and the background
// work that starts and stops with the account.
#ifndef ORVANE_RUNTIME_ACCOUNT_ACCOUNT_HOST_H_
#define ORVANE_RUNTIME_ACCOUNT_ACCOUNT_HOST_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "crypto/device.h"
#include "crypto/keystore.h"
#include "profile/profile.h"
#include "runtime/account/adoption.h"
#include "runtime/account/upload_host.h"
#include "runtime/app/app.h"
#include "runtime/syncdriver/sync_host.h"

namespace orvane::runtime {

class AccountClient;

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

class AccountHost : public SyncHost, public UploadHost {
 public:
  // Named once for both the sync client and the upload mark.
  profile::Profile& Profile() override = 0;

  virtual crypto::KeyStore& KeyStore() = 0;
  // Replaces the device identity (switching account).
  virtual void SetDevice(crypto::Device device) = 0;
  // The current time in Unix milliseconds (the test clock when one is set).
  virtual int64_t Now() const = 0;
  virtual AccountClient& Accounts() = 0;
  virtual AdoptionTracker& Adoption() = 0;
  // The local sign-in state, read from the profile on every call; a failed
  // read is "unbound".
  virtual LocalAuthInfo LocalAuth() = 0;

  // The open app, opened on first use.
  virtual base::Result<std::shared_ptr<App>> OpenApp(
      std::string_view app_uuid) = 0;
  virtual base::Status CloseApp(std::string_view app_uuid) = 0;
  virtual void CloseAllApps() = 0;
  // Every registered app.
  virtual base::Result<std::vector<profile::AppReg>> Apps() = 0;
  // Closes the app when open and removes its database files and key; a
  // failure is logged under `area` and the rest goes on.
  virtual void EraseAppFiles(const profile::AppReg& reg,
                             std::string_view area) = 0;
  // While an account switch erases the previous account's apps, opening or
  // creating an app fails (calls nest).
  virtual void BeginAccountSwitch() = 0;
  virtual void EndAccountSwitch() = 0;

  // Starts, or wakes, the task that renews the account's access token.
  virtual void KeepSessionFresh() = 0;
  // Starts the background copy of the account's apps at `origin`; true when
  // this call started it.
  virtual bool StartAdoption(const std::string& origin) = 0;
  // Stops the upload sweep and the copy of account apps, waiting for both.
  virtual void StopAdoption() = 0;

  // Cancelled when the host closes.
  virtual base::CancelToken LifeToken() const = 0;
  // The host for a background task: it may outlive the host's owner.
  virtual std::weak_ptr<AccountHost> WeakAccountHost() = 0;

 protected:
  ~AccountHost() = default;
};

// Keeps apps from opening for its lifetime (an account switch's erasure).
class AccountSwitchGuard {
 public:
  explicit AccountSwitchGuard(AccountHost& host) : host_(host) {
    host_.BeginAccountSwitch();
  }
  ~AccountSwitchGuard() { host_.EndAccountSwitch(); }
  AccountSwitchGuard(const AccountSwitchGuard&) = delete;
  AccountSwitchGuard& operator=(const AccountSwitchGuard&) = delete;

 private:
  AccountHost& host_;
};

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_ACCOUNT_ACCOUNT_HOST_H_
