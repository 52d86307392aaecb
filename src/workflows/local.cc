/*
 * Runs workflows from a queue table in the local database. EnqueueEvent and RunScheduled add rows;
 * RunPending pages through them, asks Plan which definitions fire, deletes the rows that fire
 * nothing and claims the others for RunRow. A row's payload is its journal, a JSON object holding
 * the claim, the finished workflows, the writes made, the counter values drawn and the chain
 * depth, and it lets a later attempt go on where an earlier one stopped. RunManual goes around the
 * queue and executes at once. Outbox rows share the table but are left out of the drain.
 */
#include "workflows/local.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "base/log.h"
#include "base/numtext.h"
#include "base/quote.h"
#include "base/uuid.h"
#include "documents/revisions.h"
#include "workflows/local_docs.h"
#include "workflows/values.h"

namespace orvane::workflows {
namespace {

// Keeps workflow counters apart from other keys in local_settings: the counter "invoice" is stored
// under "workflows:seq:invoice".
constexpr std::string_view kSeqPrefix = "workflows:seq:";

// Marks the failure of a row that ends a chain: retrying it cannot help.
struct ChainStop {};

int64_t SystemNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Text that is not JSON, or is JSON but not an object, gives an empty journal, so a damaged
// payload reads as a row with no history instead of failing the drain.
json::Object ParseJournal(const std::string& text) {
  auto v = json::Parse(text);
  if (v && v->is_object()) return std::move(v->as_object());
  return {};
}

// A missing key and a value of another type both read as an empty string.
std::string TextAt(const json::Object& o, std::string_view key) {
  const json::Value* v = o.Find(key);
  return v != nullptr && v->is_string() ? v->as_string() : "";
}

bool ListHas(const json::Object& o, std::string_view key, std::string_view s) {
  const json::Value* v = o.Find(key);
  if (v == nullptr || !v->is_array()) return false;
  for (const json::Value& e : v->as_array()) {
    if (e.is_string() && e.as_string() == s) return true;
  }
  return false;
}

// Does not look for duplicates, so callers that care test ListHas first. A value that is not an
// array is replaced by a new one.
void ListAdd(json::Object& o, std::string_view key, std::string_view s) {
  json::Value* v = o.Find(key);
  if (v == nullptr || !v->is_array()) {
    o.Set(std::string(key), json::Value(json::Array{}));
    // The earlier pointer was null or pointed at the replaced value, so it is looked up again
    // before the push.
    v = o.Find(key);
  }
  v->as_array().push_back(json::Value(s));
}

// Removes each equal entry, which also clears duplicates left by ListAdd.
void ListRemove(json::Object& o, std::string_view key, std::string_view s) {
  json::Value* v = o.Find(key);
  if (v == nullptr || !v->is_array()) return;
  auto& a = v->as_array();
  std::erase_if(a, [&](const json::Value& e) {
    return e.is_string() && e.as_string() == s;
  });
}

// How many workflow writes led to this row. RowRun stamps the number on the rows its writes queue,
// and Plan ends the chain on it.
int64_t Depth(const json::Object& journal) {
  return ToInt(journal.Find("depth"));
}

// The claim statement's payload expression: the row's journal (a fresh one
// when it is not JSON) with the claim set.
constexpr std::string_view kWithClaim =
    "json_set(CASE WHEN json_valid(payload) THEN payload ELSE '{}' END, "
    "'$.claim', ?)";

}  // namespace

base::Result<std::vector<DefinitionPtr>> LoadLocalDefinitions(
    documents::Store& store) {
  auto docs = store.List(kWorkflowType, {});
  if (!docs) {
    return base::Fail(
        std::move(docs).error().Wrap("load workflow definitions"));
  }
  std::vector<DefinitionPtr> out;
  out.reserve(docs->size());
  for (const model::Document& d : *docs) {
    auto def = ParseDefinition(&d);
    // A document that does not parse as a definition is skipped, so one bad definition does not
    // keep the others from loading.
    if (def) out.push_back(std::make_shared<const Definition>(std::move(*def)));
  }
  return out;
}

// Works on a copy, so a uuid made here is not seen by the caller. For outbox rows the doc_uuid
// column holds the idempotency key, not a document.
base::Status LocalOutbox::Enqueue(const ExternalAction& in) {
  ExternalAction a = in;
  if (a.uuid.empty()) a.uuid = base::NewUUID();
  // An action whose key already has an outbox row is dropped and reported as success. Actions
  // without a key are inserted without this test, since their empty keys would all look like
  // duplicates of one another.
  if (!a.idempotency_key.empty()) {
    auto row = db_->QueryRow(
        "SELECT count(*) FROM workflow_queue WHERE trigger_type = 'outbox' "
        "AND doc_uuid = ?",
        a.idempotency_key);
    if (!row)
      return base::Fail(
          std::move(row).error().Wrap("local outbox: dedupe check"));
    if (*row && (*row)->Int64(0) > 0) return base::Ok();
  }
  std::string payload = json::WriteCompact(a.ToJSON());
  auto r = db_->Exec(
      "INSERT INTO workflow_queue (trigger_type, doc_uuid, revision_uuid, "
      "payload, queued_at) VALUES ('outbox', ?, '', ?, ?)",
      a.idempotency_key, payload, SystemNow());
  if (!r) return base::Fail(std::move(r).error().Wrap("local outbox: enqueue"));
  return base::Ok();
}

// Optional parts are left out rather than written empty: a finished_at of 0 gives no "finishedAt",
// and a run without a record gives no "docUuid".
json::Value RunRecord::ToJSON() const {
  json::Object o;
  o.Set("uuid", json::Value(uuid));
  o.Set("workflowUuid", json::Value(workflow_uuid));
  o.Set("status", json::Value(status));
  o.Set("startedAt", json::Value(started_at));
  if (finished_at != 0) o.Set("finishedAt", json::Value(finished_at));
  json::Object t;
  t.Set("kind", json::Value(trigger.kind));
  if (!trigger.doc_uuid.empty())
    t.Set("docUuid", json::Value(trigger.doc_uuid));
  if (!trigger.doc_title.empty())
    t.Set("docTitle", json::Value(trigger.doc_title));
  o.Set("trigger", json::Value(std::move(t)));
  json::Array s;
  for (const StepResult& r : steps) s.push_back(r.ToJSON());
  o.Set("steps", json::Value(std::move(s)));
  if (!error.empty()) o.Set("error", json::Value(error));
  return json::Value(std::move(o));
}

// The epoch is a new UUID for each runner and is written into the rows it claims. A "processing"
// row bearing another epoch is therefore treated as left behind by an earlier runner and may be
// taken over.
Runner::Runner(std::shared_ptr<appdb::DB> db,
               std::shared_ptr<documents::Store> store, DefinitionLoader defs,
               std::shared_ptr<ActionSink> sink)
    : now(SystemNow),
      epoch(base::NewUUID()),
      db_(std::move(db)),
      store_(std::move(store)),
      defs_(std::move(defs)),
      sink_(std::move(sink)) {
  // The parameters db and store have been moved from by now, so the defaults are built from the
  // members.
  if (sink_ == nullptr) sink_ = std::make_shared<LocalOutbox>(db_);
  plain_docs_ = std::make_shared<LocalDocs>(store_);
}

// The clock can be replaced through `now`; an emptied function falls back to the system time, in
// milliseconds.
int64_t Runner::Now() const { return now ? now() : SystemNow(); }

// The state of one queue row while it runs: its journal, and the record
// access and counter of its runs.
class Runner::RowRun {
 public:
  // Holds references to the runner and the row, so both must outlive it. Journal changes land in
  // the caller's row, where RunRow reads them afterwards.
  RowRun(Runner& runner, Row& row) : runner_(runner), row_(row) {}

