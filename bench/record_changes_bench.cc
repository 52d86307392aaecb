// The assistant's record work over many records, and the text of a long PDF:
//   - BM_ResolveAndPreview/100000: a record change ("every open task: status
//     done, a note added, hours up 10%, due a week later") resolved and
//     previewed on an app whose collection holds 100,000 records, through the
//     runtime's record listing. The listing stops at 5,001 records, so the
//     change is reported as too large and nothing beyond that chunk is read.
//   - BM_ResolveAndPreview/5000: the same on a collection of 5,000 records,
//     the most one change may touch: every record is worked out, checked
//     against its form and previewed.
//   Aim: under 1 s each. "heap_mb" is the most heap in use above what was in
//   use before, sampled when the listing is in hand and after the preview: it
//   stays within one chunk of records whatever the collection holds.
//   - BM_PdfText100Pages/0: the text of a 100-page PDF of fifty short lines a
//     page (about 40 KB of text, so every page is read), by the reader child.
//   - BM_PdfText100Pages/1: the same with long lines; reading stops once the
//     answer's 60,000 bytes are full. Aim: under 2 s each.
#include <benchmark/benchmark.h>
#include <hpdf.h>
#include <malloc.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "assistant/records.h"
#include "assistant/resolving_record_work.h"
#include "base/json.h"
#include "doctext/doctext.h"
#include "runtime/assistant/assistant_engine.h"
#include "runtime/designchange/design_change.h"
#include "runtime/test_util.h"

namespace {

using namespace orvane;

size_t HeapInUse() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

json::Value J(std::string_view text) { return *json::Parse(text); }

void BM_ResolveAndPreview(benchmark::State& state) {
  const int64_t records = state.range(0);
  std::string tmpl =
      (std::filesystem::temp_directory_path() / "orvane-bench-XXXXXX").string();
  runtime::RuntimeOptions opts;
  opts.dir = mkdtemp(tmpl.data());
  opts.keystore = std::make_shared<runtime::testing::MemoryKeyStore>();
  opts.skip_local_auth = true;
  auto rt = runtime::Runtime::New(opts);
  if (!rt) {
    state.SkipWithError(rt.error().message().c_str());
    return;
  }
  runtime::CreateOptions o;
  o.name = "Jobs";
  o.standalone = true;
  o.seed_application = true;
  auto app = (*rt)->CreateApp(o);
  if (!app) {
    state.SkipWithError(app.error().message().c_str());
    return;
  }
  auto form = design::ParseChange(J(R"({"operations":[
      {"op":"add_document_type","params":{"documentType":{"name":"task","label":"Task","titleField":"name"}}},
      {"op":"add_field","params":{"documentType":"task","field":{"name":"name","label":"Name","type":"text","required":true}}},
      {"op":"add_field","params":{"documentType":"task","field":{"name":"status","label":"Status","type":"select","options":["open","done"]}}},
      {"op":"add_field","params":{"documentType":"task","field":{"name":"notes","label":"Notes","type":"textarea"}}},
      {"op":"add_field","params":{"documentType":"task","field":{"name":"hours","label":"Hours","type":"number"}}},
      {"op":"add_field","params":{"documentType":"task","field":{"name":"due","label":"Due","type":"date"}}}]})")
                                      .as_object());
  if (auto st = runtime::ApplyDesignChange(**rt, **app, *form, nullptr); !st) {
    state.SkipWithError(st.error().message().c_str());
    return;
  }
  for (int64_t start = 0; start < records; start += 5000) {
    auto st =
        (*app)->store->RunBatch([&](documents::Batch& batch) -> base::Status {
          for (int64_t i = start; i < std::min(records, start + 5000); ++i) {
            model::Document d;
            d.app_uuid = (*app)->uuid;
            d.type = "task";
            d.title = "Task " + std::to_string(i);
            d.payload = json::Object{
                {"name", json::Value(d.title)},
                {"status", json::Value(i % 4 == 0 ? "done" : "open")},
                {"notes", json::Value("Started by the crew.")},
                {"hours", json::Value(i % 9)},
                {"due", json::Value("2026-03-14")}};
            ORVANE_RETURN_IF_ERROR(batch.Create(d));
          }
          return base::Ok();
        });
    if (!st) {
      state.SkipWithError(st.error().message().c_str());
      return;
    }
  }
  auto change = assistant::DataChangeFromJson(J(R"({"documentType":"task",
      "filter":{"field":"status","op":"eq","value":"open"},
      "set":{"status":"done"},"append":{"notes":"Closed by the assistant."},
      "adjust":{"hours":{"multiply":1.1},"due":{"addDays":7}}})"));
  assistant::ResolvingRecordWork work;
  const design::BundlePtr bundle = (*app)->Bundle();
  const assistant::RecordLister listing =
      runtime::WritableRecordListerFor(**app, {"task"});
  size_t base = 0, peak = 0;
  auto sample = [&] {
    peak = std::max(peak, HeapInUse() - std::min(base, HeapInUse()));
  };
  const assistant::RecordLister lister =
      [&](std::string_view type) -> base::Result<std::vector<model::Document>> {
    auto got = listing(type);
    sample();
    return got;
  };
  int64_t pending = 0;
  for (auto _ : state) {
    base = HeapInUse();
    assistant::PendingResolved got =
        work.ResolveDataChanges(bundle.get(), {*change}, lister);
    json::Value preview =
        work.ChangePreview(bundle.get(), got.pending, got.too_many, {});
    sample();
    benchmark::DoNotOptimize(preview);
    pending = static_cast<int64_t>(got.pending.size());
  }
  state.counters["pending"] = static_cast<double>(pending);
  state.counters["heap_mb"] = static_cast<double>(peak) / (1 << 20);
  (void)(*rt)->Close();
  std::filesystem::remove_all(opts.dir);
}
BENCHMARK(BM_ResolveAndPreview)
    ->Arg(100000)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// A hundred A4 pages of fifty lines each.
