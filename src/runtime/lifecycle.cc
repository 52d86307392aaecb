// How an app comes into being, is opened on first use, closed and deleted.
//
// Every one of these steps for one app runs under that app's lifecycle lock:
// two first requests for an app open its database once (the second finds the
// app open), and a delete never races an open, so no connection is ever left
// on a file that has been removed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "appdb/appdb.h"
#include "base/log.h"
#include "base/quote.h"
#include "base/uuid.h"
#include "crypto/dbkey.h"
#include "design/access_stamper.h"
#include "design/application.h"
#include "design/bundle.h"
#include "design/reference_stamper.h"
#include "design/validator.h"
#include "documents/head_counts.h"
#include "runtime/api/api_backup.h"
#include "runtime/app/markers.h"
#include "runtime/assistant/assistant_store.h"
#include "runtime/designchange/design_change.h"
#include "runtime/designchange/followups.h"
#include "runtime/http/request_tab.h"
#include "runtime/runtime.h"
#include "runtime/workflow_validator.h"
#include "search/index.h"

namespace orvane::runtime {
namespace {

std::string AppPath(const std::string& dir, std::string_view uuid) {
  return (std::filesystem::path(dir) / "apps" / (std::string(uuid) + ".db"))
      .string();
}

// Removes a file that may still be held open for a moment; an absent file is
// success. At most 20 attempts, 25 ms apart.
base::Status RemoveWithRetry(const std::string& path) {
  int err = 0;
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return base::Ok();
    err = errno;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return base::Fail(base::ErrorKind::kIo,
                    "remove " + path + ": " + std::strerror(err));
}

// The record tables the app's view index keeps beside its database; an
// absent folder is success.
base::Status RemoveKeptTables(const std::string& db_path) {
  const std::string folder = design::ViewIndex::FolderOf(db_path);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  if (ec) {
    return base::Fail(base::ErrorKind::kIo,
                      "remove " + folder + ": " + ec.message());
  }
  return base::Ok();
}

// Markers of a creation or deletion in progress (runtime/markers.h):
// "<uuid>.creating" (holding whether the creation made the app's key) and
// "<uuid>.deleting". A process that ends half-way leaves its marker, and the
// next start clears up after it (SweepInterruptedLifecycles).
constexpr std::string_view kCreating = kCreatingMarker;
constexpr std::string_view kDeleting = kDeletingMarker;
constexpr std::string_view kKeyMade = "key-made\n";
constexpr std::string_view kKeyKept = "key-kept\n";

base::Status Upsert(appdb::Querier& db, std::string_view key,
                    std::string_view value) {
  ORVANE_RETURN_IF_ERROR(
      db.Exec("INSERT INTO local_settings (key, value) VALUES (?, ?) "
              "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
              key, value));
  return base::Ok();
}

// The standalone flag as the app database records it, else the registry's
// view: an app without a server origin never syncs.
bool ReadStandalone(appdb::DB& db, const profile::AppReg& reg) {
  auto row = db.QueryRow("SELECT value FROM local_settings WHERE key = ?",
                         "standalone");
  if (row && *row) return (*row)->Text(0) == "true";
  return reg.server_origin.empty();
}

base::Error Switching(std::string_view app_uuid) {
  return base::Error(base::ErrorKind::kUnavailable,
                     "open app " + std::string(app_uuid) +
                         ": this device is switching accounts — try again in "
                         "a moment");
}

// The manifest must name the application the registry opens it as.
base::Status CheckManifestNames(const appdb::Manifest& m,
                                std::string_view app_uuid) {
  if (m.application_uuid.empty()) {
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      "the app database names no application in its manifest");
  }
  auto named = base::NormalizeUUID(m.application_uuid);
  if (!named || *named != app_uuid) {
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      "the app database belongs to application " +
                          base::Quote(m.application_uuid));
  }
  return base::Ok();
}

}  // namespace

std::shared_ptr<std::mutex> Runtime::LifecycleLock(std::string_view app_uuid) {
  std::lock_guard lock(life_mu_);
  auto it = life_locks_.find(app_uuid);
  if (it != life_locks_.end()) {
    if (auto m = it->second.lock()) return m;
  }
  auto m = std::make_shared<std::mutex>();
  life_locks_[std::string(app_uuid)] = m;
  // Forget locks nobody holds, so the table does not grow with every UUID a
  // request ever named.
  std::erase_if(life_locks_, [](const auto& e) { return e.second.expired(); });
  return m;
}

