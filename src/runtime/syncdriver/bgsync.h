// The per-app sync loops: one background task per hosted app that runs a
// round at once, then one per interval and whenever woken (after a local
// write, or when the server reports a change), with the sync client's
// live-change watcher beside it. The runtime owns them and starts and stops
// an app's loop as the app opens and closes.
#ifndef ORVANE_RUNTIME_SYNCDRIVER_BGSYNC_H_
#define ORVANE_RUNTIME_SYNCDRIVER_BGSYNC_H_

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "runtime/app/app.h"
#include "runtime/syncdriver/syncer.h"
#include "runtime/syncdriver/wake_signal.h"

namespace orvane::runtime {

// How often and how long the per-app background loops run. Tests shorten them.
struct LoopTimings {
  std::chrono::milliseconds sync_interval{
      300'000};  // a round at least this often
  std::chrono::milliseconds sync_round_limit{25'000};  // one round at most
  std::chrono::milliseconds sync_wake_spacing{
      2'000};  // round end to a woken one
  std::chrono::milliseconds scheduled_interval{60'000};
  // How long shut-down waits for the loops before closing the databases.
  std::chrono::milliseconds shutdown_wait{5'000};
};

class SyncHost;

class SyncLoops {
 public:
  // `host` owns the loops and outlives them.
  explicit SyncLoops(SyncHost& host) : host_(host) {}
  SyncLoops(const SyncLoops&) = delete;
  SyncLoops& operator=(const SyncLoops&) = delete;

  // Starts the app's sync loop (and the sync client's live-change watcher)
  // once; nothing for a standalone app or one without a server origin.
  void Start(const std::shared_ptr<App>& app);
  // Asks the app's loop for a round without waiting; nothing when it has none.
  void Wake(std::string_view app_uuid);
  // Ends the app's loop and watcher; does not wait for a round in progress,
  // which ends on its cancelled token.
  void Stop(std::string_view app_uuid);
  // Ends every loop and watcher (shut-down); does not wait either.
  void StopAll();
  // True while the app has a sync loop. For tests and diagnostics.
  bool Has(std::string_view app_uuid);
  // What a finished sync round of the app means beyond its status: when it
  // brought in changes from elsewhere, the app's open change-event streams
  // are told the new cursor.
  void NoteRound(const App& app, const SyncStatus& status);

  // Set before the first loop starts.
  void SetTimings(const LoopTimings& timings) { timings_ = timings; }

 private:
  // One per app with a running sync loop.
  struct Loop {
    base::CancelSource cancel;
    std::shared_ptr<WakeSignal> wake;
    // Ends the loop and the watcher; does not wait.
    void Stop() const {
      cancel.Cancel();
      wake->Close();
    }
  };

  SyncHost& host_;
  LoopTimings timings_;
  std::mutex mu_;  // guards loops_ only
  std::map<std::string, Loop, std::less<>> loops_;
};

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_SYNCDRIVER_BGSYNC_H_
