// The runtime: the one object of the process that owns the profile database,
// the key store, the device identity, the open apps, the sync client and the
// assistant; HTTP handlers reach apps only through it.
//
// Opening, creating, closing and deleting one app are serialised by a lock of
// that app (lifecycle.cc), so two first requests for an app open it once and
// no connection is ever opened on a file that is being removed.
#ifndef ORVANE_RUNTIME_RUNTIME_H_
#define ORVANE_RUNTIME_RUNTIME_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "appdb/manifest.h"
#include "appdb/sqlite.h"
#include "assistant/records.h"
#include "base/cancel.h"
#include "base/error.h"
#include "base/json.h"
#include "base/uuid.h"
#include "crypto/device.h"
#include "crypto/keystore.h"
#include "design/bundle.h"
#include "design/cache.h"
#include "design/view_index.h"
#include "documents/store.h"
#include "profile/lock.h"
#include "profile/profile.h"
#include "runtime/account/account.h"
#include "runtime/account/account_host.h"
#include "runtime/account/adoption.h"
#include "runtime/account/people.h"
#include "runtime/account/session_keeper.h"
#include "runtime/account/upload_host.h"
#include "runtime/account/upload_sweep.h"
#include "runtime/api/api_host.h"
#include "runtime/app/app.h"
#include "runtime/app/clock.h"
#include "runtime/app/create_options.h"
#include "runtime/app/markers.h"
#include "runtime/app/self_role.h"
#include "runtime/assistant/assistant.h"
#include "runtime/assistant/assistant_host.h"
#include "runtime/designchange/design_host.h"
#include "runtime/http/http.h"
#include "runtime/install/version_slot.h"
#include "runtime/local_auth_cache.h"
#include "runtime/syncdriver/bgsync.h"
#include "runtime/syncdriver/changehub.h"
#include "runtime/syncdriver/sync_host.h"
#include "runtime/syncdriver/syncer.h"
#include "runtime/tasks.h"
#include "security/identity.h"

namespace orvane::net {
class HttpClient;
}  // namespace orvane::net