std::shared_ptr<App> Runtime::OpenedApp(std::string_view given_uuid) {
  const std::string app_uuid = base::CanonicalUUID(given_uuid);
  std::lock_guard lock(mu_);
  auto it = open_.find(app_uuid);
  return it == open_.end() ? nullptr : it->second;
}

base::Result<std::shared_ptr<App>> Runtime::OpenApp(
    std::string_view given_uuid) {
  const std::string app_uuid = base::CanonicalUUID(given_uuid);
  if (Restoring(app_uuid)) return base::Fail(RestoringError(app_uuid));
  if (auto app = OpenedApp(app_uuid)) return app;
  if (SwitchingAccounts()) return base::Fail(Switching(app_uuid));
  auto life = LifecycleLock(app_uuid);
  std::lock_guard guard(*life);
  // A restore that began while this request waited for the lock has already
  // let it go; the app is open again (or its files are back) by now.
  return OpenLocked(app_uuid);
}

base::Result<std::shared_ptr<App>> Runtime::OpenLocked(
    std::string_view app_uuid) {
  if (auto app = OpenedApp(app_uuid)) return app;
  const std::string ctx = "open app " + std::string(app_uuid);
  auto reg = profile_->App(app_uuid);
  if (!reg) {
    if (reg.error().Is(base::ErrorKind::kProfileNotFound)) {
      return base::Fail(base::Error(base::ErrorKind::kAppNotFound).Wrap(ctx));
    }
    return base::Fail(std::move(reg).error().Wrap("open app"));
  }
  if (!reg->local) {
    return base::Fail(base::Error(base::ErrorKind::kNoLocalCopy).Wrap(ctx));
  }
  std::string key;
  if (reg->encryption_mode != appdb::kEncryptionNone) {
    ORVANE_ASSIGN_OR_RETURN(key, ks_->Get("dbkey-" + reg->app_uuid),
                            ctx + ": database key");
  }
  if (open_hook_) open_hook_(app_uuid);
  ORVANE_ASSIGN_OR_RETURN(auto db, appdb::Open(reg->path, key), ctx);
  auto manifest = appdb::GetManifest(*db);
  if (!manifest) {
    (void)db->Close();
    return base::Fail(std::move(manifest).error().Wrap(ctx));
  }
  // The file at the registry's path must be this app's: a file replaced by
  // another app's copy, or one whose manifest was lost, is refused before it
  // takes writes meant for this app.
  if (auto st = CheckManifestNames(*manifest, reg->app_uuid); !st) {
    (void)db->Close();
    return base::Fail(std::move(st).error().Wrap(ctx));
  }
  bool standalone = ReadStandalone(*db, *reg);
  auto identity = AppIdentity(*db);
  if (!identity) {
    (void)db->Close();
    return base::Fail(std::move(identity).error());
  }
  auto app = BuildApp(db, standalone, *reg, std::move(*manifest),
                      std::move(*identity));
  if (!app) {
    (void)db->Close();
    return base::Fail(std::move(app).error());
  }
  {
    std::lock_guard lock(mu_);
    if (closed_) {
      (void)db->Close();
      return base::Fail(base::ErrorKind::kClosed, "runtime: closed");
    }
    // A switch that began meanwhile has closed every app; this one must not
    // stay open either.
    if (switching_ > 0) {
      (void)db->Close();
      return base::Fail(Switching(app_uuid));
    }
    open_.emplace((*app)->uuid, *app);
  }
  ORVANE_RETURN_IF_ERROR(profile_->TouchRecent((*app)->uuid), "open app");
  CatchUpAppMeta(*this, **app);
  (*app)->FireEventWorkflows(base::CancelToken(), "app_opened");
  Loops().Start(*app);
  StartScheduledWorkflows(*app);
  // Follow-up work of a design change that an earlier run did not finish.
  StartFollowUps(*this, **app);
  return *app;
}

