/*
 * Copies apps between the device's profile and a hosted account in both directions. Downloads
 * start from the server's list, skip what the profile already registers and hand the rest to the
 * syncer client one at a time. Uploads first ask the server for the app's own identifier, then
 * queue its history, point its manifest and registry entry at the server and sync it. When the
 * server answers 409, an upload on request falls back to filling a new hosted app with copies of
 * the records and files. The upload mark in the profile links the two upload paths: it is set when
 * an app should go up, read by the sweep, and cleared once the app is hosted or cannot go up in
 * place.
 */
#include "runtime/account/account_apps.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "appdb/manifest.h"
#include "attachments/store.h"
#include "base/log.h"
#include "base/quote.h"
#include "documents/head_counts.h"
#include "documents/queues.h"
#include "model/attachment.h"
#include "runtime/account/adoption.h"
#include "runtime/account/hosted_call.h"
#include "runtime/account/workflows_hosted.h"
#include "runtime/syncdriver/client_syncer.h"

namespace orvane::runtime {
namespace {

// A missing key and a value that is not a string both give an empty string, so callers test for
// empty instead of telling the cases apart.
std::string Member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.Find(key);
  return m != nullptr && m->is_string() ? m->as_string() : std::string();
}

// A profile lookup that gives no value for whatever reason counts as not registered.
bool Registered(AccountAppsHost& host, std::string_view uuid) {
  return host.Profile().App(uuid).has_value();
}

// Relies on `key` being unique in local_settings: a second write of the same key replaces the
// value instead of failing, so an upload that is repeated after a partial failure can write its
// settings again.
base::Status Upsert(appdb::Querier& db, std::string_view key,
                    std::string_view value) {
  ORVANE_RETURN_IF_ERROR(
      db.Exec("INSERT INTO local_settings (key, value) VALUES (?, ?) "
              "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
              key, value));
  return base::Ok();
}

// Best effort: the result is dropped so that the caller's own outcome stands. A mark that survives
// a failed clear puts the app into a later sweep pass again.
void ClearUploadMark(AccountAppsHost& host, std::string_view uuid) {
  (void)host.Profile().SetAppUploadPending(uuid, false);
}

// The old app of a copy stays as a readable device-only app under another
// name; a failure leaves it under its old name, which loses nothing.
void KeepAsBeforeSharing(AccountAppsHost& host, App& app) {
  // The manifest in the app's database is renamed first, and a failure there returns before the
  // open app or the registry changes, so the three do not disagree about the name.
  const std::string name = BeforeSharingName(app.Name());
  if (auto st = appdb::SetManifestValue(*app.db, "name", name); !st) {
    base::LogStepFailed("runtime", "rename " + app.uuid + " after sharing",
                        st.error());
    return;
  }
  profile::AppReg reg;
  {
    // meta_mu guards the name, manifest and registry entry held in memory. They change together
    // under it, and the copy in `reg` lets the profile be written after the lock is released.
    std::lock_guard lock(app.meta_mu);
    app.name = name;
    app.manifest.name = name;
    app.reg.name = name;
    app.reg.upload_pending = false;
    reg = app.reg;
  }
  if (auto st = host.Profile().RegisterApp(reg); !st) {
    base::LogStepFailed("runtime", "rename " + app.uuid + " after sharing",
                        st.error());
  }
  ClearUploadMark(host, app.uuid);
}

}  // namespace

// The error member is set only when there is a text, so "adopted" and "already" results carry no
// "error" key.
json::Value AdoptResult::ToJSON() const {
  json::Object o{{"uuid", json::Value(uuid)},
                 {"name", json::Value(name)},
                 {"status", json::Value(status)}};
  if (!error.empty()) o.Set("error", json::Value(error));
  return json::Value(std::move(o));
}

std::shared_ptr<ClientSyncer> HostedClientOf(HostedReadHost& host) {
  return std::dynamic_pointer_cast<ClientSyncer>(host.CurrentSyncer());
}

