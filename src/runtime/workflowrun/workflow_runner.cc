// What an open app asks of its workflows: a runner over the app, draining its
// queue after writes, firing app events, and the tick of the per-app task
// that queues scheduled workflows as they fall due.
#include "runtime/workflowrun/workflow_runner.h"

#include "base/json.h"
#include "base/log.h"
#include "design/bundle.h"
#include "design/cache.h"
#include "runtime/account/people.h"
#include "runtime/app/app.h"
#include "workflows/local.h"

namespace orvane::runtime {
namespace {

constexpr std::string_view kLastRunKey = "workflows:scheduled:lastrun";

// A drain runs the rows queued before it began; the rows its own runs queue
// (one workflow's record firing the next) are taken by another round, so a
// chain finishes before the caller answers. Chains themselves stop at
// workflows::kMaxChainDepth links, which bounds the rounds.
constexpr int kMaxDrainRounds = workflows::kMaxChainDepth + 2;

}  // namespace

std::unique_ptr<workflows::Runner> NewRunner(App& app) {
  std::shared_ptr<documents::Store> store = app.store;
  auto runner = std::make_unique<workflows::Runner>(app.db, store, [store] {
    return workflows::LoadLocalDefinitions(*store);
  });
  runner->epoch = app.workflow_epoch;
  std::shared_ptr<design::Cache> cache = app.design_cache;
  // The design is read at each lookup; a form handed out keeps its bundle.
  runner->form_for = [cache](std::string_view type) -> workflows::FormPtr {
    design::BundlePtr b = cache != nullptr ? cache->Bundle() : nullptr;
    if (b == nullptr) return nullptr;
    const design::Form* f = b->FormFor(type);
    return f != nullptr ? workflows::FormPtr(b, f) : nullptr;
  };
  runner->title_field_for = [cache](std::string_view type) -> std::string {
    design::BundlePtr b = cache != nullptr ? cache->Bundle() : nullptr;
    if (b == nullptr || b->App() == nullptr) return "";
    const design::DocTypeDef* d = b->App()->DocType(type);
    return d != nullptr ? d->title_field : "";
  };
  runner->derive_title = [cache](std::string_view type,
                                 const json::Object& payload) -> std::string {
    design::BundlePtr b = cache != nullptr ? cache->Bundle() : nullptr;
    return b != nullptr ? b->DeriveTitle(type, payload) : "";
  };
  runner->extras.people = app.people;
  appdb::Manifest m = app.ManifestCopy();
  runner->extras.owner = m.created_by;
  std::string origin = m.server_origin;
  if (!app.standalone && !origin.empty()) {
    if (origin.ends_with('/')) origin.pop_back();
    runner->extras.link_base = origin + "/app";
  }
  return runner;
}

void App::FireEventWorkflows(const base::CancelToken& cancel,
                             std::string_view event) {
  auto runner = NewRunner(*this);
  if (auto n = runner->EnqueueEvent(event); !n) {
    base::Logf("workflows", "app {}: queue {} failed (continuing): {}", uuid,
               event, n.error().message());
  }
  RunWorkflows(cancel);
}

void App::RunWorkflowsAfterWrite(const base::CancelToken& cancel) {
  if (triggers_queued.load()) RunWorkflows(cancel);
}

void App::RunWorkflows(const base::CancelToken& cancel) {
  // Before the queue is read: a trigger queued from here on is either read
  // by this drain or leaves the mark for the next.
  triggers_queued.store(false);
  // The drain's commits (claims, each step's write, the run log) share their
  // flushes and are answered together: the caller answers after this returns,
  // by when every one of them is on disk. Nothing of a local run leaves the
  // process meanwhile (its actions go to the outbox in the database).
  appdb::DB::LaterFlush later(*db);
  auto runner = NewRunner(*this);
  for (int round = 0; round < kMaxDrainRounds; ++round) {
    auto n = runner->RunPending(cancel);
    if (!n) {
      if (!n.error().Is(base::ErrorKind::kCancelled)) {
        base::Logf("workflows", "app {}: drain failed (continuing): {}", uuid,
                   n.error().message());
      }
      return;
    }
    if (*n == 0) break;
  }
  if (base::Status st = later.Finish(); !st) {
    base::Logf("workflows", "app {}: flush after the drain failed: {}", uuid,
               st.error().message());
  }
}

LastRuns LoadScheduledLastRun(App& app) {
  LastRuns table;
  auto row = app.db->QueryRow("SELECT value FROM local_settings WHERE key = ?",
                              kLastRunKey);
  if (!row || !*row) return table;
  auto v = json::Parse((*row)->Text(0));
  if (!v || !v->is_object()) return table;
  for (const auto& [uuid, ms] : v->as_object()) {
    auto n = ms.is_number() ? ms.GetDouble() : std::nullopt;
    if (!n) return {};  // nothing half-read survives
    table[uuid] = static_cast<int64_t>(*n);
  }
  return table;
}

void SaveScheduledLastRun(App& app, const LastRuns& table) {
  json::Object o;
  for (const auto& [uuid, ms] : table) o.Set(uuid, json::Value(ms));
  auto r = app.db->Exec(
      "INSERT INTO local_settings (key, value) VALUES (?, ?) ON CONFLICT(key) "
      "DO UPDATE SET value = excluded.value",
      kLastRunKey, json::WriteCompact(json::Value(std::move(o))));
  if (!r) {
    base::Logf("workflows",
               "app {}: save schedule times failed (continuing): {}", app.uuid,
               r.error().message());
  }
}

bool ScheduledTick(App& app, workflows::Runner& runner, LastRuns& table,
                   int64_t now_ms, const base::CancelToken& cancel) {
  auto due = runner.RunScheduled(now_ms, table);
  if (!due) {
    base::Logf("workflows",
               "app {}: scheduled workflows failed (continuing): {}", app.uuid,
               due.error().message());
    return false;
  }
  // Saved whenever the table changed, first sightings of repeat schedules
  // included, so a restart does not move a schedule's clock.
  if (due->changed) SaveScheduledLastRun(app, table);
  if (due->queued == 0) return false;
  app.RunWorkflows(cancel);
  return true;
}

}  // namespace orvane::runtime