  // The environment of one workflow's run for this row.
  Env EnvFor(const std::string& workflow_uuid) {
    // Set before the callbacks are used, because record and Sequence file their entries under this
    // workflow.
    workflow_ = workflow_uuid;
    Env env = runner_.EnvFor();
    WriteJournal j;
    j.done = [this](std::string_view key) {
      return ListHas(row_.journal, "writes", key);
    };
    j.record = [this](
                   appdb::Querier& q, std::string_view key,
                   const std::vector<std::string>& revisions) -> base::Status {
      // The key goes into the journal first, so that the payload written at the end of this
      // callback contains it. The statements go through q, not the runner's own handle, and so
      // belong to whatever transaction the caller has open.
      ListAdd(row_.journal, "writes", key);
      for (const std::string& revision : revisions) {
        // WroteRevision reads this table; without the entry, a workflow could be fired again by
        // its own write.
        ORVANE_RETURN_IF_ERROR(
            q.Exec("INSERT OR REPLACE INTO workflow_writes (revision_uuid, "
                   "workflow_uuid, written_at) VALUES (?, ?, ?)",
                   revision, workflow_, runner_.Now()));
        // The row the write queued is one link further down a chain.
        ORVANE_RETURN_IF_ERROR(q.Exec(
            "UPDATE workflow_queue SET payload = json_set(CASE WHEN "
            "json_valid(payload) THEN payload ELSE '{}' END, '$.depth', ?) "
            "WHERE revision_uuid = ? AND trigger_type != 'outbox'",
            Depth(row_.journal) + 1, revision));
      }
      ORVANE_RETURN_IF_ERROR(
          q.Exec("UPDATE workflow_queue SET payload = ? WHERE queue_id = ?",
                 json::WriteCompact(json::Value(row_.journal)), row_.id));
      return base::Ok();
    };
    j.forget = [this](std::string_view key) {
      // Changes the journal in memory; the stored payload follows when the journal is next
      // written.
      ListRemove(row_.journal, "writes", key);
    };
    docs_ = std::make_unique<JournaledDocs>(runner_.store_, std::move(j));
    // The Env borrows docs_, so this RowRun must live until the run ends, and a second EnvFor call
    // would leave the first Env with a dangling pointer.
    env.docs = docs_.get();
    // A sequence supplied through extras is kept. Otherwise the plain counter set by
    // Runner::EnvFor is replaced by the journaled one.
    if (!runner_.extras.sequence) {
      env.sequence = [this](std::string_view name) { return Sequence(name); };
    }
    return env;
  }

