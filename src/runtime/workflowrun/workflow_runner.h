// An open app's side of workflow automation: its runner and the pieces of the
// per-app schedule task.
#ifndef ORVANE_RUNTIME_WORKFLOWRUN_WORKFLOW_RUNNER_H_
#define ORVANE_RUNTIME_WORKFLOWRUN_WORKFLOW_RUNNER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/cancel.h"
#include "workflows/local.h"

namespace orvane::runtime {

struct App;

// A fresh runner over the app: its database, store, design lookups (read at
// each lookup), people directory, owner and record link base.
std::unique_ptr<workflows::Runner> NewRunner(App& app);

// Workflow UUID → Unix ms of its last queued scheduled run, kept in the app's
// local setting "workflows:scheduled:lastrun".
using LastRuns = std::map<std::string, int64_t, std::less<>>;
// A missing, unreadable or malformed value gives an empty table.
LastRuns LoadScheduledLastRun(App& app);
void SaveScheduledLastRun(App& app, const LastRuns& table);

// One tick of the schedule task: queues what fell due at `now_ms`, saves the
// table when it changed and drains the queue when something was queued; true
// when something was.
bool ScheduledTick(App& app, workflows::Runner& runner, LastRuns& table,
                   int64_t now_ms, const base::CancelToken& cancel);

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_WORKFLOWRUN_WORKFLOW_RUNNER_H_
