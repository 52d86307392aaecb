// An app that lives on a server, with or without its copy on this device:
// DELETE /api/apps/{app}/local frees the device of the copy once nothing on
// it would be lost, POST /api/apps/{app}/local downloads it again. Deleting
// such an app from this device is the same removal.
//
// Nothing unsent is ever deleted: before a copy goes, the app is synced once
// and every one of its complete files is sent to the server; a change that is
// still waiting or was refused, a conflict holding a version made here that
// the server lacks, or a file that could not be sent, keeps the copy where it
// is and is named in the refusal.
#include <fmt/format.h>

#include "runtime/account/account.h"
#include "runtime/account/account_apps.h"
#include "runtime/account/hosted_call.h"
#include "runtime/api/api_apps.h"
#include "runtime/api/api_sharing.h"
#include "runtime/http/respond.h"
#include "runtime/syncdriver/client_syncer.h"
#include "sync/session.h"

namespace orvane::runtime {
namespace {

std::string Curly(std::string_view name) {
  return "“" + std::string(name) + "”";
}

std::string Plural(int64_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

// The sentences of a refusal differ only in what was asked for.
struct Wording {
  std::string_view doing;  // "removing the local copy"
  std::string_view act;    // "remove the local copy"
};
constexpr Wording kRemoving{"removing the local copy", "remove the local copy"};
constexpr Wording kDeleting{"deleting it from this device",
                            "delete it from this device"};

std::string Flush(ApiHost& s, const base::CancelToken& cancel, App& app,
                  std::string_view name, const Wording& say) {
  const std::string who = Curly(name);
  std::shared_ptr<Syncer> syncer = s.Account().CurrentSyncer();
  auto status = syncer->Sync(cancel, app);
  if (!status) {
    return fmt::format(
        "{} could not be synced before {} ({}), so anything on this device "
        "that the server does not have would be lost. Reconnect and try again.",
        who, say.doing, status.error().message());
  }
  if (status->pending > 0) {
    return fmt::format(
        "{} has {} that {} not reached the server yet. Sync it, then {}.", who,
        Plural(status->pending, "change", "changes"),
        status->pending == 1 ? "has" : "have", say.act);
  }
  if (status->rejected > 0) {
    return fmt::format(
        "{} has {} the server rejected, and {} not reached the server. "
        "Resolve them before {}.",
        who, Plural(status->rejected, "change", "changes"),
        status->rejected == 1 ? "it has" : "they have", say.doing);
  }
  // A conflict the server opened lives on the server too; only one holding
  // a version made here that the server has not taken in would be lost.
  auto unsent_conflicts =
      status->conflicts > 0
          ? sync::CountUnsentConflicts(*app.db, s.Account().Device()->uuid)
          : base::Result<int64_t>(0);
  if (!unsent_conflicts) {
    return fmt::format(
        "{} could not be checked before {} ({}), so anything on this device "
        "that the server does not have would be lost. Try again.",
        who, say.doing, unsent_conflicts.error().message());
  }
  if (*unsent_conflicts > 0) {
    return fmt::format(
        "{} has {} waiting to be resolved on this device, and that has not "
        "reached the server. Resolve them before {}.",
        who, Plural(*unsent_conflicts, "conflict", "conflicts"), say.doing);
  }
  auto client = std::dynamic_pointer_cast<ClientSyncer>(syncer);
  if (!client) return "";
  auto unsent = client->SendAllAttachments(cancel, app);
  if (!unsent) {
    return fmt::format(
        "{} could not send its files to the server before {} ({}), so files "
        "the server does not have would be lost. Reconnect and try again.",
        who, say.doing, unsent.error().message());
  }
  if (!unsent->empty()) {
    std::string names;
    for (const std::string& n : *unsent) {
      if (!names.empty()) names += ", ";
      names += Curly(n);
    }
    const int64_t count = static_cast<int64_t>(unsent->size());
    return fmt::format(
        "{} has {} that {} not reached the server yet: {}. Sync it, then {}.",
        who, Plural(count, "file", "files"), count == 1 ? "has" : "have", names,
        say.act);
  }
  return "";
}

void HandleRemoveLocalCopy(ApiHost& s, ResponseWriter& w, Request& r) {
  const std::string uuid(r.PathValue("app"));
  auto reg = s.Local().Profile().App(uuid);
  if (!reg) {
    if (reg.error().Is(base::ErrorKind::kProfileNotFound))
      return WriteError(w, 404, "application not found");
    return WritePipelineError(w, reg.error());
  }
  if (!reg->local) {
    (void)WriteJSON(w, 200,
                    json::Object{{"uuid", json::Value(uuid)},
                                 {"local", json::Value(false)}});
    return;
  }
  const std::string only_copy =
      Curly(reg->name) +
      " is stored only on this device — this is its only copy, so removing "
      "it would delete the app.";
  if (reg->server_origin.empty()) {
    return WriteError(w, 409,
                      only_copy +
                          " Back it up to your account first, then you can "
                          "remove the local copy.");
  }
  auto app = s.Account().OpenApp(uuid);
  if (!app) return WritePipelineError(w, app.error());
  if ((*app)->standalone) return WriteError(w, 409, only_copy);
  if (std::string refusal = Flush(s, r.cancel(), **app, reg->name, kRemoving);
      !refusal.empty()) {
    return WriteError(w, 409, refusal);
  }
  app->reset();
  if (auto st = s.Local().RemoveLocalCopy(uuid); !st) {
    return WritePipelineError(w, st.error());
  }
  (void)WriteJSON(
      w, 200,
      json::Object{{"uuid", json::Value(uuid)},
                   {"local", json::Value(false)},
                   {"serverOrigin", json::Value(reg->server_origin)}});
}

void HandleRestoreLocalCopy(ApiHost& s, ResponseWriter& w, Request& r) {
  const std::string uuid(r.PathValue("app"));
  auto reg = s.Local().Profile().App(uuid);
  if (!reg) {
    if (reg.error().Is(base::ErrorKind::kProfileNotFound))
      return WriteError(w, 404, "application not found");
    return WritePipelineError(w, reg.error());
  }
  if (reg->local) {
    (void)WriteJSON(w, 200,
                    json::Object{{"uuid", json::Value(uuid)},
                                 {"local", json::Value(true)}});
    return;
  }
  auto client = HostedClientOf(s.Account());
  if (!client) {
    return WriteError(w, 503,
                      "hosted accounts are not available on this installation");
  }
  if (reg->server_origin.empty()) {
    return WriteError(w, 409,
                      Curly(reg->name) + " has no server to download from.");
  }
  auto session = s.Account().EnsureFreshSession(r.cancel(), reg->server_origin);
  if (!session) {
    return WriteError(w, 400,
                      "sign in to " + reg->server_origin +
                          " first — the stored session is missing or expired");
  }
  auto app =
      client->AdoptOne(r.cancel(), reg->server_origin, *session, reg->app_uuid,
                       reg->name, reg->description, reg->icon);
  if (!app) {
    // A failed download removes what it made; the app stays listed as one of
    // the server without a copy here.
    if (!s.Local().Profile().App(uuid)) {
      if (s.Local().Profile().RegisterApp(*reg)) {
        (void)s.Local().Profile().SetAppLocal(reg->app_uuid, false);
      }
    }
    return WriteHostedError(w, app.error());
  }
  json::Value detail = AppDetail(s, **app);
  detail.as_object().Set("local", json::Value(true));
  (void)WriteJSON(w, 200, detail);
}

}  // namespace

std::string FlushBeforeRemoval(ApiHost& s, const base::CancelToken& cancel,
                               App& app, std::string_view name) {
  return Flush(s, cancel, app, name, kRemoving);
}

bool DeleteHostedCopy(ApiHost& s, ResponseWriter& w, Request& r) {
  const std::string uuid(r.PathValue("app"));
  auto reg = s.Local().Profile().App(uuid);
  if (!reg || !reg->local || reg->server_origin.empty()) return false;
  auto app = s.Account().OpenApp(uuid);
  if (!app || (*app)->standalone) return false;
  if (std::string refusal = Flush(s, r.cancel(), **app, reg->name, kDeleting);
      !refusal.empty()) {
    WriteError(w, 409, refusal);
    return true;
  }
  app->reset();
  if (auto st = s.Local().RemoveLocalCopy(uuid); !st) {
    WritePipelineError(w, st.error());
    return true;
  }
  (void)WriteJSON(w, 200, json::Object{{"deleted", json::Value(true)}});
  return true;
}

void RegisterLocalCopyHandlers(HandlerTable& handlers) {
  handlers[HandlerId::kRemoveLocalCopy] = HandleRemoveLocalCopy;
  handlers[HandlerId::kRestoreLocalCopy] = HandleRestoreLocalCopy;
}

}  // namespace orvane::runtime