// The suffix is added without looking at the name: "Tasks" gives "Tasks (before sharing)", and a
// name that already ends so gets it a second time.
std::string BeforeSharingName(std::string_view name) {
  return std::string(name) + " (before sharing)";
}

// ---- Adoption. ----

base::Result<std::vector<HostedAppInfo>> ListAccountApps(
    AccountAppsHost& host, const base::CancelToken& cancel,
    const std::string& origin, const profile::Session& session) {
  json::Value answer;
  ORVANE_RETURN_IF_ERROR(HostedDo(host.HostedClient(), cancel, "GET", origin,
                                  "/v1/apps", session.token, nullptr, &answer));
  std::vector<HostedAppInfo> out;
  // An answer that is not an array counts as an account without apps, not as an error.
  if (!answer.is_array()) return out;
  for (const json::Value& a : answer.as_array()) {
    HostedAppInfo info{Member(a, "uuid"), Member(a, "name"),
                       Member(a, "description"), Member(a, "icon"),
                       Member(a, "role")};
    // An entry without an identifier could be neither looked up nor downloaded, so it is dropped
    // while the rest of the list is kept.
    if (info.uuid.empty()) continue;
    out.push_back(std::move(info));
  }
  return out;
}

base::Result<std::vector<AdoptResult>> AdoptAccountApps(
    AccountAppsHost& host, ClientSyncer& client,
    const base::CancelToken& cancel, const std::string& origin,
    const profile::Session& session) {
  ORVANE_ASSIGN_OR_RETURN(auto apps,
                          ListAccountApps(host, cancel, origin, session));
  std::vector<AdoptResult> out;
  for (const HostedAppInfo& a : apps) {
    AdoptResult r{a.uuid, a.name, "", ""};
    if (Registered(host, a.uuid)) {
      r.status = "already";
    } else if (auto app = client.AdoptOne(cancel, origin, session, a.uuid,
                                          a.name, a.description, a.icon)) {
      r.status = "adopted";
    } else {
      r.status = "failed";
      r.error = app.error().message();
    }
    out.push_back(std::move(r));
  }
  return out;
}

// Returns nothing to its caller: a missing session or an unreadable list ends the run with a log
// line, while a failed download is logged, reported to Adoption() and followed by the next app.
// One session, taken at the start, serves the whole run.
void AdoptInBackground(AccountAppsHost& host, ClientSyncer& client,
                       const base::CancelToken& cancel,
                       const std::string& origin) {
  auto session = host.HostedSession(origin);
  if (!session) {
    base::Logf("adoption", "no usable session for {}: {}", origin,
               session.error().message());
    return;
  }
  auto apps = ListAccountApps(host, cancel, origin, *session);
  if (!apps) {
    base::Logf("adoption", "listing the account's apps failed: {}",
               apps.error().message());
    return;
  }
  // An app a request is making on the server right now may be in the list
  // before the request has claimed it.
  host.Adoption().WaitForHosting(cancel);
  if (cancel.Cancelled()) return;
  // Every app is shown as arriving before the first download begins.
  std::vector<HostedAppInfo> missing;
  for (HostedAppInfo& a : *apps) {
    // Checked after the wait above, because a creation that was under way has claimed its
    // identifier by then. Without the claim test, an app being created on this device would also
    // be downloaded as a missing one.
    if (Registered(host, a.uuid) || host.Adoption().Claimed(a.uuid)) continue;
    host.Adoption().Announce({a.uuid, a.name, a.icon, ""});
    missing.push_back(std::move(a));
  }
  for (const HostedAppInfo& a : missing) {
    if (cancel.Cancelled()) return;
    auto app = client.AdoptOne(cancel, origin, *session, a.uuid, a.name,
                               a.description, a.icon);
    if (!app) {
      base::Logf("adoption", "{} ({}) failed: {}", a.name, a.uuid,
                 app.error().message());
      host.Adoption().Failed(a.uuid, app.error().message());
    } else {
      host.Adoption().Landed(a.uuid);
    }
  }
}

// ---- Upload. ----

