/*
 * Answers local requests about sharing by checking what a hosted call needs and then passing the
 * work to the hosted server. The Require helpers look for the client, the server address and the
 * session in turn, and write the error themselves, so a handler that gets nothing back just
 * returns. Member routes prefer the server named in the app's manifest and fall back to the
 * account's, while group routes use the account's alone. Most simple routes end in Relay, whereas
 * sharing and joining call HostedDo directly because they combine several steps. Sharing may first
 * move the app to the account, and joining may create a local copy.
 */
#include "runtime/api/api_sharing.h"

#include "base/log.h"
#include "runtime/account/account.h"
#include "runtime/account/account_apps.h"
#include "runtime/account/hosted_call.h"
#include "runtime/account/workflows_hosted.h"
#include "runtime/api/api_apps.h"
#include "runtime/http/respond.h"
#include "runtime/syncdriver/client_syncer.h"
#include "security/identity.h"

namespace orvane::runtime {
namespace {

constexpr char kNoHostedClient[] =
    "hosted accounts are not available on this installation";
constexpr char kConnectFirst[] =
    "connect an account first (Settings → Members & permissions)";
constexpr char kNotShared[] =
    "this app is not shared — connect an account and share it first";
constexpr char kConnectForGroups[] =
    "connect a Orvane Forms account first — groups belong to your account";
// The roles are spelled out by hand here while ValidRole asks RoleRank, so a change to the ranked
// roles needs a change to this text.
constexpr char kInvalidRole[] =
    "invalid role (reader, editor, designer, manager, owner)";

// Names the server because an app may live on a different one from the account's, and each needs
// its own session.
std::string SignInFirst(std::string_view origin) {
  return "sign in to " + std::string(origin) +
         " first — the stored session is missing or expired";
}

// A role counts as valid when RoleRank gives it a rank; no second list is kept for the check.
bool ValidRole(std::string_view role) {
  return security::RoleRank(role).has_value();
}

// Strips ASCII white space at both ends and lowers A to Z, so " ABC\n" becomes "abc". Bytes
// outside ASCII stay as they are, and a text of blanks alone becomes empty.
std::string TrimLower(std::string_view s) {
  auto blank = [](char c) {
    // Plain comparisons do not depend on the locale and are defined for negative char values,
    // which isspace does not accept.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
           c == '\f';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

// Strips only spaces and tabs and keeps the case, unlike TrimLower; a trailing line break stays.
std::string Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return std::string(s);
}

// An unset server address comes back as an empty string, which callers treat as no account
// connected.
std::string AccountOrigin(ApiHost& s) {
  auto origin = s.Local().Profile().Setting(profile::kSettingServerOrigin);
  return origin ? *origin : std::string();
}

// A null result means the 503 has already been written, so the caller must return without
// answering again.
std::shared_ptr<ClientSyncer> RequireClient(ApiHost& s, ResponseWriter& w) {
  auto client = HostedClientOf(s.Account());
  if (!client) WriteError(w, 503, kNoHostedClient);
  return client;
}

// What a member route works with.
struct AppHosted {
  std::shared_ptr<App> app;
  // The server the session belongs to: the app's own if its manifest names one, otherwise the
  // account's.
  std::string origin;
  profile::Session session;
};

// Checks the client, the app, the server address and the session in that order, and stops at the
// first that is lacking. An empty result means the error has been answered.
std::optional<AppHosted> RequireAppHosted(ApiHost& s, ResponseWriter& w,
                                          Request& r) {
  if (!RequireClient(s, w)) return std::nullopt;
  auto app = s.AppFrom(w, r);
  if (!app) return std::nullopt;
  std::string origin = app->ManifestCopy().server_origin;
  // An app with no server of its own still goes on with the account's address, so the not-shared
  // error appears only when both are empty.
  if (origin.empty()) origin = AccountOrigin(s);
  if (origin.empty()) {
    WriteError(w, 400, kNotShared);
    return std::nullopt;
  }
  // Sessions are looked up by server, so being signed in to the account's server does not help for
  // an app that lives on another.
  auto session = s.Account().HostedSession(origin);
  if (!session) {
    WriteError(w, 400, SignInFirst(origin));
    return std::nullopt;
  }
  return AppHosted{std::move(app), std::move(origin), std::move(*session)};
}

// What a group route works with: the account's server and session.
std::optional<std::pair<std::string, profile::Session>> RequireAccountHosted(
    ApiHost& s, ResponseWriter& w) {
  if (!RequireClient(s, w)) return std::nullopt;
  // Groups belong to the account, so no app is looked up and no app's server is considered. The
  // pair returned holds the address first and the session second.
  std::string origin = AccountOrigin(s);
  if (origin.empty()) {
    WriteError(w, 400, kConnectForGroups);
    return std::nullopt;
  }
  auto session = s.Account().HostedSession(origin);
  if (!session) {
    WriteError(w, 400, SignInFirst(origin));
    return std::nullopt;
  }
  return std::make_pair(std::move(origin), std::move(*session));
}

// One call relayed to the account's server; false when its failure was
// answered.
bool Relay(ApiHost& s, ResponseWriter& w, Request& r, std::string_view method,
           const std::string& origin, const profile::Session& session,
           const std::string& path, const json::Value* body,
           json::Value* answer) {
  // A null body is passed for calls that send none. The request's cancel token goes along, so the
  // hosted call is tied to the request that caused it.
  if (auto st = HostedDo(s.Account().HostedClient(), r.cancel(), method, origin,
                         path, session.token, body, answer);
      !st) {
    WriteHostedError(w, st.error());
    return false;
  }
  return true;
}

// ---- Members. ----

void HandleListMembers(ApiHost& s, ResponseWriter& w, Request& r) {
  auto h = RequireAppHosted(s, w, r);
  if (!h) return;
  json::Value answer;
  if (!Relay(s, w, r, "GET", h->origin, h->session,
             "/v1/apps/" + PathSegment(h->app->uuid) + "/members", nullptr,
             &answer)) {
    return;
  }
  // A null answer becomes an empty array, so the page can loop over members without a check.
  if (answer.is_null()) answer = json::Array{};
  (void)WriteJSON(w, 200, json::Object{{"members", std::move(answer)}});
}

// Gives a role in the app to one person or one group. The handler picks which of the two to send
// and returns the server's answer unchanged.
void HandleSetMemberRole(ApiHost& s, ResponseWriter& w, Request& r) {
  std::string email, group, role, app_role;
  if (!DecodeBodyOrAnswer(w, r,
                          BodyShape()
                              .Text("email", &email)
                              .Text("groupUuid", &group)
                              .Text("role", &role)
                              .Text("appRole", &app_role),
                          kMaxSmallBody)) {
    return;
  }
  // Checked before the app and the session, so a wrong role is reported as such even to someone
  // who is signed out.
  if (!ValidRole(role)) return WriteError(w, 422, kInvalidRole);
  auto h = RequireAppHosted(s, w, r);
  if (!h) return;
  json::Object body{{"role", json::Value(role)},
                    {"appRole", json::Value(app_role)}};
  // The email wins when both are given and the group is then not sent. With neither, the answer is
  // a 400, but only after the app and session checks have passed.
  if (!email.empty()) {
    body.Set("email", json::Value(email));
  } else if (!group.empty()) {
    body.Set("groupUuid", json::Value(group));
  } else {
    return WriteError(w, 400, "email or groupUuid is required");
  }
  // The object is moved into the value here, so every key has to be set before this point.
  json::Value sent(std::move(body));
  json::Value answer;
  if (!Relay(s, w, r, "POST", h->origin, h->session,
             "/v1/apps/" + PathSegment(h->app->uuid) + "/members", &sent,
             &answer)) {
    return;
  }
  (void)WriteJSON(w, 200, answer);
}

// The server's own answer is dropped; success is reported as a fixed removed flag.
void HandleRemoveMember(ApiHost& s, ResponseWriter& w, Request& r) {
  auto h = RequireAppHosted(s, w, r);
  if (!h) return;
  json::Value answer;
  if (!Relay(s, w, r, "DELETE", h->origin, h->session,
             "/v1/apps/" + PathSegment(h->app->uuid) + "/members/" +
                 PathSegment(r.PathValue("principal")),
             nullptr, &answer)) {
    return;
  }
  (void)WriteJSON(w, 200, json::Object{{"removed", json::Value(true)}});
}

// ---- Groups. ----

void HandleListGroups(ApiHost& s, ResponseWriter& w, Request& r) {
  auto h = RequireAccountHosted(s, w);
  if (!h) return;
  json::Value answer;
  if (!Relay(s, w, r, "GET", h->first, h->second, "/v1/groups", nullptr,
             &answer)) {
    return;
  }
  // As with members, null becomes an empty list, but here the array is the whole answer and is not
  // wrapped in an object.
  if (answer.is_null()) answer = json::Array{};
  (void)WriteJSON(w, 200, answer);
}

// The name is not checked here, so an empty one is sent on and the server decides about it.
void HandleCreateGroup(ApiHost& s, ResponseWriter& w, Request& r) {
  std::string name;
  if (!DecodeBodyOrAnswer(w, r, BodyShape().Text("name", &name),
                          kMaxSmallBody)) {
    return;
  }
  auto h = RequireAccountHosted(s, w);
  if (!h) return;
  json::Value body(json::Object{{"name", json::Value(name)}});
  json::Value answer;
  if (!Relay(s, w, r, "POST", h->first, h->second, "/v1/groups", &body,
             &answer)) {
    return;
  }
  (void)WriteJSON(w, 201, answer);
}

void HandleGetGroup(ApiHost& s, ResponseWriter& w, Request& r) {
  auto h = RequireAccountHosted(s, w);
  if (!h) return;
  json::Value answer;
  if (!Relay(s, w, r, "GET", h->first, h->second,
             "/v1/groups/" + PathSegment(r.PathValue("groupID")), nullptr,
             &answer)) {
    return;
  }
  (void)WriteJSON(w, 200, answer);
}

void HandleDeleteGroup(ApiHost& s, ResponseWriter& w, Request& r) {
  auto h = RequireAccountHosted(s, w);
  if (!h) return;
  json::Value answer;
  if (!Relay(s, w, r, "DELETE", h->first, h->second,
             "/v1/groups/" + PathSegment(r.PathValue("groupID")), nullptr,
             &answer)) {
    return;
  }
  // A 204 has no body, so what the server answered is not passed on.
  w.WriteHeader(204);
}

void HandleAddGroupMember(ApiHost& s, ResponseWriter& w, Request& r) {
  std::string email, user;
  if (!DecodeBodyOrAnswer(
          w, r, BodyShape().Text("email", &email).Text("userUuid", &user),
          kMaxSmallBody)) {
    return;
  }
  auto h = RequireAccountHosted(s, w);
  if (!h) return;
  // Both keys are sent even when one is empty, unlike the member route, which chooses one; telling
  // them apart is left to the server.
  json::Value body(json::Object{{"email", json::Value(email)},
                                {"userUuid", json::Value(user)}});
  json::Value answer;
  if (!Relay(s, w, r, "POST", h->first, h->second,
             "/v1/groups/" + PathSegment(r.PathValue("groupID")) + "/members",
             &body, &answer)) {
    return;
  }
  (void)WriteJSON(w, 201, answer);
}

// Both the group and the user come from the path, and each goes through PathSegment before it
// joins the hosted path.
void HandleRemoveGroupMember(ApiHost& s, ResponseWriter& w, Request& r) {
  auto h = RequireAccountHosted(s, w);
  if (!h) return;
  json::Value answer;
  if (!Relay(s, w, r, "DELETE", h->first, h->second,
             "/v1/groups/" + PathSegment(r.PathValue("groupID")) + "/members/" +
                 PathSegment(r.PathValue("userID")),
             nullptr, &answer)) {
    return;
  }
  w.WriteHeader(204);
}

// ---- The account's apps onto this device. ----

void HandleAdoptAccountApps(ApiHost& s, ResponseWriter& w, Request& r) {
  // Stays false unless the body says otherwise, which is why the decoding result below can be
  // ignored.
  bool async = false;
  // A missing or unreadable body asks for the synchronous form.
  (void)DecodeBodyInto(r, BodyShape().Bool("async", &async), kMaxSmallBody);
  auto client = RequireClient(s, w);
  if (!client) return;
  // Address and session are taken from one CurrentAccount, so both forms below work with a
  // matching pair.
  CurrentAccount current = s.Account().Accounts().Current();
  if (!current.session) return WriteError(w, 400, kConnectFirst);
  // The background form answers at once. Its adopting flag is what StartAdoption returned, not the
  // outcome of the adoption, and the upload sweep is started without waiting for that outcome.
  if (async) {
    s.Account().StartUploadSweep(current.origin);
    const bool started = s.Account().StartAdoption(current.origin);
    (void)WriteJSON(w, 200, json::Object{{"adopting", json::Value(started)}});
    return;
  }
  // The synchronous form holds the request until the adoption returns. An error here means there
  // is no result list at all; what happened to single apps is told by their status.
  auto results = AdoptAccountApps(s.Account(), *client, r.cancel(),
                                  current.origin, *current.session);
  if (!results) return WriteHostedError(w, results.error());
  // Reached only when a result list came back, so a failed adoption starts no upload sweep.
  s.Account().StartUploadSweep(current.origin);
  json::Array list;
  int64_t adopted = 0;
  for (const AdoptResult& a : *results) {
    // The list carries every result while the count covers only those newly adopted: three results
    // with one marked adopted give three entries and a count of 1.
    if (a.status == "adopted") ++adopted;
    list.push_back(a.ToJSON());
  }
  (void)WriteJSON(w, 200,
                  json::Object{{"adopted", json::Value(std::move(list))},
                               {"adoptedCount", json::Value(adopted)}});
}

// ---- Back up, share, join. ----

void HandleBackupApp(ApiHost& s, ResponseWriter& w, Request& r) {
  auto client = RequireClient(s, w);
  if (!client) return;
  auto app = s.AppFrom(w, r);
  if (!app) return;
  // Any server address in the manifest leads to the 409, whether or not it is the current
  // account's.
  if (!app->ManifestCopy().server_origin.empty()) {
    return WriteError(w, 409, "this app is already synced to your account");
  }
  CurrentAccount current = s.Account().Accounts().Current();
  if (!current.session) return WriteError(w, 400, kConnectFirst);
  // The detail answered below is built from the app AddToAccount returns, not from the one looked
  // up above.
  auto moved = AddToAccount(s.Account(), *client, r.cancel(), app,
                            current.origin, *current.session);
  if (!moved) {
    return WriteError(w, 502,
                      "could not back up this app to your account: " +
                          moved.error().message());
  }
  (void)WriteJSON(w, 200, AppDetail(s, **moved));
}

// Invites people to an app, moving it to the account first if it has no server. Role, address and
// session are all checked before the move, so a request that fails one of them leaves the app
// where it was.
void HandleShareApp(ApiHost& s, ResponseWriter& w, Request& r) {
  auto client = RequireClient(s, w);
  if (!client) return;
  auto app = s.AppFrom(w, r);
  if (!app) return;
  json::Array emails;
  std::string role;
  if (!DecodeBodyOrAnswer(
          w, r, BodyShape().List("emails", &emails).Text("role", &role))) {
    return;
  }
  // The default must be filled in before the role check, so that leaving the role out means
  // editor.
  if (role.empty()) role = std::string(security::kRoleEditor);
  if (!ValidRole(role)) return WriteError(w, 422, kInvalidRole);
  // Copied before the move, because the converted flag in the answer must tell whether the app had
  // a server at the start of the request.
  const std::string app_origin = app->ManifestCopy().server_origin;
  const std::string origin = app_origin.empty() ? AccountOrigin(s) : app_origin;
  if (origin.empty()) return WriteError(w, 400, kConnectFirst);
  auto session = s.Account().HostedSession(origin);
  if (!session) return WriteError(w, 400, SignInFirst(origin));
  const bool converted = app_origin.empty();
  if (converted) {
    auto moved =
        AddToAccount(s.Account(), *client, r.cancel(), app, origin, *session);
    if (!moved) {
      return WriteError(
          w, 502,
          "could not convert this app for sharing: " + moved.error().message());
    }
    // From here on the returned app is used, so the invitations and the answer carry its uuid.
    app = *moved;
  }
  json::Array results;
  // Addresses are invited one after another, and a failure is noted in that entry while the loop
  // goes on; the whole answer is still a 200. Entries that are blank or not strings are skipped
  // without a result, so " ANN ", 5 and "" give one result, for "ann". Repeated addresses are not
  // merged.
  for (const json::Value& e : emails) {
    const std::string email = TrimLower(e.is_string() ? e.as_string() : "");
    if (email.empty()) continue;
    json::Value body(json::Object{{"email", json::Value(email)},
                                  {"role", json::Value(role)}});
    json::Value answer;
    json::Object result{{"email", json::Value(email)}};
    // Relay is not used because it would write an error answer on the first failure, and this
    // route must answer once, after the loop.
    if (auto st =
            HostedDo(s.Account().HostedClient(), r.cancel(), "POST", origin,
                     "/v1/apps/" + PathSegment(app->uuid) + "/invitations",
                     session->token, &body, &answer);
        !st) {
      result.Set("ok", json::Value(false));
      result.Set("error", json::Value(st.error().message()));
    } else {
      result.Set("ok", json::Value(true));
      // Only these two keys are copied from the server's answer, and only as non-empty strings;
      // the token is what the invited person needs to accept.
      for (const char* key : {"token", "role"}) {
        const json::Value* v = answer.Find(key);
        if (v != nullptr && v->is_string() && !v->as_string().empty())
          result.Set(key, *v);
      }
    }
    results.push_back(json::Value(std::move(result)));
  }
  (void)WriteJSON(
      w, 200,
      json::Object{
          {"appUuid", json::Value(app->uuid)},
          {"converted", json::Value(converted)},
          {"serverOrigin", json::Value(origin)},
          {"results", json::Value(std::move(results))},
          {"note",
           json::Value("Send each person the server address, the app id, and "
                       "their invitation token: they sign in and accept the "
                       "invitation (Join a shared app).")}});
}

// Opens an app this device knows, syncs it once and answers its detail.
void AnswerKnownApp(ApiHost& s, ResponseWriter& w, Request& r,
                    const std::string& uuid) {
  // OpenAppByUUID is given the writer, so a null app is simply returned on. The result of the sync
  // that follows is ignored, and the detail is answered even if it failed.
  auto app = s.OpenAppByUUID(w, uuid);
  if (!app) return;
  (void)s.Account().CurrentSyncer()->Sync(r.cancel(), *app);
  (void)WriteJSON(w, 200, AppDetail(s, *app));
}

// Takes an invitation token or an app id. A token is first accepted on the server, which names the
// app. An app already registered here is opened and synced with a 200; any other is looked up on
// the server, copied here and answered with a 201.
void HandleJoinApp(ApiHost& s, ResponseWriter& w, Request& r) {
  auto client = RequireClient(s, w);
  if (!client) return;
  std::string typed_origin, token, app_uuid;
  if (!DecodeBodyOrAnswer(w, r,
                          BodyShape()
                              .Text("serverOrigin", &typed_origin)
                              .Text("token", &token)
                              .Text("appUuid", &app_uuid),
                          kMaxSmallBody)) {
    return;
  }
  std::string origin;
  // Only a blank address falls back to the account's server. A typed one that cannot be normalised
  // is a 422 and is not replaced.
  if (!Trimmed(typed_origin).empty()) {
    auto norm = NormalizeOrigin(typed_origin);
    if (!norm) return WriteError(w, 422, norm.error().message());
    origin = *norm;
  } else {
    origin = AccountOrigin(s);
  }
  if (origin.empty()) return WriteError(w, 400, kConnectFirst);
  auto session = s.Account().HostedSession(origin);
  if (!session) return WriteError(w, 400, SignInFirst(origin));
  // Trimming comes before the tests for empty, so a token of spaces counts as none.
  token = Trimmed(token);
  app_uuid = Trimmed(app_uuid);
  // The acceptance takes effect on the server before anything is done on this device, and later
  // failures here do not undo it.
  if (!token.empty()) {
    json::Value body(json::Object{});
    json::Value answer;
    if (auto st =
            HostedDo(s.Account().HostedClient(), r.cancel(), "POST", origin,
                     "/v1/invitations/" + PathSegment(token) + "/accept",
                     session->token, &body, &answer);
        !st) {
      return WriteHostedError(w, st.error());
    }
    const json::Value* id = answer.Find("appUuid");
    // With a token, the id from the server replaces any id typed in the request. If the answer
    // holds no string there, the id becomes empty and the 422 below follows.
    app_uuid = id != nullptr && id->is_string() ? id->as_string() : "";
  }
  if (app_uuid.empty()) {
    return WriteError(w, 422, "an invitation token or an appUuid is required");
  }
  // Puts the id in its normal form so the registry lookup below can match it. Text that is not a
  // uuid is kept as it is.
  if (auto norm = base::NormalizeUUID(app_uuid)) app_uuid = *norm;
  if (s.Local().Profile().App(app_uuid))
    return AnswerKnownApp(s, w, r, app_uuid);
  json::Value info;
  if (auto st = HostedDo(s.Account().HostedClient(), r.cancel(), "GET", origin,
                         "/v1/apps/" + PathSegment(app_uuid), session->token,
                         nullptr, &info);
      !st) {
    return WriteHostedError(w, st.error());
  }
  // A missing field or one of another type is read as an empty string, so incomplete app details
  // do not stop the joining.
  auto text = [&](std::string_view key) {
    const json::Value* v = info.Find(key);
    return v != nullptr && v->is_string() ? v->as_string() : std::string();
  };
  auto app = client->AdoptOne(r.cancel(), origin, *session, app_uuid,
                              text("name"), text("description"), text("icon"));
  if (!app) {
    // Another creation of the app may have got there first.
    if (s.Local().Profile().App(app_uuid))
      return AnswerKnownApp(s, w, r, app_uuid);
    // Reported only after the second registry lookup has failed to find the app too.
    return WriteError(w, 502, app.error().message());
  }
  (void)WriteJSON(w, 201, AppDetail(s, **app));
}

}  // namespace

// Binds each route id to its handler and then adds the local copy routes, so one call sets up both
// groups.
void RegisterSharingHandlers(HandlerTable& handlers) {
  handlers[HandlerId::kListMembers] = HandleListMembers;
  handlers[HandlerId::kSetMemberRole] = HandleSetMemberRole;
  handlers[HandlerId::kRemoveMember] = HandleRemoveMember;
  handlers[HandlerId::kListGroups] = HandleListGroups;
  handlers[HandlerId::kCreateGroup] = HandleCreateGroup;
  handlers[HandlerId::kGetGroup] = HandleGetGroup;
  handlers[HandlerId::kDeleteGroup] = HandleDeleteGroup;
  handlers[HandlerId::kAddGroupMember] = HandleAddGroupMember;
  handlers[HandlerId::kRemoveGroupMember] = HandleRemoveGroupMember;
  handlers[HandlerId::kAdoptAccountApps] = HandleAdoptAccountApps;
  handlers[HandlerId::kBackupApp] = HandleBackupApp;
  handlers[HandlerId::kShareApp] = HandleShareApp;
  handlers[HandlerId::kJoinApp] = HandleJoinApp;
  RegisterLocalCopyHandlers(handlers);
}

}  // namespace orvane::runtime
