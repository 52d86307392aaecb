// GET /api/update: what the about dialog and the update screens show of this
// build. This version has no self-updater, so the answer is always the
// "unsupported" status with the build's version, beside when this profile
// first ran it and where its data lives.
#include "runtime/api_apps.h"
#include "runtime/installinfo.h"
#include "runtime/respond.h"

namespace orvane::runtime {

void HandleUpdateStatus(Server& s, ResponseWriter& w, Request&) {
  Runtime& rt = s.rt();
  json::Object o{{"state", json::Value("unsupported")},
                 {"supported", json::Value(false)},
                 {"currentVersion", json::Value(std::string(BuildVersion()))}};
  const InstallRecord record = LoadInstallRecord(rt.Dir());
  if (auto it = record.versions.find(std::string(BuildVersion()));
      it != record.versions.end()) {
    o.Set("installedAt", json::Value(UnixMillis(it->second)));
  }
  if (record.first_run) {
    o.Set("firstRunAt", json::Value(UnixMillis(record.first_run)));
  }
  o.Set("dataDir", json::Value(rt.Dir()));
  o.Set("os", json::Value("linux"));
  (void)WriteJSON(w, 200, json::Value(std::move(o)));
}

}  // namespace orvane::runtime
