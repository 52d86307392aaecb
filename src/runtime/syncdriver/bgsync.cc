// The per-app sync loop: a round at once, then one per interval and whenever
// woken (after a local write, or when the server reports a change), with a
// short spacing after the previous round so a burst of writes costs one round.
#include "runtime/syncdriver/bgsync.h"

#include "base/log.h"
#include "runtime/syncdriver/sync_host.h"

namespace orvane::runtime {

using Clock = std::chrono::steady_clock;

namespace {

// Holds the host only for a moment per round, so a loop never keeps a
// runtime alive that its owner has let go of.
void RunSyncLoop(std::weak_ptr<SyncHost> weak, LoopTimings t,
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
      if (auto rt = weak.lock()) rt->Loops().NoteRound(*app, *result);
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

void SyncLoops::NoteRound(const App& app, const SyncStatus& status) {
  if (status.foreign) host_.Hub().Publish(app.uuid, status.cursor);
}

void SyncLoops::Start(const std::shared_ptr<App>& app) {
  if (app->standalone || app->ManifestCopy().server_origin.empty()) return;
  base::CancelToken cancel;
  auto wake = std::make_shared<WakeSignal>();
  {
    std::lock_guard lock(mu_);
    if (loops_.contains(app->uuid)) return;
    Loop entry{base::CancelSource(), wake};
    cancel = entry.cancel.token();
    loops_.emplace(app->uuid, std::move(entry));
  }
  bool started =
      host_.Spawn([weak = host_.WeakSyncHost(), t = timings_, cancel, app,
                   wake] { RunSyncLoop(weak, t, cancel, app, wake); });
  if (!started) {
    Stop(app->uuid);  // shutting down
    return;
  }
  auto syncer = host_.CurrentSyncer();
  if (syncer->TalksToHostedServer()) {
    host_.Spawn([syncer, cancel, app, wake] {
      syncer->WatchAppChanges(cancel, app, wake);
    });
  }
}

void SyncLoops::Wake(std::string_view app_uuid) {
  std::shared_ptr<WakeSignal> wake;
  {
    std::lock_guard lock(mu_);
    auto it = loops_.find(app_uuid);
    if (it == loops_.end()) return;
    wake = it->second.wake;
  }
  wake->Signal();
}

void SyncLoops::Stop(std::string_view app_uuid) {
  std::lock_guard lock(mu_);
  auto it = loops_.find(app_uuid);
  if (it == loops_.end()) return;
  it->second.Stop();
  loops_.erase(it);
}

void SyncLoops::StopAll() {
  std::lock_guard lock(mu_);
  for (const auto& [uuid, entry] : loops_) entry.Stop();
  loops_.clear();
}

bool SyncLoops::Has(std::string_view app_uuid) {
  std::lock_guard lock(mu_);
  return loops_.contains(app_uuid);
}

}  // namespace orvane::runtime
