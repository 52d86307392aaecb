// Signing in and out, the account's deletion and what the sign-in refusal of
// a device bound elsewhere reports.
#include <fmt/format.h>

#include "base/log.h"
#include "crypto/credentials.h"
#include "runtime/account/account.h"
#include "runtime/account/device_name.h"
#include "runtime/account/hosted_call.h"

namespace orvane::runtime {
namespace {

// An absent key and a value that is not a string both come back as "", so FromJSON decides which
// fields may be empty.
std::string TextOf(const json::Value& o, std::string_view key) {
  const json::Value* v = o.Find(key);
  auto s = v ? v->GetString() : std::nullopt;
  return s ? std::string(*s) : std::string();
}

// Zero stands for an absent or non-integer value; FromJSON relies on that to tell that the server
// named no refresh expiry.
int64_t IntOf(const json::Value& o, std::string_view key) {
  const json::Value* v = o.Find(key);
  return v ? v->GetInt64().value_or(0) : 0;
}

}  // namespace

// Reads each field leniently and judges the result once at the end. Only the token, the user and
// the two expiries are required; a missing refresh token, name, email or device status passes as
// empty and is dealt with by FinishLoginLocked and AfterLogin.
base::Result<SessionPayload> SessionPayload::FromJSON(const json::Value& answer,
                                                      int64_t now_ms) {
  SessionPayload p;
  p.token = TextOf(answer, "token");
  p.expires_at = IntOf(answer, "expiresAt");
  p.refresh_token = TextOf(answer, "refreshToken");
  p.refresh_expires_at = IntOf(answer, "refreshExpiresAt");
  p.user_uuid = TextOf(answer, "userUuid");
  p.device_status = TextOf(answer, "deviceStatus");
  p.name = TextOf(answer, "name");
  p.email = TextOf(answer, "email");
  // Without its own end the refresh expiry takes that of the access token: expiresAt 5000 and no
  // refreshExpiresAt give 5000 for both. This must come before the check below, which would
  // otherwise refuse the 0.
  if (p.refresh_expires_at == 0) p.refresh_expires_at = p.expires_at;
  // Stored as it came, an answer like this would sign the device in to
  // nobody, or lock it out at once.
  if (p.token.empty() || p.user_uuid.empty() || p.expires_at <= now_ms ||
      p.refresh_expires_at <= now_ms) {
    // An expiry equal to now_ms already counts as past, so with now_ms 5000 an expiresAt of 5000
    // is refused and 5001 is accepted.
    return base::Fail(
        HostedError(502, "the server's sign-in answer was incomplete"));
  }
  return p;
}

// Built both for the server's 409 in PostSession and for the profile's own refusal in
// FinishLoginLocked, so callers handle the two alike.
base::Error DeviceOwnedElsewhereError() {
  return base::Error(base::ErrorKind::kAlreadyBound, kDeviceOwnedElsewhereText)
      .WithPayload(DeviceOwnedElsewhere{});
}

// Goes by the payload and not by the kind, because a kAlreadyBound error raised elsewhere does not
// carry it.
bool IsDeviceOwnedElsewhere(const base::Error& err) {
  return err.Payload<DeviceOwnedElsewhere>() != nullptr;
}

// An empty origin means no server is set, or the setting could not be read. An origin without a
// session means the device knows its server but has no stored session that could be read, so
// callers must test the session before using it.
CurrentAccount AccountClient::Current() {
  CurrentAccount out;
  auto origin = sign_in_.Profile().Setting(profile::kSettingServerOrigin);
  if (!origin || origin->empty()) return out;
  out.origin = *origin;
  if (auto s = sign_in_.HostedSession(out.origin)) out.session = std::move(*s);
  return out;
}

// Sends the request with an empty token, since no session exists yet, and stores nothing: the
// payload takes effect only once FinishLogin or FinishSwitch applies it.
base::Result<SessionPayload> AccountClient::PostSession(
    const base::CancelToken& cancel, std::string_view origin,
    std::string_view path, json::Object body) {
  json::Value request(std::move(body));
  json::Value answer;
  if (auto st = HostedDo(sign_in_.HostedClient(), cancel, "POST", origin, path,
                         "", &request, &answer);
      !st) {
    // A conflict is the one status translated here; other failures keep their own error.
    if (HostedStatusOf(st.error()) == 409) {
      return base::Fail(DeviceOwnedElsewhereError());
    }
    return base::Fail(std::move(st).error());
  }
  // The clock is read after the answer has arrived, so time spent on the call counts against the
  // expiries.
  return SessionPayload::FromJSON(answer, sign_in_.Now());
}

// The device is passed in because a sign-in need not be for the identity in use: FinishSwitch
// works with a fresh one that is not stored yet.
base::Result<SessionPayload> AccountClient::Authenticate(
    const base::CancelToken& cancel, std::string_view origin,
    std::string_view email, std::string_view password,
    const crypto::Device& device) {
  return PostSession(
      cancel, origin, "/v1/sessions",
      json::Object{
          {"email", json::Value(email)},
          {"password", json::Value(password)},
          {"deviceUuid", json::Value(device.uuid)},
          {"devicePublicKey", json::Value(device.PublicKeyBase64())},
          {"deviceName", json::Value(DeviceName(sign_in_.Profile()))}});
}

base::Result<SessionPayload> AccountClient::AuthenticateOAuth(
    const base::CancelToken& cancel, std::string_view origin,
    std::string_view code, std::string_view state,
    const crypto::Device& device) {
  return PostSession(
      cancel, origin, "/v1/sessions/oauth",
      json::Object{{"code", json::Value(code)},
                   {"deviceUuid", json::Value(device.uuid)},
                   {"devicePublicKey", json::Value(device.PublicKeyBase64())},
                   {"deviceName", json::Value(DeviceName(sign_in_.Profile()))},
                   {"state", json::Value(state)}});
}

// The caller must hold the mutex of this origin's state and have raised its generation, as
// FinishLogin and FinishSwitch do. Binding comes first so that a device bound to another account
// is refused before any credential or session is overwritten.
base::Result<json::Object> AccountClient::FinishLoginLocked(
    std::string_view origin, std::string_view typed_email,
    const SessionPayload& p) {
  profile::Profile& prof = sign_in_.Profile();
  if (auto st = prof.BindAccount(p.user_uuid, origin); !st) {
    if (st.error().Is(base::ErrorKind::kAlreadyBound)) {
      return base::Fail(DeviceOwnedElsewhereError());
    }
    return base::Fail(std::move(st).error());
  }
  ORVANE_RETURN_IF_ERROR(
      crypto::SaveAccessToken(sign_in_.KeyStore(), origin, p.token));
  // An answer without a refresh token leaves the stored device credential as it is instead of
  // replacing it with an empty one.
  if (!p.refresh_token.empty()) {
    ORVANE_RETURN_IF_ERROR(crypto::SaveDeviceCredential(
        sign_in_.KeyStore(), origin, p.refresh_token));
  }
  ORVANE_RETURN_IF_ERROR(prof.SaveSession(origin, p.user_uuid, p.expires_at,
                                          p.refresh_expires_at));
  ORVANE_RETURN_IF_ERROR(
      prof.SetSetting(profile::kSettingServerOrigin, origin));
  // The address the server reports wins over the one typed; the typed one is used only when the
  // answer has none.
  const std::string email =
      p.email.empty() ? std::string(typed_email) : p.email;
  ORVANE_RETURN_IF_ERROR(prof.SetSetting(profile::kSettingAccountEmail, email));
  // An empty name is skipped so that it does not overwrite the local user's.
  if (!p.name.empty()) ORVANE_RETURN_IF_ERROR(prof.SetLocalUser(p.name, email));
  return json::Object{{"connected", json::Value(true)},
                      {"serverOrigin", json::Value(origin)},
                      {"email", json::Value(email)},
                      {"name", json::Value(p.name)},
                      {"userUuid", json::Value(p.user_uuid)},
                      {"deviceStatus", json::Value(p.device_status)}};
}

// Must run without the origin's mutex, which a renewal also takes, and after a switch has released
// its guard, since apps cannot be opened until then.
void AccountClient::AfterLogin(const std::string& origin,
                               const SessionPayload& p, json::Object& answer) {
  sign_in_.KeepSessionFresh();
  // A device the account has not approved yet may not sync: nothing starts.
  if (p.device_status != "approved") return;
  // The key is present only when this call started the copy; otherwise it is left out, not set to
  // false.
  if (sign_in_.StartAdoption(origin)) answer.Set("adopting", json::Value(true));
  sign_in_.StartUploadSweep(origin);
}

base::Result<json::Object> AccountClient::FinishLogin(
    std::string_view origin, std::string_view typed_email,
    const SessionPayload& payload) {
  auto state = State(origin);
  json::Object answer;
  {
    std::lock_guard lock(state->mu);
    // A renewal that began earlier holds the old number, and RefreshOnce drops its answer when the
    // two differ. Without this a late answer could overwrite the session stored below.
    ++state->generation;
    state->signed_out_reason.clear();
    ORVANE_ASSIGN_OR_RETURN(answer,
                            FinishLoginLocked(origin, typed_email, payload));
  }
  AfterLogin(std::string(origin), payload, answer);
  return answer;
}

base::Result<json::Object> AccountClient::Login(const base::CancelToken& cancel,
                                                std::string_view origin,
                                                std::string_view email,
                                                std::string_view password) {
  // The network call runs before any lock is taken, so a slow server does not hold up others that
  // need the origin's state.
  ORVANE_ASSIGN_OR_RETURN(
      SessionPayload p,
      Authenticate(cancel, origin, email, password, *sign_in_.Device()));
  return FinishLogin(origin, email, p);
}

// Returns the origin signed out of, or an empty string when no server is set and there was nothing
// to do.
base::Result<std::string> AccountClient::SignOut(
    const base::CancelToken& cancel) {
  auto setting = sign_in_.Profile().Setting(profile::kSettingServerOrigin);
  if (!setting || setting->empty()) return std::string();
  const std::string origin = *setting;
  CurrentAccount current = Current();
  if (current.session) {
    if (auto st =
            HostedDo(sign_in_.HostedClient(), cancel, "DELETE", origin,
                     "/v1/sessions", current.session->token, nullptr, nullptr);
        !st) {
      // A failed revocation is only logged, so the device can also sign out locally when the
      // server cannot be reached.
      base::LogStepFailed("sign-out", "revoking the session", st.error());
    }
  }
  {
    auto state = State(origin);
    std::lock_guard lock(state->mu);
    ++state->generation;
    state->signed_out_reason.clear();
    ORVANE_RETURN_IF_ERROR(sign_in_.Profile().DeleteSession(origin));
    ORVANE_RETURN_IF_ERROR(
        crypto::DeleteCredentials(sign_in_.KeyStore(), origin));
  }
  // Stopping waits for background work, so it happens after the mutex is released: a renewal under
  // way needs that mutex to finish. It precedes closing because OpenApp opens an app again on use.
  sign_in_.StopAdoption();
  sign_in_.CloseAllApps();
  return origin;
}

// The caller must pass an account whose session is set; it is read without a check. The server is
// asked first, and if it refuses, nothing on the device changes.
base::Result<json::Object> AccountClient::DeleteAccount(
    const base::CancelToken& cancel, const CurrentAccount& account,
    json::Value body) {
  if (!body.is_object()) body = json::Object{};
  json::Value answer;
  ORVANE_RETURN_IF_ERROR(HostedDo(sign_in_.HostedClient(), cancel, "POST",
                                  account.origin, "/v1/account/delete",
                                  account.session->token, &body, &answer));
  {
    auto state = State(account.origin);
    std::lock_guard lock(state->mu);
    ++state->generation;
    state->signed_out_reason.clear();
    // From here the account is gone on the server, so local failures are logged and the remaining
    // steps still run.
    if (auto st = sign_in_.Profile().DeleteSession(account.origin); !st) {
      base::Logf("runtime",
                 "account deleted: forgetting the local session "
                 "failed: {}",
                 st.error().message());
    }
    if (auto st =
            crypto::DeleteCredentials(sign_in_.KeyStore(), account.origin);
        !st) {
      base::Logf("runtime",
                 "account deleted: discarding the device "
                 "credential failed: {}",
                 st.error().message());
    }
  }
  sign_in_.StopAdoption();
  sign_in_.CloseAllApps();
  // Starts from the server's own fields, then sets the two below last so that they win over any of
  // the same name.
  json::Object out = answer.is_object() ? answer.as_object() : json::Object{};
  out.Set("connected", json::Value(false));
  out.Set("serverOrigin", json::Value(account.origin));
  return out;
}

// Returns all registered apps first, then those with no server origin: five apps of which two have
// none give {5, 2}. An unreadable registry gives {0, 0}.
std::pair<int64_t, int64_t> AccountClient::LocalAppCounts() {
  auto apps = sign_in_.Apps();
  if (!apps) return {0, 0};
  int64_t device_only = 0;
  for (const auto& reg : *apps) {
    if (reg.server_origin.empty()) ++device_only;
  }
  return {static_cast<int64_t>(apps->size()), device_only};
}

// Adds up pending changes and unresolved conflicts: three pending and one open conflict in an app
// count as 4. Apps are opened to be counted, so this fails for each of them during an account
// switch.
int64_t AccountClient::UnsentChanges() {
  auto apps = sign_in_.Apps();
  if (!apps) return 0;
  int64_t total = 0;
  for (const auto& reg : *apps) {
    if (reg.server_origin.empty() || !reg.local) continue;
    // The lambda gives the macros something to return from, so a failure ends the count of this
    // app and not the whole sum.
    auto count = [&]() -> base::Result<int64_t> {
      ORVANE_ASSIGN_OR_RETURN(auto app, sign_in_.OpenApp(reg.app_uuid));
      ORVANE_ASSIGN_OR_RETURN(
          auto row,
          app->db->QueryRow(
              "SELECT (SELECT count(*) FROM pending_changes) + (SELECT "
              "count(*) FROM document_conflicts WHERE resolved_at IS NULL)"));
      return row ? row->Int64(0) : 0;
    }();
    if (!count) {
      base::Logf("switch", "counting unsent changes in {}: {}", reg.app_uuid,
                 count.error().message());
      // An app that cannot be counted adds nothing, so the total is a lower bound.
      continue;
    }
    total += *count;
  }
  return total;
}

}  // namespace orvane::runtime
