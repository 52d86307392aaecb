/*
 * Answers the page's account requests: signing in and out, registering, switching accounts,
 * managing devices, and signing in through a provider in the browser. A handler reads the body,
 * checks for a session where it needs one, calls the account service or the hosted server, and
 * writes one JSON answer. The reading helpers write the refusal themselves, so a handler just
 * returns when they give nothing. Browser sign-in takes two requests that share a flow kept by the
 * account service: the first creates it and builds the sign-in URL, the second waits on it and
 * finishes the login or switch.
 */
#include "runtime/api/api_account.h"

#include <fmt/format.h>

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "base/log.h"
#include "crypto/device.h"
#include "runtime/account/account.h"
#include "runtime/account/device_name.h"
#include "runtime/account/hosted_call.h"
#include "runtime/api/api_apps.h"
#include "runtime/api/api_sharing.h"
#include "runtime/http/respond.h"

namespace orvane::runtime {
namespace {

constexpr char kConnectFirst[] =
    "connect an account first (Settings → Members & permissions)";

// A missing member and one that is not a string both read as "", so callers cannot tell them apart
// from an empty text.
std::string BodyText(const json::Value& body, std::string_view key) {
  const json::Value* v = body.Find(key);
  auto s = v ? v->GetString() : std::nullopt;
  return s ? std::string(*s) : std::string();
}

std::string Trim(std::string_view s) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
           c == '\f';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Lowers ASCII letters only; the bytes of other UTF-8 characters pass through unchanged, so "
// Ann@X " gives "ann@x" but "É" stays as it is.
std::string TrimLower(std::string_view s) {
  std::string out = Trim(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

// Percent-encodes everything outside the unreserved set, so a value cannot add a path segment or a
// query parameter of its own: "a/b&c" becomes "a%2Fb%26c".
std::string Encode(std::string_view s) {
  return boost::urls::encode(s, boost::urls::unreserved_chars);
}

// What every sign-in request carries.
struct SignInForm {
  // The decoded body as sent, for handlers that need more members or the untrimmed email.
  json::Value body;
  std::string origin;
  std::string email;  // trimmed, lower case
  std::string password;
};

// Gives nothing after having written the answer itself, so the caller must return without writing
// again. An origin that cannot be normalised is answered with 422.
std::optional<SignInForm> ReadSignInForm(ResponseWriter& w, Request& r) {
  auto body = DecodeBodyOrAnswer(w, r);
  if (!body) return std::nullopt;
  auto origin = NormalizeOrigin(BodyText(*body, "serverOrigin"));
  if (!origin) {
    WriteError(w, 422, origin.error().message());
    return std::nullopt;
  }
  SignInForm f;
  f.email = TrimLower(BodyText(*body, "email"));
  // Taken exactly as typed, since blanks and case are part of a password.
  f.password = BodyText(*body, "password");
  f.origin = std::move(*origin);
  // Moved last because the lines above still read from the body.
  f.body = std::move(*body);
  return f;
}

// A device bound to another account is refused with what a switch would
// lose; any other failure as the hosted call's.
void WriteSignInError(ApiHost& s, ResponseWriter& w, const base::Error& err,
                      bool page_handles_401) {
  if (!IsDeviceOwnedElsewhere(err)) {
    return WriteHostedError(w, err, page_handles_401);
  }
  // The page recognises this case by the code member. The bound email and name are added only when
  // known and not empty, while the app counts and unsent changes are present in every such answer.
  json::Object extra{{"code", "device_belongs_to_another_account"}};
  if (auto email = s.Local().Profile().Setting(profile::kSettingAccountEmail);
      email && !email->empty()) {
    extra.Set("boundEmail", json::Value(*email));
  }
  if (auto user = s.Local().Profile().LocalUser();
      user && !user->name.empty()) {
    extra.Set("boundName", json::Value(user->name));
  }
  auto [apps, device_only] = s.Account().Accounts().LocalAppCounts();
  extra.Set("localApps", json::Value(apps));
  extra.Set("localOnlyApps", json::Value(device_only));
  extra.Set("unsentChanges",
            json::Value(s.Account().Accounts().UnsentChanges()));
  WriteJSONError(w, 409, kDeviceOwnedElsewhereText, extra);
}

// The account this device is signed in to with a usable session; answers 400
// otherwise.
std::optional<CurrentAccount> RequireConnected(ApiHost& s, ResponseWriter& w) {
  CurrentAccount current = s.Account().Accounts().Current();
  if (!current.session) {
    WriteError(w, 400, kConnectFirst);
    return std::nullopt;
  }
  return current;
}

// Answers 200 whether or not the device is connected, so the page reads the state from the
// members. Without a session, a remembered origin is what separates an expired sign-in from a
// device with no account: sessionExpired is true only when the origin is not empty.
void HandleAccountGet(ApiHost& s, ResponseWriter& w, Request& r) {
  CurrentAccount current = s.Account().Accounts().Current();
  std::string email;
  if (auto e = s.Local().Profile().Setting(profile::kSettingAccountEmail))
    email = *e;
  if (!current.session) {
    json::Object o{{"connected", json::Value(false)},
                   {"serverOrigin", json::Value(current.origin)},
                   {"email", json::Value(email)},
                   {"sessionExpired", json::Value(!current.origin.empty())}};
    if (!current.origin.empty()) {
      std::string reason =
          s.Account().Accounts().SignedOutReason(current.origin);
      if (!reason.empty()) {
        o.Set("signedOutReason", json::Value(std::move(reason)));
      } else {
        // A token that ran out while nothing renewed it (the machine slept):
        // the keeper renews it now, and the next read finds it.
        s.Account().KeepSessionFresh();
      }
    }
    (void)WriteJSON(w, 200, json::Value(std::move(o)));
    return;
  }
  json::Object o{{"connected", json::Value(true)},
                 {"serverOrigin", json::Value(current.origin)},
                 {"email", json::Value(email)},
                 {"userUuid", json::Value(current.session->user_uuid)}};
  // The device list is fetched just to find this device's own status. A failed call marks the
  // answer as offline but leaves it connected, because the session itself is held locally. If the
  // list lacks this device, deviceStatus is left out.
  json::Value devices;
  if (auto st = HostedDo(s.Account().HostedClient(), r.cancel(), "GET",
                         current.origin, "/v1/devices", current.session->token,
                         nullptr, &devices);
      !st) {
    o.Set("offline", json::Value(true));
  } else if (devices.is_array()) {
    const std::string self = s.Account().Device()->uuid;
    for (const json::Value& d : devices.as_array()) {
      if (BodyText(d, "uuid") == self) {
        o.Set("deviceStatus", json::Value(BodyText(d, "status")));
        break;
      }
    }
  }
  (void)WriteJSON(w, 200, json::Value(std::move(o)));
}

void HandleAccountLogin(ApiHost& s, ResponseWriter& w, Request& r) {
  auto f = ReadSignInForm(w, r);
  if (!f) return;
  auto answer = s.Account().Accounts().Login(r.cancel(), f->origin, f->email,
                                             f->password);
  // The final true is passed on as page_handles_401; registering passes false after its own login.
  if (!answer) return WriteSignInError(s, w, answer.error(), true);
  (void)WriteJSON(w, 200, json::Value(std::move(*answer)));
}

// Works in two steps, creating the account and then logging in to it. If the second step fails,
// the account already exists on the server although the page gets an error, and a plain login is
// then the way on.
void HandleAccountRegister(ApiHost& s, ResponseWriter& w, Request& r) {
  auto f = ReadSignInForm(w, r);
  if (!f) return;
  // The server gets the address as typed; it is the server's to judge it.
  json::Value account(
      json::Object{{"email", json::Value(BodyText(f->body, "email"))},
                   {"name", json::Value(BodyText(f->body, "name"))},
                   {"password", json::Value(f->password)}});
  // The token is empty because no session exists yet, and the reply body is not needed, so no
  // place is given for it.
  if (auto st = HostedDo(s.Account().HostedClient(), r.cancel(), "POST",
                         f->origin, "/v1/accounts", "", &account, nullptr);
      !st) {
    return WriteHostedError(w, st.error());
  }
  // Logs in with the trimmed, lower-cased email, while the account was created with the text as
  // typed.
  auto answer = s.Account().Accounts().Login(r.cancel(), f->origin, f->email,
                                             f->password);
  if (!answer) return WriteSignInError(s, w, answer.error(), false);
  (void)WriteJSON(w, 201, json::Value(std::move(*answer)));
}

// SignOut gives back the origin, which is returned to the page along with the disconnected state.
void HandleAccountLogout(ApiHost& s, ResponseWriter& w, Request& r) {
  auto origin = s.Account().Accounts().SignOut(r.cancel());
  if (!origin) return WritePipelineError(w, origin.error());
  (void)WriteJSON(w, 200,
                  json::Object{{"connected", json::Value(false)},
                               {"serverOrigin", json::Value(*origin)}});
}

void HandleResendVerification(ApiHost& s, ResponseWriter& w, Request& r) {
  auto current = RequireConnected(s, w);
  if (!current) return;
  // The call needs no input, but it is sent with an empty JSON object as its body.
  json::Value body(json::Object{});
  if (auto st = HostedDo(s.Account().HostedClient(), r.cancel(), "POST",
                         current->origin, "/v1/account/resend-verification",
                         current->session->token, &body, nullptr);
      !st) {
    return WriteHostedError(w, st.error());
  }
  (void)WriteJSON(w, 200, json::Object{{"ok", json::Value(true)}});
}

void HandleAccountDelete(ApiHost& s, ResponseWriter& w, Request& r) {
  auto current = RequireConnected(s, w);
  if (!current) return;
  // Whatever the page sent goes on as it is; anything but an object is {}.
  auto body = DecodeBody(r);
  // A body that cannot be decoded does not stop the request; an empty value is handed over in its
  // place.
  auto answer = s.Account().Accounts().DeleteAccount(
      r.cancel(), *current, body ? std::move(*body) : json::Value());
  if (!answer) return WriteHostedError(w, answer.error());
  (void)WriteJSON(w, 200, json::Value(std::move(*answer)));
}

void HandleAccountDevices(ApiHost& s, ResponseWriter& w, Request& r) {
  auto current = RequireConnected(s, w);
  if (!current) return;
  json::Value answer;
  if (auto st = HostedDo(s.Account().HostedClient(), r.cancel(), "GET",
                         current->origin, "/v1/devices",
                         current->session->token, nullptr, &answer);
      !st) {
    return WriteHostedError(w, st.error());
  }
  // Only the members the page knows, each present.
  json::Array devices;
  if (answer.is_array()) {
    for (const json::Value& d : answer.as_array()) {
      // A time that is missing or not an integer becomes 0, so the page can count on a number
      // being there.
      auto number = [&](std::string_view key) {
        const json::Value* v = d.Find(key);
        return v ? v->GetInt64().value_or(0) : 0;
      };
      devices.push_back(
          json::Object{{"uuid", json::Value(BodyText(d, "uuid"))},
                       {"name", json::Value(BodyText(d, "name"))},
                       {"status", json::Value(BodyText(d, "status"))},
                       {"lastActiveAt", json::Value(number("lastActiveAt"))},
                       {"createdAt", json::Value(number("createdAt"))}});
    }
  }
  (void)WriteJSON(
      w, 200,
      json::Object{{"devices", json::Value(std::move(devices))},
                   {"thisDevice", json::Value(s.Account().Device()->uuid)}});
}

// One relay of a device action to the hosted server.
void RelayDeviceCall(ApiHost& s, ResponseWriter& w, Request& r,
                     const CurrentAccount& current, std::string_view method,
                     std::string_view suffix, const json::Value* body) {
  // The uuid comes from the request path and is encoded again before it is placed in the server's
  // path. The suffix selects the action and is empty for a removal.
  const std::string path =
      "/v1/devices/" + Encode(r.PathValue("uuid")) + std::string(suffix);
  json::Value answer;
  if (auto st =
          HostedDo(s.Account().HostedClient(), r.cancel(), method,
                   current.origin, path, current.session->token, body, &answer);
      !st) {
    return WriteHostedError(w, st.error());
  }
  // Whatever the server replied to a removal is replaced by a fixed object; for the other actions
  // its reply goes to the page unchanged.
  if (method == "DELETE") answer = json::Object{{"removed", json::Value(true)}};
  (void)WriteJSON(w, 200, answer);
}

void HandleApproveAccountDevice(ApiHost& s, ResponseWriter& w, Request& r) {
  auto current = RequireConnected(s, w);
  if (!current) return;
  json::Value body(json::Object{});
  RelayDeviceCall(s, w, r, *current, "POST", "/approve", &body);
}

// The body is decoded before the session is checked, so a malformed body is reported even on a
// device that is not connected. A missing name is sent on as "".
void HandleRenameAccountDevice(ApiHost& s, ResponseWriter& w, Request& r) {
  auto decoded = DecodeBodyOrAnswer(w, r);
  if (!decoded) return;
  auto current = RequireConnected(s, w);
  if (!current) return;
  json::Value body(
      json::Object{{"name", json::Value(BodyText(*decoded, "name"))}});
  RelayDeviceCall(s, w, r, *current, "POST", "/rename", &body);
}

void HandleRemoveAccountDevice(ApiHost& s, ResponseWriter& w, Request& r) {
  auto current = RequireConnected(s, w);
  if (!current) return;
  RelayDeviceCall(s, w, r, *current, "DELETE", "", nullptr);
}

// Signs in to the other account under a newly made device identity, so a wrong password is refused
// before FinishSwitch is called at all.
void HandleAccountSwitch(ApiHost& s, ResponseWriter& w, Request& r) {
  auto f = ReadSignInForm(w, r);
  if (!f) return;
  auto fresh = crypto::NewDeviceIdentity();
  if (!fresh) return WritePipelineError(w, fresh.error());
  auto payload = s.Account().Accounts().Authenticate(
      r.cancel(), f->origin, f->email, f->password, *fresh);
  if (!payload) return WriteHostedError(w, payload.error(), true);
  // Signs in once more, this time as whatever device the account service holds when the lambda
  // runs, not the one it held when the lambda was built. It captures this function's locals by
  // reference, so it may be called only while FinishSwitch is running.
  auto again = [&]() {
    return s.Account().Accounts().Authenticate(
        r.cancel(), f->origin, f->email, f->password, *s.Account().Device());
  };
  auto answer = s.Account().Accounts().FinishSwitch(
      r.cancel(), f->origin, f->email, *fresh, *payload, again);
  if (!answer) return WriteHostedError(w, answer.error(), true);
  (void)WriteJSON(w, 200, json::Value(std::move(*answer)));
}

// Prepares a browser sign-in and answers with the flow's id, which the page sends back to wait for
// the outcome. On iOS the redirect uses the app's own URL scheme and the page receives the URL to
// open; elsewhere a loopback port is opened and the browser is started from here.
void HandleOAuthStart(ApiHost& s, ResponseWriter& w, Request& r,
                      const AccountHandlerOptions& options) {
  auto body = DecodeBodyOrAnswer(w, r);
  if (!body) return;
  const std::string provider = TrimLower(BodyText(*body, "provider"));
  if (provider != "google" && provider != "apple") {
    return WriteError(w, 400, "unknown sign-in provider");
  }
  auto origin = NormalizeOrigin(BodyText(*body, "serverOrigin"));
  if (!origin) return WriteError(w, 422, origin.error().message());
  const json::Value* sw = body->Find("switch");
  // Set only for a switch. It is stored in the flow, and its presence there later decides between
  // finishing a switch and finishing a login.
  std::optional<crypto::Device> fresh;
  if (sw && sw->GetBool().value_or(false)) {
    auto d = crypto::NewDeviceIdentity();
    if (!d) return WriteError(w, 500, "could not start sign-in");
    fresh = std::move(*d);
  }
  auto flow = OAuthFlow::New(*origin, std::move(fresh));
  if (!flow) return WriteError(w, 500, "could not start sign-in");
  std::string redirect = "orvaneforms://auth/callback";
  std::string deliver = "scheme";
  if (s.settings().shell_kind != "ios") {
    // The listener gets the service's life token and not the request's, since it has to go on
    // listening after this request has been answered. The port must be known before the redirect,
    // and so the URL, can be built.
    auto port =
        (*flow)->Listen(s.Account().LifeToken(), [&s](std::function<void()> t) {
          return s.Account().Spawn(std::move(t));
        });
    if (!port) {
      return WriteError(w, 500,
                        "could not open a local port to finish signing in");
    }
    redirect = fmt::format("http://127.0.0.1:{}/oauth/callback", *port);
    deliver = "loopback";
  }
  // The URL carries this device's uuid and public key. The waiting handler makes the same choice
  // again when it authenticates, and the two must stay in step.
  const crypto::Device device = (*flow)->switch_device()
                                    ? *(*flow)->switch_device()
                                    : *s.Account().Device();
  const std::string url = *origin + "/v1/oauth/" + provider +
                          "/start?device=" + Encode(device.uuid) +
                          "&name=" + Encode(DeviceName(s.Local().Profile())) +
                          "&pubkey=" + Encode(device.PublicKeyBase64()) +
                          "&redirect=" + Encode(redirect) +
                          "&state=" + Encode((*flow)->state());
  // Stored before the browser opens, so the flow can already be found by its id when the user
  // comes back.
  s.Account().Accounts().Flows().Put(*flow);
  if (deliver == "loopback") {
    // Without a configured opener this counts as a failure to open, and is logged and answered in
    // the same way as a real one.
    base::Status opened =
        options.open_browser
            ? options.open_browser(url)
            : base::Status(base::Fail(base::ErrorKind::kUnsupported,
                                      "no browser opener"));
    if (!opened) {
      base::Logf("runtime", "browser sign-in: opening the browser failed: {}",
                 opened.error().message());
      (*flow)->Close();
      return WriteError(w, 502, "could not open your browser to sign in");
    }
  }
  (void)WriteJSON(w, 200,
                  json::Object{{"flowId", json::Value((*flow)->id())},
                               {"url", json::Value(url)},
                               {"deliver", json::Value(deliver)}});
}

// Reasons not listed here fall through to the general text. The results are views of string
// literals, so they stay valid after the call.
std::string_view ReasonText(std::string_view reason) {
  if (reason == "taken") {
    return "An account already uses that email address. Sign in with your "
           "password instead.";
  }
  if (reason == "expired") {
    return "That sign-in attempt took too long. Please try again.";
  }
  if (reason == "cancelled") return "Sign-in was cancelled.";
  return "We couldn't sign you in. Please try again.";
}

// Blocks until the browser comes back, the page gives up, or the time limit passes, then trades
// the code for a sign-in.
void HandleOAuthAwait(ApiHost& s, ResponseWriter& w, Request& r) {
  auto body = DecodeBodyOrAnswer(w, r);
  if (!body) return;
  const std::string id = Trim(BodyText(*body, "flowId"));
  auto flow = s.Account().Accounts().Flows().Find(id);
  if (!flow) return WriteError(w, 404, "that sign-in is no longer in progress");
  // However the wait ends, the flow is over and its port closed.
  struct Drop {
    OAuthFlows& flows;
    std::string id;
    ~Drop() { flows.Drop(id); }
  } drop{s.Account().Accounts().Flows(), id};
  // The limit counts from this call, not from the moment the flow was started.
  auto result =
      flow->Await(r.cancel(), OAuthFlow::Clock::now() + kOAuthFlowLife);
  if (!result) {
    // No answer is written here, as the one who asked is no longer waiting; only a real timeout
    // gets the 408.
    if (r.cancel().Cancelled()) return;  // the page gave up
    return WriteError(w, 408, "sign-in timed out — please try again");
  }
  // The flow ended without a code, so the reason it carries is turned into a text for the user.
  if (result->code.empty())
    return WriteError(w, 401, ReasonText(result->reason));
  const auto& fresh = flow->switch_device();
  const crypto::Device device = fresh ? *fresh : *s.Account().Device();
  auto payload = s.Account().Accounts().AuthenticateOAuth(
      r.cancel(), flow->origin(), result->code, flow->state(), device);
  // Three outcomes in order: a failed authentication keeps its error, a flow with a fresh device
  // finishes as a switch, and the rest finish as a login. The email is passed as "" because this
  // form never asked for one.
  base::Result<json::Object> answer =
      !payload ? base::Result<json::Object>(base::Fail(payload.error()))
      : fresh
          ? s.Account().Accounts().FinishSwitch(r.cancel(), flow->origin(), "",
                                                *fresh, *payload)
          : s.Account().Accounts().FinishLogin(flow->origin(), "", *payload);
  if (!answer) return WriteSignInError(s, w, answer.error(), true);
  (void)WriteJSON(w, 200, json::Value(std::move(*answer)));
}

}  // namespace

// Fills the table by handler id. Only the browser sign-in needs the options, so its lambda keeps a
// copy that lives as long as the table entry, after this function's parameter is gone.
void RegisterAccountHandlers(HandlerTable& handlers,
                             AccountHandlerOptions options) {
  handlers[HandlerId::kAccountGet] = HandleAccountGet;
  handlers[HandlerId::kAccountRegister] = HandleAccountRegister;
  handlers[HandlerId::kAccountLogin] = HandleAccountLogin;
  handlers[HandlerId::kAccountSwitch] = HandleAccountSwitch;
  handlers[HandlerId::kAccountOAuthStart] =
      [options](ApiHost& s, ResponseWriter& w, Request& r) {
        HandleOAuthStart(s, w, r, options);
      };
  handlers[HandlerId::kAccountOAuthAwait] = HandleOAuthAwait;
  handlers[HandlerId::kAccountLogout] = HandleAccountLogout;
  handlers[HandlerId::kResendVerification] = HandleResendVerification;
  handlers[HandlerId::kAccountDelete] = HandleAccountDelete;
  handlers[HandlerId::kAccountDevices] = HandleAccountDevices;
  handlers[HandlerId::kApproveAccountDevice] = HandleApproveAccountDevice;
  handlers[HandlerId::kRenameAccountDevice] = HandleRenameAccountDevice;
  handlers[HandlerId::kRemoveAccountDevice] = HandleRemoveAccountDevice;
  RegisterSharingHandlers(handlers);
}

}  // namespace orvane::runtime