base::Result<std::shared_ptr<App>> Runtime::BuildApp(
    std::shared_ptr<appdb::DB> db, bool standalone, profile::AppReg reg,
    appdb::Manifest manifest, security::Identity identity) {
  if (!standalone && manifest.server_origin.empty() &&
      reg.server_origin.empty()) {
    standalone = true;
  }
  reg.local = true;
  ORVANE_ASSIGN_OR_RETURN(auto cache, design::Cache::New(*db),
                          "open app " + reg.app_uuid + ": design cache");
  auto store = documents::NewStore(db, identity);
  store->RegisterValidator(std::make_shared<WorkflowAwareValidator>(
      std::make_shared<design::Validator>(cache->Loader())));
  store->RegisterProjector(cache);
  // Notes written records for the tables views are computed from; it only
  // takes note inside the write, so its place among the projectors is free.
  design::ViewIndex::Options view_options;
  view_options.keep_on_disk = true;
  auto view_index = design::ViewIndex::New(db, cache->Loader(), view_options);
  store->RegisterProjector(view_index);
  auto app = std::make_shared<App>();
  std::weak_ptr<App> weak = app;
  store->RegisterStamper(std::make_shared<design::AccessStamper>(
      cache->Loader(), [weak]() -> std::string {
        auto a = weak.lock();
        return a ? a->CurrentIdentity().user_uuid : std::string();
      }));
  store->RegisterStamper(
      std::make_shared<design::ReferenceStamper>(cache->Loader()));
  // The full-text index reads the design this write sees, so it comes after
  // the design cache; an index that cannot be brought up to date is rebuilt
  // on a later open and never keeps the app from opening.
  store->RegisterProjector(
      std::make_shared<search::Projector>(cache->Loader()));
  if (auto st = search::EnsureCurrent(*db, cache->Loader()); !st) {
    base::Logf("runtime", "app {}: search index rebuild skipped: {}",
               reg.app_uuid, st.error().message());
  }
  store->SetShared(!standalone);
  // Record writes reach workflows through the queue. In an app without a
  // live workflow record (most apps) a queued row could only be deleted by
  // the drain after the write, in a commit of its own, so none is queued. The
  // write's own transaction is asked: a workflow written earlier in the same
  // batch counts, and one written after the record never fires for it.
  store->SetTriggerGate([weak](appdb::Querier& q) -> base::Result<bool> {
    ORVANE_ASSIGN_OR_RETURN(bool any,
                            documents::HasLiveOfType(q, design::kTypeWorkflow));
    if (any) {
      if (auto a = weak.lock()) a->triggers_queued.store(true);
    }
    return any;
  });
  std::weak_ptr<Runtime> rt = weak_from_this();
  std::string uuid = reg.app_uuid;
  store->OnCommitted([rt, uuid] {
    if (auto r = rt.lock()) {
      r->Loops().Wake(uuid);
      // Other tabs of the page learn of the write through their streams.
      r->Hub().PublishLocal(uuid, CurrentRequestTab());
    }
  });
  app->uuid = reg.app_uuid;
  app->name = reg.name;
  app->standalone = standalone;
  app->manifest = std::move(manifest);
  app->db = std::move(db);
  // The page's tab a group of writes came from, when they all came from
  // one: the commit's listeners then wake only the other tabs.
  app->record_writes = std::make_unique<documents::SharedWrites>(
      *store, [](std::string_view origin, const std::function<void()>& body) {
        ScopedRequestTab tab{std::string(origin)};
        body();
      });
  app->store = std::move(store);
  app->design_cache = std::move(cache);
  app->view_index = std::move(view_index);
  app->reg = std::move(reg);
  app->people = NewDesktopPeople(*app, identity);
  app->SetIdentity(std::move(identity));
  return app;
}

