// Moving apps between this device and the account it is signed in to:
// downloading the account's apps that this device lacks (adoption, on request
// or in the background), uploading apps made here while the account was out
// of reach (in place, keeping their identifiers and history), putting an app
// into the account on request, and, when the server says an app's identifier
// belongs to another account, copying the app into a new hosted app.
//
// Each operation runs in its caller's task under the caller's token and
// talks to the server with the session it is given.
#ifndef ORVANE_RUNTIME_ACCOUNT_ACCOUNT_APPS_H_
#define ORVANE_RUNTIME_ACCOUNT_ACCOUNT_APPS_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "base/json.h"
#include "profile/profile.h"
#include "runtime/account/account_apps_host.h"
#include "runtime/account/hosted_read_host.h"
#include "runtime/account/upload_host.h"
#include "runtime/account/upload_sweep.h"

namespace orvane::runtime {

class ClientSyncer;

// One app of the account as the server lists it.
struct HostedAppInfo {
  std::string uuid;
  std::string name;
  std::string description;
  std::string icon;
  std::string role;  // the account's role in the app
};

// The outcome of one app of a synchronous adoption: "adopted", "failed"
// (with the error's text) or "already" (this device knows the app).
struct AdoptResult {
  std::string uuid;
  std::string name;
  std::string status;
  std::string error;

  json::Value ToJSON() const;
};

// The hosted-server client of the runtime, or null when another syncer is
// installed.
std::shared_ptr<ClientSyncer> HostedClientOf(HostedReadHost& host);

// GET /v1/apps: the account's apps in the server's order.
base::Result<std::vector<HostedAppInfo>> ListAccountApps(
    AccountAppsHost& host, const base::CancelToken& cancel,
    const std::string& origin, const profile::Session& session);

// Downloads every listed app this device's registry does not know, one after
// the other; a failed app does not stop the others. Fails only when the list
// cannot be read.
base::Result<std::vector<AdoptResult>> AdoptAccountApps(
    AccountAppsHost& host, ClientSyncer& client,
    const base::CancelToken& cancel, const std::string& origin,
    const profile::Session& session);

// The background copy: marks every missing app that no creation on this
// device has claimed as arriving (all before the first download), then
// downloads them one at a time until done or cancelled. Logs what fails.
void AdoptInBackground(AccountAppsHost& host, ClientSyncer& client,
                       const base::CancelToken& cancel,
                       const std::string& origin);

// Moves a device-only app into the account in place: the server is asked for
// an app of the same identifier, the app's unsent history is queued, the app
// becomes a hosted app and is synced once. Null and no error when the entry
// names a server already. A 409 of the server (the identifier belongs to
// another account) clears the app's upload mark and comes back wrapped, so
// that the caller can still find it.
base::Result<std::shared_ptr<App>> UploadLocalApp(
    AccountAppsHost& host, ClientSyncer& client,
    const base::CancelToken& cancel, const std::string& origin,
    const profile::Session& session, const profile::AppReg& entry);

// One pass of the upload sweep over the apps marked for upload.
SweepPass SweepUploads(AccountAppsHost& host, ClientSyncer& client,
                       const base::CancelToken& cancel,
                       const std::string& origin);

// The upload on request: in place when the server takes the identifier, else
// a copy into a new hosted app (ConvertToShared). The app as it now is (a
// new identifier after a copy).
base::Result<std::shared_ptr<App>> AddToAccount(
    AccountAppsHost& host, ClientSyncer& client,
    const base::CancelToken& cancel, std::shared_ptr<App> app,
    const std::string& origin, const profile::Session& session);

// Copies the app's live records (one revision each) and complete files into a
// new hosted app with a new identifier. The copy is made before the new app
// is registered or opened, so no sync round, workflow or request meets it
// half-filled, and it fires no workflow of its own; a failed copy removes the
// new app and leaves the old one as it was. The old app stays on this device
// under the name "<name> (before sharing)", with its trash and history, as a
// device-only app that is not uploaded.
base::Result<std::shared_ptr<App>> ConvertToShared(
    AccountAppsHost& host, ClientSyncer& client,
    const base::CancelToken& cancel, std::shared_ptr<App> old_app,
    const std::string& origin, const profile::Session& session);

// Design records first, in the order application, forms, views, workflows,
// change log; then every other type in byte order of its name.
void SortTypesForCopy(std::vector<std::string>& types);

// Copies `source`'s live records that its identity may read into `target`,
// each type in SortTypesForCopy order and the least recently updated first;
// "user:" + local_user becomes "user:" + account_user in readers and authors.
base::Status CopyAppDocuments(App& source, App& target,
                              std::string_view local_user,
                              std::string_view account_user);

// Copies `source`'s complete files into `target` with the same identifiers,
// checked chunk by chunk.
base::Status CopyAppAttachments(App& source, App& target);

// The name a device-only app keeps after its records went into a new hosted
// app.
std::string BeforeSharingName(std::string_view name);

// Marks a device-only app to upload itself to the account and wakes the
// upload task; a failure to mark it is logged and the app stays here.
void MarkForUpload(UploadHost& host, const std::string& app_uuid);

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_ACCOUNT_ACCOUNT_APPS_H_