base::Result<std::shared_ptr<App>> UploadLocalApp(
    AccountAppsHost& host, ClientSyncer& client,
    const base::CancelToken& cancel, const std::string& origin,
    const profile::Session& session, const profile::AppReg& entry) {
  const std::string& uuid = entry.app_uuid;
  const std::string ctx = "upload " + uuid;
  // A registry entry without local data has nothing to send. Clearing the mark keeps the sweep
  // from picking it up on each pass.
  if (!entry.local) {
    ClearUploadMark(host, uuid);
    return base::Fail(base::ErrorKind::kNoLocalCopy,
                      ctx + ": no local copy on this device");
  }
  // The entry names a server already, so the mark is stale. The null app without an error lets the
  // sweep leave it out of its uploaded count and lets AddToAccount simply open the app.
  if (!entry.server_origin.empty()) {
    ClearUploadMark(host, uuid);
    return std::shared_ptr<App>();
  }
  json::Value body(json::Object{{"uuid", json::Value(uuid)},
                                {"name", json::Value(entry.name)},
                                {"description", json::Value(entry.description)},
                                {"icon", json::Value(entry.icon)}});
  json::Value answer;
  if (auto st = HostedDo(host.HostedClient(), cancel, "POST", origin,
                         "/v1/apps", session.token, &body, &answer);
      !st) {
    // Asking again would meet the same refusal, so the mark goes. Wrap keeps the status readable
    // through HostedStatusOf, which AddToAccount uses to choose the copy instead.
    if (HostedStatusOf(st.error()) == 409) {
      base::Logf("upload",
                 "{} ({}): the server already holds that application id for "
                 "another account; leaving it on this device",
                 uuid, base::Quote(entry.name));
      ClearUploadMark(host, uuid);
      return base::Fail(std::move(st).error().Wrap(ctx));
    }
    // Other failures, such as an unreachable server, leave the mark in place, so the next sweep
    // pass tries the app again.
    return base::Fail(std::move(st).error().Wrap(
        ctx + ": claim the application on " + origin));
  }
  const std::string given = Member(answer, "uuid");
  // The server's spelling of the identifier is brought to canonical form before comparing, so
  // `uuid` must itself be canonical. An answer without an identifier ends here too.
  if (base::CanonicalUUID(given) != uuid) {
    return base::Fail(
        base::ErrorKind::kIo,
        fmt::format("{}: {} created application {} instead — this server is "
                    "too old to adopt an app in place",
                    ctx, origin, given));
  }
  // From here until RegisterApp below, a failure leaves the registry entry without a server and
  // the upload mark set. The next pass therefore takes the app as device-only and goes through all
  // the steps again.
  ORVANE_ASSIGN_OR_RETURN(std::shared_ptr<App> app, host.OpenApp(uuid), ctx);
  ORVANE_ASSIGN_OR_RETURN(int64_t queued,
                          documents::QueueHistoryForUpload(*app->db), ctx);
  ORVANE_RETURN_IF_ERROR(
      appdb::SetManifestValue(*app->db, "server_origin", origin), ctx);
  ORVANE_RETURN_IF_ERROR(Upsert(*app->db, "standalone", "false"),
                         ctx + ": record standalone flag");
  ORVANE_RETURN_IF_ERROR(
      Upsert(*app->db, "hosted_user_uuid", session.user_uuid),
      ctx + ": record hosted user");
  // This function's own reference is dropped before the close. The app is then opened again after
  // its manifest, settings and registry entry all name the server, so the instance returned starts
  // out as a hosted app.
  app.reset();
  ORVANE_RETURN_IF_ERROR(host.CloseApp(uuid), ctx);
  profile::AppReg reg = entry;
  reg.server_origin = origin;
  ORVANE_RETURN_IF_ERROR(host.Profile().RegisterApp(reg), ctx);
  // Cleared after the registry entry names the server, not before. If the work stops between the
  // two, the app is still marked, and the next pass finds its server_origin set and clears the
  // mark then.
  ORVANE_RETURN_IF_ERROR(host.Profile().SetAppUploadPending(uuid, false), ctx);
  ORVANE_ASSIGN_OR_RETURN(app, host.OpenApp(uuid), ctx + ": reopen");
  // A write that came between the queueing and the close was made while the
  // app was still device-only, so it was not queued: it is now.
  if (auto more = documents::QueueHistoryForUpload(*app->db)) {
    queued += *more;
  } else {
    base::LogStepFailed("upload", "queue the writes of " + uuid, more.error());
  }
  // A sync can fail as a call or succeed and report a problem in its status; both end up in
  // `problem`. Neither fails the upload, since the app is hosted and its revisions are queued.
  auto status = client.Sync(cancel, *app);
  const std::string problem = !status ? status.error().message()
                              : !status->error.empty() ? status->error
                                                       : "";
  if (!problem.empty()) {
    base::Logf("upload",
               "{} ({}): hosted, {} revisions queued, the first push did not "
               "complete (its background sync will retry): {}",
               uuid, base::Quote(entry.name), queued, problem);
  } else {
    base::Logf("upload", "{} ({}): uploaded to {} ({} revisions)", uuid,
               base::Quote(entry.name), origin, queued);
  }
  return app;
}

