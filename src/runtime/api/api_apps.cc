/*
 * Answers the HTTP requests for the local user, the list of apps, one app's detail and stored
 * design, and creating or deleting an app. A step that must succeed writes its own error answer
 * and ends the handler, while a missing extra, such as a record count, is logged or left out.
 * Creation is the longest path: HandleCreateApp fills one CreateOptions, HostApp tries to make the
 * app on the hosted server and adds the server's identity to it, and the local app is then made
 * from the result. AppDetail serves both reading and creating, so the page gets the same object
 * from either.
 */
#include "runtime/api/api_apps.h"

#include <unistd.h>

#include <map>
#include <optional>
#include <set>

#include "base/log.h"
#include "design/application.h"
#include "design/related.h"
#include "documents/head_walks.h"
#include "runtime/account/account_apps.h"
#include "runtime/account/adoption.h"
#include "runtime/account/device_name.h"
#include "runtime/account/hosted_call.h"
#include "runtime/api/api_sharing.h"
#include "runtime/assistant/assistant_engine.h"
#include "runtime/designchange/followup_progress.h"
#include "runtime/http/respond.h"
#include "templates/templates.h"

namespace orvane::runtime {
namespace {

// Builds the object that HandleGetMe sends. A failed user lookup gives an empty "user" object here
// rather than an error, so the caller has to check for that failure first.
json::Value MeObject(ApiHost& s) {
  json::Object o;
  auto user = s.Local().Profile().LocalUser();
  json::Object u;
  if (user) {
    u.Set("uuid", json::Value(user->uuid));
    u.Set("name", json::Value(user->name));
    u.Set("email", json::Value(user->email));
  }
  o.Set("user", json::Value(std::move(u)));
  o.Set("device",
        json::Object{{"uuid", json::Value(s.Account().Device()->uuid)},
                     {"name", json::Value(DeviceName(s.Local().Profile()))}});
  LocalAuthInfo auth = s.Account().LocalAuth();
  o.Set("authState", json::Value(auth.state));
  // Derived from the account uuid and not from the state, so the two can differ: a device without
  // an account can report the state "ok" together with bound false.
  o.Set("bound", json::Value(!auth.account_uuid.empty()));
  o.Set("accountUuid", json::Value(auth.account_uuid));
  // An unbound device reports 0 whatever refresh_expires_at still holds.
  o.Set("refreshExpiresAt",
        json::Value(auth.state == "unbound" ? int64_t{0}
                                            : auth.refresh_expires_at));
  o.Set("shell", json::Value(s.settings().shell_kind));
  // The assistant panel says what the offline assistant can do when no
  // model answers.
  std::shared_ptr<Assistant> installed = s.Assistants().CurrentAssistant();
  // The cast gives null both when no assistant is installed and when the installed one is of
  // another class, and both are reported as "none". The shared pointer above has to stay in scope
  // while the raw pointer is used.
  auto* engine = dynamic_cast<EngineAssistant*>(installed.get());
  o.Set("assistant", json::Value(engine == nullptr   ? "none"
                                 : engine->Offline() ? "offline"
                                                     : "model"));
  return json::Value(std::move(o));
}

// Looks the user up before calling MeObject, which would otherwise turn a failed lookup into a 200
// answer with an empty user.
void HandleGetMe(ApiHost& s, ResponseWriter& w, Request&) {
  if (auto user = s.Local().Profile().LocalUser(); !user) {
    WritePipelineError(w, user.error());
    return;
  }
  (void)WriteJSON(w, 200, MeObject(s));
}

// Stores the name and e-mail, then answers by running HandleGetMe, so the reply is read back from
// the profile and does not echo the request. Empty strings are accepted and clear the stored
// values.
void HandleSetMe(ApiHost& s, ResponseWriter& w, Request& r) {
  std::string name, email;
  if (!DecodeBodyOrAnswer(w, r,
                          BodyShape().Text("name", &name).Text("email", &email),
                          kMaxSmallBody)) {
    // The decoder has already written the error answer, so nothing more may be written here.
    return;
  }
  if (auto st = s.Local().Profile().SetLocalUser(name, email); !st) {
    WritePipelineError(w, st.error());
    return;
  }
  HandleGetMe(s, w, r);
}

// Tells whether an app belongs to this device alone. An open app's own flag decides; for one that
// is not open, the registry row does: a local row with an empty server origin is standalone, one
// with an origin is not. An app without a local copy never counts as standalone.
bool RegStandalone(ApiHost& s, const profile::AppReg& reg) {
  if (!reg.local) return false;
  if (auto app = s.Account().OpenedApp(reg.app_uuid)) return app->standalone;
  return reg.server_origin.empty();
}

// Record counts of the apps held only on a hosted server, asked of each of
// their servers within one 5-second limit. An origin without a stored session
// is skipped; a failing one is logged and contributes nothing.
std::map<std::string, int64_t> HostedDocCounts(
    ApiHost& s, const Request& r, const std::vector<profile::AppReg>& apps) {
  std::map<std::string, int64_t> counts;
  // A set, so that several apps on one server cost a single request to it.
  std::set<std::string> origins;
  for (const auto& reg : apps) {
    if (!reg.local && !reg.server_origin.empty())
      origins.insert(reg.server_origin);
  }
  if (origins.empty()) return counts;
  // The limit is created outside the loop and is shared: if the first server takes four seconds,
  // the next has one left. It is derived from the request's own cancel token, so a cancelled
  // request ends the calls early too.
  base::CancelSource limit =
      base::CancelSource::WithTimeout(r.cancel(), std::chrono::seconds(5));
  for (const std::string& origin : origins) {
    auto session = s.Account().HostedSession(origin);
    if (!session) continue;
    json::Value answer;
    if (auto st =
            HostedDo(s.Account().HostedClient(), limit.token(), "GET", origin,
                     "/api/apps", session->token, nullptr, &answer);
        !st) {
      base::Logf("runtime", "doc counts from {}: {}", origin,
                 st.error().message());
      continue;
    }
    const json::Value* list = answer.Find("apps");
    if (list == nullptr || !list->is_array()) continue;
    for (const json::Value& a : list->as_array()) {
      const json::Value* uuid = a.Find("uuid");
      const json::Value* n = a.Find("docCount");
      auto id = uuid ? uuid->GetString() : std::nullopt;
      auto count = n ? n->GetInt64() : std::nullopt;
      // A row counts only if it has both a text uuid and an integer docCount. The map is keyed by
      // app alone, so if two servers report the same uuid, the origin later in sorted order wins.
      if (id && count) counts[std::string(*id)] = *count;
    }
  }
  return counts;
}

// Joins the registry with the recent apps, the adoption snapshot, the servers' counts and the sync
// states. Only a failure to read the registry or the recent apps fails the request; a missing
// count costs one row its "docCount".
void HandleListApps(ApiHost& s, ResponseWriter& w, Request& r) {
  auto apps = s.Account().Apps();
  if (!apps) return WritePipelineError(w, apps.error());
  auto recent = s.Local().RecentApps();
  if (!recent) return WritePipelineError(w, recent.error());
  std::set<std::string> recent_set;
  for (const auto& reg : *recent) recent_set.insert(reg.app_uuid);
  // An app being copied to this device is listed only as arriving.
  AdoptionSnapshot adoption = s.Account().Adoption().Snapshot();
  // Filled from the same snapshot that supplies "adopting" and "arriving", so within one answer an
  // app cannot be both arriving and listed.
  std::set<std::string> arriving_set;
  json::Array arriving;
  for (const ArrivingApp& a : adoption.arriving) {
    arriving_set.insert(a.uuid);
    json::Object o{{"uuid", json::Value(a.uuid)},
                   {"name", json::Value(a.name)}};
    // Icon and error are sent only when set, so a missing key means there is none.
    if (!a.icon.empty()) o.Set("icon", json::Value(a.icon));
    if (!a.error.empty()) o.Set("error", json::Value(a.error));
    arriving.emplace_back(std::move(o));
  }
  // This may wait on the network for up to five seconds. It comes before the loop, so the sync
  // states below are read after the wait.
  std::map<std::string, int64_t> hosted_counts = HostedDocCounts(s, r, *apps);
  auto syncer = s.Account().CurrentSyncer();
  json::Array list;
  for (const profile::AppReg& reg : *apps) {
    if (arriving_set.contains(reg.app_uuid)) continue;
    json::Object o;
    o.Set("uuid", json::Value(reg.app_uuid));
    o.Set("name", json::Value(reg.name));
    if (!reg.description.empty())
      o.Set("description", json::Value(reg.description));
    if (!reg.icon.empty()) o.Set("icon", json::Value(reg.icon));
    o.Set("standalone", json::Value(RegStandalone(s, reg)));
    o.Set("local", json::Value(reg.local));
    if (reg.local) {
      // A count of 0 is a real answer and is sent. When the count fails, the key is left out and
      // the rest of the row still goes out, so the page can tell an empty app from an unknown
      // count.
      if (auto n = s.Local().DocCount(reg.app_uuid)) {
        o.Set("docCount", json::Value(*n));
      } else {
        base::Logf("runtime", "doc count for {}: {}", reg.app_uuid,
                   n.error().message());
      }
    } else if (auto it = hosted_counts.find(reg.app_uuid);
               it != hosted_counts.end()) {
      o.Set("docCount", json::Value(it->second));
    }
    o.Set("sync", syncer->Status(reg.app_uuid).ToJSON());
    o.Set("recent", json::Value(recent_set.contains(reg.app_uuid)));
    list.emplace_back(std::move(o));
  }
  (void)WriteJSON(w, 200,
                  json::Object{{"apps", json::Value(std::move(list))},
                               {"adopting", json::Value(adoption.running)},
                               {"arriving", json::Value(std::move(arriving))}});
}

// Collects the distinct document types named by the app's stored forms, in the order in which they
// are first met: forms for "order", "item" and "order" give "order", "item". The result of the
// walk is ignored, so a failed walk yields the types gathered up to then.
std::vector<std::string> FormDocTypes(App& app) {
  std::vector<std::string> out;
  const std::string_view types[] = {design::kTypeForm};
  (void)documents::EachLiveHeadOfTypes(
      *app.db, types, [&](const documents::HeadText& head) -> base::Status {
        auto payload = json::Parse(head.payload);
        // A form with an unreadable payload or no type name is passed over, and returning Ok lets
        // the walk go on to the next one.
        if (!payload) return base::Ok();
        const json::Value* t = payload->Find("documentType");
        auto name = t ? t->GetString() : std::nullopt;
        if (!name || name->empty()) return base::Ok();
        if (std::find(out.begin(), out.end(), *name) == out.end())
          out.emplace_back(*name);
        return base::Ok();
      });
  return out;
}

void HandleGetApp(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  // AppFrom has already answered the request when it gives no app.
  if (!app) return;
  (void)WriteJSON(w, 200, AppDetail(s, *app));
}

// DeleteHostedCopy returns true when it has taken over the request, answer included, so the
// deletion below must not run after it.
void HandleDeleteApp(ApiHost& s, ResponseWriter& w, Request& r) {
  // A copy of an app that lives on a server leaves only this device.
  if (DeleteHostedCopy(s, w, r)) return;
  if (auto st = s.Account().DeleteApp(r.PathValue("app")); !st) {
    WritePipelineError(w, st.error());
    return;
  }
  (void)WriteJSON(w, 200, json::Object{{"deleted", json::Value(true)}});
}

// Sends the design records as they are stored, each with its document uuid, title and revision,
// unlike AppDetail, which describes the design through the app's bundle. A failed walk is an error
// here, because a partial design would look like a complete one.
void HandleGetDesign(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  json::Value application;
  json::Array forms, views, dashboards, workflows;
  const std::string_view types[] = {design::kTypeApplication, design::kTypeForm,
                                    design::kTypeView, design::kTypeDashboard,
                                    design::kTypeWorkflow};
  // The callback only copies heads. Parsing happens after the walk has ended, and the loop below
  // can then move strings out of copies that it owns.
  std::vector<documents::HeadText> heads;
  auto st = documents::EachLiveHeadOfTypes(
      *app->db, types, [&](const documents::HeadText& head) -> base::Status {
        heads.push_back(head);
        return base::Ok();
      });
  if (!st) return WritePipelineError(w, st.error());
  for (documents::HeadText& head : heads) {
    auto payload = json::Parse(head.payload);
    // A record whose payload is not a JSON object is left out and does not fail the whole answer.
    if (!payload || !payload->is_object()) continue;
    json::Value doc(json::Object{{"docUuid", json::Value(std::move(head.uuid))},
                                 {"title", json::Value(std::move(head.title))},
                                 {"revisionId", json::Value(head.revision)},
                                 {"payload", std::move(*payload)}});
    // Read after uuid and title were moved out of the head; the type was not moved, so the
    // reference is still good.
    const std::string& type = head.type;
    if (type == design::kTypeApplication) {
      // With no application record this stays null in the answer; with more than one, the last one
      // walked is kept.
      application = std::move(doc);
    } else if (type == design::kTypeForm) {
      forms.push_back(std::move(doc));
    } else if (type == design::kTypeView) {
      views.push_back(std::move(doc));
    } else if (type == design::kTypeDashboard) {
      dashboards.push_back(std::move(doc));
    } else {
      // This branch relies on the walk asking for just the five types listed above. A type added
      // there without its own branch would end up among the workflows.
      workflows.push_back(std::move(doc));
    }
  }
  json::Object out{{"application", std::move(application)},
                   {"forms", json::Value(std::move(forms))},
                   {"views", json::Value(std::move(views))},
                   {"dashboards", json::Value(std::move(dashboards))},
                   {"workflows", json::Value(std::move(workflows))}};
  // Kept in a local so that the bundle outlives the raw pointer passed on the next line.
  auto bundle = app->Bundle();
  auto tabs = design::RelatedTabsByParent(bundle.get());
  if (!tabs.empty()) {
    json::Object t;
    for (const auto& [parent, list] : tabs) {
      json::Array a;
      for (const auto& tab : list) a.push_back(design::RelatedTabToJson(tab));
      t.Set(parent, json::Value(std::move(a)));
    }
    // The key is present only when some parent has related tabs, so an app without them gets the
    // five basic keys alone.
    out.Set("relatedTabs", json::Value(std::move(t)));
  }
  // Existing records still being brought in line with changed access rules.
  if (auto walks = FollowUpsOf(app->uuid); !walks.empty()) {
    // One entry for each walk still running, with its progress as done out of total. Without such
    // walks the key is absent.
    json::Array a;
    for (const auto& p : walks) {
      a.push_back(json::Value(
          json::Object{{"documentType", json::Value(p.type)},
                       {"done", json::Value(static_cast<int64_t>(p.done))},
                       {"total", json::Value(static_cast<int64_t>(p.total))}}));
    }
    out.Set("followUps", json::Value(std::move(a)));
  }
  (void)WriteJSON(w, 200, json::Value(std::move(out)));
}

// Creates the app on the hosted server the device is signed in to, so that
// the local copy carries the server's UUID and syncs from its first minute.
// Fills `o` and gives true when that worked; otherwise `o` is left for a
// device-only app and `sentence` says why, when there is anything to say.
bool HostApp(ApiHost& s, const Request& r, CreateOptions& o,
             std::string& sentence) {
  // No server configured is not a failure: the sentence stays empty, and HandleCreateApp therefore
  // neither reports an error nor marks the app for upload.
  auto origin = s.Local().Profile().Setting(profile::kSettingServerOrigin);
  if (!origin || origin->empty()) return false;
  const std::string prefix = "This app was created on this device only — ";
  auto session = s.Account().EnsureFreshSession(r.cancel(), *origin);
  if (!session) {
    sentence = prefix + "you are not signed in to " + *origin +
               ". It will upload itself once you are.";
    return false;
  }
  // Takes the values from `o` and not from the request, so a name or icon filled in from the
  // template reaches the server as well.
  json::Value body(json::Object{{"name", json::Value(o.name)},
                                {"description", json::Value(o.description)},
                                {"icon", json::Value(o.icon)}});
  json::Value answer;
  if (auto st = HostedDo(s.Account().HostedClient(), r.cancel(), "POST",
                         *origin, "/v1/apps", session->token, &body, &answer);
      !st) {
    sentence = prefix + *origin + " could not be reached (" +
               st.error().message() +
               "). It will upload itself when the connection comes back.";
    return false;
  }
  const json::Value* uuid = answer.Find("uuid");
  auto text = uuid ? uuid->GetString() : std::nullopt;
  // The server accepted the request but gave no usable id. Without one the local copy could not be
  // tied to the server's app, so this counts as a failure.
  if (!text || text->empty()) {
    sentence = prefix + *origin + " did not return an application id.";
    return false;
  }
  // `o` is changed only here, after the last check, so each false return above leaves it
  // describing a standalone app. The session's user becomes the identity under which the local app
  // acts.
  o.uuid = std::string(*text);
  o.standalone = false;
  o.server_origin = *origin;
  o.hosted_user_uuid = session->user_uuid;
  return true;
}

}  // namespace

namespace {

// Creates an app in a fixed order: resolve the template, try the server, make the local app, sync
// it if hosted, run its workflows and answer 201. Failing to reach the server does not fail the
// request; the app is then made on this device and the answer carries the reason in "hostedError".
void HandleCreateApp(ApiHost& s, ResponseWriter& w, Request& r) {
  std::string name, description, icon, template_id;
  bool seed_sample = false;
  if (!DecodeBodyOrAnswer(w, r,
                          BodyShape()
                              .Text("name", &name)
                              .Text("description", &description)
                              .Text("icon", &icon)
                              .Text("template", &template_id)
                              .Bool("seedSample", &seed_sample),
                          kMaxSmallBody)) {
    return;
  }
  // The sample flag is a shorthand for the "crm" template and gives way to a template named in the
  // body.
  if (template_id.empty() && seed_sample) template_id = "crm";
  std::optional<templates::Template> tpl;
  if (!template_id.empty()) {
    for (templates::Template& t : templates::Registry()) {
      // Ids are compared exactly, so "CRM" does not find "crm".
      if (t.id == template_id) tpl = std::move(t);
    }
    if (!tpl) {
      // Refused before HostApp runs, so a mistyped template leaves no app behind on the server.
      WriteError(w, 400, "unknown template: " + template_id);
      return;
    }
  }
  CreateOptions o;
  o.name = name;
  o.description = description;
  o.icon = icon;
  o.standalone = true;
  // A template brings its own application item, named after the app.
  o.seed_application = !tpl;
  if (tpl) {
    // The template's name and icon only fill gaps. This has to happen before HostApp sends `o`, or
    // the server and the device would hold different values.
    if (o.name.empty()) o.name = tpl->name;
    if (o.icon.empty()) o.icon = tpl->icon;
    // The seed is stored in the options for CreateApp and not run here, so the builder is copied
    // into it. The template is built with the time at which the seed runs, and the user is read
    // from the app made by then.
    o.seed = [build = tpl->build_at](App& app) {
      templates::Bundle bundle = build(templates::Now());
      return templates::Seed(app.store.get(), app.db.get(), app.uuid,
                             app.CurrentIdentity().user_uuid, &bundle);
    };
  }
  std::string hosted_error;
  // Covers the time in which the server may already have the app while its UUID is still unknown
  // here, so no claim can name it yet. The mark ends only after the claim is taken; ending it
  // earlier would leave a gap between the two.
  HostingMark hosting(s.Account().Adoption());
  const bool hosted = HostApp(s, r, o, hosted_error);
  // Keeps the background copy of the account's apps from downloading the
  // app meanwhile.
  AppClaim claim;
  // The claim lives until the handler returns, on the error paths too, so a refused CreateApp does
  // not leave the UUID claimed.
  if (hosted) claim.Take(s.Account().Adoption(), o.uuid);
  hosting.End();
  auto app = s.Account().CreateApp(o);
  if (!app) return WritePipelineError(w, app.error());
  if (hosted) {
    // The app exists on both sides by now, so a failed first sync is only logged and the request
    // still succeeds.
    if (auto st = s.Account().CurrentSyncer()->Sync(r.cancel(), **app); !st) {
      base::Logf("runtime",
                 "first sync of new app {} failed (background sync will "
                 "retry): {}",
                 (*app)->uuid, st.error().message());
    }
    // Started whether or not the first sync worked, since the retry that the log line promises
    // depends on it. A device-only app gets no loop.
    s.Account().Loops().Start(*app);
  }
  (*app)->RunWorkflows(r.cancel());
  // Built after the sync and the workflows, so the answer includes what they changed.
  json::Value detail = AppDetail(s, **app);
  detail.as_object().Set("local", json::Value(true));
  if (!hosted_error.empty()) {
    detail.as_object().Set("hostedError", json::Value(hosted_error));
    // A sentence means that a server is configured but does not have the app, so it is queued to
    // upload later. An app made with no server configured has no sentence and stays unmarked.
    MarkForUpload(s.Account(), (*app)->uuid);
  }
  (void)WriteJSON(w, 201, detail);
}

// The id sent here is what HandleCreateApp expects back as "template".
void HandleListTemplates(ApiHost&, ResponseWriter& w, Request&) {
  json::Array list;
  for (const templates::Template& t : templates::Registry()) {
    list.push_back(json::Object{{"id", json::Value(t.id)},
                                {"name", json::Value(t.name)},
                                {"description", json::Value(t.description)},
                                {"icon", json::Value(t.icon)}});
  }
  (void)WriteJSON(w, 200,
                  json::Object{{"templates", json::Value(std::move(list))}});
}

}  // namespace

// Labels, views and dashboards come from the app's bundle, the form types from the stored records,
// and icon and local from the registry row. An app without an application item gets null for
// "application".
json::Value AppDetail(ApiHost& s, App& app) {
  auto bundle = app.Bundle();
  json::Value application;
  if (const design::Application* a = bundle->App()) {
    application = json::Value(design::ApplicationPayload(*a));
  }
  json::Array views;
  for (const design::View* v : bundle->Views()) {
    // An empty display mode is sent as "table", so the page needs no default of its own.
    views.push_back(json::Object{
        {"name", json::Value(v->name)},
        {"label", json::Value(bundle->ViewLabel(v->name))},
        {"icon", json::Value(v->icon)},
        {"documentType", json::Value(v->document_type)},
        {"displayMode",
         json::Value(v->display_mode.empty() ? "table" : v->display_mode)}});
  }
  json::Array dashboards;
  for (const design::Dashboard* d : bundle->SidebarDashboards()) {
    dashboards.push_back(
        json::Object{{"name", json::Value(d->name)},
                     {"label", json::Value(bundle->DashboardLabel(d->name))},
                     {"icon", json::Value(d->icon)}});
  }
  json::Array forms;
  for (auto& t : FormDocTypes(app)) forms.push_back(json::Value(t));
  // The role is looked up for the identity the app acts under, which for a hosted app is the user
  // of the server session and not the local profile's user.
  const std::string role = SelfRole(*app.db, app.CurrentIdentity().user_uuid);
  // Manifest and registry row are taken once each, so the fields below come from a single reading
  // of each.
  const appdb::Manifest m = app.ManifestCopy();
  const profile::AppReg reg = app.Reg();
  json::Object manifest{{"applicationUuid", json::Value(m.application_uuid)},
                        {"name", json::Value(m.name)},
                        {"description", json::Value(m.description)},
                        {"createdAt", json::Value(m.created_at)},
                        {"createdBy", json::Value(m.created_by)},
                        {"encryptionMode", json::Value(m.encryption_mode)},
                        {"serverOrigin", json::Value(m.server_origin)}};
  // These eleven keys are pinned by a test. After creation, "local" is overwritten in place, while
  // "hostedError" is added as a further key.
  return json::Value(json::Object{
      {"uuid", json::Value(app.uuid)},
      {"manifest", json::Value(std::move(manifest))},
      {"icon", json::Value(reg.icon)},
      {"standalone", json::Value(app.standalone)},
      {"local", json::Value(reg.local)},
      {"selfRole", json::Value(role)},
      {"application", std::move(application)},
      {"views", json::Value(std::move(views))},
      {"dashboards", json::Value(std::move(dashboards))},
      {"forms", json::Value(std::move(forms))},
      {"sync", s.Account().CurrentSyncer()->Status(app.uuid).ToJSON()}});
}

// Plain assignment replaces a handler registered earlier under the same key, so the order of
// registration matters. Only the update status gives way to an existing one.
void RegisterAppHandlers(HandlerTable& handlers) {
  handlers[HandlerId::kGetMe] = HandleGetMe;
  handlers[HandlerId::kSetMe] = HandleSetMe;
  handlers[HandlerId::kListApps] = HandleListApps;
  handlers[HandlerId::kGetApp] = HandleGetApp;
  handlers[HandlerId::kDeleteApp] = HandleDeleteApp;
  handlers[HandlerId::kGetDesign] = HandleGetDesign;
  handlers[HandlerId::kCreateApp] = HandleCreateApp;
  handlers[HandlerId::kListTemplates] = HandleListTemplates;
  handlers[HandlerId::kApplyDesignChange] = HandleApplyDesignChange;
  // The updater's own status handler, when registered first, stays.
  handlers.SetIfAbsent(HandlerId::kUpdateStatus, HandleUpdateStatus);
}

}  // namespace orvane::runtime
