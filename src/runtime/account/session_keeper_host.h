// What the session keeper asks of the runtime: the stored session and the
// device credential it renews with, the clock, the account client whose
// renewal it shares, and a place among the background tasks.
#ifndef ORVANE_RUNTIME_ACCOUNT_SESSION_KEEPER_HOST_H_
#define ORVANE_RUNTIME_ACCOUNT_SESSION_KEEPER_HOST_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "base/cancel.h"
#include "crypto/keystore.h"
#include "profile/profile.h"

namespace orvane::runtime {

class AccountClient;

class SessionKeeperHost {
 public:
  virtual profile::Profile& Profile() = 0;
  virtual crypto::KeyStore& KeyStore() = 0;
  // The current time in Unix milliseconds.
  virtual int64_t Now() const = 0;
  virtual AccountClient& Accounts() = 0;

  // Runs `task` among the background tasks shut-down waits for; false once
  // closing.
  virtual bool Spawn(std::function<void()> task) = 0;
  // Cancelled when the host closes.
  virtual base::CancelToken LifeToken() const = 0;
  // The host for the keeper's task: it may outlive the host's owner.
  virtual std::weak_ptr<SessionKeeperHost> WeakSessionKeeperHost() = 0;

 protected:
  ~SessionKeeperHost() = default;
};

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_ACCOUNT_SESSION_KEEPER_HOST_H_