SweepPass SweepUploads(AccountAppsHost& host, ClientSyncer& client,
                       const base::CancelToken& cancel,
                       const std::string& origin) {
  auto waiting = host.Profile().AppsAwaitingUpload();
  if (!waiting) {
    base::Logf("upload sweep", "listing the apps waiting to upload failed: {}",
               waiting.error().message());
    return {};
  }
  if (waiting->empty()) return {};
  auto session = host.EnsureFreshSession(cancel, origin);
  // Without a session nothing is tried, and the pass reports all the apps as still waiting.
  if (!session) return {0, static_cast<int>(waiting->size())};
  SweepPass pass;
  for (const profile::AppReg& entry : *waiting) {
    if (cancel.Cancelled()) break;
    auto app = UploadLocalApp(host, client, cancel, origin, *session, entry);
    if (!app) {
      base::Logf("upload sweep", "{} ({}) stays on this device for now: {}",
                 base::Quote(entry.name), entry.app_uuid,
                 app.error().message());
    } else if (*app) {
      ++pass.uploaded;
    }
  }
  // The list is read again because an upload that fails may still clear its mark. Of three marked
  // apps where one uploads, one gets a 409 and one cannot reach the server, the pass reports 1
  // uploaded and 1 waiting. Apps skipped by a cancel also count as waiting.
  auto left = host.Profile().AppsAwaitingUpload();
  if (!left) return {pass.uploaded, 0};
  pass.waiting = static_cast<int>(left->size());
  return pass;
}

// ---- Upload on request, and the copy into a new hosted app. ----

base::Result<std::shared_ptr<App>> AddToAccount(
    AccountAppsHost& host, ClientSyncer& client,
    const base::CancelToken& cancel, std::shared_ptr<App> app,
    const std::string& origin, const profile::Session& session) {
  // The registry entry is read afresh, so an upload that finished in the meantime shows as a
  // server_origin and leads to the plain open at the end.
  ORVANE_ASSIGN_OR_RETURN(profile::AppReg entry, host.Profile().App(app->uuid));
  auto uploaded = UploadLocalApp(host, client, cancel, origin, session, entry);
  if (uploaded && *uploaded) return *uploaded;
  if (!uploaded) {
    if (HostedStatusOf(uploaded.error()) == 409) {
      return ConvertToShared(host, client, cancel, app, origin, session);
    }
    return base::Fail(std::move(uploaded).error());
  }
  return host.OpenApp(app->uuid);
}