namespace orvane::runtime {

class ProposalStore;

struct RuntimeOptions {
  std::string dir{};  // empty: the default profile folder
  std::shared_ptr<crypto::KeyStore> keystore{};  // null: the platform default
  const FileTree* frontend = nullptr;  // null: no front-end in this build
  bool skip_local_auth = false;        // every request counts as signed in
  bool no_cache_frontend = false;
};

class Runtime : public std::enable_shared_from_this<Runtime>,
                public DesignHost,
                public AccountHost,
                public AssistantHost,
                public ProfileHost {
 public:
  // Locks the profile directory (creating it when needed) for the runtime's
  // life, opens its database, loads or makes the device identity and notes
  // this version's run. Errors: "runtime: ..." around the profile's or the key
  // store's failure, kProfileInUse when another runtime holds the directory;
  // nothing is left open or held.
  static base::Result<std::shared_ptr<Runtime>> New(RuntimeOptions options);
  ~Runtime();

  // Cancels the per-app loops and waits for them (at most
  // LoopTimings::shutdown_wait), closes every open app's database (errors
  // ignored), then the profile database, whose error is returned. Idempotent.
  base::Status Close();

  const std::string& Dir() const override { return dir_; }
  profile::Profile& Profile() override { return *profile_; }
  crypto::KeyStore& KeyStore() override { return *ks_; }
  std::shared_ptr<const crypto::Device> Device() const override;
  const FileTree* Frontend() const;
  bool skip_local_auth() const { return skip_local_auth_; }
  bool no_cache_frontend() const { return no_cache_frontend_; }

  std::shared_ptr<Syncer> CurrentSyncer() override;
  void SetSyncer(std::shared_ptr<Syncer> syncer);
  std::shared_ptr<Assistant> CurrentAssistant() override;
  // Null installs the no-op assistant.
  void SetAssistant(std::shared_ptr<Assistant> assistant);
  // The assistant's proposals waiting to be applied (assistant_store.h).
  ProposalStore& Proposals() override { return *proposals_; }

  // Read from the profile whenever it changed since the last call (see
  // local_auth_cache.h): a sign-in, sign-out or session renewal counts from
  // the next request on. A failed read is "unbound".
  LocalAuthInfo LocalAuth() override;

  // The local user acting with role "owner". Error: "runtime: local user: ...".
  base::Result<security::Identity> LocalIdentity();
  // The identity for one app database: the local user, or the hosted user the
  // app was made for with the groups and role its manifest records (see
  // SelfRole).
  base::Result<security::Identity> AppIdentity(appdb::DB& db);

  // ---- Apps (lifecycle.cc). An app UUID may come in any accepted UUID
  // form; each of these works on the canonical one. ----

  // The app if it is open now; never opens it.
  std::shared_ptr<App> OpenedApp(std::string_view app_uuid) override;
  // The open app, opened on first use. Errors: kAppNotFound when the app is not
  // registered, kNoLocalCopy when this device holds no copy of it, else the key
  // store's or the database's failure.
  base::Result<std::shared_ptr<App>> OpenApp(
      std::string_view app_uuid) override;
  // Creates an encrypted app, registers it and leaves it open. kValidation for
  // a missing name, a bad UUID or an app already registered.
  base::Result<std::shared_ptr<App>> CreateApp(CreateOptions options) override;
  // Closes an open app; closing one that is not open is no error.
  base::Status CloseApp(std::string_view app_uuid) override;
  // True while the app is being restored from a snapshot (restore_hold.cc);
  // OpenApp then fails with kUnavailable and an AppRestoring payload.
  bool Restoring(std::string_view app_uuid) const;
  // Marks the app as being restored, then takes its lifecycle lock (waiting
  // for an open or close under way). Until the hold ends no request opens the
  // app. kUnavailable when a restore of the app already holds it.
  base::Result<std::unique_ptr<HeldApp>> HoldApp(
      std::string_view app_uuid) override;
  // Recomputes the app's identity and hands it to its store when the role or
  // the identity list (in order) changed; a failed recomputation keeps the
  // current one.
  void RefreshAppIdentity(App& app) override;
  // Closes the app, removes its files and key when held here, then its
  // registry row. kAppNotFound for an unregistered app.
  base::Status DeleteApp(std::string_view app_uuid) override;
  // Frees this device of the app's copy: closes it, removes its database
  // files and key, and keeps its registry row as an app without a local copy
  // (which also forgets its sync cursor). Under the app's lifecycle lock, so
  // no open meets the file half-removed. kAppNotFound for an unregistered
  // app.
  base::Status RemoveLocalCopy(std::string_view app_uuid) override;
  // The number of live data records (design and system records left out); an
  // app that is not open is opened for the count and closed again.
  base::Result<int64_t> DocCount(std::string_view app_uuid) override;
  // Every registered app; the ten most recently opened.
  base::Result<std::vector<profile::AppReg>> Apps() override;
  base::Result<std::vector<profile::AppReg>> RecentApps() override;

  // ---- Per-app background loops (bgsync.cc, scheduled.cc). ----

  // The per-app sync loops (syncdriver/bgsync.h).
  SyncLoops& Loops() override { return loops_; }
  // Starts, once per app, the task that runs its scheduled workflows.
  void StartScheduledWorkflows(const std::shared_ptr<App>& app);
  void StopScheduledWorkflows(std::string_view app_uuid);

  void SetLoopTimingsForTesting(LoopTimings timings) {
    timings_ = timings;
    loops_.SetTimings(timings);
  }

  // ---- Account and hosted server (account_runtime.cc). ----

  // The current time in Unix milliseconds (the test clock when one is set).
  int64_t Now() const override { return now_(); }
  // Signing in and out, switching accounts and session renewal.
  AccountClient& Accounts() override { return *accounts_; }
  ChangeHub& Hub() override { return hub_; }
  AdoptionTracker& Adoption() override { return adoption_; }
  // The client for calls to hosted servers (30-second limit per call).
  net::HttpClient& HostedClient() override { return *hosted_client_; }
  // The stored session of `origin` with its access token; kProfileNotFound
  // when there is no usable one.
  base::Result<profile::Session> HostedSession(
      std::string_view origin) override;
  // The session for a call about to be made, renewed first when its access
  // token runs out within six hours and a renewer is installed.
  base::Result<profile::Session> EnsureFreshSession(
      const base::CancelToken& cancel, std::string_view origin) override;
  // Starts the session keeper; when the profile names a hosted server, also
  // refreshes that server's session in the background, then starts the
  // upload sweep. Returns at once.
  void RefreshOnStart();
  // Starts the task that renews the account's access token before it ends
  // (see SessionKeeper), or wakes it to look at the stored session again.
  void KeepSessionFresh() override { keeper_.StartOrWake(*this); }
  // Starts, or wakes, the task that uploads device-only apps marked for
  // upload to the account at `origin`; true when this call started it.
  // Nothing starts without the sync client, without an origin or while no
  // app waits to upload.
  bool StartUploadSweep(std::string origin) override;
  // Starts the background copy of the account's apps at `origin` to this
  // device; true when this call started it. The copy needs the sync client,
  // so until it is installed nothing starts.
  bool StartAdoption(const std::string& origin) override;

  // While an account switch erases the previous account's apps, opening or
  // creating an app fails with kUnavailable (calls nest).
  void BeginAccountSwitch() override;
  void EndAccountSwitch() override;

  // Runs `task` among the runtime's background tasks (false once closing);
  // `LifeToken` is cancelled when the runtime closes.
  bool Spawn(std::function<void()> task) override {
    return tasks_->Spawn(std::move(task));
  }
  base::CancelToken LifeToken() const override { return life_.token(); }

  // Replaces the clock of the sign-in check. For tests; call before sharing.
  void SetClockForTesting(std::function<int64_t()> now) {
    now_ = std::move(now);
  }
  // Called with the app's UUID just before its database file is opened or
  // created. For tests that race lifecycle operations.
  void SetOpenHookForTesting(std::function<void(std::string_view)> hook) {
    open_hook_ = std::move(hook);
  }
  // Called after the registry row is read and before anything is removed.
  void SetDeleteHookForTesting(std::function<void(std::string_view)> hook) {
    delete_hook_ = std::move(hook);
  }
  // Called with the name of each step a creation or deletion has just
  // finished ("create:marked", "create:key", "create:file", "create:seeded",
  // "create:registered"; "delete:marked", "delete:files", "delete:key"). For
  // tests that kill the process part-way.
  // Tells the step hook that long work reached a named step (an app's
  // creation or deletion, a batch of a design change's follow-up work).
  void Step(std::string_view step) const override {
    if (step_hook_) step_hook_(step);
  }
  void SetLifecycleStepHookForTesting(
      std::function<void(std::string_view)> hook) {
    step_hook_ = std::move(hook);
  }

 private:
  Runtime() = default;

  std::weak_ptr<DesignHost> WeakDesignHost() override {
    return weak_from_this();
  }
  std::weak_ptr<SyncHost> WeakSyncHost() override { return weak_from_this(); }
  std::weak_ptr<SessionKeeperHost> WeakSessionKeeperHost() override {
    return weak_from_this();
  }
  DesignHost& Design() override { return *this; }
  UploadHost& Uploads() override { return *this; }

  // Asked only through the account client's hosts, and by the runtime itself.
  // Replaces the device identity (switching account).
  void SetDevice(crypto::Device device) override;
  // Closes every open app; a failure is logged and the others still close.
  void CloseAllApps() override;
  // Stops the upload sweep and the copy of account apps, waiting for both,
  // and forgets the apps that were arriving.
  void StopAdoption() override;
  // Closes the app when open and removes its database files and key, under
  // its lifecycle lock; a failure is logged under `area` and the rest goes on.
  void EraseAppFiles(const profile::AppReg& reg,
                     std::string_view area) override;
  // True while an account switch holds apps shut (Begin/EndAccountSwitch).
  bool SwitchingAccounts() const;

  // The lock that serialises the lifecycle of one app.
  std::shared_ptr<std::mutex> LifecycleLock(std::string_view app_uuid);
  base::Result<std::shared_ptr<App>> OpenLocked(std::string_view app_uuid);
  base::Status CloseLocked(std::string_view app_uuid);
  // Clears what creations, deletions and restores cut short by the end of an
  // earlier process left behind (lifecycle.cc). Runs once, when the runtime is
  // built.
  void SweepInterruptedLifecycles();
  // Puts right the files of a restore cut short (RecoverRestoreFiles) and,
  // when the restored file stays, names the app as its manifest does.
  base::Status FinishRestore(const std::string& uuid,
                             const std::string& db_path, RestoreMark mark);
  // The part of a deletion after its marker: close, remove the files and the
  // key, unregister. Runs under the app's lifecycle lock (or at start).
  base::Status FinishDelete(const profile::AppReg& reg);
  base::Result<std::shared_ptr<App>> BuildApp(std::shared_ptr<appdb::DB> db,
                                              bool standalone,
                                              profile::AppReg reg,
                                              appdb::Manifest manifest,
                                              security::Identity identity);
  // Cancels every background loop and waits for them with a bound.
  void StopAllLoops();
  // The app's people directory: the local user as self, and for an app on a
  // hosted server the members it lists (people.cc).
  std::shared_ptr<People> NewDesktopPeople(const App& app,
                                           const security::Identity& identity);

  std::string dir_;
  profile::DirLock lock_;  // held from New until Close
  std::shared_ptr<profile::Profile> profile_;
  std::shared_ptr<crypto::KeyStore> ks_;
  const FileTree* frontend_ = nullptr;
  bool skip_local_auth_ = false;
  bool no_cache_frontend_ = false;
  std::function<int64_t()> now_ = NowMillis;
  LocalAuthCache local_auth_;
  std::function<void(std::string_view)> open_hook_;
  std::function<void(std::string_view)> delete_hook_;
  std::function<void(std::string_view)> step_hook_;

  mutable std::mutex device_mu_;
  std::shared_ptr<const crypto::Device> device_;

  mutable std::mutex mu_;  // guards open_, syncer_, assistant_, closed_,
                           // switching_
  std::map<std::string, std::shared_ptr<App>, std::less<>> open_;
  std::shared_ptr<Syncer> syncer_;
  std::shared_ptr<Assistant> assistant_;
  std::shared_ptr<ProposalStore> proposals_;
  bool closed_ = false;
  int switching_ = 0;  // account switches under way
  std::set<std::string, std::less<>> restoring_;
  friend class AppHold;

  LoopTimings timings_;
  SyncLoops loops_{*this};
  // Cancelled when the runtime closes; background work started outside the
  // per-app loops runs under it.
  base::CancelSource life_;
  std::shared_ptr<TaskGroup> tasks_ = std::make_shared<TaskGroup>();
  ChangeHub hub_;
  AdoptionTracker adoption_;
  // One pass of the upload sweep (account_runtime.cc).
  SweepPass SweepUploadsPass(const base::CancelToken& cancel,
                             const std::string& origin);
  UploadSweeper uploads_{
      [this](const base::CancelToken& cancel, const std::string& origin) {
        return SweepUploadsPass(cancel, origin);
      }};
  SessionKeeper keeper_;
  std::unique_ptr<net::HttpClient> hosted_client_;
  std::unique_ptr<AccountClient> accounts_;
  std::mutex bg_mu_;  // guards sched_ only
  std::map<std::string, base::CancelSource, std::less<>> sched_;

  std::mutex life_mu_;  // guards life_locks_ only
  std::map<std::string, std::weak_ptr<std::mutex>, std::less<>> life_locks_;
};

// The payload of OpenApp's error while the app is being restored.
struct AppRestoring {};
// "open app <uuid>: this app is being restored from a backup — try again in a
// moment", kUnavailable with the AppRestoring payload.
base::Error RestoringError(std::string_view app_uuid);

// One app held for a restore (Runtime::HoldApp): its lifecycle lock is held
// and requests for it are refused. Close and Open act on the app under that
// lock. Ending the hold lets requests open the app again.
class AppHold : public HeldApp {
 public:
  AppHold(std::shared_ptr<Runtime> rt, std::string uuid,
          std::shared_ptr<std::mutex> life);
  ~AppHold() override;
  AppHold(const AppHold&) = delete;
  AppHold& operator=(const AppHold&) = delete;

  base::Status Close() override;
  base::Result<std::shared_ptr<App>> Open() override;

 private:
  std::shared_ptr<Runtime> rt_;
  std::string uuid_;
  std::shared_ptr<std::mutex> life_;
  std::unique_lock<std::mutex> lock_;
};

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_RUNTIME_H_