base::Result<std::shared_ptr<App>> Runtime::CreateApp(CreateOptions o) {
  if (o.name.empty()) {
    return base::Fail(base::ErrorKind::kValidation,
                      "create app: validation failed: name is required");
  }
  security::Identity identity;
  if (o.hosted_user_uuid.empty()) {
    ORVANE_ASSIGN_OR_RETURN(identity, LocalIdentity());
  } else {
    identity =
        security::NewIdentity(o.hosted_user_uuid, Device()->uuid, {}, {});
    identity.role = std::string(security::kRoleOwner);
  }
  if (o.uuid.empty()) {
    o.uuid = base::NewUUID();
  } else if (auto norm = base::NormalizeUUID(o.uuid)) {
    o.uuid = *norm;
  } else {
    return base::Fail(base::ErrorKind::kValidation,
                      "create app: validation failed: invalid application "
                      "uuid " +
                          base::Quote(o.uuid));
  }
  // While claimed, the background copy of the account's apps leaves this UUID
  // alone; the app's lifecycle lock makes two creations of it run one after
  // the other.
  AppClaim claim(adoption_, o.uuid);
  auto life = LifecycleLock(o.uuid);
  std::lock_guard guard(*life);
  if (SwitchingAccounts()) return base::Fail(Switching(o.uuid));
  if (auto existing = profile_->App(o.uuid);
      existing && !(o.adopt && !existing->local)) {
    return base::Fail(base::ErrorKind::kValidation,
                      "create app: validation failed: application " + o.uuid +
                          " is already registered");
  }
  const std::string key_name = "dbkey-" + o.uuid;
  const std::string path = AppPath(dir_, o.uuid);
  // A key that was there before this call may belong to a file left behind;
  // only a key this call made is removed again on failure.
  bool had_key = ks_->Get(key_name).has_value();
  // Until the app is registered, the marker tells the next start what to
  // clear should this process end half-way. Without a file at the app's
  // place yet, whatever appears there from now on is this creation's; with
  // one, the creation is refused below and leaves that file alone.
  const std::string marker = MarkerPath(dir_, o.uuid, kCreating);
  bool marked = false;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    ORVANE_RETURN_IF_ERROR(WriteMarker(marker, had_key ? kKeyKept : kKeyMade),
                           "create app: mark");
    marked = true;
    Step("create:marked");
  }
  auto unmark = [&] {
    if (marked) RemoveMarker(marker);
  };
  auto key = crypto::LoadOrCreateDBKey(*ks_, o.uuid);
  if (!key) {
    unmark();
    return base::Fail(std::move(key).error().Wrap("create app"));
  }
  Step("create:key");
  auto drop_key = [&] {
    if (!had_key) (void)ks_->Delete(key_name);
  };
  appdb::Manifest m;
  m.application_uuid = o.uuid;
  m.name = o.name;
  m.description = o.description;
  m.created_at = now_();
  m.created_by = identity.user_uuid;
  m.app_format_version = 1;
  m.minimum_runtime_version = 1;
  m.encryption_mode = appdb::kEncryptionAdiantum;
  m.server_origin = o.server_origin;
  if (open_hook_) open_hook_(o.uuid);
  auto created = appdb::Create(path, *key, m);
  if (!created) {
    drop_key();
    unmark();
    return base::Fail(std::move(created).error().Wrap("create app"));
  }
  Step("create:file");
  std::shared_ptr<appdb::DB> db = std::move(*created);
  auto cleanup = [&] {
    (void)db->Close();
    (void)RemoveWithRetry(path);
    (void)RemoveWithRetry(path + "-wal");
    (void)RemoveWithRetry(path + "-shm");
    drop_key();
    unmark();
  };
  auto fail = [&](base::Error err) {
    cleanup();
    return base::Fail(std::move(err));
  };
  if (auto s = Upsert(*db, "standalone", o.standalone ? "true" : "false"); !s) {
    return fail(
        std::move(s).error().Wrap("create app: record standalone flag"));
  }
  if (!o.hosted_user_uuid.empty()) {
    if (auto s = Upsert(*db, "hosted_user_uuid", o.hosted_user_uuid); !s) {
      return fail(std::move(s).error().Wrap("create app: record hosted user"));
    }
  }
  // Whoever creates an app owns it; the server's first answer says the same,
  // and until sync brings it the creator must be able to design the app.
  if (auto s = appdb::SetManifestValue(*db, "self_role", security::kRoleOwner);
      !s) {
    return fail(std::move(s).error().Wrap("create app: record owner role"));
  }
  profile::AppReg reg;
  reg.app_uuid = o.uuid;
  reg.name = o.name;
  reg.description = o.description;
  reg.icon = o.icon;
  reg.path = path;
  reg.server_origin = o.server_origin;
  reg.encryption_mode = appdb::kEncryptionAdiantum;
  reg.local = true;
  auto app = BuildApp(db, o.standalone, reg, m, identity);
  if (!app) return fail(std::move(app).error());
  if (o.seed_application) {
    design::Application a;
    a.name = o.name;
    a.description = o.description;
    a.icon = o.icon;
    model::Document doc;
    doc.app_uuid = o.uuid;
    doc.type = std::string(design::kTypeApplication);
    doc.title = o.name;
    doc.payload = design::ApplicationPayload(a);
    if (auto r = (*app)->store->Create(doc); !r) {
      return fail(std::move(r).error().Wrap("create app: seed design"));
    }
    Step("create:seeded");
  }
  if (o.seed) {
    if (auto s = o.seed(**app); !s) return fail(std::move(s).error());
  }
  if (auto s = profile_->RegisterApp(reg); !s) {
    return fail(std::move(s).error().Wrap("create app"));
  }
  Step("create:registered");
  unmark();
  ORVANE_RETURN_IF_ERROR(profile_->TouchRecent(o.uuid), "create app");
  {
    std::lock_guard lock(mu_);
    if (closed_) {
      (void)db->Close();
      return base::Fail(base::ErrorKind::kClosed, "runtime: closed");
    }
    if (switching_ > 0) {
      (void)db->Close();
      return base::Fail(Switching(o.uuid));
    }
    open_[o.uuid] = *app;
  }
  // A new app fires no "app_opened".
  Loops().Start(*app);
  StartScheduledWorkflows(*app);
  return *app;
}