std::string HundredPages(bool long_lines) {
  HPDF_Doc pdf = HPDF_New(nullptr, nullptr);
  HPDF_Font font = HPDF_GetFont(pdf, "Helvetica", nullptr);
  for (int p = 0; p < 100; ++p) {
    HPDF_Page page = HPDF_AddPage(pdf);
    HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_A4, HPDF_PAGE_PORTRAIT);
    HPDF_Page_BeginText(page);
    HPDF_Page_SetFontAndSize(page, font, 10);
    for (int l = 0; l < 50; ++l) {
      std::string line = "No " + std::to_string(p * 50 + l);
      if (long_lines)
        line +=
            " Customer Ann Example  ann@example.com  555-0101  12 High Street";
      HPDF_Page_TextOut(page, 40, 800 - l * 15, line.c_str());
    }
    HPDF_Page_EndText(page);
  }
  HPDF_SaveToStream(pdf);
  std::string out(HPDF_GetStreamSize(pdf), '\0');
  HPDF_UINT32 size = static_cast<HPDF_UINT32>(out.size());
  HPDF_ReadFromStream(pdf, reinterpret_cast<HPDF_BYTE*>(out.data()), &size);
  out.resize(size);
  HPDF_Free(pdf);
  return out;
}

void BM_PdfText100Pages(benchmark::State& state) {
  doctext::SetReaderCommand({ORVANE_READER_CHILD});
  const std::string pdf = HundredPages(state.range(0) != 0);
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = doctext::Extract("customers.pdf", pdf);
    if (!text) {
      state.SkipWithError(text.error().message().c_str());
      return;
    }
    bytes = text->text.size();
  }
  state.counters["text_bytes"] = static_cast<double>(bytes);
  state.counters["pdf_kb"] = static_cast<double>(pdf.size()) / 1024.0;
}
BENCHMARK(BM_PdfText100Pages)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace
