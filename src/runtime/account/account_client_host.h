// What the account client asks of the runtime, one host for each of its
// jobs: signing in and out (SignInHost), switching the device to another
// account (AccountSwitchHost) and renewing the access token
// (SessionRenewalHost). The client is handed one AccountClientHost, which
// joins the three, and each job reaches the runtime through its own.
#ifndef ORVANE_RUNTIME_ACCOUNT_ACCOUNT_CLIENT_HOST_H_
#define ORVANE_RUNTIME_ACCOUNT_ACCOUNT_CLIENT_HOST_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "crypto/device.h"
#include "crypto/keystore.h"
#include "profile/profile.h"
#include "runtime/app/app.h"

namespace orvane::net {
class HttpClient;
}  // namespace orvane::net

namespace orvane::runtime {

// Signing in and out, deleting the account and counting what the device
// holds: the stored sign-in, the server, the apps of the registry, and the
// background work that starts and stops with the account.
class SignInHost {
 public:
  virtual profile::Profile& Profile() = 0;
  virtual crypto::KeyStore& KeyStore() = 0;
  virtual std::shared_ptr<const crypto::Device> Device() const = 0;
  // The current time in Unix milliseconds.
  virtual int64_t Now() const = 0;

  virtual net::HttpClient& HostedClient() = 0;
  // The stored session of `origin`; kProfileNotFound when there is none.
  virtual base::Result<profile::Session> HostedSession(
      std::string_view origin) = 0;

  // Every registered app.
  virtual base::Result<std::vector<profile::AppReg>> Apps() = 0;
  // The open app, opened on first use.
  virtual base::Result<std::shared_ptr<App>> OpenApp(
      std::string_view app_uuid) = 0;
  virtual void CloseAllApps() = 0;

  // Starts, or wakes, the task that renews the account's access token.
  virtual void KeepSessionFresh() = 0;
  // Starts the background copy of the account's apps at `origin`; true when
  // this call started it.
  virtual bool StartAdoption(const std::string& origin) = 0;
  // Starts, or wakes, the upload of the apps marked for upload to `origin`.
  virtual bool StartUploadSweep(std::string origin) = 0;
  // Stops the upload sweep and the copy of account apps, waiting for both.
  virtual void StopAdoption() = 0;

 protected:
  ~SignInHost() = default;
};

// A switch to another account: the previous account's apps, keys and
// credentials go, and the device takes a fresh identity.
class AccountSwitchHost {
 public:
  virtual profile::Profile& Profile() = 0;
  virtual crypto::KeyStore& KeyStore() = 0;
  // Replaces the device identity.
  virtual void SetDevice(crypto::Device device) = 0;
  virtual net::HttpClient& HostedClient() = 0;

  // Every registered app.
  virtual base::Result<std::vector<profile::AppReg>> Apps() = 0;
  virtual void CloseAllApps() = 0;
  // Closes the app when open and removes its database files and key; a
  // failure is logged under `area` and the rest goes on.
  virtual void EraseAppFiles(const profile::AppReg& reg,
                             std::string_view area) = 0;
  // While a switch erases the previous account's apps, opening or creating an
  // app fails (calls nest).
  virtual void BeginAccountSwitch() = 0;
  virtual void EndAccountSwitch() = 0;
  // Stops the upload sweep and the copy of account apps, waiting for both.
  virtual void StopAdoption() = 0;

 protected:
  ~AccountSwitchHost() = default;
};

// Renewing the access token with the device credential; a refused credential
// signs the device out and closes every app.
class SessionRenewalHost {
 public:
  virtual profile::Profile& Profile() = 0;
  virtual crypto::KeyStore& KeyStore() = 0;
  virtual std::shared_ptr<const crypto::Device> Device() const = 0;
  // The current time in Unix milliseconds.
  virtual int64_t Now() const = 0;
  virtual net::HttpClient& HostedClient() = 0;
  virtual void CloseAllApps() = 0;

 protected:
  ~SessionRenewalHost() = default;
};

class AccountClientHost : public SignInHost,
                          public AccountSwitchHost,
                          public SessionRenewalHost {
 protected:
  ~AccountClientHost() = default;
};

// Keeps apps from opening for its lifetime (an account switch's erasure).
class AccountSwitchGuard {
 public:
  explicit AccountSwitchGuard(AccountSwitchHost& host) : host_(host) {
    host_.BeginAccountSwitch();
  }
  ~AccountSwitchGuard() { host_.EndAccountSwitch(); }
  AccountSwitchGuard(const AccountSwitchGuard&) = delete;
  AccountSwitchGuard& operator=(const AccountSwitchGuard&) = delete;

 private:
  AccountSwitchHost& host_;
};

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_ACCOUNT_ACCOUNT_CLIENT_HOST_H_