 private:
  // A counter value for this row's run: the one an earlier attempt drew, or
  // a new one drawn in one transaction with its journal entry.
  base::Result<int64_t> Sequence(std::string_view name) {
    // The journal nests values by workflow and counter name, as in {"seqs": {"<workflow>":
    // {"<name>": 7}}}. A value found there is returned without touching the counter, so a retry
    // reuses 7 instead of drawing 8, and so does a second request for the same name in one run.
    json::Value* seqs = row_.journal.Find("seqs");
    if (seqs != nullptr && seqs->is_object()) {
      if (const json::Value* mine = seqs->as_object().Find(workflow_);
          mine != nullptr && mine->is_object()) {
        if (const json::Value* v = mine->Find(name); v != nullptr) {
          if (auto n = v->GetInt64()) return *n;
        }
      }
    }
    // An immediate transaction takes SQLite's write lock before the read, so two connections
    // cannot both read the same value and hand out the same next number.
    ORVANE_ASSIGN_OR_RETURN(appdb::Tx tx, runner_.db_->BeginImmediate());
    const std::string key = std::string(kSeqPrefix) + std::string(name);
    ORVANE_ASSIGN_OR_RETURN(
        auto row,
        tx.QueryRow("SELECT value FROM local_settings WHERE key = ?", key));
    // A counter with no stored value, or one that is not a number, starts at 1; a stored "41"
    // gives 42.
    int64_t value = 1;
    if (row) {
      if (auto cur = base::ParseInt64(row->Text(0))) value = *cur + 1;
    }
    ORVANE_RETURN_IF_ERROR(
        tx.Exec("INSERT INTO local_settings (key, value) VALUES (?, ?) ON "
                "CONFLICT(key) DO UPDATE SET value = excluded.value",
                key, std::to_string(value)));
    // The edit is made on a copy, which replaces the row's journal after the commit. If a
    // statement fails, the journal in memory does not claim a number that was not stored.
    json::Object journal = row_.journal;
    json::Value* s = journal.Find("seqs");
    if (s == nullptr || !s->is_object()) {
      journal.Set("seqs", json::Value(json::Object{}));
      s = journal.Find("seqs");
    }
    json::Value* mine = s->as_object().Find(workflow_);
    if (mine == nullptr || !mine->is_object()) {
      s->as_object().Set(workflow_, json::Value(json::Object{}));
      mine = s->as_object().Find(workflow_);
    }
    mine->as_object().Set(std::string(name), json::Value(value));
    ORVANE_RETURN_IF_ERROR(
        tx.Exec("UPDATE workflow_queue SET payload = ? WHERE queue_id = ?",
                json::WriteCompact(json::Value(journal)), row_.id));
    ORVANE_RETURN_IF_ERROR(tx.Commit());
    row_.journal = std::move(journal);
    return value;
  }

