// Workflow automation on an open (encrypted) app:
//  - a record saved through the HTTP endpoint (POST /api/apps/{app}/docs, one
//    keep-alive connection) that fires three matching workflows, each with
//    record steps, which run before the answer; beside it the same request
//    on an app without workflows; both in an app already holding 10,000,
//    100,000 and 1,000,000 orders (loaded through the batch path before the
//    workflows exist);
//  - one tick of the schedule task over an app with 200 workflows, when
//    nothing is due and when one is.
// Figures are reported as p50 and p90 counters in milliseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "api_client.h"
#include "base/json.h"
#include "documents/store.h"
#include "runtime/api/api_apps.h"
#include "runtime/api/api_records.h"
#include "runtime/api/api_workflows.h"
#include "runtime/runtime.h"
#include "runtime/server.h"
#include "runtime/test_util.h"
#include "runtime/workflowrun/workflow_runner.h"
#include "smoke.h"

namespace {

using namespace orvane;

// Members are destroyed in reverse order: the server goes first, then the app and runtime
// references, and the temporary directory last, once nothing held here still uses its files.
struct Fixture {
  runtime::testing::TempDir dir;
  std::shared_ptr<runtime::Runtime> rt;
  std::shared_ptr<runtime::App> app;
  std::unique_ptr<runtime::Server> server;
};

// Gives each call its own directory, runtime and app, so no benchmark run sees the records of
// another. On failure the state is already marked as skipped and the result is null; callers must
// return at once without entering the timing loop.
std::unique_ptr<Fixture> Build(benchmark::State& state) {
  auto f = std::make_unique<Fixture>();
  runtime::RuntimeOptions opts;
  opts.dir = f->dir.path();
  opts.keystore = std::make_shared<runtime::testing::MemoryKeyStore>();
  opts.skip_local_auth = true;
  auto rt = runtime::Runtime::New(opts);
  if (!rt) {
    state.SkipWithError(rt.error().message().c_str());
    return nullptr;
  }
  f->rt = *rt;
  runtime::CreateOptions o;
  o.name = "Bench";
  o.standalone = true;
  o.seed_application = true;
  auto app = f->rt->CreateApp(o);
  if (!app) {
    state.SkipWithError(app.error().message().c_str());
    return nullptr;
  }
  f->app = *app;
  return f;
}

// Writes the workflow straight into the app's store as a design record, not through the HTTP
// handlers. A false result means the state already carries the error, so the caller only has to
// return.
bool AddWorkflow(benchmark::State& state, runtime::App& app,
                 const std::string& json) {
  model::Document d;
  d.app_uuid = app.uuid;
  d.type = "design:workflow";
  auto parsed = json::Parse(json);
  d.payload = parsed->as_object();
  auto rev = app.store->Create(d);
  if (!rev) state.SkipWithError(rev.error().message().c_str());
  return rev.has_value();
}

// Takes the samples by value because it sorts them. The rank is a plain index without
// interpolation: 200 samples give indexes 100 and 180, a single sample gives index 0 for both.
// Multiplying by 9 before dividing by 10 matters, as 9 / 10 alone is 0 in integers.
void Percentiles(benchmark::State& state, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
}

bool Serve(benchmark::State& state, Fixture& f) {
  runtime::ServeOptions so;
  runtime::RegisterAppHandlers(so.handlers);
  runtime::RegisterRecordHandlers(so.handlers);
  runtime::RegisterWorkflowHandlers(so.handlers);
  // Port 0 lets the system pick a free port, so runs do not collide; the client is later built
  // from the server object instead of a fixed address.
  auto server = runtime::Server::Serve(f.rt, "127.0.0.1:0", std::move(so));
  if (!server) {
    state.SkipWithError(server.error().message().c_str());
    return false;
  }
  f.server = std::move(*server);
  return true;
}

// `n` orders written before the timed requests, in batches of 1,000, with
// the queue of their triggers emptied after each.
bool Preload(benchmark::State& state, runtime::App& app, int64_t n) {
  constexpr int64_t kBatch = 1000;
  for (int64_t start = 0; start < n; start += kBatch) {
    // The last batch may be short: 2,500 orders go in as 1,000, 1,000 and 500. With n at 0 the
    // loop body does not run.
    const int64_t end = std::min(n, start + kBatch);
    auto st = app.store->RunBatch([&](documents::Batch& b) -> base::Status {
      for (int64_t i = start; i < end; ++i) {
        model::Document d;
        d.app_uuid = app.uuid;
        d.type = "order";
        d.title = "Earlier order " + std::to_string(i);
        json::Object payload;
        // Amounts cycle from 10 to 509, so they are all positive.
        payload.Set("amount", json::Value(int64_t{10 + i % 500}));
        d.payload = std::move(payload);
        ORVANE_RETURN_IF_ERROR(b.Create(d));
      }
      return base::Ok();
    });
    if (!st) {
      state.SkipWithError(st.error().message().c_str());
      return false;
    }
    app.RunWorkflows(base::CancelToken());
  }
  return true;
}

// The order of the setup matters: the orders are preloaded before the workflows are added, so they
// create no tasks, and the check after the loop can expect exactly one task for each timed post.
void PostOrders(benchmark::State& state, bool workflows) {
  auto f = Build(state);
  if (!f || !Serve(state, *f)) return;
  if (!Preload(state, *f->app, state.range(0))) return;
  // Each posted order matches all three: its amount of 100 passes the "gt 0" condition, and the
  // invoice total comes to 100 * 1.2 = 120. The steps create a task and an invoice and update a
  // record, none of which is the creation of an order, so they do not set the workflows off again.
  const char* kWorkflows[] = {
      R"({"name":"task","trigger":{"kind":"document_created","documentType":"order"},
        "steps":[{"op":"create_document","params":{"type":"task","title":"Ship {{doc.title}}",
        "payload":{"order":"{{doc.uuid}}"}}}]})",
      R"({"name":"invoice","trigger":{"kind":"document_created","documentType":"order",
        "where":[{"field":"amount","op":"gt","value":0}]},
        "steps":[{"op":"create_document","params":{"type":"invoice","title":"INV-{{seq.inv.pad5}}",
        "payload":{"order":"{{doc.uuid}}","total":{"calc":{"op":"multiply","of":["{{doc.payload.amount}}",1.2]}}}}}]})",
      R"({"name":"stamp","trigger":{"kind":"document_created","documentType":"order"},
        "steps":[{"op":"update_document","params":{"append":{"log":"received {{today}}"}}}]})"};
  if (workflows) {
    for (const char* w : kWorkflows) {
      if (!AddWorkflow(state, *f->app, w)) return;
    }
  }
  // Clears what the setup may have queued, so the first timed post does not pay for it. Both
  // variants do this, which keeps them comparable.
  f->app->RunWorkflows(base::CancelToken());
  bench::ApiClient client(*f->server);
  const std::string path = "/api/apps/" + f->app->uuid + "/docs";
  std::vector<double> samples;
  int i = 0;
  // Taken after the preload and the setup, so the differences computed below cover only the posts.
  const appdb::DB::FlushStats before = f->app->db->flush_stats();
  for (auto _ : state) {
    // The body is built before the clock starts; only the round trip is timed.
    const std::string body = R"({"type":"order","title":"Order )" +
                             std::to_string(++i) +
                             R"(","payload":{"amount":100}})";
    auto start = std::chrono::steady_clock::now();
    int status = client.Send("POST", path, body);
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    if (status != 201) {
      state.SkipWithError(("status " + std::to_string(status) + ": " +
                           client.last().substr(0, 200))
                              .c_str());
      return;
    }
    // The library expects seconds here, while the samples are kept in milliseconds: 0.004 s is
    // stored as 4.
    state.SetIterationTime(d.count());
    samples.push_back(d.count() * 1000);
  }
  // Only the first workflow creates tasks, so 200 posts must leave 200 of them. Fewer would mean
  // the timings cover requests whose workflows did not run.
  auto tasks = f->app->store->List("task", {});
  if (workflows && (!tasks || tasks->size() != samples.size())) {
    state.SkipWithError("the workflows did not all run");
    return;
  }
  // The log flushes (and commits) each request made: the workflows' commits
  // share theirs.
  const appdb::DB::FlushStats after = f->app->db->flush_stats();
  const double posts = static_cast<double>(samples.size());
  state.counters["flushes_per_post"] =
      posts > 0 ? static_cast<double>(after.flushes - before.flushes) / posts
                : 0;
  state.counters["commits_per_post"] =
      posts > 0 ? static_cast<double>(after.commits - before.commits) / posts
                : 0;
  // Moves the samples away, so it has to come after the task check and the per-post counters,
  // which need their count.
  Percentiles(state, std::move(samples));
}

