// The local runner of one open app: the queue of trigger events
// (workflow_queue), the run log (workflow_runs), the record of which workflow
// wrote which revision (workflow_writes), named counters and the outbox of
// in-app notifications, all in the app database.
//
// A Runner is short-lived: the runtime builds one for every use. Several drains
// of one app may run at once; a conditional update hands each queue row to
// exactly one of them, and no lock is held while a drain runs.
//
// A queue row carries its own journal in its payload (JSON):
//   "claim"    the epoch of the runner that holds it while it is "processing"
//   "workflow" for a "scheduled" row, the workflow it was queued for
//   "done"     the workflows that already ran to success for this row
//   "writes"   the idempotency keys of the steps whose writes committed
//   "seqs"     per workflow, the counter values its run drew
//   "depth"    for a row queued by a workflow's own write, how many workflow
//              writes led to it
// Each step's write commits in one transaction with its journal entry and its
// workflow_writes row, so a row taken up again after a crash (or a failure)
// neither runs a finished workflow again nor repeats a write that happened,
// and a workflow never fires on its own write, crash or not.
//
// A trigger row that finishes is deleted in the transaction that logs its
// runs: nothing reads it again (the run log keeps what ran), and every record
// write queues one, so keeping them would grow the file by a row per write.
// Rows that failed for good stay as "error"; outbox rows stay after they are
// handed out, for the notification history and the idempotency check.
#ifndef ORVANE_WORKFLOWS_LOCAL_H_
#define ORVANE_WORKFLOWS_LOCAL_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appdb/sqlite.h"
#include "base/cancel.h"
#include "base/error.h"
#include "base/json.h"
#include "documents/store.h"
#include "workflows/env.h"
#include "workflows/execute.h"
#include "workflows/workflows.h"

namespace orvane::workflows {

class LocalDocs;

// A queue row is retried until it failed this many times.
inline constexpr int kMaxAttempts = 5;
// A chain of workflows (one's write fires the next) stops after this many
// links; the row that would start the next link is marked as an error.
inline constexpr int kMaxChainDepth = 10;
// A query (and every list a step walks) holds at most this many records.
inline constexpr size_t kMaxQueryRecords = 5000;
// The run list shows at most this many runs.
inline constexpr int kRunListLimit = 50;

using DefinitionLoader =
    std::function<base::Result<std::vector<DefinitionPtr>>()>;

// Every live "design:workflow" record that parses, most recently updated
// first. Error: "load workflow definitions: ...".
base::Result<std::vector<DefinitionPtr>> LoadLocalDefinitions(
    documents::Store& store);

// The outbox: in-app notifications and other actions waiting in the queue
// table, each idempotency key queued once.
class LocalOutbox : public ActionSink {
 public:
  explicit LocalOutbox(std::shared_ptr<appdb::DB> db) : db_(std::move(db)) {}
  base::Status Enqueue(const ExternalAction& action) override;

 private:
  std::shared_ptr<appdb::DB> db_;
};

// The optional parts of a run's environment the runtime supplies.
struct EnvExtras {
  std::shared_ptr<PeopleLookup> people;
  std::string owner;
  std::string link_base;
  SequenceFn sequence;
  AskAIFn ask_ai;
  FormLookup form_for;
  TitleFieldLookup title_field_for;
};

struct RunTrigger {
  std::string kind;
  std::string doc_uuid;
  std::string doc_title;
};

// One logged run as the run list shows it.
struct RunRecord {
  std::string uuid;
  std::string workflow_uuid;
  std::string status;
  int64_t started_at = 0;
  int64_t finished_at = 0;
  RunTrigger trigger;
  std::vector<StepResult> steps;
  std::string error;
  json::Value ToJSON() const;
};

// Why RunManual refused a workflow: the status an endpoint answers with.
struct ManualRefusal {
  int status = 0;
};

class Runner {
 public:
  Runner(std::shared_ptr<appdb::DB> db, std::shared_ptr<documents::Store> store,
         DefinitionLoader defs, std::shared_ptr<ActionSink> sink = nullptr);

  std::function<int64_t()> now;  // Unix ms; the system clock by default
  TitleFieldLookup title_field_for;
  TitleDeriver derive_title;
  FormLookup form_for;
  EnvExtras extras;
  // Who holds a row while it is "processing". Rows held under another epoch
  // were left by a runner that is gone (the program ended mid-run) and are
  // taken up again, their attempt counted. One epoch per open app.
  std::string epoch;

  // Runs every queued trigger row; gives how many finished.
  base::Result<int> RunPending(const base::CancelToken& cancel);
  // Queues one row for an app event when a local workflow listens for it.
  base::Result<int> EnqueueEvent(std::string_view kind);
  // Queues the scheduled workflows that are due at `now_ms`; `last_runs`
  // (workflow → Unix ms) is updated in place, first sightings of repeat
  // schedules included, and `changed` says whether it was.
  struct Scheduled {
    int queued = 0;
    bool changed = false;
  };
  base::Result<Scheduled> RunScheduled(
      int64_t now_ms, std::map<std::string, int64_t, std::less<>>& last_runs);
  // Runs one workflow by hand, on a record or none.
  RunOutcome RunManual(std::string_view workflow_uuid,
                       std::string_view doc_uuid);
  // The newest runs of a workflow.
  base::Result<std::vector<RunRecord>> ListRuns(std::string_view workflow_uuid);

  // The next counter value without taking it; 1 when none was taken yet.
  int64_t PeekSequence(std::string_view name);
  // Takes the next counter value.
  base::Result<int64_t> LocalSequence(std::string_view name);

  // The environment of a run that is not tied to a queue row (manual runs,
  // rehearsals).
  Env EnvFor();

  const std::shared_ptr<appdb::DB>& db() const { return db_; }
  const std::shared_ptr<documents::Store>& store() const { return store_; }

 private:
  class RowRun;
  struct Row {
    int64_t id = 0;
    std::string trigger_type;
    std::string doc_uuid;
    std::string revision_uuid;
    int64_t attempts = 0;
    json::Object journal;
    bool held = false;  // another drain of this runner's epoch runs it
  };
  struct RowPlan;
  base::Result<std::vector<Row>> PendingRows(int64_t after_id, int64_t last_id,
                                             int limit);
  RowPlan Plan(const std::vector<DefinitionPtr>& defs, const Row& row);
  // Runs a claimed row and records its end; true when it finished.
  base::Result<bool> RunRow(RowPlan& plan, Row& row);
  // Marks rows that fire nothing as done; gives how many it marked.
  base::Result<int64_t> FinishQuiet(const std::vector<int64_t>& ids);
  void RecordRun(const Execution* exec, const RunEvent& ev);
  bool WroteRevision(std::string_view workflow_uuid,
                     std::string_view revision_uuid);
  int64_t Now() const;

  std::shared_ptr<appdb::DB> db_;
  std::shared_ptr<documents::Store> store_;
  DefinitionLoader defs_;
  std::shared_ptr<ActionSink> sink_;
  std::shared_ptr<LocalDocs> plain_docs_;  // record access of Env without a row
};

}  // namespace orvane::workflows

#endif  // ORVANE_WORKFLOWS_LOCAL_H_
