// Workflow automation on an open (encrypted) app:
//  - a record write that fires three matching workflows, each with record
//    steps, through the store and the drain every write handler runs before
//    it answers (the record endpoints are not in this build yet);
//  - one tick of the schedule task over an app with 200 workflows, when
//    nothing is due and when one is.
// Per-write figures are reported as p50 and p90 counters in milliseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "runtime/runtime.h"
#include "runtime/test_util.h"
#include "runtime/workflows_runtime.h"

namespace {

using namespace orvane;

struct Fixture {
  runtime::testing::TempDir dir;
  std::shared_ptr<runtime::Runtime> rt;
  std::shared_ptr<runtime::App> app;
};

std::unique_ptr<Fixture> Build(benchmark::State& state) {
  auto f = std::make_unique<Fixture>();
  runtime::RuntimeOptions opts;
  opts.dir = f->dir.path();
  opts.keystore = std::make_shared<runtime::testing::MemoryKeyStore>();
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

void Percentiles(benchmark::State& state, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
}

void BM_RecordWriteFiresThreeWorkflows(benchmark::State& state) {
  auto f = Build(state);
  if (!f) return;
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
  for (const char* w : kWorkflows) {
    if (!AddWorkflow(state, *f->app, w)) return;
  }
  f->app->RunWorkflows(base::CancelToken());
  std::vector<double> samples;
  int i = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    model::Document order;
    order.app_uuid = f->app->uuid;
    order.type = "order";
    order.title = "Order " + std::to_string(++i);
    order.payload = json::Object{{"amount", json::Value(int64_t{100})}};
    if (auto rev = f->app->store->Create(order); !rev) {
      state.SkipWithError(rev.error().message().c_str());
      return;
    }
    f->app->RunWorkflows(base::CancelToken());
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(d.count());
    samples.push_back(d.count() * 1000);
  }
  auto tasks = f->app->store->List("task", {});
  if (!tasks || tasks->size() != samples.size()) {
    state.SkipWithError("the workflows did not all run");
    return;
  }
  Percentiles(state, std::move(samples));
}
BENCHMARK(BM_RecordWriteFiresThreeWorkflows)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

// 200 workflows: 60 on calendar repeats, 60 on intervals, the rest on record
// events; `due` makes one interval workflow fall due on every tick.
void ScheduledTick(benchmark::State& state, bool due) {
  auto f = Build(state);
  if (!f) return;
  for (int i = 0; i < 200; ++i) {
    std::string trigger;
    if (i < 60) {
      trigger =
          R"({"kind":"scheduled","repeat":{"every":"week","on":"monday","at":"09:00","tz":"Europe/Berlin"}})";
    } else if (i < 120) {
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
  runtime::LastRuns table = runtime::LoadScheduledLastRun(*f->app);
  int64_t now = runtime::NowMillis();
  // The first tick sees every schedule for the first time.
  runtime::ScheduledTick(*f->app, *runner, table, now, {});
  std::vector<double> samples;
  for (auto _ : state) {
    now += 60'000;
    auto start = std::chrono::steady_clock::now();
    bool queued = runtime::ScheduledTick(*f->app, *runner, table, now, {});
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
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
    ->Iterations(100);
BENCHMARK(BM_ScheduledTick200WorkflowsOneDue)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100);

}  // namespace
