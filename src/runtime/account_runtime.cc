// The runtime's side of the hosted account: sessions for calls to a hosted
// server (renewed by the account client), the start-up session refresh, the
// upload sweep, the copy of the account's apps (these two do their work with
// the hosted-server sync client; with another syncer installed neither
// starts) and an app's people directory.
#include "base/log.h"
#include "runtime/account/account_apps.h"
#include "runtime/account/hosted_call.h"
#include "runtime/account/workflows_hosted.h"
#include "runtime/runtime.h"

namespace orvane::runtime {

base::Result<profile::Session> Runtime::HostedSession(std::string_view origin) {
  return runtime::HostedSession(*profile_, *ks_, origin, now_());
}

base::Result<profile::Session> Runtime::EnsureFreshSession(
    const base::CancelToken& cancel, std::string_view origin) {
  return runtime::EnsureFreshSession(
      *profile_, *ks_, cancel, origin, now_(),
      [this](const base::CancelToken& c, std::string_view o) {
        return accounts_->RefreshSession(c, o);
      });
}

void Runtime::RefreshOnStart() {
  // Whatever sync does, the token is renewed before it ends while the
  // program runs.
  KeepSessionFresh();
  auto origin = profile_->Setting(profile::kSettingServerOrigin);
  if (!origin || origin->empty()) return;
  std::weak_ptr<Runtime> weak = weak_from_this();
  base::CancelToken life = life_.token();
  tasks_->Spawn([weak, life, origin = *origin] {
    auto rt = weak.lock();
    if (!rt) return;
    // Renewed whatever the token's remaining life, so a device that starts
    // learns at once whether its credential still holds.
    base::CancelSource limit =
        base::CancelSource::WithTimeout(life, std::chrono::seconds(30));
    if (auto s = rt->Accounts().RefreshSession(limit.token(), origin); !s) {
      base::Logf("runtime", "startup session refresh: {}", s.error().message());
    }
    if (!life.Cancelled()) rt->StartUploadSweep(origin);
  });
}

bool Runtime::StartUploadSweep(std::string origin) {
  if (origin.empty() || !HostedClientOf(*this)) return false;
  auto waiting = profile_->AppsAwaitingUpload();
  if (!waiting || waiting->empty()) return false;
  return uploads_.Start(std::move(origin));
}

SweepPass Runtime::SweepUploadsPass(const base::CancelToken& cancel,
                                    const std::string& origin) {
  auto client = HostedClientOf(*this);
  if (!client) return {};
  return SweepUploads(*this, *client, cancel, origin);
}

bool Runtime::StartAdoption(const std::string& origin) {
  auto client = HostedClientOf(*this);
  if (!client || origin.empty()) return false;
  auto token = adoption_.BeginTask();
  if (!token) return false;
  std::weak_ptr<Runtime> weak = weak_from_this();
  // The tracker outlives the task: closing the runtime waits for the task
  // to end (StopAdoption) before anything is torn down.
  AdoptionTracker* tracker = &adoption_;
  const bool spawned =
      tasks_->Spawn([weak, tracker, client, origin, cancel = *token] {
        if (auto rt = weak.lock()) {
          AdoptInBackground(*rt, *client, cancel, origin);
        }
        tracker->EndTask();
      });
  if (!spawned) {
    adoption_.EndTask();
    return false;
  }
  return true;
}

void Runtime::StopAdoption() {
  uploads_.Stop();
  adoption_.StopTask();
}

void Runtime::BeginAccountSwitch() {
  std::lock_guard lock(mu_);
  ++switching_;
}

void Runtime::EndAccountSwitch() {
  std::lock_guard lock(mu_);
  --switching_;
}

bool Runtime::SwitchingAccounts() const {
  std::lock_guard lock(mu_);
  return switching_ > 0;
}

std::shared_ptr<People> Runtime::NewDesktopPeople(
    const App& app, const security::Identity& identity) {
  Person self;
  if (auto user = profile_->LocalUser(); user && !user->uuid.empty()) {
    self = {"user:" + user->uuid, user->name, user->email};
  } else {
    self.id = "user:" + identity.user_uuid;
  }
  People::Fetch fetch;
  if (!app.standalone) {
    std::weak_ptr<Runtime> weak = weak_from_this();
    std::string app_uuid = app.uuid;
    fetch = [weak, app_uuid]() -> std::vector<Person> {
      auto rt = weak.lock();
      if (!rt) return {};
      return HostedMembers(*rt, app_uuid);
    };
  }
  return std::make_shared<People>(std::move(self), std::move(fetch));
}

}  // namespace orvane::runtime