base::Result<std::shared_ptr<App>> ConvertToShared(
    AccountAppsHost& host, ClientSyncer& client,
    const base::CancelToken& cancel, std::shared_ptr<App> old_app,
    const std::string& origin, const profile::Session& session) {
  const profile::AppReg old_reg = old_app->Reg();
  json::Value body(
      json::Object{{"name", json::Value(old_app->Name())},
                   {"description", json::Value(old_reg.description)},
                   {"icon", json::Value(old_reg.icon)}});
  json::Value answer;
  // Held from before the request until the claim below exists. The new app can appear in the
  // account's list as soon as the server makes it, and AdoptInBackground waits for this mark
  // before it decides what is missing.
  HostingMark hosting(host.Adoption());
  ORVANE_RETURN_IF_ERROR(HostedDo(host.HostedClient(), cancel, "POST", origin,
                                  "/v1/apps", session.token, &body, &answer));
  const std::string new_uuid = Member(answer, "uuid");
  if (!base::ValidUUID(new_uuid)) {
    return base::Fail(HostedError(502, "the server gave no application id"));
  }
  // The claim must exist before the mark ends. The other order would leave a moment in which the
  // background copy sees an unclaimed, unregistered app and downloads it.
  AppClaim claim(host.Adoption(), new_uuid);
  hosting.End();

  std::string local_user;
  // When the local user cannot be read, local_user stays empty and CopyAppDocuments leaves readers
  // and authors as they are.
  if (auto user = host.Profile().LocalUser()) local_user = user->uuid;
  CreateOptions o;
  o.uuid = new_uuid;
  o.name = old_app->Name();
  o.description = old_reg.description;
  o.icon = old_reg.icon;
  o.standalone = false;
  o.server_origin = origin;
  o.hosted_user_uuid = session.user_uuid;
  // Filled before it is registered or opened: no round pushes half an app,
  // and the copies fire no workflow.
  o.seed = [&](App& target) -> base::Status {
    ORVANE_RETURN_IF_ERROR(
        CopyAppDocuments(*old_app, target, local_user, session.user_uuid));
    ORVANE_RETURN_IF_ERROR(CopyAppAttachments(*old_app, target));
    ORVANE_RETURN_IF_ERROR(target.db->Exec("DELETE FROM workflow_queue"),
                           "copy: clear workflow triggers");
    return base::Ok();
  };
  ORVANE_ASSIGN_OR_RETURN(std::shared_ptr<App> app, host.CreateApp(o));
  // Comes after CreateApp, seed included, has succeeded, so a copy that fails leaves the old app's
  // name and mark untouched.
  KeepAsBeforeSharing(host, *old_app);
  ORVANE_RETURN_IF_ERROR(client.Sync(cancel, *app));
  host.Loops().Start(app);
  return app;
}

// Types outside the fixed list share the last rank, 5, and are ordered by name among themselves.
// For example "task", "design:view", "contact", "design:form" have ranks 5, 2, 5, 1 and come out
// as "design:form", "design:view", "contact", "task".
void SortTypesForCopy(std::vector<std::string>& types) {
  auto rank = [](const std::string& t) {
    static constexpr std::string_view kOrder[] = {
        "design:application", "design:form", "design:view", "design:workflow",
        "design:change"};
    for (size_t i = 0; i < std::size(kOrder); ++i) {
      if (t == kOrder[i]) return static_cast<int>(i);
    }
    return static_cast<int>(std::size(kOrder));
  };
  std::sort(types.begin(), types.end(),
            [&](const std::string& a, const std::string& b) {
              const int ra = rank(a);
              const int rb = rank(b);
              return ra != rb ? ra < rb : a < b;
            });
}

