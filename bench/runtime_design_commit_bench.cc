// Design changes committed on an app whose record type holds 10,000 records:
// adding a field (design records and log only), and new access rules, which
// rewrite every record's access lists in batches.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/json.h"
#include "runtime/designchange/design_change.h"
#include "runtime/runtime.h"
#include "runtime/test_util.h"
#include "smoke.h"

namespace {

using namespace orvane;

// Build creates this many records on every call, so the number sets the untimed setup cost as well
// as the size of the type that both benchmarks change.
const int kRecords = orvane::bench::Sized(10000, 200);

// Members are destroyed in reverse order, so the fixture drops its app and runtime references
// before the temporary directory that holds their data goes away.
struct Fixture {
  runtime::testing::TempDir dir;
  std::shared_ptr<runtime::Runtime> rt;
  std::shared_ptr<runtime::App> app;
};

// Both results are dereferenced unchecked, so the text must be valid JSON with an object at the
// top that parses as a change.
design::Change ChangeOf(std::string_view text) {
  auto parsed = json::Parse(text);
  return *design::ParseChange(parsed->as_object());
}

// On any failure this marks the benchmark as skipped and returns null, so a caller only has to
// test the pointer and return.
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
  // The type has to exist before the records below can use it. Its titleField names "title", which
  // the second operation of the same change adds.
  auto setup =
      runtime::ApplyDesignChange(*f->rt, *f->app, ChangeOf(R"({"operations":[
    {"op":"add_document_type","params":{"documentType":{"name":"task","titleField":"title"}}},
    {"op":"add_field","params":{"documentType":"task","field":{"name":"title","type":"text"}}}]})"),
                                 nullptr);
  if (!setup) {
    state.SkipWithError(setup.error().message().c_str());
    return nullptr;
  }
  // All records go through one batch, and the first failing Create ends the loop and returns its
  // error from the callback. The title is set on the document and in the payload, so the two
  // agree.
  auto st = f->app->store->RunBatch([&](documents::Batch& b) -> base::Status {
    for (int i = 0; i < kRecords; ++i) {
      model::Document d;
      d.app_uuid = f->app->uuid;
      d.type = "task";
      d.title = "Task " + std::to_string(i);
      d.payload = json::Object{{"title", json::Value(d.title)}};
      ORVANE_RETURN_IF_ERROR(b.Create(d));
    }
    return base::Ok();
  });
  if (!st) {
    state.SkipWithError(st.error().message().c_str());
    return nullptr;
  }
  return f;
}

// Each iteration builds a new app with the timer paused, so the timed change always meets a type
// with just its title field. The names run f0, f1, f2.
void BM_AddTextFieldTo10kType(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto f = Build(state);
    if (!f) return;
    auto change = ChangeOf(
        R"({"operations":[{"op":"add_field","params":{"documentType":"task","field":{"name":"f)" +
        std::to_string(n++) + R"(","type":"text"}}}]})");
    state.ResumeTiming();
    auto r = runtime::ApplyDesignChange(*f->rt, *f->app, change, nullptr);
    if (!r) state.SkipWithError(r.error().message().c_str());
  }
}
// The count is fixed because the library otherwise picks it from timed work alone, and would
// repeat the slow, paused Build many times.
BENCHMARK(BM_AddTextFieldTo10kType)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(orvane::bench::Sized(3, 1));

// Build's own change sets no access on the type, so the timed change is the first to do so.
void BM_AccessRulesOn10kRecords(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto f = Build(state);
    if (!f) return;
    auto change =
        ChangeOf(R"({"operations":[{"op":"update_form_access","params":
      {"documentType":"task","access":{"readers":[{"audience":["user:u1"]}]}}}]})");
    state.ResumeTiming();
    auto r = runtime::ApplyDesignChange(*f->rt, *f->app, change, nullptr);
    if (!r) state.SkipWithError(r.error().message().c_str());
  }
}
// With one iteration the reported time is a single sample, not an average.
BENCHMARK(BM_AccessRulesOn10kRecords)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