void BM_PostRecordFiringThreeWorkflows(benchmark::State& state) {
  PostOrders(state, true);
}
void BM_PostRecordWithoutWorkflows(benchmark::State& state) {
  PostOrders(state, false);
}
// Apply takes a function with just the benchmark as its parameter, so this wrapper fixes the other
// arguments. The size set for a run reaches Preload as state.range(0).
void AppSizes(benchmark::internal::Benchmark* b) {
  orvane::bench::AppSizes(b, 100, "orders");
}
// Manual time reports what SetIterationTime was given, leaving out the work around each request.
// The fixed iteration count keeps the library from repeating the whole function, preload included,
// in search of one.
BENCHMARK(BM_PostRecordFiringThreeWorkflows)
    ->Apply(AppSizes)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(orvane::bench::Sized(200, 1));
BENCHMARK(BM_PostRecordWithoutWorkflows)
    ->Apply(AppSizes)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(orvane::bench::Sized(200, 1));

// 200 workflows: 60 on calendar repeats, 60 on intervals, the rest on record
// events; `due` makes one interval workflow fall due on every tick.
void ScheduledTick(benchmark::State& state, bool due) {
  auto f = Build(state);
  if (!f) return;
  // Both counts are above 60, so the workflow at index 60, the one that `due` changes, exists with
  // either.
  for (int i = 0; i < orvane::bench::Sized(200, 70); ++i) {
    std::string trigger;
    if (i < 60) {
      trigger =
          R"({"kind":"scheduled","repeat":{"every":"week","on":"monday","at":"09:00","tz":"Europe/Berlin"}})";
    } else if (i < 120) {
      // Ticks are 60,000 ms apart, so a 1 ms interval has passed by each of them. A 24 h interval
      // needs 1,440 such steps, far more than the 100 ticks registered below.
      trigger = i == 60 && due ? R"({"kind":"scheduled","schedule":"1ms"})"
                               : R"({"kind":"scheduled","schedule":"24h"})";
    } else {
      trigger =
          R"({"kind":"document_updated","documentType":"order","filter":{"status":"open"}})";
    }
    std::string w =
        R"({"name":"w)" + std::to_string(i) + R"(","trigger":)" + trigger +
        R"(,"steps":[{"op":"create_document","params":{"type":"log"}},
                    {"op":"notify_user","params":{"message":"{{today}}"}}]})";
    if (!AddWorkflow(state, *f->app, w)) return;
  }
  f->app->RunWorkflows(base::CancelToken());
  auto runner = runtime::NewRunner(*f->app);
  // The runner and the table are set up once and passed to each tick, so loading them is not part
  // of the measured time.
  runtime::LastRuns table = runtime::LoadScheduledLastRun(*f->app);
  int64_t now = runtime::NowMillis();
  // The first tick sees every schedule for the first time.
  runtime::ScheduledTick(*f->app, *runner, table, now, {});
  std::vector<double> samples;
  for (auto _ : state) {
    // Time is simulated: `now` starts at the real clock and moves on one minute per tick, so
    // nothing has to wait for a schedule.
    now += 60'000;
    auto start = std::chrono::steady_clock::now();
    bool queued = runtime::ScheduledTick(*f->app, *runner, table, now, {});
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    // Checked on each tick, so a sample counts only if the tick queued work exactly when this
    // variant expects it.
    if (queued != due) {
      state.SkipWithError("unexpected schedule");
      return;
    }
    state.SetIterationTime(d.count());
    samples.push_back(d.count() * 1000);
  }
  Percentiles(state, std::move(samples));
}
void BM_ScheduledTick200WorkflowsNoneDue(benchmark::State& state) {
  ScheduledTick(state, false);
}
void BM_ScheduledTick200WorkflowsOneDue(benchmark::State& state) {
  ScheduledTick(state, true);
}
BENCHMARK(BM_ScheduledTick200WorkflowsNoneDue)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(orvane::bench::Sized(100, 1));
BENCHMARK(BM_ScheduledTick200WorkflowsOneDue)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(orvane::bench::Sized(100, 1));

}  // namespace