base::Status CopyAppDocuments(App& source, App& target,
                              std::string_view local_user,
                              std::string_view account_user) {
  ORVANE_ASSIGN_OR_RETURN(std::vector<std::string> types,
                          documents::LiveTypes(*source.db),
                          "list document types");
  SortTypesForCopy(types);
  const std::string from = "user:" + std::string(local_user);
  const std::string to = "user:" + std::string(account_user);
  // Compares whole entries: with local user "a1" and account user "b2", "user:a1" becomes
  // "user:b2" while "user:a10" stays. An empty local user is left out because `from` would then be
  // the bare prefix "user:". A list that is not set stays unset.
  auto rewrite = [&](model::IdentityList& list) {
    if (!list || local_user.empty()) return;
    for (std::string& id : *list) {
      if (id == from) id = to;
    }
  };
  for (const std::string& type : types) {
    ORVANE_ASSIGN_OR_RETURN(auto docs, source.store->List(type, {}),
                            "list " + type + " documents");
    for (auto it = docs.rbegin(); it != docs.rend(); ++it) {
      // Built field by field, so anything not named here, such as the source's revision history,
      // is left behind. Records keep their identifiers, which is why parent_uuid can be copied
      // unchanged and still point to the right record.
      model::Document copy;
      copy.uuid = it->uuid;
      copy.app_uuid = target.uuid;
      copy.type = it->type;
      copy.parent_uuid = it->parent_uuid;
      copy.title = it->title;
      copy.payload = it->payload;
      copy.meta = it->meta;
      copy.security = it->security;
      rewrite(copy.security.readers);
      rewrite(copy.security.authors);
      ORVANE_RETURN_IF_ERROR(
          target.store->Create(copy),
          fmt::format("copy {} {}", type, base::Quote(it->title)));
    }
  }
  return base::Ok();
}

base::Status CopyAppAttachments(App& source, App& target) {
  // The identifiers are gathered first, so the copying below runs after the query has ended.
  // Uploads that are not complete in the source are left out by the state filter.
  std::vector<std::string> ids;
  ORVANE_RETURN_IF_ERROR(
      source.db->QueryEach(
          "SELECT attachment_uuid FROM attachments WHERE state = ?",
          [&](const appdb::Row& r) -> base::Status {
            ids.push_back(r.Text(0));
            return base::Ok();
          },
          model::kAttachmentComplete),
      "list attachments");
  attachments::LocalStore from =
      attachments::NewLocalStore(source.db, source.CurrentIdentity());
  const security::Identity who = target.CurrentIdentity();
  attachments::LocalStore to = attachments::NewLocalStore(target.db, who);
  for (const std::string& id : ids) {
    ORVANE_ASSIGN_OR_RETURN(attachments::Manifest m, from.Manifest(id),
                            "attachment " + id);
    // The file keeps its own identifier but must name the new app, and its creator becomes the
    // target's identity instead of the local user.
    m.attachment.app_uuid = target.uuid;
    m.attachment.created_by = who.user_uuid;
    ORVANE_RETURN_IF_ERROR(to.SaveMeta(m));
    for (const attachments::ChunkInfo& c : m.chunks) {
      ORVANE_ASSIGN_OR_RETURN(attachments::ChunkData data,
                              from.Chunk(id, c.index));
      // The hash stored with the source chunk goes along with the bytes, so the target gets the
      // value recorded earlier and not one computed from what was just read.
      ORVANE_RETURN_IF_ERROR(to.PutChunk(id, c.index, data.bytes, data.sha256));
    }
    ORVANE_ASSIGN_OR_RETURN(bool complete, to.CompleteIfAllChunks(id));
    // One file that does not come out complete fails the whole copy. As part of the seed, that
    // error also fails CreateApp.
    if (!complete) {
      return base::Fail(base::ErrorKind::kAttachmentIncomplete,
                        "attachment " + id + ": attachment incomplete");
    }
  }
  return base::Ok();
}

// The mark is stored before the sweep is started, so the sweep finds the app in its list. With no
// server origin set, no sweep starts and the mark stays in the profile for a later one.
void MarkForUpload(UploadHost& host, const std::string& app_uuid) {
  if (auto st = host.Profile().SetAppUploadPending(app_uuid, true); !st) {
    base::Logf("runtime",
               "app {} could not be marked for upload (it will stay on this "
               "device): {}",
               app_uuid, st.error().message());
    return;
  }
  auto origin = host.Profile().Setting(profile::kSettingServerOrigin);
  if (origin && !origin->empty()) host.StartUploadSweep(*origin);
}

}  // namespace orvane::runtime
