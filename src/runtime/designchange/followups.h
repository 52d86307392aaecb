// The work a design change leaves for existing records: their access lists
// re-derived under new access rules, their derived titles under new title
// rules (device-only apps), and their search entries under new index rules.
// The change only marks what is due, in its own transaction; the records are
// then walked in key order in short transactions of their own, each ending
// with the position reached in the app's local settings, so the app keeps
// serving meanwhile, memory stays that of one batch, and a walk cut short
// (the program ended, the app closed) goes on from there at the next open.
#ifndef ORVANE_RUNTIME_DESIGNCHANGE_FOLLOWUPS_H_
#define ORVANE_RUNTIME_DESIGNCHANGE_FOLLOWUPS_H_

#include "appdb/sqlite.h"
#include "base/cancel.h"
#include "base/error.h"
#include "design/bundle.h"

namespace orvane::runtime {

class DesignHost;
struct App;

// Marks, in the design change's transaction, the types whose access rules or
// title rules differ between `before` and `after`. A walk already under way
// for a type starts again from the first record.
base::Status MarkFollowUps(appdb::Querier& tx, const design::Bundle& before,
                           const design::Bundle& after);

// Walks every marked type to its end, one batch per transaction, and with
// `search` the search index's pending re-index too. Stops early when
// `cancel` fires, leaving the marks for the next run. Failures of single
// records are logged and skipped; a failed batch stops the walk (it is taken
// up again on the next open).
void RunFollowUps(DesignHost& host, App& app, const base::CancelToken& cancel,
                  bool search);

// Runs every marked walk among the runtime's background tasks when any is
// marked (an app that is no longer open is left for its next open).
void StartFollowUps(DesignHost& host, App& app);

// Waits until no background walk of the app runs.
void WaitForFollowUps(App& app);

// True when some follow-up work is marked in the app database.
bool FollowUpsPending(appdb::Querier& db);

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_DESIGNCHANGE_FOLLOWUPS_H_
