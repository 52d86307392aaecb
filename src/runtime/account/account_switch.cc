// Switching the device to another account: the previous account's apps, keys
// and credentials are erased and the device takes a fresh identity. From the
// start of the erasure until the new sign-in is stored no app can be opened,
// so nothing of the previous account is readable while its files go.
#include <fmt/format.h>

#include "base/log.h"
#include "crypto/credentials.h"
#include "runtime/account/account.h"
#include "runtime/account/hosted_call.h"

namespace orvane::runtime {

base::Result<json::Object> AccountClient::FinishSwitch(
    const base::CancelToken& cancel, std::string_view origin,
    std::string_view typed_email, const crypto::Device& fresh,
    const SessionPayload& payload, const SignInAgain& again) {
  ORVANE_ASSIGN_OR_RETURN(profile::Binding binding,
                          switch_.Profile().LocalBinding(), "switch");
  if (binding.Bound() && binding.account_uuid == payload.user_uuid) {
    // The account already bound here: the fresh device is not needed, and
    // retiring it ends the session issued to it. Signed in again as this
    // device, the session kept is this device's own.
    std::optional<SessionPayload> own;
    if (again) {
      ORVANE_ASSIGN_OR_RETURN(own, again());
    }
    const std::string& token = own ? own->token : payload.token;
    if (auto st =
            HostedDo(switch_.HostedClient(), cancel, "DELETE", origin,
                     "/v1/devices/" + fresh.uuid, token, nullptr, nullptr);
        !st) {
      base::Logf("switch",
                 "retiring the unused throwaway device failed (harmless): {}",
                 st.error().message());
    }
    return FinishLogin(origin, typed_email, own ? *own : payload);
  }

  std::lock_guard switching(switch_mu_);
  std::optional<AccountSwitchGuard> guard;
  guard.emplace(switch_);
  switch_.StopAdoption();
  switch_.CloseAllApps();
  ORVANE_ASSIGN_OR_RETURN(auto apps, switch_.Apps(), "switch: list apps");
  std::string previous;
  if (auto s = switch_.Profile().Setting(profile::kSettingServerOrigin)) {
    previous = *s;
  }
  json::Object answer;
  {
    auto next = State(origin);
    auto prev = previous.empty() ? next : State(previous);
    std::unique_lock a(next->mu, std::defer_lock);
    std::unique_lock b(prev->mu, std::defer_lock);
    if (prev == next) {
      a.lock();
    } else {
      std::lock(a, b);
    }
    ++next->generation;
    ++prev->generation;
    next->signed_out_reason.clear();
    prev->signed_out_reason.clear();
    if (!previous.empty()) {
      if (auto st = crypto::DeleteCredentials(switch_.KeyStore(), previous);
          !st) {
        base::LogStepFailed("switch", "discarding the previous credentials",
                            st.error());
      }
    }
    ORVANE_RETURN_IF_ERROR(switch_.Profile().ResetForNewAccount(), "switch");
    for (const profile::AppReg& reg : apps)
      switch_.EraseAppFiles(reg, "switch");
    ORVANE_RETURN_IF_ERROR(crypto::StoreDevice(switch_.KeyStore(), fresh),
                           "switch");
    switch_.SetDevice(fresh);
    ORVANE_ASSIGN_OR_RETURN(answer,
                            FinishLoginLocked(origin, typed_email, payload));
  }
  answer.Set("switched", json::Value(true));
  guard.reset();
  AfterLogin(std::string(origin), payload, answer);
  return answer;
}

}  // namespace orvane::runtime
