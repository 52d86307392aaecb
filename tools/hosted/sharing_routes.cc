// Sharing on the local account server:
//
//   GET    /v1/apps/{uuid}/members            the owner, then every member
//   POST   /v1/apps/{uuid}/members            {"role", "appRole", "email" |
//                                             "groupUuid"} adds or changes one
//   DELETE /v1/apps/{uuid}/members/{principal}
//   POST   /v1/apps/{uuid}/invitations        {"email", "role"} -> a token
//   POST   /v1/invitations/{token}/accept     the invited person joins
//   GET    /invite/{token}                    how to join with that token
//
// Who may do what: anyone with access to an app sees its members; managers
// and owners change them and invite. The account that holds an app is its
// owner for good: it cannot be removed nor given another role. An invitation
// is for one address: only the account with that address can accept it, so
// a token seen in the server's log is of no use to anyone else.
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "account_server.h"
#include "base/html.h"
#include "base/log.h"
#include "base/uuid.h"

namespace orvane::hosted {

using httpserver::Request;
using httpserver::ResponseWriter;
using internal::ReadObject;
using internal::Text;
using internal::WriteError;
using internal::WriteJSON;

namespace {

// How long an invitation can be accepted.
constexpr int64_t kInvitationLifeMs = 14LL * 24 * 3600 * 1000;

// Sent with status 422 by both the member route and the invitation route. The text spells the role
// names out by hand while ValidRole asks security::RoleRank, so a change to the known roles has to
// be made here too.
constexpr char kInvalidRole[] =
    "invalid role (reader, editor, designer, manager, owner)";

// Logs the store's own message for the operator and gives the client a fixed 500 text, so no
// internal detail reaches the response. It only writes the answer: the handler still has to return
// afterwards, which is why callers use it in a return statement.
void WriteSharingStoreError(ResponseWriter& w, const base::Error& err) {
  base::Logf("hosted", "store: {}", err.message());
  WriteError(w, 500, "the account server failed; try again");
}

// A role is valid exactly when RoleRank gives it a rank. Routes check this before storing a role,
// because the comparisons further down count a role without a rank as 0.
bool ValidRole(std::string_view role) {
  return security::RoleRank(role).has_value();
}

}  // namespace

// Works out what an account is in one app by merging three sources: holding the app, its own
// membership row, and the rows of the groups it belongs to. The result has three cases: an error
// if a lookup failed, an empty optional for an outsider, and otherwise the merged standing.
// Callers must test the error before the optional.
base::Result<std::optional<HostedServer::Standing>> HostedServer::StandingIn(
    const HostedApp& app, std::string_view account) {
  Standing s;
  ORVANE_ASSIGN_OR_RETURN(s.groups, store_->GroupsOf(account));
  // The holder's role comes from the app record, not from a membership row, so it is set before
  // the rows are merged and needs no row to exist.
  if (app.account_uuid == account) {
    s.role = std::string(security::kRoleOwner);
  }
  ORVANE_ASSIGN_OR_RETURN(auto members, sync_->Members(app.uuid));
  bool member = false;
  for (const SyncStore::MemberRow& m : members) {
    // A group row counts when the account is in that group; any other row counts when it names the
    // account itself.
    const bool mine = m.principal_type == "group"
                          ? std::find(s.groups.begin(), s.groups.end(),
                                      m.principal_uuid) != s.groups.end()
                          : m.principal_uuid == account;
    if (!mine) continue;
    member = true;
    // The highest ranked role wins, whatever the order of the rows. With a direct row as reader
    // and a group row as manager, the result is manager, since manager ranks above reader. The
    // empty test lets the first matching row set the role even if its rank is 0.
    if (s.role.empty() || security::RoleRank(m.role).value_or(0) >
                              security::RoleRank(s.role).value_or(0)) {
      s.role = m.role;
    }
    // App roles add up instead of competing: each distinct one is kept once, and rows without an
    // app role contribute nothing. Rows with "sales", "" and "sales" give just one entry.
    if (!m.app_role.empty() && std::find(s.app_roles.begin(), s.app_roles.end(),
                                         m.app_role) == s.app_roles.end()) {
      s.app_roles.push_back(m.app_role);
    }
    s.access_version = std::max(s.access_version, m.access_version);
  }
  // This comes before the raised version is read, so someone whose last membership is gone counts
  // as an outsider even if a raised version is still stored for them.
  if (!member && app.account_uuid != account) return std::nullopt;
  // A lowering raised it past every version the memberships gave then, so
  // it never goes back when one of them goes.
  ORVANE_ASSIGN_OR_RETURN(int64_t raised,
                          sync_->RaisedAccessVersion(app.uuid, account));
  // The larger of the two numbers counts. If the memberships give 3 and the stored raise is 7, the
  // version is 7, and it stays 7 when the row that gave 3 is removed.
  s.access_version = std::max(s.access_version, raised);
  return s;
}

// Turns a standing into the identity that access rules are checked against. The role and the app
// roles go into one list for NewIdentity, and the role is also set on its own field, which
// LogRaisedAccess reads for its SeesAll test. The access version is not carried over.
security::Identity HostedServer::IdentityOf(std::string_view account,
                                            std::string_view device,
                                            const Standing& standing) {
  std::vector<std::string> roles{standing.role};
  for (const std::string& r : standing.app_roles) roles.push_back(r);
  security::Identity id =
      security::NewIdentity(account, device, standing.groups, roles);
  id.role = standing.role;
  return id;
}

// Gives each account a version one above anything it has now. With a stored raise of 4 and
// memberships that give 6, the new value is 7. Failures are logged per person and the loop goes
// on, so one bad account does not keep the others from being raised.
void HostedServer::NewAccessVersions(std::string_view app_uuid,
                                     const std::vector<std::string>& accounts) {
  auto app = store_->AppByUUID(app_uuid);
  for (const std::string& person : accounts) {
    // The stored raise is read separately although StandingIn includes it, because StandingIn
    // gives nothing for a person who has just lost all access, or cannot be asked when the app is
    // not found. Without this read such a person would start again from 0.
    int64_t now = 0;
    if (auto raised = sync_->RaisedAccessVersion(app_uuid, person))
      now = *raised;
    if (app && *app) {
      if (auto s = StandingIn(**app, person); s && *s)
        now = std::max(now, (*s)->access_version);
    }
    if (auto st = sync_->RaiseAccessVersion(app_uuid, person, now + 1); !st)
      base::Logf("hosted", "access version of {} in {}: {}", person, app_uuid,
                 st.error().message());
  }
}

// Records that the given principals may now read less, and wakes the listeners. Call it after the
// change is stored, since the new versions are computed from the standing at that moment.
// Principals carry a "user:" or "group:" prefix. Nothing is returned: a failure is logged and the
// request that made the change still succeeds.
void HostedServer::LogLoweredAccess(
    std::string_view app_uuid, const std::vector<std::string>& principals) {
  if (principals.empty()) return;
  std::vector<std::string> people;
  for (const std::string& p : principals) {
    // Versions belong to accounts, so the prefix is cut off ("user:" is 5 characters, "group:" is
    // 6) and a group is replaced by its people. "user:ab12" gives "ab12". Somebody named directly
    // and also through a group is listed twice, which only pushes their version one further.
    if (p.starts_with("user:")) {
      people.push_back(p.substr(5));
    } else if (p.starts_with("group:")) {
      for (const std::string& u : PeopleOf(p.substr(6)))
        people.push_back(u.substr(5));
    }
  }
  // The versions are raised before the change is logged, and the publish comes last because it
  // needs the sequence number the log returns. If logging fails, the new versions stay in place
  // and nothing is published.
  NewAccessVersions(app_uuid, people);
  auto seq = sync_->LogAccessChange(app_uuid, principals);
  if (!seq) {
    base::Logf("hosted", "logging lowered access to {}: {}", app_uuid,
               seq.error().message());
    return;
  }
  notifier_.Publish(app_uuid, *seq, "");
}

// Tells whether a device of the account has acknowledged anything of this app. Both lookups answer
// true when they fail: LogRaisedAccess then logs a raise that may not be needed, which is the
// cheaper mistake compared with leaving a device without records it may now read.
bool HostedServer::MayHoldCopy(std::string_view app_uuid,
                               std::string_view account) {
  auto devices = store_->Devices(account);
  if (!devices) {
    base::Logf("hosted", "devices of {}: {}", account,
               devices.error().message());
    return true;
  }
  std::vector<std::string> ids;
  for (const Device& d : *devices) ids.push_back(d.uuid);
  auto acked = sync_->AnyAcked(app_uuid, ids);
  return !acked || *acked;
}

// Takes the snapshot that LogRaisedAccess later compares with, so it has to run before the
// membership or group change is stored. Taken afterwards, it would already contain the new rights
// and no gain would be found. Each account gets one entry, in the order given; when there is no
// access or the standing cannot be read, the fields below keep their defaults.
std::vector<AccessBefore> HostedServer::AccessBeforeOf(
    const HostedApp& app, const std::vector<std::string>& accounts) {
  std::vector<AccessBefore> out;
  for (const std::string& account : accounts) {
    AccessBefore b;
    b.account_uuid = account;
    auto s = StandingIn(app, account);
    if (!s) {
      base::Logf("hosted", "standing of {} in {}: {}", account, app.uuid,
                 s.error().message());
    } else if (*s) {
      // The device is left empty here and in LogRaisedAccess, so the two identity lists differ
      // only through groups and roles, never through the device that happened to be used.
      const security::Identity id = IdentityOf(account, "", **s);
      b.had_access = true;
      b.role = id.role;
      b.identities = id.identities;
    }
    out.push_back(std::move(b));
  }
  return out;
}

// The second half of the pair with AccessBeforeOf: call it once the change is stored. It reads
// each account's standing afresh, keeps those who gained something, raises their versions, logs
// one raise for all of them and publishes it. Like LogLoweredAccess it reports failures only to
// the log.
void HostedServer::LogRaisedAccess(const HostedApp& app,
                                   const std::vector<AccessBefore>& before) {
  // Only those who may read more than before: someone who saw everything
  // already, or who gained no role nor identity, has every record they may
  // read on their devices (or has it withdrawn by a lowering logged beside).
  std::vector<AccessBefore> raised;
  std::vector<std::string> people;
  for (const AccessBefore& b : before) {
    // An account whose standing cannot be read, or who has no access after the change, has nothing
    // to gain and is passed over.
    auto s = StandingIn(app, b.account_uuid);
    if (!s || !*s) continue;
    // A newcomer's devices download the app whole; only one that still
    // holds it from an earlier membership needs what it now lets them read.
    if (!b.had_access && !MayHoldCopy(app.uuid, b.account_uuid)) continue;
    const security::Identity now = IdentityOf(b.account_uuid, "", **s);
    // A former member who may still hold a copy counts as raised without any comparison, because
    // there is no earlier access to compare with.
    bool more = !b.had_access;
    // A gain is either a role that sees everything or at least one identity that was not there
    // before. Going from {a, b} to {b, c} counts because of c; going from {a, b} to {a} does not,
    // as a loss is the business of LogLoweredAccess.
    if (!more && !security::SeesAll(b.role)) {
      more = security::SeesAll(now.role) ||
             std::any_of(now.identities.begin(), now.identities.end(),
                         [&](const std::string& id) {
                           return std::find(b.identities.begin(),
                                            b.identities.end(),
                                            id) == b.identities.end();
                         });
    }
    if (!more) continue;
    raised.push_back(b);
    people.push_back(b.account_uuid);
  }
  // With nobody raised there is no log entry, no new version and no wake-up, so callers may pass
  // any snapshot without checking it first.
  if (raised.empty()) return;
  NewAccessVersions(app.uuid, people);
  auto seq = sync_->LogAccessRaise(app.uuid, raised);
  if (!seq) {
    base::Logf("hosted", "logging raised access to {}: {}", app.uuid,
               seq.error().message());
    return;
  }
  notifier_.Publish(app.uuid, *seq, "");
}

// The people of a group, as the identities their devices pull with; a
// group that cannot be read gives none (its lowering is then only logged).
std::vector<std::string> HostedServer::PeopleOf(std::string_view group_uuid) {
  std::vector<std::string> out;
  auto people = store_->GroupMembers(group_uuid);
  if (!people) {
    base::Logf("hosted", "members of group {}: {}", group_uuid,
               people.error().message());
    return out;
  }
  // The prefix makes these usable as principals for LogLoweredAccess. Callers that need the bare
  // account uuid cut it off again with substr(5), so the two must change together.
  for (const GroupMember& p : *people) out.push_back("user:" + p.account_uuid);
  return out;
}

// The common gate of the routes on one app: it resolves the app and the grant, then the caller's
// standing, then compares the role with `least`. On an empty result the handlers simply return, so
// each failing path has to have written the response already, GrantedAppFor included.
std::optional<HostedServer::AppCaller> HostedServer::AppCallerFor(
    ResponseWriter& w, Request& r, std::string_view param,
    std::string_view least) {
  auto granted = GrantedAppFor(w, r, param);
  if (!granted) return std::nullopt;
  const Grant* grant = &granted->grant;
  const HostedApp* app = &granted->app;
  auto standing = StandingIn(*app, grant->account_uuid);
  if (!standing) {
    WriteSharingStoreError(w, standing.error());
    return std::nullopt;
  }
  // An outsider learns nothing, not even that the app exists.
  if (!*standing) {
    WriteError(w, 404, "application not found");
    return std::nullopt;
  }
  // Checked after the outsider case, so a 403 is only seen by someone who already has access to
  // the app; everyone else gets the 404 above.
  if (!security::RoleAtLeast((*standing)->role, least)) {
    WriteError(w, 403,
               "only the app's managers and owners can change who has access");
    return std::nullopt;
  }
  // The app, grant and standing are copied into the result, so it stays valid after the locals
  // here are gone.
  return AppCaller{*app, *grant, **standing};
}

// Lists the apps an account can reach, each with its effective role: first those it holds, then
// those shared with it directly or through a group. Each shared app costs an app lookup and a full
// StandingIn, and the first failing lookup fails the whole list.
base::Result<std::vector<std::pair<HostedApp, std::string>>>
HostedServer::AppsOf(std::string_view account) {
  std::vector<std::pair<HostedApp, std::string>> out;
  ORVANE_ASSIGN_OR_RETURN(auto owned, store_->Apps(account));
  for (HostedApp& a : owned)
    out.emplace_back(std::move(a), std::string(security::kRoleOwner));
  // The account's own uuid and those of its groups are searched together, because a membership row
  // may name either.
  std::vector<std::string> principals{std::string(account)};
  ORVANE_ASSIGN_OR_RETURN(auto groups, store_->GroupsOf(account));
  principals.insert(principals.end(), groups.begin(), groups.end());
  ORVANE_ASSIGN_OR_RETURN(auto shared, sync_->AppsWithMember(principals));
  for (const std::string& uuid : shared) {
    ORVANE_ASSIGN_OR_RETURN(auto app, store_->AppByUUID(uuid));
    // An app the account holds is already in the list from the first step, so it is skipped here
    // even if one of the account's groups is also a member. A uuid without an app record is
    // skipped too.
    if (!app || app->account_uuid == account) continue;
    ORVANE_ASSIGN_OR_RETURN(auto standing, StandingIn(*app, account));
    // The standing is computed anew rather than taken from the row that matched, as several rows
    // may apply and the highest role is the one to report.
    if (!standing) continue;
    out.emplace_back(std::move(*app), standing->role);
  }
  return out;
}

// The uuids from AppsOf without the apps the account holds itself. A failure is logged and gives
// an empty list, so the group routes that use this still log the lowering for the apps they found
// by other means.
std::vector<std::string> HostedServer::SharedAppsOf(std::string_view account) {
  std::vector<std::string> out;
  auto apps = AppsOf(account);
  if (!apps) {
    base::Logf("hosted", "apps of {}: {}", account, apps.error().message());
    return out;
  }
  for (const auto& [app, role] : *apps) {
    if (app.account_uuid != account) out.push_back(app.uuid);
  }
  return out;
}

// Registers the member and invitation routes and stops at the first registration that fails. The
// helper lambdas are captured by value because the handlers run long after this method has
// returned; `this` is captured as a pointer, so the server must outlive the handlers.
base::Status HostedServer::AddSharingRoutes() {
  auto& rt = router_;
  // One member as the page shows it; a person's name and address come from
  // their account.
  auto member_json = [this](std::string_view type, std::string_view uuid,
                            std::string_view role,
                            std::string_view app_role) -> json::Value {
    // Name and address stay empty when the lookup fails or finds nothing, so one missing account
    // or group does not spoil the whole list. A group has no address, so its email is always
    // empty.
    std::string name, email;
    if (type == "group") {
      if (auto g = store_->GroupByUUID(uuid); g && *g) name = (*g)->name;
    } else if (auto a = store_->AccountByUUID(uuid); a && *a) {
      name = (*a)->name;
      email = (*a)->email;
    }
    return json::Object{{"principalType", json::Value(type)},
                        {"principalUuid", json::Value(uuid)},
                        {"name", json::Value(name)},
                        {"email", json::Value(email)},
                        {"role", json::Value(role)},
                        {"appRole", json::Value(app_role)}};
  };

  // The list of members; a program forwards the page's own request for an
  // app it holds no copy of, which wants the list inside an object.
  auto list_members = [this, member_json](ResponseWriter& w, Request& r,
                                          std::string_view param,
                                          bool forwarded) {
    if (!Begin("members", w, r)) return;
    auto c = AppCallerFor(w, r, param, security::kRoleReader);
    if (!c) return;
    auto members = sync_->Members(c->app.uuid);
    if (!members) return WriteSharingStoreError(w, members.error());
    json::Array list;
    // The owner's entry is built from the app record. The routes below refuse or skip a membership
    // row for the owner's own account, so this does not lead to the owner being listed twice.
    list.push_back(
        member_json("user", c->app.account_uuid, security::kRoleOwner, ""));
    for (const SyncStore::MemberRow& m : *members) {
      list.push_back(
          member_json(m.principal_type, m.principal_uuid, m.role, m.app_role));
    }
    if (forwarded) {
      return WriteJSON(w, 200,
                       json::Object{{"members", json::Value(std::move(list))}});
    }
    WriteJSON(w, 200, json::Value(std::move(list)));
  };
  ORVANE_RETURN_IF_ERROR(
      rt.Handle("GET /v1/apps/{uuid}/members",
                [list_members](ResponseWriter& w, Request& r) {
                  list_members(w, r, r.PathValue("uuid"), false);
                }));
  ORVANE_RETURN_IF_ERROR(
      rt.Handle("GET /api/apps/{app}/members",
                [list_members](ResponseWriter& w, Request& r) {
                  list_members(w, r, r.PathValue("app"), true);
                }));

  ORVANE_RETURN_IF_ERROR(rt.Handle(
      "POST /v1/apps/{uuid}/members",
      [this, member_json](ResponseWriter& w, Request& r) {
        if (!Begin("set-member", w, r)) return;
        auto c =
            AppCallerFor(w, r, r.PathValue("uuid"), security::kRoleManager);
        if (!c) return;
        auto body = ReadObject(w, r);
        if (!body) return;
        SyncStore::MemberRow m;
        m.role = Text(*body, "role");
        m.app_role = internal::Trim(Text(*body, "appRole"));
        // Checked before any lookup or write, so an unknown role is refused with nothing changed.
        if (!ValidRole(m.role)) return WriteError(w, 422, kInvalidRole);
        const std::string email = Text(*body, "email");
        const std::string group = Text(*body, "groupUuid");
        // The email wins when both fields are sent; groupUuid is then ignored. The address goes
        // through NormalEmail, as it does when an invitation is created.
        if (!email.empty()) {
          auto account = store_->AccountByEmail(internal::NormalEmail(email));
          if (!account) return WriteSharingStoreError(w, account.error());
          if (!*account) {
            return WriteError(w, 404,
                              "No account with that email yet — invite them "
                              "instead.");
          }
          m.principal_type = "user";
          m.principal_uuid = (*account)->uuid;
        } else if (!group.empty()) {
          auto g = store_->GroupByUUID(group);
          if (!g) return WriteSharingStoreError(w, g.error());
          // Groups of the caller's account, or of the app's owner.
          if (!*g || ((*g)->account_uuid != c->grant.account_uuid &&
                      (*g)->account_uuid != c->app.account_uuid)) {
            return WriteError(w, 404, "group not found");
          }
          m.principal_type = "group";
          m.principal_uuid = (*g)->uuid;
        } else {
          return WriteError(w, 400, "email or groupUuid is required");
        }
        // Refuses a row for the holder's own account. A group that contains the holder is still
        // accepted, since the group has another uuid; StandingIn starts from the owner role in
        // that case.
        if (m.principal_uuid == c->app.account_uuid) {
          return WriteError(w, 409, "The owner cannot be changed here");
        }
        // Read before PutMember on purpose: afterwards the principal would always be found and
        // every new member would be treated as a changed one.
        auto before = sync_->Members(c->app.uuid);
        if (!before) return WriteSharingStoreError(w, before.error());
        const bool known =
            std::any_of(before->begin(), before->end(),
                        [&](const SyncStore::MemberRow& row) {
                          return row.principal_uuid == m.principal_uuid;
                        });
        // Everyone the membership gives access to, as they stand now.
        std::vector<std::string> people;
        if (m.principal_type == "group") {
          for (const std::string& u : PeopleOf(m.principal_uuid))
            people.push_back(u.substr(5));
        } else {
          people.push_back(m.principal_uuid);
        }
        // Has to be taken before PutMember below, for the comparison in LogRaisedAccess. For a
        // group this covers each of its people, since each may gain something different.
        const std::vector<AccessBefore> standing_before =
            AccessBeforeOf(c->app, people);
        if (auto st = sync_->PutMember(c->app.uuid, m); !st)
          return WriteSharingStoreError(w, st.error());
        // A changed member may hold records the new roles no longer let them
        // read; anyone may lack records the membership now lets them read (a
        // person already in through a group, a device that still holds the
        // app from an earlier membership).
        if (known) {
          // Sent for any change to an existing member, without comparing the old and new roles.
          // The raise below does compare, so a change from one app role to another can lead to
          // both entries: one for what is lost, one for what is gained.
          LogLoweredAccess(c->app.uuid,
                           {m.principal_type + ":" + m.principal_uuid});
        }
        LogRaisedAccess(c->app, standing_before);
        WriteJSON(w, 200,
                  member_json(m.principal_type, m.principal_uuid, m.role,
                              m.app_role));
      }));

  ORVANE_RETURN_IF_ERROR(rt.Handle(
      "DELETE /v1/apps/{uuid}/members/{principal}",
      [this](ResponseWriter& w, Request& r) {
        if (!Begin("remove-member", w, r)) return;
        auto c =
            AppCallerFor(w, r, r.PathValue("uuid"), security::kRoleManager);
        if (!c) return;
        // Either an account uuid or a group uuid; the path does not say which. For a group,
        // PeopleOf finds the people affected further down. The group itself still exists after
        // RemoveMember, so its people can be read then.
        const std::string principal(r.PathValue("principal"));
        if (principal == c->app.account_uuid) {
          return WriteError(w, 409, "The owner cannot be removed");
        }
        auto removed = sync_->RemoveMember(c->app.uuid, principal);
        if (!removed) return WriteSharingStoreError(w, removed.error());
        if (!*removed) return WriteError(w, 404, "member not found");
        // Whoever keeps some access (through a group, or a person still in a
        // removed group through another way in) loses what it no longer
        // lets them read; whoever has none left is told so on the next call.
        std::vector<std::string> lowered = PeopleOf(principal);
        lowered.push_back("user:" + principal);
        LogLoweredAccess(c->app.uuid, lowered);
        WriteJSON(w, 200, json::Object{{"removed", json::Value(true)}});
      }));

  ORVANE_RETURN_IF_ERROR(rt.Handle(
      "POST /v1/apps/{uuid}/invitations",
      [this](ResponseWriter& w, Request& r) {
        if (!Begin("invite", w, r)) return;
        auto c =
            AppCallerFor(w, r, r.PathValue("uuid"), security::kRoleManager);
        if (!c) return;
        auto body = ReadObject(w, r);
        if (!body) return;
        Invitation inv;
        inv.app_uuid = c->app.uuid;
        inv.email = internal::NormalEmail(Text(*body, "email"));
        inv.role = Text(*body, "role");
        // Only a missing or empty role becomes editor. The default is filled in before ValidRole
        // runs, so a misspelt role is refused and not silently turned into editor.
        if (inv.role.empty()) inv.role = std::string(security::kRoleEditor);
        // The only test of the address here is that something is left after NormalEmail. No
        // account needs to exist for it, unlike in the member route.
        if (inv.email.empty())
          return WriteError(w, 422, "Enter a valid email address.");
        if (!ValidRole(inv.role)) return WriteError(w, 422, kInvalidRole);
        inv.invited_by = c->grant.account_uuid;
        inv.created_at = Now();
        // The life is added in milliseconds: 14 days are 1,209,600,000 ms, so an invitation
        // created at 1,000 runs until 1,209,601,000.
        inv.expires_at = inv.created_at + kInvitationLifeMs;
        auto token = store_->CreateInvitation(inv);
        if (!token) return WriteSharingStoreError(w, token.error());
        // This server sends no e-mail: the log stands in for the invitee's
        // mailbox.
        base::Logf("hosted", "invitation for {} to “{}” as {}: {}/invite/{}",
                   inv.email, c->app.name, inv.role, Origin(), *token);
        WriteJSON(w, 201,
                  json::Object{{"token", json::Value(*token)},
                               {"email", json::Value(inv.email)},
                               {"role", json::Value(inv.role)}});
      }));

  ORVANE_RETURN_IF_ERROR(rt.Handle(
      "POST /v1/invitations/{token}/accept",
      [this](ResponseWriter& w, Request& r) {
        if (!Begin("accept", w, r)) return;
        // Uses Authorize and not AppCallerFor, because the invited person usually has no standing
        // in the app yet and would be turned away as an outsider.
        auto grant = Authorize(w, r);
        if (!grant) return;
        // The address that is matched against the invitation comes from the account record, not
        // from the request, so the caller cannot name another one. A grant whose account is gone
        // gets a 401.
        auto account = store_->AccountByUUID(grant->account_uuid);
        if (!account) return WriteSharingStoreError(w, account.error());
        if (!*account) return WriteError(w, 401, "Sign in again.");
        auto accepted = store_->AcceptInvitation(r.PathValue("token"),
                                                 (*account)->email, Now());
        if (!accepted) return WriteSharingStoreError(w, accepted.error());
        const auto& [outcome, inv] = *accepted;
        if (outcome == AcceptOutcome::kUnknown) {
          return WriteError(w, 404,
                            "That invitation is not valid any more — ask for "
                            "a new one.");
        }
        if (outcome == AcceptOutcome::kOtherAddress) {
          return WriteError(w, 403,
                            "That invitation was sent to another email "
                            "address. Sign in with the address it was sent "
                            "to.");
        }
        auto app = store_->AppByUUID(inv.app_uuid);
        if (!app) return WriteSharingStoreError(w, app.error());
        if (!*app) return WriteError(w, 404, "application not found");
        std::string role = inv.role;
        // The holder of the app may accept as well, but no membership row is written; the answer
        // just reports the owner role they already have.
        if ((*app)->account_uuid == grant->account_uuid) {
          role = std::string(security::kRoleOwner);
        } else {
          // Accepting never lowers what the person already had.
          auto before = sync_->MemberOf(inv.app_uuid, grant->account_uuid);
          if (!before) return WriteSharingStoreError(w, before.error());
          // Only a strictly higher role is kept. A manager accepting an invitation as reader stays
          // manager and nothing is written; with an equal or lower role the invitation's role is
          // stored. The lookup is by the account's own uuid, so a role held through a group is not
          // considered here; StandingIn picks the higher of the two later.
          if (*before && security::RoleRank((*before)->role).value_or(0) >
                             security::RoleRank(role).value_or(0)) {
            role = (*before)->role;
          } else {
            // Snapshot, write, then log, in the same order as the member route. No lowering is
            // logged, because this branch never replaces a role with a lower ranked one.
            const std::vector<AccessBefore> standing_before =
                AccessBeforeOf(**app, {grant->account_uuid});
            if (auto st =
                    sync_->SetMember(inv.app_uuid, grant->account_uuid, role);
                !st) {
              return WriteSharingStoreError(w, st.error());
            }
            LogRaisedAccess(**app, standing_before);
          }
        }
        // The role reported is the one settled above, which may be higher than the one in the
        // invitation.
        WriteJSON(w, 200,
                  json::Object{{"appUuid", json::Value(inv.app_uuid)},
                               {"role", json::Value(role)}});
      }));

  // A plain help page that needs no sign-in, as the visitor may not have an account yet. It looks
  // only at the form of the token and never asks the store, so a used or expired token still gets
  // the page; the accept route is where that is found out.
  return rt.Handle("GET /invite/{token}", [this](ResponseWriter& w,
                                                 Request& r) {
    const std::string token(r.PathValue("token"));
    // A whole token is 64 lowercase hexadecimal digits. One lost character (63) or an uppercase
    // "A" gives the 404 page, which catches links cut short when copied.
    const bool plausible =
        token.size() == 64 &&
        token.find_first_not_of("0123456789abcdef") == std::string::npos;
    if (!plausible) {
      return internal::WriteHtmlPage(
          w, 404, "Invitation not found",
          "<h1>This invitation link is not complete</h1><p>Copy the whole "
          "link from the invitation and try again.</p>");
    }
    internal::WriteHtmlPage(
        w, 200, "You're invited",
        "<h1>You're invited to an Orvane Forms app</h1><p>Open Orvane Forms "
        "and sign in at this server with the address the invitation was sent "
        "to. Then choose “Join a shared app” and paste this token:</p><pre>" +
            base::HtmlEscape(token) + "</pre><p class=\"note\">Server: " +
            base::HtmlEscape(Origin()) + "</p>");
  });
}

// Registers the routes for groups and their people. A group belongs to the account that created
// it, and only that account can read or change it here. Because a group can be a member of many
// apps, each change to its people must also be logged in all the apps it touches.
base::Status HostedServer::AddGroupRoutes() {
  auto& rt = router_;
  auto group_json = [](const Group& g) {
    return json::Value(
        json::Object{{"uuid", json::Value(g.uuid)},
                     {"name", json::Value(g.name)},
                     {"createdBy", json::Value(g.account_uuid)},
                     {"createdAt", json::Value(g.created_at)},
                     {"memberCount", json::Value(g.member_count)}});
  };
  // The caller's own group of the path value `id`; answered otherwise.
  auto own_group = [this](ResponseWriter& w, const Grant& grant,
                          std::string_view id) -> std::optional<Group> {
    auto g = store_->GroupByUUID(id);
    if (!g) {
      WriteSharingStoreError(w, g.error());
      return std::nullopt;
    }
    // A group of another account gets the same 404 as one that does not exist, so the answer does
    // not reveal which uuids are in use.
    if (!*g || (*g)->account_uuid != grant.account_uuid) {
      WriteError(w, 404, "group not found");
      return std::nullopt;
    }
    return **g;
  };

  ORVANE_RETURN_IF_ERROR(rt.Handle(
      "GET /v1/groups", [this, group_json](ResponseWriter& w, Request& r) {
        if (!Begin("groups", w, r)) return;
        auto grant = Authorize(w, r);
        if (!grant) return;
        auto groups = store_->Groups(grant->account_uuid);
        if (!groups) return WriteSharingStoreError(w, groups.error());
        json::Array list;
        for (const Group& g : *groups) list.push_back(group_json(g));
        WriteJSON(w, 200, json::Value(std::move(list)));
      }));

  ORVANE_RETURN_IF_ERROR(rt.Handle(
      "POST /v1/groups", [this, group_json](ResponseWriter& w, Request& r) {
        if (!Begin("create-group", w, r)) return;
        auto grant = Authorize(w, r);
        if (!grant) return;
        auto body = ReadObject(w, r);
        if (!body) return;
        const std::string name = internal::Trim(Text(*body, "name"));
        if (name.empty()) return WriteError(w, 422, "a group needs a name");
        // The limit is in bytes after trimming, not in characters: 100 letters of two bytes each
        // just fit, while 101 make 202 bytes and are refused.
        if (name.size() > 200)
          return WriteError(w, 422, "That name is too long.");
        auto g = store_->CreateGroup(grant->account_uuid, name, Now());
        if (!g) return WriteSharingStoreError(w, g.error());
        WriteJSON(w, 201, group_json(*g));
      }));

  ORVANE_RETURN_IF_ERROR(rt.Handle(
      "GET /v1/groups/{id}", [this, own_group](ResponseWriter& w, Request& r) {
        if (!Begin("group", w, r)) return;
        auto grant = Authorize(w, r);
        if (!grant) return;
        auto g = own_group(w, *grant, r.PathValue("id"));
        if (!g) return;
        auto members = store_->GroupMembers(g->uuid);
        if (!members) return WriteSharingStoreError(w, members.error());
        json::Array list;
        for (const GroupMember& m : *members) {
          list.push_back(json::Object{{"uuid", json::Value(m.account_uuid)},
                                      {"name", json::Value(m.name)},
                                      {"email", json::Value(m.email)},
                                      {"addedAt", json::Value(m.added_at)}});
        }
        WriteJSON(w, 200,
                  json::Object{{"uuid", json::Value(g->uuid)},
                               {"name", json::Value(g->name)},
                               {"createdAt", json::Value(g->created_at)},
                               {"members", json::Value(std::move(list))}});
      }));

  ORVANE_RETURN_IF_ERROR(
      rt.Handle("DELETE /v1/groups/{id}",
                [this, own_group](ResponseWriter& w, Request& r) {
                  if (!Begin("delete-group", w, r)) return;
                  auto grant = Authorize(w, r);
                  if (!grant) return;
                  auto g = own_group(w, *grant, r.PathValue("id"));
                  if (!g) return;
                  // Access granted through the group goes with it.
                  auto apps = sync_->AppsWithMember({g->uuid});
                  if (!apps) return WriteSharingStoreError(w, apps.error());
                  const std::vector<std::string> people = PeopleOf(g->uuid);
                  // The memberships go first. If deleting the group then fails, what remains is a
                  // group without access, not memberships that name a group that is gone.
                  if (auto st = sync_->RemovePrincipal(g->uuid); !st)
                    return WriteSharingStoreError(w, st.error());
                  if (auto st = store_->DeleteGroup(g->uuid); !st)
                    return WriteSharingStoreError(w, st.error());
                  // Its identity goes from every app its people are in.
                  std::map<std::string, std::vector<std::string>> lowered;
                  // The map gathers everyone affected per app, so each app gets one log entry. Say
                  // the group holds u1 and u2 and is a member of app A, and u1 is also in app B:
                  // the result is A with u1 and u2, and B with u1 alone.
                  for (const std::string& app : *apps) lowered[app] = people;
                  for (const std::string& p : people) {
                    // Asked after the deletion, so these are the apps the person still reaches in
                    // another way. They matter because rules there may have named the group.
                    for (const std::string& app : SharedAppsOf(p.substr(5))) {
                      auto& who = lowered[app];
                      // A person may still reach one of the group's own apps directly, in which
                      // case they are on its list already.
                      if (std::find(who.begin(), who.end(), p) == who.end())
                        who.push_back(p);
                    }
                  }
                  // A group without people leaves an empty list for each of its apps, which
                  // LogLoweredAccess ignores.
                  for (const auto& [app, who] : lowered)
                    LogLoweredAccess(app, who);
                  w.WriteHeader(204);
                }));

  ORVANE_RETURN_IF_ERROR(rt.Handle(
      "POST /v1/groups/{id}/members",
      [this, own_group](ResponseWriter& w, Request& r) {
        if (!Begin("add-group-member", w, r)) return;
        auto grant = Authorize(w, r);
        if (!grant) return;
        auto g = own_group(w, *grant, r.PathValue("id"));
        if (!g) return;
        auto body = ReadObject(w, r);
        if (!body) return;
        const std::string email = Text(*body, "email");
        const std::string user = Text(*body, "userUuid");
        // As in the member route, the email wins if both are sent; userUuid is used only when the
        // email is empty.
        auto account =
            !email.empty()
                ? store_->AccountByEmail(internal::NormalEmail(email))
                : store_->AccountByUUID(user);
        if (!account) return WriteSharingStoreError(w, account.error());
        if (!*account) return WriteError(w, 404, "no account with that email");
        // The group's identity counts in every app the person is in, and
        // the apps the group is a member of take the person in: each may
        // now let them read records they could not.
        std::vector<std::pair<HostedApp, std::vector<AccessBefore>>> raised;
        {
          // The apps the person is in now, to which the loop below adds those they will enter
          // through the group. Any failure here returns before the group is changed.
          auto apps = AppsOf((*account)->uuid);
          if (!apps) return WriteSharingStoreError(w, apps.error());
          auto through = sync_->AppsWithMember({g->uuid});
          if (!through) return WriteSharingStoreError(w, through.error());
          for (const std::string& uuid : *through) {
            // An app the person is already in can also have the group as a member. Adding it twice
            // would take two snapshots and log the raise twice.
            const bool listed = std::any_of(
                apps->begin(), apps->end(),
                [&](const auto& a) { return a.first.uuid == uuid; });
            if (listed) continue;
            auto app = store_->AppByUUID(uuid);
            if (!app) return WriteSharingStoreError(w, app.error());
            // The role is left empty because the person has none there yet, and the loop below
            // does not read it.
            if (*app) apps->emplace_back(std::move(**app), "");
          }
          for (auto& [app, role] : *apps) {
            // The holder of an app has the owner role from the app record, so joining a group is
            // not treated as a gain there.
            if (app.account_uuid == (*account)->uuid) continue;
            raised.emplace_back(app, AccessBeforeOf(app, {(*account)->uuid}));
          }
        }
        // The snapshots above must be complete before this line, and the raises below can only be
        // found after it, since LogRaisedAccess compares the two states.
        if (auto st = store_->AddGroupMember(g->uuid, (*account)->uuid, Now());
            !st) {
          return WriteSharingStoreError(w, st.error());
        }
        for (const auto& [app, before] : raised) LogRaisedAccess(app, before);
        WriteJSON(w, 201,
                  json::Object{{"uuid", json::Value((*account)->uuid)},
                               {"name", json::Value((*account)->name)},
                               {"email", json::Value((*account)->email)}});
      }));

  return rt.Handle(
      "DELETE /v1/groups/{id}/members/{user}",
      [this, own_group](ResponseWriter& w, Request& r) {
        if (!Begin("remove-group-member", w, r)) return;
        auto grant = Authorize(w, r);
        if (!grant) return;
        auto g = own_group(w, *grant, r.PathValue("id"));
        if (!g) return;
        // False means the person was not in the group; the 404 then ends the request before
        // anything is logged.
        auto removed = store_->RemoveGroupMember(g->uuid, r.PathValue("user"));
        if (!removed) return WriteSharingStoreError(w, removed.error());
        if (!*removed) return WriteError(w, 404, "member not found");
        // The group's identity no longer counts in any app the person is
        // in, nor do the apps the group is a member of take them in.
        auto apps = sync_->AppsWithMember({g->uuid});
        if (!apps) return WriteSharingStoreError(w, apps.error());
        const std::string user(r.PathValue("user"));
        // Read after the removal, so it gives the apps the person still reaches. Joined with the
        // group's own apps and without repeats, that covers both those who lost the app itself and
        // those who only lost the group's identity inside it.
        for (const std::string& app : SharedAppsOf(user)) {
          if (std::find(apps->begin(), apps->end(), app) == apps->end())
            apps->push_back(app);
        }
        // Only the removed person is named, not the group, so the versions of the people who stay
        // in it are left alone.
        for (const std::string& app : *apps)
          LogLoweredAccess(app, {"user:" + user});
        w.WriteHeader(204);
      });
}

}  // namespace orvane::hosted
