// The runtime's side of the hosted account: sessions for calls to a hosted
// server (renewed by the account client), the start-up session refresh, the
// upload sweep and the copy of the account's apps. The last two do their work
// with the sync client; until it is installed they start and stop as told and
// move nothing.
#include "base/log.h"
#include "runtime/hosted_call.h"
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

void Runtime::StartUploadSweep(std::string origin) {
  uploads_.Start(std::move(origin));
}

bool Runtime::StartAdoption(const std::string& /*origin*/) {
  // The copy downloads each app with the sync client's bootstrap, which this
  // build does not have yet: nothing starts and nothing is announced.
  return false;
}

void Runtime::StopAdoption() {
  uploads_.Stop();
  adoption_.SetRunning(false);
  adoption_.ClearArriving();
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

}  // namespace orvane::runtime
