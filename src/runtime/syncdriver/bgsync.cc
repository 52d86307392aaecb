// The per-app sync loop: a round at once, then one per interval and whenever
// woken (after a local write, or when the server reports a change), with a
// short spacing after the previous round so a burst of writes costs one round.
#include "base/log.h"
#include "runtime/runtime.h"

namespace orvane::runtime {

using Clock = std::chrono::steady_clock;

namespace {

// Holds the runtime only for a moment per round, so a loop never keeps a
// runtime alive that its owner has let go of.
void RunSyncLoop(std::weak_ptr<Runtime> weak, LoopTimings t,
                 base::CancelToken cancel, std::shared_ptr<App> app,
                 std::shared_ptr<WakeSignal> wake) {
  Clock::time_point next_tick = Clock::now() + t.sync_interval;
  while (true) {
    std::shared_ptr<Syncer> syncer;
    if (auto rt = weak.lock()) syncer = rt->CurrentSyncer();
    if (!syncer) return;
    // One round. Its status is the syncer's to keep and report; only a round
    // cut off by its time limit asks for a retry.
    base::CancelSource round =
        base::CancelSource::WithTimeout(cancel, t.sync_round_limit);
    auto result = syncer->Sync(round.token(), *app);
    syncer.reset();
    if (result) {
      if (auto rt = weak.lock()) rt->NoteSyncRound(*app, *result);
    }
    if (!result && !cancel.Cancelled()) {
      auto st = round.token().Check();
      if (!st && st.error().Is(base::ErrorKind::kDeadline)) wake->Signal();
    }
    const Clock::time_point ended = Clock::now();

    // The first of a wake-up, a tick and the end of the loop. The ticker
    // keeps its own rhythm and holds at most one missed tick.
    WakeResult got = wake->WaitUntil(cancel, next_tick);
    if (got == WakeResult::kCancelled || got == WakeResult::kClosed ||
        cancel.Cancelled()) {
      return;
    }
    const Clock::time_point now = Clock::now();
    if (now >= next_tick) {
      do next_tick += t.sync_interval;
      while (next_tick <= now);
    }
    if (got == WakeResult::kWoken) {
      if (cancel.WaitUntil(ended + t.sync_wake_spacing)) return;
    }
  }
}

}  // namespace

void Runtime::NoteSyncRound(const App& app, const SyncStatus& status) {
  if (status.foreign) hub_.Publish(app.uuid, status.cursor);
}

void Runtime::StartBackgroundSync(const std::shared_ptr<App>& app) {
  if (app->standalone || app->ManifestCopy().server_origin.empty()) return;
  base::CancelToken cancel;
  auto wake = std::make_shared<WakeSignal>();
  {
    std::lock_guard lock(bg_mu_);
    if (bg_.contains(app->uuid)) return;
    BgSync entry{base::CancelSource(), wake};
    cancel = entry.cancel.token();
    bg_.emplace(app->uuid, std::move(entry));
  }
  bool started =
      tasks_->Spawn([weak = weak_from_this(), t = timings_, cancel, app, wake] {
        RunSyncLoop(weak, t, cancel, app, wake);
      });
  if (!started) {
    StopBackgroundSync(app->uuid);  // shutting down
    return;
  }
  auto syncer = CurrentSyncer();
  if (syncer->TalksToHostedServer()) {
    tasks_->Spawn([syncer, cancel, app, wake] {
      syncer->WatchAppChanges(cancel, app, wake);
    });
  }
}

void Runtime::WakeSync(std::string_view app_uuid) {
  std::shared_ptr<WakeSignal> wake;
  {
    std::lock_guard lock(bg_mu_);
    auto it = bg_.find(app_uuid);
    if (it == bg_.end()) return;
    wake = it->second.wake;
  }
  wake->Signal();
}

void Runtime::StopBackgroundSync(std::string_view app_uuid) {
  std::lock_guard lock(bg_mu_);
  auto it = bg_.find(app_uuid);
  if (it == bg_.end()) return;
  it->second.Stop();
  bg_.erase(it);
}

bool Runtime::HasSyncLoop(std::string_view app_uuid) {
  std::lock_guard lock(bg_mu_);
  return bg_.contains(app_uuid);
}

}  // namespace orvane::runtime
