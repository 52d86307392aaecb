// What the runtime asks of an app's workflows: firing app events, running the
// queue after writes and the per-app task for scheduled workflows.
//
// The workflow engine (definitions, triggers, the runner and its queue) is
// not installed in this build: the store still queues a trigger row for every
// write, and those rows stay queued for the engine to run once it is.
#include "runtime/runtime.h"

namespace orvane::runtime {
namespace {

// The app's scheduled workflows that are due now, run; gives how many fired.
// Their last-run times live in the local setting
// "workflows:scheduled:lastrun". Without the engine none is due.
int RunDueScheduledWorkflows(App&, const base::CancelToken&) { return 0; }

}  // namespace

void App::FireEventWorkflows(const base::CancelToken& cancel,
                             std::string_view /*event*/) {
  // No workflow can match an event until the engine is installed; the
  // pending ones still run as the caller expects.
  RunWorkflows(cancel);
}

void App::RunWorkflows(const base::CancelToken& /*cancel*/) {
  // The queue is left as it is for the workflow engine.
}

void Runtime::StartScheduledWorkflows(const std::shared_ptr<App>& app) {
  base::CancelToken cancel;
  {
    std::lock_guard lock(bg_mu_);
    if (sched_.contains(app->uuid)) return;
    base::CancelSource source;
    cancel = source.token();
    sched_.emplace(app->uuid, std::move(source));
  }
  const auto every = timings_.scheduled_interval;
  bool started = tasks_->Spawn([cancel, app, every] {
    while (!cancel.WaitFor(every)) {
      if (RunDueScheduledWorkflows(*app, cancel) > 0) app->RunWorkflows(cancel);
    }
  });
  if (!started) StopScheduledWorkflows(app->uuid);
}

void Runtime::StopScheduledWorkflows(std::string_view app_uuid) {
  std::lock_guard lock(bg_mu_);
  auto it = sched_.find(app_uuid);
  if (it == sched_.end()) return;
  it->second.Cancel();
  sched_.erase(it);
}

}  // namespace orvane::runtime
