/*
 * Builds the runtime around one profile folder, shuts it down, and hands out its shared parts. New
 * locks the folder, opens the profile, loads the device, clears up leftovers and then wires the
 * clients. Close runs the other way: streams and background work, then app databases, the profile
 * and last the folder lock. Accessors copy a shared pointer under a mutex, so a part can be
 * replaced while others still use the old one. The identity methods combine the profile or an
 * app's database with the current device.
 */
#include "runtime/runtime.h"

#include <chrono>

#include "appdb/appdb.h"
#include "base/log.h"
#include "base/memory.h"
#include "net/http_client.h"
#include "runtime/api/api_backup.h"
#include "runtime/assistant/assistant_store.h"
#include "runtime/install/installinfo.h"
#include "runtime/syncdriver/client_syncer.h"

namespace orvane::runtime {

base::Result<std::shared_ptr<Runtime>> Runtime::New(RuntimeOptions options) {
  // A large record or answer passes through several threads' arenas; its
  // blocks go back to the system when freed rather than staying there.
  base::ReturnLargeBlocksWhenFreed();
  std::shared_ptr<Runtime> rt(new Runtime());
  // Before anything can close an app (the sweep of interrupted deletions).
  rt->proposals_ = std::make_shared<ProposalStore>();
  rt->dir_ = options.dir.empty() ? profile::DefaultDir() : options.dir;
  // Until the profile is open there is nothing for Close to close.
  rt->closed_ = true;
  // The folder is locked before anything in it is opened or written, so a
  // second program on the same profile ends without touching it.
  if (auto lock = profile::LockDir(rt->dir_); lock) {
    // Held until the end of Close. Only kUnsupported lets start-up go on without a lock; any other
    // failure ends New.
    rt->lock_ = std::move(*lock);
  } else if (lock.error().Is(base::ErrorKind::kUnsupported)) {
    base::Logf("runtime", "lock profile folder failed (continuing): {}",
               lock.error().message());
  } else {
    return base::Fail(std::move(lock).error().Wrap("runtime"));
  }
  ORVANE_ASSIGN_OR_RETURN(rt->profile_, profile::Open(rt->dir_), "runtime");
  // From here on Close has work to do, so an early return must either leave the profile to the
  // destructor or close it and set the flag back, as the device failure below does.
  rt->closed_ = false;
  rt->ks_ = options.keystore ? options.keystore
                             : std::shared_ptr<crypto::KeyStore>(
                                   crypto::NewDefaultKeyStore(rt->dir_));
  auto device = crypto::LoadOrCreateDevice(*rt->ks_);
  if (!device) {
    (void)rt->profile_->Close();
    rt->closed_ = true;
    return base::Fail(std::move(device).error().Wrap("runtime"));
  }
  rt->device_ = std::make_shared<const crypto::Device>(std::move(*device));
  rt->SweepInterruptedLifecycles();
  SweepExportLeftovers(rt->dir_);
  (void)NoteVersionRun(rt->dir_, BuildVersion(),
                       InstallTime(std::chrono::system_clock::now()));
  rt->frontend_ = options.frontend;
  rt->skip_local_auth_ = options.skip_local_auth;
  rt->no_cache_frontend_ = options.no_cache_frontend;
  net::HttpClient::Options hosted;
  hosted.timeout = std::chrono::seconds(30);
  rt->hosted_client_ = std::make_unique<net::HttpClient>(hosted);
  rt->accounts_ = std::make_unique<AccountClient>(*rt);
  rt->syncer_ = std::make_shared<ClientSyncer>(rt);
  rt->assistant_ = std::make_shared<NoopAssistant>();
  return rt;
}

// Harmless after an explicit Close, and after a New that failed early, since closed_ is then
// already true.
Runtime::~Runtime() { (void)Close(); }

base::Status Runtime::Close() {
  {
    // Testing and setting the flag under one lock lets a single caller do the shut-down. A second
    // caller gets Ok at once, perhaps before the first has finished.
    std::lock_guard lock(mu_);
    if (closed_) return base::Ok();
    closed_ = true;
  }
  // The page's change streams end first; then every background task ends
  // before any database closes, so nothing runs on a closed database.
  hub_.Close();
  StopAdoption();
  StopAllLoops();
  std::map<std::string, std::shared_ptr<App>, std::less<>> apps;
  {
    std::lock_guard lock(mu_);
    // Swapping the map out lets the databases close without mu_ being held.
    apps.swap(open_);
  }
  for (auto& [uuid, app] : apps) {
    // Tables kept on disk are written before the database goes, as when one
    // app closes.
    if (app->view_index) app->view_index->Close();
    if (app->db) (void)app->db->Close();
  }
  base::Status st = profile_->Close();
  // Released after the profile is closed, so another program cannot take the folder while files in
  // it are still being closed.
  lock_.Release();
  return st;
}

void Runtime::StopAllLoops() {
  // Cancelling comes before the wait below, so that tasks watching life_ can end early instead of
  // using up the wait.
  life_.Cancel();
  {
    loops_.StopAll();
    std::lock_guard lock(bg_mu_);
    for (auto& [uuid, source] : sched_) source.Cancel();
    sched_.clear();
  }
  tasks_->Close();
  // The wait is bounded by timings_.shutdown_wait; tasks that outlast it are counted in the log
  // and shut-down goes on.
  if (!tasks_->WaitIdle(timings_.shutdown_wait)) {
    base::Logf("runtime", "{} background task(s) still running at shut-down",
               tasks_->Running());
  }
}

std::shared_ptr<const crypto::Device> Runtime::Device() const {
  std::lock_guard lock(device_mu_);
  return device_;
}

void Runtime::SetDevice(crypto::Device device) {
  // Built before the lock is taken, so the lock covers only the pointer swap. Callers holding the
  // earlier Device() result keep a valid, unchanged device.
  auto next = std::make_shared<const crypto::Device>(std::move(device));
  std::lock_guard lock(device_mu_);
  device_ = std::move(next);
}

const FileTree* Runtime::Frontend() const {
  std::lock_guard lock(mu_);
  return frontend_;
}

std::shared_ptr<Syncer> Runtime::CurrentSyncer() {
  std::lock_guard lock(mu_);
  return syncer_;
}

void Runtime::SetSyncer(std::shared_ptr<Syncer> syncer) {
  if (!syncer) syncer = std::make_shared<NoopSyncer>();
  std::lock_guard lock(mu_);
  syncer_ = std::move(syncer);
}

std::shared_ptr<Assistant> Runtime::CurrentAssistant() {
  std::lock_guard lock(mu_);
  return assistant_;
}

void Runtime::SetAssistant(std::shared_ptr<Assistant> assistant) {
  if (!assistant) assistant = std::make_shared<NoopAssistant>();
  std::lock_guard lock(mu_);
  assistant_ = std::move(assistant);
}

LocalAuthInfo Runtime::LocalAuth() {
  // Answers without reading the profile, so the uuid and expiry fields keep their defaults.
  if (skip_local_auth_) {
    LocalAuthInfo info;
    info.state = "ok";
    return info;
  }
  return local_auth_.Get(*profile_, now_());
}

base::Result<security::Identity> Runtime::LocalIdentity() {
  ORVANE_ASSIGN_OR_RETURN(auto user, profile_->LocalUser(),
                          "runtime: local user");
  // The device's own user has no groups and is given the owner role outright.
  auto id = security::NewIdentity(user.uuid, Device()->uuid, {}, {});
  id.role = std::string(security::kRoleOwner);
  return id;
}

// Acts as the hosted user when the app's settings name one, and otherwise as the local user from
// LocalIdentity.
base::Result<security::Identity> Runtime::AppIdentity(appdb::DB& db) {
  std::string hosted_user;
  auto row = db.QueryRow("SELECT value FROM local_settings WHERE key = ?",
                         "hosted_user_uuid");
  if (row && *row) hosted_user = (*row)->Text(0);
  if (hosted_user.empty()) return LocalIdentity();
  std::vector<std::string> groups;
  if (auto text = appdb::ManifestValue(db, "identities");
      text && !text->empty()) {
    // Entries that are not strings are skipped: ["a", 3, "b"] gives the groups a and b. Text that
    // is not a JSON array gives no groups.
    if (auto parsed = json::Parse(*text); parsed && parsed->is_array()) {
      for (const json::Value& g : parsed->as_array()) {
        if (g.is_string()) groups.push_back(g.as_string());
      }
    }
  }
  auto id = security::NewIdentity(hosted_user, Device()->uuid, groups, {});
  // Unlike in LocalIdentity, the role is looked up for this user in the app's database.
  id.role = SelfRole(db, hosted_user);
  return id;
}

base::Result<std::vector<profile::AppReg>> Runtime::Apps() {
  return profile_->Apps();
}

base::Result<std::vector<profile::AppReg>> Runtime::RecentApps() {
  return profile_->RecentApps(10);
}

}  // namespace orvane::runtime
