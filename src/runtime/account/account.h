// The device's account with a hosted server: signing in (password and
// browser), signing out, deleting the account, switching the device to another
// account, and keeping the access token fresh with the device credential.
//
// What a signed-in device keeps per server origin: the access token and the
// device credential in the key store, the session row in the profile, and in
// the profile's settings and local user the account's origin, address and the
// binding. Every change of these for one origin (sign-in, sign-out, deletion,
// switch, the outcome of a refresh) happens under that origin's lock, never
// across a network call; a refresh applies its answer only when the session it
// started from is still the stored one, so a late answer cannot bring back a
// signed-out session or overwrite another account's.
#ifndef ORVANE_RUNTIME_ACCOUNT_ACCOUNT_H_
#define ORVANE_RUNTIME_ACCOUNT_ACCOUNT_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/cancel.h"
#include "base/error.h"
#include "base/json.h"
#include "crypto/device.h"
#include "profile/profile.h"
#include "runtime/account/account_client_host.h"
#include "runtime/account/oauth_flow.h"

namespace orvane::runtime {

// The answer of a sign-in (password or browser), checked before anything of
// it is stored.
struct SessionPayload {
  std::string token;
  int64_t expires_at = 0;
  std::string refresh_token;       // may be empty
  int64_t refresh_expires_at = 0;  // 0: the same as expires_at
  std::string user_uuid;
  std::string device_status;
  std::string name;
  std::string email;

  // Reads the answer; an answer without a token or user, or whose expiries
  // are not after `now_ms`, is refused (kIo with HostedStatus 502).
  static base::Result<SessionPayload> FromJSON(const json::Value& answer,
                                               int64_t now_ms);
};

// The sign-in refusal of a device that belongs to another account: a payload
// on the error, found again through any wrapping.
struct DeviceOwnedElsewhere {};
inline constexpr char kDeviceOwnedElsewhereText[] =
    "This device is signed in to a different Orvane Forms account.";
base::Error DeviceOwnedElsewhereError();
bool IsDeviceOwnedElsewhere(const base::Error& err);

// The origin of the "server_origin" setting and its usable session, if any.
struct CurrentAccount {
  std::string origin;
  std::optional<profile::Session> session;
};

class AccountClient {
 public:
  explicit AccountClient(AccountClientHost& host)
      : sign_in_(host), switch_(host), renewal_(host) {}
  AccountClient(const AccountClient&) = delete;
  AccountClient& operator=(const AccountClient&) = delete;

  // The origin of the account this device is signed in to and its usable
  // session; never fails.
  CurrentAccount Current();

  // POST /v1/sessions for `device`. A 409 (the server holds the device for
  // another account) becomes the DeviceOwnedElsewhere refusal.
  base::Result<SessionPayload> Authenticate(const base::CancelToken& cancel,
                                            std::string_view origin,
                                            std::string_view email,
                                            std::string_view password,
                                            const crypto::Device& device);
  // POST /v1/sessions/oauth: the browser sign-in's code for `device`.
  base::Result<SessionPayload> AuthenticateOAuth(
      const base::CancelToken& cancel, std::string_view origin,
      std::string_view code, std::string_view state,
      const crypto::Device& device);

  // Binds the profile and stores the session, then (for an approved device)
  // starts the copy of the account's apps and the upload sweep. The account
  // answer for the page.
  base::Result<json::Object> FinishLogin(std::string_view origin,
                                         std::string_view typed_email,
                                         const SessionPayload& payload);
  // Authenticate with the current device identity, then FinishLogin.
  base::Result<json::Object> Login(const base::CancelToken& cancel,
                                   std::string_view origin,
                                   std::string_view email,
                                   std::string_view password);
  // Finishes a sign-in made with a fresh device identity: for the account
  // already bound here it only signs in; for any other it erases the previous
  // account's apps, keys and credentials, adopts the fresh identity and signs
  // in ("switched": true). Apps cannot be opened while the erasure runs.
  //
  // In the first case the fresh device is retired on the server, which ends
  // the session it was given; `again` (when the caller can sign in once more,
  // as with a password) signs in with this device's own identity so that the
  // session stored is one that lasts.
  using SignInAgain = std::function<base::Result<SessionPayload>()>;
  base::Result<json::Object> FinishSwitch(const base::CancelToken& cancel,
                                          std::string_view origin,
                                          std::string_view typed_email,
                                          const crypto::Device& fresh,
                                          const SessionPayload& payload,
                                          const SignInAgain& again = {});