base::Status Runtime::CloseApp(std::string_view given_uuid) {
  const std::string app_uuid = base::CanonicalUUID(given_uuid);
  auto life = LifecycleLock(app_uuid);
  std::lock_guard guard(*life);
  return CloseLocked(app_uuid);
}

void Runtime::CloseAllApps() {
  std::vector<std::string> uuids;
  {
    std::lock_guard lock(mu_);
    for (const auto& [uuid, app] : open_) uuids.push_back(uuid);
  }
  for (const std::string& uuid : uuids) {
    if (auto s = CloseApp(uuid); !s) {
      base::Logf("sign-out", "closing app {} failed: {}", uuid,
                 s.error().message());
    }
  }
}

void Runtime::RefreshAppIdentity(App& app) {
  auto next = AppIdentity(*app.db);
  if (!next) return;
  security::Identity current = app.CurrentIdentity();
  if (next->role == current.role && next->identities == current.identities)
    return;
  app.SetIdentity(std::move(*next));
}

base::Status Runtime::CloseLocked(std::string_view app_uuid) {
  // The loops first: a round still running ends on its cancelled token.
  Loops().Stop(app_uuid);
  StopScheduledWorkflows(app_uuid);
  // The app's waiting assistant proposals go with it.
  proposals_->DropApp(app_uuid);
  std::shared_ptr<App> app;
  {
    std::lock_guard lock(mu_);
    auto it = open_.find(app_uuid);
    if (it == open_.end()) return base::Ok();
    app = std::move(it->second);
    open_.erase(it);
  }
  // Tables kept on disk are written before the database goes.
  if (app->view_index) app->view_index->Close();
  ORVANE_RETURN_IF_ERROR(app->db->Close(),
                         "close app " + std::string(app_uuid));
  return base::Ok();
}

base::Status Runtime::DeleteApp(std::string_view given_uuid) {
  const std::string app_uuid = base::CanonicalUUID(given_uuid);
  auto life = LifecycleLock(app_uuid);
  std::lock_guard guard(*life);
  const std::string ctx = "delete app " + std::string(app_uuid);
  auto reg = profile_->App(app_uuid);
  if (!reg) {
    if (reg.error().Is(base::ErrorKind::kProfileNotFound)) {
      return base::Fail(base::Error(base::ErrorKind::kAppNotFound).Wrap(ctx));
    }
    return base::Fail(std::move(reg).error().Wrap("delete app"));
  }
  if (delete_hook_) delete_hook_(app_uuid);
  if (!reg->local) {
    ORVANE_RETURN_IF_ERROR(profile_->RemoveApp(app_uuid), "delete app");
    return base::Ok();
  }
  // From the marker on, the deletion is finished by the next attempt or, if
  // this process ends first, by the next start: an app never stays listed
  // without its file or key.
  const std::string marker = MarkerPath(dir_, app_uuid, kDeleting);
  ORVANE_RETURN_IF_ERROR(WriteMarker(marker, ""), ctx + ": mark");
  Step("delete:marked");
  ORVANE_RETURN_IF_ERROR(FinishDelete(*reg), ctx);
  RemoveMarker(marker);
  return base::Ok();
}

