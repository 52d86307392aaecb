// Making an app from the largest template, Northwind Traders (seven forms,
// ten views, a dashboard, a workflow and 141 linked records), on an
// encrypted app of the real runtime:
//  - building the bundle in memory;
//  - seeding it (one batch through the app's store, every record checked by
//    its form and indexed) into a freshly created app;
//  - the whole creation with the seed, beside the creation of a bare app.
// Figures are p50 and p90 counters in milliseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "runtime/runtime.h"
#include "runtime/test_util.h"
#include "smoke.h"
#include "templates/templates.h"

namespace {

using namespace orvane;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void Percentiles(benchmark::State& state, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
}

const templates::Template& Northwind() {
  static const std::vector<templates::Template> registry =
      templates::Registry();
  for (const templates::Template& t : registry) {
    if (t.id == "northwind") return t;
  }
  std::abort();
}

std::shared_ptr<runtime::Runtime> NewRuntime(benchmark::State& state,
                                             const std::string& dir) {
  runtime::RuntimeOptions opts;
  opts.dir = dir;
  opts.keystore = std::make_shared<runtime::testing::MemoryKeyStore>();
  opts.skip_local_auth = true;
  auto rt = runtime::Runtime::New(opts);
  if (!rt) {
    state.SkipWithError(rt.error().message().c_str());
    return nullptr;
  }
  return *rt;
}

void BM_BuildNorthwind(benchmark::State& state) {
  const templates::Template& t = Northwind();
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = Clock::now();
    templates::Bundle b = t.Build();
    ms.push_back(Ms(Clock::now() - start));
    benchmark::DoNotOptimize(b.docs.data());
  }
  Percentiles(state, std::move(ms));
}
BENCHMARK(BM_BuildNorthwind)->Unit(benchmark::kMillisecond);

// `seeded`: 0 creates a bare app (an application record only), 1 creates it
// from Northwind. "seed_p50_ms" is the seed alone, timed inside the creation.
void BM_CreateApp(benchmark::State& state) {
  const bool seeded = state.range(0) == 1;
  runtime::testing::TempDir dir;
  auto rt = NewRuntime(state, dir.path());
  if (!rt) return;
  std::vector<double> total, seed;
  int n = 0;
  for (auto _ : state) {
    runtime::CreateOptions o;
    o.name = "Bench " + std::to_string(++n);
    o.standalone = true;
    if (seeded) {
      o.seed = [&](runtime::App& app) {
        const auto start = Clock::now();
        templates::Bundle b = Northwind().Build();
        auto st = templates::Seed(app.store.get(), app.db.get(), app.uuid,
                                  app.CurrentIdentity().user_uuid, &b);
        seed.push_back(Ms(Clock::now() - start));
        return st;
      };
    } else {
      o.seed_application = true;
    }
    const auto start = Clock::now();
    auto app = rt->CreateApp(std::move(o));
    total.push_back(Ms(Clock::now() - start));
    if (!app) {
      state.SkipWithError(app.error().message().c_str());
      break;
    }
  }
  Percentiles(state, std::move(total));
  if (!seed.empty()) {
    std::sort(seed.begin(), seed.end());
    state.counters["seed_p50_ms"] = seed[seed.size() / 2];
    state.counters["seed_p90_ms"] = seed[seed.size() * 9 / 10];
  }
  (void)rt->Close();
}
BENCHMARK(BM_CreateApp)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(orvane::bench::Sized(20, 1))
    ->Unit(benchmark::kMillisecond);

}  // namespace
