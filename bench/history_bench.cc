// The history of one record with 1,000 revisions: a form of 20 fields, each
// revision changing two of them (a select, a list or a text), a file
// attached or replaced every 50 revisions, some restores.
//
//   build/bench/history_bench
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "design/form.h"
#include "history/history.h"
#include "smoke.h"

namespace {

using orvane::history::Revision;

constexpr int kFields = 20;

// Types repeat every four fields, giving five selects, five multiselects and ten texts. The
// options v0 to v7 cover every value Snapshot can produce with v % 8.
orvane::design::Form MakeForm() {
  orvane::design::Form form;
  form.document_type = "job";
  for (int i = 0; i < kFields; ++i) {
    orvane::design::Field f;
    f.name = "field_" + std::to_string(i);
    f.label = "Field " + std::to_string(i);
    f.type = i % 4 == 0 ? "select" : i % 4 == 1 ? "multiselect" : "text";
    for (int o = 0; o < 8; ++o) {
      f.options.push_back(
          {"v" + std::to_string(o), "Option " + std::to_string(o), ""});
    }
    form.fields.push_back(std::move(f));
  }
  return form;
}

// Builds the whole record from the revision number alone, without the previous snapshot. For rev
// 23, fields 3 and 10 carry version 23 and the rest version 0, so fields 2 and 9, set by rev 22,
// are back at version 0.
std::string Snapshot(int rev, int title) {
  orvane::json::Object payload;
  for (int i = 0; i < kFields; ++i) {
    // Two fields move per revision; the others keep their value.
    const int v = (i == rev % kFields || i == (rev + 7) % kFields) ? rev : 0;
    if (i % 4 == 1) {
      payload.Set("field_" + std::to_string(i),
                  orvane::json::Array{"v" + std::to_string(v % 8), "v1"});
    } else if (i % 4 == 0) {
      payload.Set("field_" + std::to_string(i), "v" + std::to_string(v % 8));
    } else {
      payload.Set(
          "field_" + std::to_string(i),
          "Some longer text for the field, version " + std::to_string(v));
    }
  }
  orvane::json::Array files;
  // The list grows by one file every 50 revisions: one for revisions 0 to 49, two from 50, twenty
  // at 999. A file keeps its uuid in later snapshots.
  for (int f = 0; f <= rev / 50; ++f) {
    char uuid[40];
    std::snprintf(uuid, sizeof uuid, "0190a5e2-7b3c-7d4e-8f00-%012d", f);
    files.push_back(orvane::json::Object{
        {"uuid", uuid}, {"filename", "scan.pdf"}, {"size", 1000}});
  }
  orvane::json::Object doc{
      {"uuid", "0190a5e2-0000-7000-8000-000000000001"},
      {"title", "Job " + std::to_string(title)},
      {"payload", std::move(payload)},
      {"meta", orvane::json::Object{{"attachments", std::move(files)}}}};
  return orvane::json::WriteCanonical(orvane::json::Value(std::move(doc)));
}

std::vector<Revision> MakeRevisions(int n) {
  std::vector<Revision> revs;
  revs.reserve(n);
  for (int i = 0; i < n; ++i) {
    Revision r;
    r.uuid = "rev-" + std::to_string(i);
    // Revisions 99, 199 and so on are restores, ten in a run of 1,000.
    r.op = i == 0 ? "create" : i % 100 == 99 ? "restore_revision" : "update";
    r.author = "user:11111111-1111-4111-8111-111111111111";
    r.author_name = "Ann";
    r.device = "dev";
    r.client_time = 1700000000000 + i * 1000;
    // A restore repeats the content of two revisions before: 99 is built from 97. The title number
    // i / 10 is 9 for both, so the two snapshots are identical.
    r.snapshot = Snapshot(i % 100 == 99 ? i - 2 : i, i / 10);
    revs.push_back(std::move(r));
  }
  return revs;
}

// The revisions are generated once, outside the timed loop, and the loop covers only turning them
// into events.
void BM_History(benchmark::State& state) {
  const orvane::design::Form form = MakeForm();
  const std::vector<Revision> revs =
      MakeRevisions(static_cast<int>(state.range(0)));
  size_t events = 0;
  for (auto _ : state) {
    auto out = orvane::history::EventsWith(revs, &form, "");
    events = out.size();
    benchmark::DoNotOptimize(out);
  }
  // The input is the same on every pass, so the count from the last one stands for the run.
  state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_History)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