base::Status Runtime::RemoveLocalCopy(std::string_view given_uuid) {
  const std::string app_uuid = base::CanonicalUUID(given_uuid);
  auto life = LifecycleLock(app_uuid);
  std::lock_guard guard(*life);
  const std::string ctx = "remove local copy " + app_uuid;
  auto reg = profile_->App(app_uuid);
  if (!reg) {
    if (reg.error().Is(base::ErrorKind::kProfileNotFound)) {
      return base::Fail(base::Error(base::ErrorKind::kAppNotFound).Wrap(ctx));
    }
    return base::Fail(std::move(reg).error().Wrap(ctx));
  }
  ORVANE_RETURN_IF_ERROR(CloseLocked(app_uuid), ctx);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    ORVANE_RETURN_IF_ERROR(RemoveWithRetry(reg->path + suffix), ctx);
  }
  ORVANE_RETURN_IF_ERROR(ks_->Delete("dbkey-" + app_uuid),
                         ctx + ": remove key");
  ORVANE_RETURN_IF_ERROR(profile_->SetAppLocal(app_uuid, false), ctx);
  return base::Ok();
}

void Runtime::EraseAppFiles(const profile::AppReg& reg, std::string_view area) {
  auto life = LifecycleLock(reg.app_uuid);
  std::lock_guard guard(*life);
  if (auto st = CloseLocked(reg.app_uuid); !st) {
    base::LogStepFailed(area, "closing " + reg.app_uuid, st.error());
  }
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string path = reg.path + suffix;
    if (auto st = RemoveWithRetry(path); !st) {
      base::LogStepFailed(area, "removing " + path, st.error());
    }
  }
  if (auto st = RemoveKeptTables(reg.path); !st) {
    base::LogStepFailed(area, "removing the tables of " + reg.app_uuid,
                        st.error());
  }
  if (auto st = ks_->Delete("dbkey-" + reg.app_uuid); !st) {
    base::LogStepFailed(area, "removing the key for app " + reg.app_uuid,
                        st.error());
  }
}

base::Status Runtime::FinishDelete(const profile::AppReg& reg) {
  ORVANE_RETURN_IF_ERROR(CloseLocked(reg.app_uuid));
  for (const char* suffix : {"", "-wal", "-shm"}) {
    ORVANE_RETURN_IF_ERROR(RemoveWithRetry(reg.path + suffix));
  }
  ORVANE_RETURN_IF_ERROR(RemoveKeptTables(reg.path));
  Step("delete:files");
  ORVANE_RETURN_IF_ERROR(ks_->Delete("dbkey-" + reg.app_uuid), "remove key");
  Step("delete:key");
  ORVANE_RETURN_IF_ERROR(profile_->RemoveApp(reg.app_uuid), "unregister");
  return base::Ok();
}

