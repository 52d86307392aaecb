/*
 * Answers what version runs and how its updater stands, and passes requests for a check or an
 * install on to the updater. Both status handlers go through WriteUpdateStatus, one of them
 * without an updater. The handlers made by RegisterUpdateHandlers each hold a shared pointer to
 * the same updater, so it lives at least as long as they do.
 */
#include "runtime/api/api_update.h"

#include "runtime/api/api_apps.h"
#include "runtime/http/respond.h"
#include "runtime/install/installinfo.h"
#include "runtime/install/version_slot.h"
#include "selfupdate/updater.h"

namespace orvane::runtime {
namespace {

// A build given no key to check releases with (every build from source).
constexpr std::string_view kNoUpdates = "updates are not set up for this build";

// The updater's status (or, without one, "unsupported" with the build's
// version), the install record's times, the profile folder and the system.
void WriteUpdateStatus(ApiHost& s, ResponseWriter& w,
                       const selfupdate::Updater* updater) {
  selfupdate::Status status;
  status.state = std::string(selfupdate::kUnsupported);
  status.current_version = std::string(BuildVersion());
  status.from_source = true;
  // Replaces the whole struct, so the three values set above stand only when there is no updater.
  if (updater) status = updater->Status();
  json::Object out = status.ToJSON();
  const InstallRecord record = LoadInstallRecord(s.Local().Dir());
  std::optional<InstallTime> installed;
  if (auto it = record.versions.find(std::string(BuildVersion()));
      it != record.versions.end()) {
    installed = it->second;
  }
  // A time of 0 is left out of the answer, so a reader must allow for the key being absent.
  if (int64_t ms = UnixMillis(installed); ms != 0) {
    out.Set("installedAt", json::Value(ms));
  }
  if (int64_t ms = UnixMillis(record.first_run); ms != 0) {
    out.Set("firstRunAt", json::Value(ms));
  }
  out.Set("dataDir", json::Value(s.Local().Dir()));
  out.Set("os", json::Value("linux"));
  (void)WriteJSON(w, 200, json::Value(std::move(out)));
}

}  // namespace

void HandleUpdateStatus(ApiHost& s, ResponseWriter& w, Request&) {
  WriteUpdateStatus(s, w, nullptr);
}

void RegisterUpdateHandlers(HandlerTable& handlers,
                            std::shared_ptr<selfupdate::Updater> updater) {
  handlers[HandlerId::kUpdateStatus] = [updater](ApiHost& s, ResponseWriter& w,
                                                 Request&) {
    WriteUpdateStatus(s, w, updater.get());
  };
  handlers[HandlerId::kUpdateCheck] = [updater](ApiHost&, ResponseWriter& w,
                                                Request&) {
    // The pointer is tested first, so from_source() is not called through an empty one.
    if (!updater || updater->from_source()) {
      return WriteError(w, 501, kNoUpdates);
    }
    // The state before the check: its progress shows in later reads.
    selfupdate::Status before = updater->Status();
    // Comes after the copy above: started first, a quick check could already have changed the
    // state that is answered.
    updater->CheckNowAsync();
    (void)WriteJSON(w, 200, json::Value(before.ToJSON()));
  };
  handlers[HandlerId::kUpdateInstall] = [updater](ApiHost&, ResponseWriter& w,
                                                  Request&) {
    if (!updater || updater->from_source()) {
      return WriteError(w, 501, kNoUpdates);
    }
    // A refusal, such as nothing being staged yet, depends on the updater's present state, hence
    // 409 with its own message.
    if (auto st = updater->RequestInstall(); !st) {
      return WriteError(w, 409, st.error().message());
    }
    (void)WriteJSON(w, 200, json::Object{{"ok", json::Value(true)}});
  };
}

}  // namespace orvane::runtime
