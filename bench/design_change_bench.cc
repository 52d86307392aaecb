// The design model on a large design: 60 forms of 40 fields, 120 views, 20
// dashboards and 40 workflows.
//
// LoadBundle: reads every live design record of an app database and parses
// it into a bundle (what every design write and every app opening does).
// ApplyUpdateField: one "update_field" change on that design (deep copy,
// operation, clean-ups, validation of the touched items, patches, undo).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "appdb/appdb.h"
#include "base/json.h"
#include "design/bundle.h"
#include "design/change.h"
#include "smoke.h"

namespace {

using namespace orvane;

// Names are taken modulo kForms, so view, card and reference targets exist whatever the other
// counts are. BM_ApplyUpdateField edits type7, so kForms must stay above 7.
constexpr int kForms = 60, kFields = 40, kViews = 120, kDashboards = 20,
              kWorkflows = 40;
constexpr const char* kTypes[] = {"text",      "number",   "select",  "date",
                                  "reference", "textarea", "checkbox"};

// Field i takes type i % 7, so every form has the same layout: f0 is text, f2 a select, f4 a
// reference, and f39 a reference again (39 % 7 = 4). The views and the benchmarked change name f0
// to f2 and rely on this order.
std::string FormJson(int f) {
  std::string fields;
  for (int i = 0; i < kFields; ++i) {
    const char* type = kTypes[i % 7];
    std::string extra;
    if (std::string(type) == "select")
      extra = R"(,"options":[{"value":"a"},{"value":"b"},{"value":"c"}])";
    // Forms refer to each other in a ring: form 0 points to type1 and form 59 wraps to type0, so
    // no reference names a missing type.
    if (std::string(type) == "reference")
      extra = fmt::format(R"(,"reference":{{"targetType":"type{}"}})",
                          (f + 1) % kForms);
    // Doubled braces are fmt's escape for a literal brace. `extra` brings its own leading comma,
    // so an empty one still leaves valid JSON.
    fields +=
        fmt::format(R"({}{{"name":"f{}","label":"Field {}","type":"{}"{}}})",
                    i ? "," : "", i, i, type, extra);
  }
  return fmt::format(R"({{"documentType":"type{}","fields":[{}]}})", f, fields);
}

std::string AppJson() {
  std::string types, nav;
  for (int f = 0; f < kForms; ++f)
    types += fmt::format(R"({}{{"name":"type{}","label":"Type {}"}})",
                         f ? "," : "", f, f);
  // Only each fourth view gets a navigation entry, view0 to view116, which makes 30 entries for
  // 120 views.
  for (int v = 0; v < kViews; v += 4)
    nav += fmt::format(R"({}{{"view":"view{}"}})", v ? "," : "", v);
  return fmt::format(
      R"({{"name":"Big","documentTypes":[{}],"navigation":[{}]}})", types, nav);
}

// With 120 views over 60 forms each form gets two: view7 and view67 both show type7. The filter
// compares f2 with "a", which is one of the options FormJson gives that select.
std::string ViewJson(int v) {
  return fmt::format(
      R"({{"name":"view{}","documentType":"type{}","columns":[{{"field":"f0","label":"Field 0"}},{{"field":"f1"}},{{"field":"f2"}}],"sort":[{{"field":"f1","desc":true}}],"filter":{{"kind":"and","children":[{{"field":"f2","op":"eq","value":"a"}}]}}}})",
      v, v % kForms);
}

// Dashboard d counts eight consecutive types, so neighbours overlap: dash0 covers type0 to type7
// and dash1 covers type1 to type8. Card ids repeat between dashboards but are unique within one.
std::string DashboardJson(int d) {
  std::string cards;
  for (int i = 0; i < 8; ++i)
    cards += fmt::format(
        R"({}{{"id":"c{}","type":"stat","documentType":"type{}","agg":"count"}})",
        i ? "," : "", i, (d + i) % kForms);
  return fmt::format(R"({{"name":"dash{}","widgets":[{}]}})", d, cards);
}

std::string WorkflowJson(int w) {
  return fmt::format(
      R"({{"name":"wf{}","trigger":{{"type":"record_created","documentType":"type{}"}},"steps":[{{"type":"notify","text":"hello","n":1.50}}]}})",
      w, w % kForms);
}

// Yields 241 records (1 + 60 + 120 + 20 + 40), the application first. Both benchmarks start from
// these same rows, one through a database and the other directly in memory.
std::vector<design::DesignDoc> Rows() {
  std::vector<design::DesignDoc> rows;
  auto add = [&](std::string_view type, const std::string& json, int i) {
    auto v = json::Parse(json);
    rows.push_back(
        {fmt::format("{}-{}", type, i), std::string(type), "", v->as_object()});
  };
  add(design::kTypeApplication, AppJson(), 0);
  for (int i = 0; i < kForms; ++i) add(design::kTypeForm, FormJson(i), i);
  for (int i = 0; i < kViews; ++i) add(design::kTypeView, ViewJson(i), i);
  for (int i = 0; i < kDashboards; ++i)
    add(design::kTypeDashboard, DashboardJson(i), i);
  for (int i = 0; i < kWorkflows; ++i)
    add(design::kTypeWorkflow, WorkflowJson(i), i);
  return rows;
}

// Creating the database and inserting the rows happen before the state loop, so they are not
// timed. The library may call this function several times while it settles the iteration count,
// and the setup runs anew on each call.
void BM_LoadBundle(benchmark::State& state) {
  std::string dir = orvane::bench::TempDir("design-bench").string();
  appdb::Manifest m;
  m.application_uuid = "0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e6f";
  auto db = appdb::Create(dir + "/app.db", "", m);
  if (!db) {
    state.SkipWithError(db.error().message().c_str());
    return;
  }
  // Each row gets its own created_at and updated_at, 1 for the application up to 241 for the last
  // workflow.
  int64_t t = 1;
  for (const auto& row : Rows()) {
    // Rows go straight into docs with plain SQL, so no revision history is written and all share
    // the revision id "r".
    auto st = (*db)->Exec(
        "INSERT INTO docs (doc_uuid, app_uuid, type, created_at, updated_at, "
        "revision_id, payload) VALUES (?, ?, ?, ?, ?, ?, ?)",
        row.doc_uuid, m.application_uuid, row.type, t, t, "r",
        json::WriteCompact(json::Value(row.payload)));
    ++t;
    if (!st) {
      state.SkipWithError(st.error().message().c_str());
      return;
    }
  }
  for (auto _ : state) {
    auto b = design::LoadBundleFrom(**db);
    // Comparing the form count keeps a load that succeeds but finds too few records from being
    // reported as a valid time.
    if (!b || b->forms.size() != kForms) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(b);
  }
  (void)(*db)->Close();
  // The folder goes only after the database in it has been closed.
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LoadBundle)->Unit(benchmark::kMillisecond);

void BM_ApplyUpdateField(benchmark::State& state) {
  design::Bundle bundle = design::AssembleBundle(Rows());
  design::Change change;
  // f0 is already a text field, so the new definition alters its label alone, from "Field 0" to
  // "Renamed". Both views of type7 have f0 as a column.
  change.operations.push_back(
      {"update_field",
       json::Object{{"documentType", "type7"},
                    {"name", "f0"},
                    {"field", json::Object{{"name", "f0"},
                                           {"label", "Renamed"},
                                           {"type", "text"}}}}});
  for (auto _ : state) {
    auto r = design::ApplyChange(bundle, change);
    // The patch count must match exactly, so altering the generated design or the operation may
    // require a new expected number here.
    if (!r || r->patches.size() != 3) state.SkipWithError("apply failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ApplyUpdateField)->Unit(benchmark::kMillisecond);

}  // namespace