void Runtime::SweepInterruptedLifecycles() {
  const std::string folder = (std::filesystem::path(dir_) / "apps").string();
  std::error_code ec;
  std::vector<std::filesystem::path> markers;
  std::vector<std::filesystem::path> copies;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    std::string ext = e.path().extension().string();
    if (ext == kCreating || ext == kDeleting || ext == kRestoringMarker) {
      markers.push_back(e.path());
    } else if (ext == ".restoring" || ext == ".before-restore") {
      copies.push_back(e.path());
    }
  }
  // Files a restore left without a marker (it ended before moving anything,
  // or an earlier version of the program made them) are put right too.
  for (const auto& c : copies) {
    const std::string db_path =
        (c.parent_path() / c.stem()).string();  // "<uuid>.db"
    const std::string uuid = std::filesystem::path(db_path).stem().string();
    if (!base::ValidUUID(uuid) ||
        std::filesystem::exists(MarkerPath(dir_, uuid, kRestoringMarker), ec))
      continue;
    if (auto st = RecoverRestoreFiles(db_path, RestoreMark::kUnmarked); !st) {
      base::LogStepFailed("runtime", "clear an interrupted restore of " + uuid,
                          st.error());
    }
  }
  for (const auto& m : markers) {
    const std::string marker = m.string();
    const std::string uuid = m.stem().string();
    if (!base::ValidUUID(uuid)) continue;
    auto reg = profile_->App(uuid);
    if (!reg && !reg.error().Is(base::ErrorKind::kProfileNotFound)) {
      base::LogStepFailed("runtime", "clear interrupted app " + uuid,
                          reg.error());
      continue;
    }
    base::Status st = base::Ok();
    if (m.extension() == kRestoringMarker) {
      st = FinishRestore(
          uuid, reg.has_value() ? reg->path : AppPath(dir_, uuid),
          ReadMarker(marker) == kRestoreBack ? RestoreMark::kBack
                                             : RestoreMark::kForward);
    } else if (m.extension() == kCreating) {
      // A creation that got as far as registering its app is complete.
      if (reg.has_value() && reg->local) {
        RemoveMarker(marker);
        continue;
      }
      const std::string path = AppPath(dir_, uuid);
      for (const char* suffix : {"", "-wal", "-shm"}) {
        if (st) st = RemoveWithRetry(path + suffix);
      }
      if (st) st = RemoveKeptTables(path);
      if (st && ReadMarker(marker) != kKeyKept) {
        st = ks_->Delete("dbkey-" + uuid);
      }
    } else if (reg.has_value() && reg->local) {
      st = FinishDelete(*reg);
    } else if (reg.has_value()) {
      st = profile_->RemoveApp(uuid);
    }
    if (!st) {
      // Kept for the next start.
      base::LogStepFailed("runtime", "clear interrupted app " + uuid,
                          st.error());
      continue;
    }
    RemoveMarker(marker);
    base::Logf("runtime", "app {}: finished what an interrupted {} left", uuid,
               m.extension() == kCreating   ? "creation"
               : m.extension() == kDeleting ? "deletion"
                                            : "restore");
  }
}

base::Status Runtime::FinishRestore(const std::string& uuid,
                                    const std::string& db_path,
                                    RestoreMark mark) {
  ORVANE_ASSIGN_OR_RETURN(bool restored, RecoverRestoreFiles(db_path, mark));
  if (!restored) return base::Ok();
  // The restored file may name the app differently: the app list follows its
  // manifest, as a restore that ran to its end makes it.
  auto reg = profile_->App(uuid);
  if (!reg) return base::Ok();
  std::string key;
  if (reg->encryption_mode != appdb::kEncryptionNone) {
    ORVANE_ASSIGN_OR_RETURN(key, ks_->Get("dbkey-" + reg->app_uuid));
  }
  ORVANE_ASSIGN_OR_RETURN(auto db, appdb::Open(db_path, key));
  auto manifest = appdb::GetManifest(*db);
  (void)db->Close();
  if (!manifest) return base::Fail(std::move(manifest).error());
  if (manifest->name != reg->name ||
      manifest->description != reg->description) {
    reg->name = manifest->name;
    reg->description = manifest->description;
    ORVANE_RETURN_IF_ERROR(profile_->RegisterApp(*reg));
  }
  return base::Ok();
}

base::Result<int64_t> Runtime::DocCount(std::string_view given_uuid) {
  const std::string app_uuid = base::CanonicalUUID(given_uuid);
  if (auto app = OpenedApp(app_uuid)) {
    return documents::CountLiveDataRecords(*app->db);
  }
  // Under the app's lock, so the short-lived handle never meets a delete.
  auto life = LifecycleLock(app_uuid);
  std::lock_guard guard(*life);
  if (SwitchingAccounts()) return base::Fail(Switching(app_uuid));
  if (auto app = OpenedApp(app_uuid)) {
    return documents::CountLiveDataRecords(*app->db);
  }
  ORVANE_ASSIGN_OR_RETURN(auto reg, profile_->App(app_uuid));
  std::string key;
  if (reg.encryption_mode != appdb::kEncryptionNone) {
    ORVANE_ASSIGN_OR_RETURN(key, ks_->Get("dbkey-" + reg.app_uuid));
  }
  ORVANE_ASSIGN_OR_RETURN(auto db, appdb::Open(reg.path, key));
  auto count = documents::CountLiveDataRecords(*db);
  (void)db->Close();
  return count;
}

}  // namespace orvane::runtime
