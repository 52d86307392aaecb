// The per-app task that queues an open app's scheduled workflows as they fall
// due, started and stopped by the runtime as apps open and close.
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "runtime/runtime.h"
#include "runtime/workflowrun/workflow_runner.h"

namespace orvane::runtime {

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
    auto runner = NewRunner(*app);
    LastRuns table = LoadScheduledLastRun(*app);
    while (!cancel.WaitFor(every)) {
      ScheduledTick(*app, *runner, table, NowMillis(), cancel);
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