  // Revokes the session on the server (best effort), forgets it here, stops
  // the copy of the account's apps and closes every app. The origin signed
  // out of ("" when none was set).
  base::Result<std::string> SignOut(const base::CancelToken& cancel);
  // Deletes the account on the server, then forgets the session here. The
  // server's answer object with "connected" and "serverOrigin" set.
  base::Result<json::Object> DeleteAccount(const base::CancelToken& cancel,
                                           const CurrentAccount& account,
                                           json::Value body);

  // Renews the access token of `origin` with the device credential. One
  // renewal per origin runs at a time: callers that come meanwhile share its
  // outcome. No credential stored: nothing to do. A refusal (401, 403) signs
  // the device out of that origin and closes every app.
  base::Status RefreshSession(const base::CancelToken& cancel,
                              std::string_view origin);
  // Why this device was signed out of `origin` without being asked (its
  // device credential refused at a renewal), in words for the person; empty
  // otherwise. The next sign-in or sign-out clears it.
  std::string SignedOutReason(std::string_view origin);

  // Registered apps, and those of them that live only on this device.
  std::pair<int64_t, int64_t> LocalAppCounts();
  // Changes of hosted apps the server has not received: queued (rejected
  // ones included) plus open conflicts, counted in each app's database. Opens
  // the apps it counts; they stay open.
  int64_t UnsentChanges();

  OAuthFlows& Flows() { return flows_; }

  // Called when a caller joins a renewal already under way. For tests; set
  // it before any renewal.
  void SetJoinHookForTesting(std::function<void()> hook) {
    join_hook_ = std::move(hook);
  }

 private:
  struct Flight;
  // Per origin: the lock of its stored state, a generation bumped by every
  // change of it, and the refresh in flight.
  struct OriginState {
    std::mutex mu;
    uint64_t generation = 0;
    std::string signed_out_reason;  // guarded by mu
    std::mutex flight_mu;
    std::shared_ptr<Flight> flight;
  };
  std::shared_ptr<OriginState> State(std::string_view origin);

  // FinishLogin's stored part, with the origin's lock held.
  base::Result<json::Object> FinishLoginLocked(std::string_view origin,
                                               std::string_view typed_email,
                                               const SessionPayload& payload);
  // What an approved sign-in starts; after the lock is released.
  void AfterLogin(const std::string& origin, const SessionPayload& payload,
                  json::Object& answer);
  base::Status RefreshOnce(const base::CancelToken& cancel,
                           const std::string& origin, OriginState& state);
  base::Result<SessionPayload> PostSession(const base::CancelToken& cancel,
                                           std::string_view origin,
                                           std::string_view path,
                                           json::Object body);

  // Each job reaches the runtime through its own host: signing in and out
  // (account_login.cc), switching (account_switch.cc) and renewing
  // (account_session.cc).
  SignInHost& sign_in_;
  AccountSwitchHost& switch_;
  SessionRenewalHost& renewal_;
  std::mutex states_mu_;
  std::map<std::string, std::shared_ptr<OriginState>, std::less<>> states_;
  // One erasing switch at a time.
  std::mutex switch_mu_;
  OAuthFlows flows_;
  std::function<void()> join_hook_;
};

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_ACCOUNT_ACCOUNT_H_
