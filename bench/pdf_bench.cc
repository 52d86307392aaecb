// PDF rendering: one record of twenty fields (the record PDF from its stored
// payload) and a view's list of 2,000 rows (view data to table, totals, and
// the landscape pages). Each reports the PDF's size and the process's peak
// resident memory (run one benchmark per process, with --benchmark_filter,
// for a clean peak).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstring>
#include <fstream>
#include <string>

#include "design/form.h"
#include "design/view.h"
#include "pdf/list.h"
#include "pdf/record.h"
#include "smoke.h"

namespace orvane::pdf {
namespace {

// Scans the status file for the line that starts with `key` and skips the key and its colon.
// std::stod passes over the padding and stops at the unit, so "VmRSS:   20480 kB" gives 20480 /
// 1024 = 20.0. A key that isn't found gives 0.
double StatusMb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0)
      return std::stod(line.substr(std::strlen(key) + 1)) / 1024.0;
  }
  return 0;
}

// Writing 5 to clear_refs makes the kernel lower VmHWM to the current resident size, so a later
// VmHWM covers just what follows. The temporary stream closes at the end of its statement, so the
// reset is done before VmRSS is read as the baseline.
double ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return StatusMb("VmRSS");
}

// Dereferences the result unchecked, so `text` must be valid JSON.
json::Value Parse(const std::string& text) { return *json::Parse(text); }

// Field types repeat every five fields, so f0, f5, f10 and f15 are text and f1, f6, f11 and f16
// numbers. FieldValue switches on the same remainder; the two must change together.
design::Form DealForm() {
  std::string fields = "[";
  const char* types[] = {"text", "number", "currency", "date", "select"};
  for (int i = 0; i < 20; ++i) {
    if (i > 0) fields += ",";
    fields += fmt::format(
        R"({{"name":"f{0}","label":"Field number {0}","type":"{1}",)"
        R"("decimals":2,"unit":"kg","options":[{{"value":"a","label":"Alpha"}}]}})",
        i, types[i % 5]);
  }
  fields += "]";
  return *design::FormFromJson(
      Parse(R"({"documentType":"deal","fields":)" + fields + "}"));
}

// Returns a JSON literal, with its quotes where it is a string, ready to paste after a key. Field
// 1 of row 3 gives the bare number 112.5 (3 * 37 + 1), field 2 of row 1 the string "103.25". The
// default case names the one option that DealForm defines.
std::string FieldValue(int i, int row) {
  switch (i % 5) {
    case 0:
      return fmt::format(
          R"("Some text for field {} of row {}, long enough to wrap once or twice on the page when printed in eleven points")",
          i, row);
    case 1:
      return fmt::format("{}.5", row * 37 + i);
    case 2:
      return fmt::format(R"("{}.25")", row * 101 + i);
    case 3:
      return R"("2024-03-05")";
    default:
      return R"("a")";
  }
}

void BM_RecordPdf(benchmark::State& state) {
  design::Form form = DealForm();
  std::string payload = "{";
  for (int i = 0; i < 20; ++i) {
    if (i > 0) payload += ",";
    payload += fmt::format(R"("f{}":{})", i, FieldValue(i, 1));
  }
  payload += "}";
  const json::Object record = Parse(payload).as_object();
  // Taken once the record is parsed, so that peak growth leaves out the setup.
  const double base = ResetPeak();
  size_t bytes = 0;
  for (auto _ : state) {
    auto [title, fields] = FromRecord(&form, "Deal 42", &record, nullptr);
    auto pdf = Render(title, fields);
    if (!pdf) state.SkipWithError(pdf.error().message().c_str());
    bytes = pdf->size();
    benchmark::DoNotOptimize(pdf);
  }
  state.counters["pdf_KB"] = static_cast<double>(bytes) / 1024.0;
  state.counters["peak_rss_MB"] = StatusMb("VmHWM");
  state.counters["peak_growth_MB"] = StatusMb("VmHWM") - base;
}
BENCHMARK(BM_RecordPdf)->Unit(benchmark::kMillisecond);

void BM_ListPdf2000Rows(benchmark::State& state) {
  design::Form form = DealForm();
  design::View view = *design::ViewFromJson(Parse(
      R"({"name":"Deals","documentType":"deal","columns":[
          {"field":"f0"},{"field":"f1"},{"field":"f2"},{"field":"f3"},
          {"field":"f4"},{"field":"f6"},{"field":"f7"}]})"));
  std::string rows = "[";
  for (int r = 0; r < 2000; ++r) {
    if (r > 0) rows += ",";
    rows += fmt::format(R"({{"title":"Deal {}","fields":{{)", r);
    // f5 is left out here as it is in the view's columns. The comma test relies on 0 coming first.
    for (int i : {0, 1, 2, 3, 4, 6, 7}) {
      if (i > 0) rows += ",";
      rows += fmt::format(R"("f{}":{})", i, FieldValue(i, r));
    }
    rows += "}}";
  }
  rows += "]";
  const json::Value data = Parse(R"({"rows":)" + rows + "}");
  const ListSource source{&view, &form, "", ""};
  const TotalsRequest totals{{"f1", "sum"}, {"f2", "avg"}};
  const double base = ResetPeak();
  size_t bytes = 0;
  for (auto _ : state) {
    ListTable table = ListFromViewData(source, data);
    // The cap equals the row count built above. The rows are moved out, so each iteration needs a
    // new table; its headers are still used below.
    CappedList capped = CapList("Deals", std::move(table.rows), 2000);
    std::optional<TextRow> sums = ListTotals(source, data, totals);
    auto pdf = RenderListWithTotals(capped.title, table.headers, capped.rows,
                                    sums ? &*sums : nullptr);
    if (!pdf) state.SkipWithError(pdf.error().message().c_str());
    bytes = pdf->size();
    benchmark::DoNotOptimize(pdf);
  }
  state.counters["pdf_KB"] = static_cast<double>(bytes) / 1024.0;
  state.counters["peak_rss_MB"] = StatusMb("VmHWM");
  state.counters["peak_growth_MB"] = StatusMb("VmHWM") - base;
}
BENCHMARK(BM_ListPdf2000Rows)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane::pdf
