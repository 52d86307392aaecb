// The runtime's side of the hosted account: sessions for calls to a hosted
// server, the start-up session refresh and the upload sweep. Signing in,
// renewing sessions and uploading apps come with the sync client; until it is
// installed a session is used as stored and the sweep has nothing to do.
#include "base/log.h"
#include "runtime/hosted_call.h"
#include "runtime/runtime.h"

namespace orvane::runtime {

base::Result<profile::Session> Runtime::HostedSession(std::string_view origin) {
  return runtime::HostedSession(*profile_, *ks_, origin, now_());
}

base::Result<profile::Session> Runtime::EnsureFreshSession(
    const base::CancelToken& cancel, std::string_view origin) {
  return runtime::EnsureFreshSession(*profile_, *ks_, cancel, origin, now_(),
                                     SessionRenewer());
}

void Runtime::RefreshOnStart() {
  auto origin = profile_->Setting(profile::kSettingServerOrigin);
  if (!origin || origin->empty()) return;
  if (!CurrentSyncer()->TalksToHostedServer()) return;
  std::weak_ptr<Runtime> weak = weak_from_this();
  base::CancelToken life = life_.token();
  tasks_->Spawn([weak, life, origin = *origin] {
    auto rt = weak.lock();
    if (!rt) return;
    base::CancelSource limit =
        base::CancelSource::WithTimeout(life, std::chrono::seconds(30));
    if (auto s = rt->EnsureFreshSession(limit.token(), origin); !s) {
      base::Logf("runtime", "startup session refresh: {}", s.error().message());
    }
    if (!life.Cancelled()) rt->StartUploadSweep(origin);
  });
}

void Runtime::StartUploadSweep(std::string origin) {
  uploads_.Start(std::move(origin));
}

void Runtime::StopAdoption() {
  uploads_.Stop();
  // No copy of the account's apps runs without the sync client; what it
  // announced is forgotten all the same.
  adoption_.SetRunning(false);
  adoption_.ClearArriving();
}

}  // namespace orvane::runtime