  Runner& runner_;
  Row& row_;
  std::string workflow_;
  std::unique_ptr<JournaledDocs> docs_;
};

// The basic environment, where extras take precedence over the runner's own form and title
// lookups. It borrows raw pointers and its callbacks capture this runner, so it must not outlive
// the runner. RowRun starts from it and swaps in journaled documents.
Env Runner::EnvFor() {
  Env env;
  env.docs = plain_docs_.get();
  env.actions = sink_.get();
  env.now = [this] { return Now(); };
  env.form_for = extras.form_for ? extras.form_for : form_for;
  env.title_field_for =
      extras.title_field_for ? extras.title_field_for : title_field_for;
  env.derive_title = derive_title;
  env.people = extras.people.get();
  env.owner = extras.owner;
  env.link_base = extras.link_base;
  env.ask_ai = extras.ask_ai;
  if (extras.sequence) {
    env.sequence = extras.sequence;
  } else {
    env.sequence = [this](std::string_view name) {
      return LocalSequence(name);
    };
  }
  return env;
}

// Draws a number with no journal entry, so each successful call uses one up. Queue rows go through
// RowRun's Sequence instead, unless extras supplies its own.
base::Result<int64_t> Runner::LocalSequence(std::string_view name) {
  ORVANE_ASSIGN_OR_RETURN(appdb::Tx tx, db_->BeginImmediate());
  const std::string key = std::string(kSeqPrefix) + std::string(name);
  ORVANE_ASSIGN_OR_RETURN(
      auto row,
      tx.QueryRow("SELECT value FROM local_settings WHERE key = ?", key));
  int64_t value = 1;
  if (row) {
    if (auto cur = base::ParseInt64(row->Text(0))) value = *cur + 1;
  }
  ORVANE_RETURN_IF_ERROR(tx.Exec(
      "INSERT INTO local_settings (key, value) VALUES (?, ?) ON CONFLICT(key) "
      "DO UPDATE SET value = excluded.value",
      key, std::to_string(value)));
  ORVANE_RETURN_IF_ERROR(tx.Commit());
  return value;
}

// Shows the number the next draw would give without reserving it; a draw made in between changes
// the answer. A failed read also gives 1.
int64_t Runner::PeekSequence(std::string_view name) {
  auto row = db_->QueryRow("SELECT value FROM local_settings WHERE key = ?",
                           std::string(kSeqPrefix) + std::string(name));
  if (!row || !*row) return 1;
  auto cur = base::ParseInt64((*row)->Text(0));
  return cur ? *cur + 1 : 1;
}

// Plan uses this to keep a workflow from firing on a revision it wrote itself. Empty ids and a
// failed query both answer false.
bool Runner::WroteRevision(std::string_view workflow_uuid,
                           std::string_view revision_uuid) {
  if (workflow_uuid.empty() || revision_uuid.empty()) return false;
  auto row = db_->QueryRow(
      "SELECT 1 FROM workflow_writes WHERE revision_uuid = ? AND "
      "workflow_uuid = ?",
      revision_uuid, workflow_uuid);
  return row && *row;
}

namespace {

// Takes a Querier so that it can run inside RunRow's transaction or directly on the database for a
// manual run.
base::Status InsertRun(appdb::Querier& q, const Execution& exec,
                       const RunEvent& ev) {
  json::Array steps;
  for (const StepResult& s : exec.steps) steps.push_back(s.ToJSON());
  // The title is stored as it was at the time of the run, so the run list does not depend on the
  // record still existing. A run without a record stores an empty title, not the untitled text.
  std::string title = ev.doc != nullptr ? TitleOrUntitled(ev.doc->title) : "";
  ORVANE_RETURN_IF_ERROR(q.Exec(
      "INSERT OR REPLACE INTO workflow_runs (run_uuid, workflow_uuid, status, "
      "started_at, finished_at, trigger_kind, doc_uuid, doc_title, steps, "
      "error) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      exec.uuid, exec.workflow_uuid, exec.status, exec.started_at,
      exec.finished_at, ev.kind, ev.doc != nullptr ? ev.doc->uuid : "", title,
      json::WriteCompact(json::Value(std::move(steps))), exec.error));
  return base::Ok();
}

}  // namespace

// A failure to log is reported and dropped, because the run has already taken place and its
// outcome must still reach the caller.
void Runner::RecordRun(const Execution* exec, const RunEvent& ev) {
  if (exec == nullptr) return;
  if (auto r = InsertRun(*db_, *exec, ev); !r) {
    base::Logf("workflows", "log run {} failed (continuing): {}", exec->uuid,
               r.error().message());
  }
}

// A page of the rows to run, in queue order after `after_id` up to `last_id`.
// The state is tested on each row rather than through the state index: that
// index would hand the rows over in time order and every page would sort them
// all (a design change can queue a row for each of a million records).
base::Result<std::vector<Runner::Row>> Runner::PendingRows(int64_t after_id,
                                                           int64_t last_id,
                                                           int limit) {
  // Paging goes by the last id seen, not by an offset. Rows are deleted between pages, and an
  // offset would then skip rows that had moved up.
  std::vector<Row> rows;
  auto st = db_->QueryEach(
      "SELECT queue_id, trigger_type, doc_uuid, revision_uuid, attempts, "
      "state, payload FROM workflow_queue WHERE +state IN ('queued', "
      "'processing') AND trigger_type != 'outbox' AND attempts < ? AND "
      "queue_id > ? AND queue_id <= ? ORDER BY queue_id LIMIT ?",
      [&](const appdb::Row& r) -> base::Status {
        Row row;
        row.id = r.Int64(0);
        row.journal = ParseJournal(r.Text(6));
        // A row another drain of this runner's epoch holds is that drain's.
        row.held =
            r.Text(5) == "processing" && TextAt(row.journal, "claim") == epoch;
        row.trigger_type = r.Text(1);
        row.doc_uuid = r.Text(2);
        row.revision_uuid = r.Text(3);
        row.attempts = r.Int64(4);
        rows.push_back(std::move(row));
        return base::Ok();
      },
      kMaxAttempts, after_id, last_id, limit);
  if (!st) return base::Fail(std::move(st).error().Wrap("list workflow queue"));
  return rows;
}

// What one row would run: its record, previous version and actor, and the
// definitions that fire. Worked out before the row is claimed, so that rows
// that fire nothing (most rows: every write queues one) are finished together
// in one statement.
struct Runner::RowPlan {
  // Null when the row names no document, as for scheduled rows.
  DocPtr record;
  // Null unless a listening definition needs it and the revision has exactly one parent that can
  // be read.
  DocPtr prev;
  // The author of the revision that queued the row; empty when that revision cannot be read.
  std::string actor;
  std::vector<DefinitionPtr> to_run;
  std::optional<base::Error> error;  // run through the failure path
};

Runner::RowPlan Runner::Plan(const std::vector<DefinitionPtr>& defs,
                             const Row& row) {
  RowPlan plan;
  // Most rows are writes that no workflow listens for: they are finished
  // without reading their record.
  const bool listened =
      std::any_of(defs.begin(), defs.end(), [&](const DefinitionPtr& d) {
        return d->scope == "local" && d->trigger.kind == row.trigger_type;
      });
  // An empty plan, with neither error nor workflows, marks the row as quiet for RunPending.
  if (!listened) return plan;
  if (Depth(row.journal) >= kMaxChainDepth) {
    // Each link of this chain was a workflow's write firing the next; stop
    // here rather than let two workflows feed each other for ever.
    auto msg = fmt::format(
        "stopped: {} workflows in a row each fired the next through its own "
        "write; the chain ends here",
        kMaxChainDepth);
    base::Logf("workflows", "queue row {}: {}", row.id, msg);
    // The ChainStop payload makes RunRow treat this as final on the first attempt, so the row goes
    // straight to the "error" state.
    plan.error =
        base::Error(base::ErrorKind::kTooLarge, msg).WithPayload(ChainStop{});
    return plan;
  }
  if (!row.doc_uuid.empty()) {
    auto doc = store_->Get(row.doc_uuid);
    if (!doc) {
      // Kept in the plan rather than returned, so that the failure costs this row an attempt and
      // the drain goes on with the next row.
      plan.error = std::move(doc).error().Wrap("load trigger document");
      return plan;
    }
    plan.record = std::make_shared<const model::Document>(std::move(*doc));
    // The parent revision is loaded when some listening definition asks for it, which spares the
    // read and the snapshot decoding for the others.
    bool want_prev = false;
    for (const DefinitionPtr& d : defs) {
      if (d->scope == "local" && d->trigger.kind == row.trigger_type &&
          d->NeedsPrevious())
        want_prev = true;
    }
    if (auto rev = documents::revisions::Get(*db_, row.revision_uuid)) {
      plan.actor = rev->author;
      // A first revision has no parent and a merge has several; in both cases there is no single
      // previous version to compare with, and prev stays null.
      if (want_prev && rev->parent_ids && rev->parent_ids->size() == 1) {
        if (auto parent =
                documents::revisions::Get(*db_, rev->parent_ids->front())) {
          if (auto p = DecodeSnapshot(parent->snapshot))
            plan.prev = std::make_shared<const model::Document>(std::move(*p));
        }
      }
    }
  }
  // RunScheduled puts the workflow's uuid into the journal, so a scheduled row fires that one
  // workflow and not the others with a schedule.
  const std::string only = row.trigger_type == "scheduled"
                               ? TextAt(row.journal, "workflow")
                               : std::string();
  for (const DefinitionPtr& d : defs) {
    if (row.trigger_type == "scheduled" && d->uuid != only) continue;
    if (d->scope != "local") continue;
    if (!d->MatchesEvent(row.trigger_type, plan.record.get(), plan.prev.get(),
                         plan.actor))
      continue;
    // Finished in an earlier attempt at this row. After a failure in the second of three
    // workflows, the retry starts with the second.
    if (ListHas(row.journal, "done", d->uuid)) continue;
    if (WroteRevision(d->uuid, row.revision_uuid)) continue;
    plan.to_run.push_back(d);
  }
  return plan;
}

base::Result<int64_t> Runner::FinishQuiet(const std::vector<int64_t>& ids) {
  if (ids.empty()) return 0;
  // One commit for the page: a drain after a change to every record of a
  // large type finishes a million rows, and a commit each 500 would make it
  // wait on the disk thousands of times.
  ORVANE_ASSIGN_OR_RETURN(appdb::Tx tx, db_->BeginImmediate(),
                          "finish queue rows");
  int64_t finished = 0;
  // Batches of 500 bound the number of parameters in a statement: 1000 ids give two statements of
  // 501 parameters each, counting the epoch. They share one transaction, so a failure in the
  // second also loses the first.
  for (size_t at = 0; at < ids.size(); at += 500) {
    const size_t n = std::min<size_t>(500, ids.size() - at);
    // The rows are found by key: through the state index SQLite would walk
    // every queued row (a million after a large design change) for each
    // statement.
    std::string sql =
        "DELETE FROM workflow_queue WHERE "
        "(+state = 'queued' OR (+state = 'processing' AND "
        "coalesce(json_extract(CASE WHEN json_valid(payload) THEN payload END, "
        "'$.claim'), '') != ?)) AND queue_id IN (";
    std::vector<appdb::Arg> args;
    // Bound first because the claim test stands before the id list in the statement. That test's
    // coalesce turns a missing claim into an empty string; comparing NULL with the epoch would
    // yield NULL and leave such a row undeleted.
    args.push_back(std::string_view(epoch));
    for (size_t i = 0; i < n; ++i) {
      sql += i == 0 ? "?" : ", ?";
      args.push_back(ids[at + i]);
    }
    sql += ")";
    ORVANE_ASSIGN_OR_RETURN(appdb::ExecResult r, tx.ExecArgs(sql, args),
                            "finish queue rows");
    // Counts what was really deleted: a row this runner's epoch has claimed since the page was
    // read is not matched by the statement.
    finished += r.rows_affected;
  }
  ORVANE_RETURN_IF_ERROR(tx.Commit(), "finish queue rows");
  return finished;
}

base::Result<int> Runner::RunPending(const base::CancelToken& cancel) {
  // Rows are taken a page at a time, so that a drain after a change to every
  // record of a large type holds one page in memory, not the whole queue.
  // Rows queued while it runs (a workflow's own writes) wait for the next
  // drain, as they would had the queue been read at once.
  constexpr int kPageRows = 1000;
  // This fixes the upper bound of the drain. The maximum covers outbox rows too, which does no
  // harm because PendingRows filters them out.
  ORVANE_ASSIGN_OR_RETURN(
      auto last, db_->QueryRow("SELECT max(queue_id) FROM workflow_queue"),
      "list workflow queue");
  // max() over an empty table still returns one row, holding NULL, so both forms of "nothing
  // there" are tested.
  if (!last || last->IsNull(0)) return 0;
  const int64_t last_id = last->Int64(0);
  int64_t finished = 0;
  int64_t after_id = 0;
  // Loaded when the first page with rows arrives, then kept, so an empty queue costs no load and
  // the whole drain works with one set of definitions.
  std::optional<std::vector<DefinitionPtr>> defs;
  for (;;) {
    ORVANE_ASSIGN_OR_RETURN(std::vector<Row> rows,
                            PendingRows(after_id, last_id, kPageRows));
    if (rows.empty()) break;
    // Moves past held and failing rows as well. A row that fails and goes back to "queued" is
    // behind this mark and waits for a later drain, which keeps one drain from retrying it in a
    // loop.
    after_id = rows.back().id;
    if (!defs) {
      auto loaded = defs_();
      if (!loaded)
        return base::Fail(std::move(loaded).error().Wrap("run pending"));
      defs = std::move(*loaded);
    }
    std::vector<int64_t> quiet;
    for (Row& row : rows) {
      if (row.held) continue;
      if (auto st = cancel.Check(); !st) {
        // The rows already found quiet are removed before giving up, so that their planning need
        // not be repeated.
        auto q = FinishQuiet(quiet);
        if (q) finished += *q;
        return base::Fail(std::move(st).error());
      }
      RowPlan plan = Plan(*defs, row);
      if (!plan.error && plan.to_run.empty()) {
        quiet.push_back(row.id);
        continue;
      }
      // Claim: a queued row, or one left "processing" by a runner that is gone
      // (that attempt counts).
      auto claimed = db_->QueryRow(
          fmt::format(
              "UPDATE workflow_queue SET payload = {0}, attempts = CASE WHEN "
              "state = 'processing' THEN attempts + 1 ELSE attempts END, "
              "last_error = CASE WHEN state = 'processing' THEN ? ELSE "
              "last_error END, state = CASE WHEN state = 'processing' AND "
              "attempts + 1 >= ? THEN 'error' ELSE 'processing' END WHERE "
              "queue_id = ? AND (state = 'queued' OR (state = 'processing' AND "
              "coalesce(json_extract(CASE WHEN json_valid(payload) THEN "
              "payload END, '$.claim'), '') != ?)) RETURNING state, attempts, "
              "payload",
              kWithClaim),
          epoch,
          "interrupted: the program ended while this ran; taken up again",
          kMaxAttempts, row.id, epoch);
      // SQLite computes the new column values from the old row. A queued row keeps its attempts,
      // while a taken-over row at kMaxAttempts - 1 goes to kMaxAttempts and straight to "error".
      // RETURNING gives the values after the change.
      if (!claimed) {
        return base::Fail(std::move(claimed).error().Wrap(
            fmt::format("claim queue row {}", row.id)));
      }
      if (!*claimed) continue;  // another drain has it
      if ((*claimed)->Text(0) != "processing") continue;  // gave up on it
      // The page may have been read well before the claim, so attempts and journal are taken again
      // from the claimed row. RunRow counts on from these attempts and may write this journal
      // back.
      row.attempts = (*claimed)->Int64(1);
      row.journal = ParseJournal((*claimed)->Text(2));
      // An error here means the row's result could not be stored, and it ends the drain. A
      // workflow that fails gives false instead, and the loop goes on.
      ORVANE_ASSIGN_OR_RETURN(bool done, RunRow(plan, row));
      if (done) ++finished;
    }
    ORVANE_ASSIGN_OR_RETURN(int64_t q, FinishQuiet(quiet));
    finished += q;
    // A short page means there are no more rows up to last_id, which saves one more query.
    if (static_cast<int>(rows.size()) < kPageRows) break;
  }
  return static_cast<int>(finished);
}

// Runs the planned workflows in order and stores the result. Gives true when the row is finished
// and deleted, false when a workflow or the plan failed, and an error when the result could not be
// saved.
base::Result<bool> Runner::RunRow(RowPlan& plan, Row& row) {
  struct Logged {
    Execution exec;
    RunEvent ev;
  };
  std::vector<Logged> logs;
  std::optional<base::Error> failure = plan.error;
  if (!failure) {
    for (const DefinitionPtr& d : plan.to_run) {
      // Tested again because the journal was read anew at the claim and may hold marks that Plan
      // did not see.
      if (ListHas(row.journal, "done", d->uuid)) continue;
      RunEvent ev;
      ev.kind = row.trigger_type;
      ev.doc = plan.record;
      ev.prev = plan.prev;
      ev.actor = plan.actor;
      // Built from the workflow and the revision, so each attempt at this row has the same key,
      // while two workflows fired by one row have different ones.
      ev.run_key = d->uuid + ":" + row.revision_uuid;
      // A new RowRun for each workflow keeps its writes and counters under its own uuid, while the
      // shared row collects the journal of them all.
      RowRun run(*this, row);
      Env env = run.EnvFor(d->uuid);
      RunOutcome out = Execute(d.get(), env, ev);
      // Collected before the status is tested, so a failed run is logged too.
      if (out.execution) logs.push_back({std::move(*out.execution), ev});
      if (!out.status) {
        failure = std::move(out.status).error();
        // The workflows after the failed one are not started in this attempt; they have no done
        // mark, so the retry takes them up.
        break;
      }
      ListAdd(row.journal, "done", d->uuid);
    }
  }
  // The runs' log entries, the done marks of the workflows that succeeded and
  // the row's new state commit together: a run logged as succeeded never runs
  // again for this row.
  const int64_t attempts = row.attempts + 1;
  const bool final = failure && (attempts >= kMaxAttempts ||
                                 failure->Payload<ChainStop>() != nullptr);
  // Wrapped in a lambda so that an early return from any step arrives as one status, to which the
  // row id is added below.
  auto st = [&]() -> base::Status {
    ORVANE_ASSIGN_OR_RETURN(appdb::Tx tx, db_->BeginImmediate());
    for (const Logged& l : logs)
      ORVANE_RETURN_IF_ERROR(InsertRun(tx, l.exec, l.ev));
    if (failure) {
      const std::string journal = json::WriteCompact(json::Value(row.journal));
      // "queued" offers the row to the next drain. "error" keeps the row and its message in the
      // table, but PendingRows no longer selects it.
      ORVANE_RETURN_IF_ERROR(tx.Exec(
          "UPDATE workflow_queue SET attempts = ?, last_error = ?, state = ?, "
          "payload = ? WHERE queue_id = ?",
          attempts, failure->message(), final ? "error" : "queued", journal,
          row.id));
    } else {
      ORVANE_RETURN_IF_ERROR(
          tx.Exec("DELETE FROM workflow_queue WHERE queue_id = ?", row.id));
    }
    return tx.Commit();
  }();
  if (!st) {
    return base::Fail(
        std::move(st).error().Wrap(fmt::format("finish queue row {}", row.id)));
  }
  return !failure;
}

// Queues one row for an event that concerns no record, and gives the number of rows added. Nothing
// is inserted when no local definition has this trigger kind.
base::Result<int> Runner::EnqueueEvent(std::string_view kind) {
  ORVANE_ASSIGN_OR_RETURN(auto defs, defs_(),
                          "enqueue event: load definitions");
  bool listens = false;
  for (const DefinitionPtr& d : defs) {
    if (d->scope == "local" && d->trigger.kind == kind) listens = true;
  }
  if (!listens) return 0;
  // With an empty doc_uuid, Plan loads no record. The new revision uuid stands for no revision,
  // but it gives each event its own run key in RunRow.
  auto r = db_->Exec(
      "INSERT INTO workflow_queue (trigger_type, doc_uuid, revision_uuid, "
      "queued_at) VALUES (?, '', ?, ?)",
      kind, base::NewUUID(), Now());
  if (!r) {
    return base::Fail(
        std::move(r).error().Wrap(fmt::format("enqueue event {}", kind)));
  }
  return 1;
}

// Queues the scheduled workflows that are due at now_ms; RunPending runs them later. The caller
// owns `last`, the time each workflow was last queued, and out.changed tells it that the map was
// altered.
base::Result<Runner::Scheduled> Runner::RunScheduled(
    int64_t now_ms, std::map<std::string, int64_t, std::less<>>& last) {
  ORVANE_ASSIGN_OR_RETURN(auto defs, defs_(),
                          "run scheduled: load definitions");
  Scheduled out;
  for (const DefinitionPtr& d : defs) {
    if (d->disabled || d->scope != "local" || d->trigger.kind != "scheduled")
      continue;
    auto it = last.find(d->uuid);
    bool due = false;
    if (d->trigger.repeat) {
      if (it == last.end()) {
        // The first sighting starts the schedule's clock.
        last[d->uuid] = now_ms;
        out.changed = true;
        continue;
      }
      // The next time is counted from the last queueing. If several times have passed since then,
      // one row is queued, because the clock is then set to now_ms.
      auto next = d->trigger.repeat->Next(it->second);
      due = next && now_ms >= *next;
    } else {
      auto dur = ParseDuration(d->trigger.schedule);
      // An unreadable schedule is skipped. A zero or negative one would be due at each call, so it
      // is skipped too.
      if (!dur || *dur <= 0) continue;
      // The duration is in nanoseconds: one hour, 3,600,000,000,000, becomes 3,600,000 ms. Last
      // queued at 1,000, the workflow is due from 3,601,000.
      const int64_t ms = *dur / 1'000'000;
      // Unlike a repeat rule, a plain interval is due at its first sighting.
      due = it == last.end() || now_ms - it->second >= ms;
    }
    if (!due) continue;
    json::Object journal;
    journal.Set("workflow", json::Value(d->uuid));
    auto r = db_->Exec(
        "INSERT INTO workflow_queue (trigger_type, doc_uuid, revision_uuid, "
        "payload, queued_at) VALUES ('scheduled', '', ?, ?, ?)",
        base::NewUUID(), json::WriteCompact(json::Value(std::move(journal))),
        now_ms);
    if (!r) {
      return base::Fail(std::move(r).error().Wrap(
          fmt::format("enqueue scheduled {}", d->uuid)));
    }
    // Set after the insert has succeeded, so a workflow whose row could not be queued is still due
    // at the next call.
    last[d->uuid] = now_ms;
    out.changed = true;
    ++out.queued;
  }
  return out;
}

// Executes one workflow in the caller's own call, with no queue row and so no journal, claim or
// retry. Refusals and load failures return before Execute and leave no entry in the run log.
RunOutcome Runner::RunManual(std::string_view workflow_uuid,
                             std::string_view doc_uuid) {
  RunOutcome out;
  auto defs = defs_();
  if (!defs) {
    out.status = base::Fail(
        std::move(defs).error().Wrap("run manual: load definitions"));
    return out;
  }
  DefinitionPtr def;
  for (const DefinitionPtr& d : *defs) {
    if (d->uuid == workflow_uuid) def = d;
  }
  if (def == nullptr) {
    out.status = base::Fail(base::Error(
        base::ErrorKind::kNotFound,
        fmt::format("run manual: workflow {} not found", workflow_uuid)));
    return out;
  }
  if (def->disabled) {
    out.status = base::Fail(
        base::Error(base::ErrorKind::kInvalidArgument,
                    fmt::format("run manual: workflow {} is turned off",
                                base::Quote(def->name)))
            .WithPayload(ManualRefusal{409}));
    return out;
  }
  const std::string& kind = def->trigger.kind;
  // Workflows with these triggers act on a record, so they need one named. Other kinds may run
  // without. The trigger's conditions are not tested here, as MatchesEvent is not called.
  if (doc_uuid.empty() &&
      (kind == "document_created" || kind == "document_updated" ||
       kind == "document_deleted")) {
    out.status = base::Fail(
        base::Error(base::ErrorKind::kInvalidArgument,
                    fmt::format("run manual: {} runs automatically when "
                                "records change and can't be run without a "
                                "record",
                                base::Quote(def->name)))
            .WithPayload(ManualRefusal{422}));
    return out;
  }
  RunEvent ev;
  ev.kind = "manual";
  ev.manual = true;
  // The random part gives each manual run a key of its own, so running the same workflow twice on
  // one record counts as two runs.
  ev.run_key = def->uuid + ":manual:" + base::NewUUID();
  if (!doc_uuid.empty()) {
    auto doc = store_->Get(doc_uuid);
    if (!doc) {
      out.status = base::Fail(std::move(doc).error().Wrap("run manual"));
      return out;
    }
    ev.doc = std::make_shared<const model::Document>(std::move(*doc));
  }
  Env env = EnvFor();
  out = Execute(def.get(), env, ev);
  // Execute may give no execution; RecordRun then gets null and logs nothing.
  RecordRun(out.execution ? &*out.execution : nullptr, ev);
  return out;
}

// Gives the newest runs first, at most kRunListLimit of them. Runs that started in the same
// millisecond are ordered by rowid, the later insert first.
base::Result<std::vector<RunRecord>> Runner::ListRuns(
    std::string_view workflow_uuid) {
  std::vector<RunRecord> out;
  auto st = db_->QueryEach(
      "SELECT run_uuid, workflow_uuid, status, started_at, finished_at, "
      "trigger_kind, doc_uuid, doc_title, steps, error FROM workflow_runs "
      "WHERE workflow_uuid = ? ORDER BY started_at DESC, rowid DESC LIMIT ?",
      [&](const appdb::Row& r) -> base::Status {
        RunRecord rec;
        rec.uuid = r.Text(0);
        rec.workflow_uuid = r.Text(1);
        rec.status = r.Text(2);
        rec.started_at = r.Int64(3);
        rec.finished_at = r.Int64(4);
        rec.trigger = {r.Text(5), r.Text(6), r.Text(7)};
        // Steps that cannot be read are left out, singly or as a whole, so that a damaged entry
        // still shows its status and error.
        if (auto steps = json::Parse(r.Text(8)); steps && steps->is_array()) {
          for (const json::Value& s : steps->as_array()) {
            if (auto sr = StepResultFromJSON(s))
              rec.steps.push_back(std::move(*sr));
          }
        }
        rec.error = r.Text(9);
        out.push_back(std::move(rec));
        return base::Ok();
      },
      workflow_uuid, kRunListLimit);
  if (!st) return base::Fail(std::move(st).error().Wrap("list runs"));
  return out;
}

}  // namespace orvane::workflows
