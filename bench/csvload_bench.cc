// Import reading at scale: a 200 MB CSV and a 100,000-row XLSX workbook, each
// read into a clean table and inferred the way the import analysis does (the
// header and the first 200 rows). The inputs are generated here, never kept in
// git. Each benchmark reports its speed and, as counters, the table's own size
// in memory and the process's peak resident memory (run one benchmark per
// process, with --benchmark_filter, for a clean peak).
#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "csvload/read.h"
#include "csvload/schema.h"
#include "csvload/xlsx.h"
#include "smoke.h"

namespace orvane::csvload {
namespace {

// About 1.1 trillion, far beyond any input made here, so the readers' limits never cut a run
// short. The shift is done in 64 bits, as an int could not hold it.
constexpr int64_t kNoLimit = int64_t{1} << 40;

// Resident memory from /proc/self/status ("VmRSS" now, "VmHWM" the peak), in
// MiB.
double StatusMb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0)
      return std::stod(line.substr(std::strlen(key) + 1)) / 1024.0;
  }
  return 0;
}

// Starts a new peak: the input's generation does not count, only the reading.
double ResetPeak() {
  // Linux sets VmHWM back to the current resident size on this write. The temporary stream closes
  // at the end of the statement, so the reset comes before VmRSS is read.
  std::ofstream("/proc/self/clear_refs") << "5";
  return StatusMb("VmRSS");
}

void MemoryCounters(benchmark::State& state, double baseline_mb,
                    double table_mb) {
  // Covers everything since ResetPeak, so call this after the loop. With a baseline of 250, a peak
  // of 900 and a table of 500, the growth is 650 and growth_per_table 1.3. The table size must not
  // be zero.
  double peak = StatusMb("VmHWM");
  state.counters["table_MB"] = table_mb;
  state.counters["peak_rss_MB"] = peak;
  state.counters["peak_growth_MB"] = peak - baseline_mb;
  state.counters["growth_per_table"] = (peak - baseline_mb) / table_mb;
}

// Bytes the table holds: rows, cell slots and cell text beyond the inline
// buffer.
double TableMb(const Table& t) {
  // Counts capacity, not size, because reserved but unused slots take memory too.
  size_t bytes = sizeof(Table) + t.rows.capacity() * sizeof(Row);
  auto row = [&](const Row& r) {
    bytes += r.capacity() * sizeof(std::string);
    // Strings of up to 15 characters sit inside the string object, already counted as a slot, and
    // add nothing. A longer one adds its heap block with the terminator: a capacity of 30 adds 31
    // bytes.
    for (const auto& c : r) bytes += c.capacity() > 15 ? c.capacity() + 1 : 0;
  };
  row(t.header);
  for (const auto& r : t.rows) row(r);
  return static_cast<double>(bytes) / (1 << 20);
}

const std::string& BigCsv() {
  static const std::string text = [] {
    // The fixed seed gives the same text on every run, so times can be compared.
    std::mt19937_64 g(42);
    const char* statuses[] = {"Active", "Paused", "Closed", "Pending"};
    const char* names[] = {"Ann Lee",   "Bob Stone", "Chidi Okafor",
                           "Dana Weiß", "Émile Roy", "Farah Khan"};
    std::string out = "Customer ID,Name,Email,Joined,Amount,Qty,Status,Notes\n";
    // Reserves more than the 200 MiB target, so appending does not reallocate and copy the text as
    // it grows.
    out.reserve(210u << 20);
    for (int64_t i = 0;
         out.size() < orvane::bench::Sized<size_t>(200u << 20, 1u << 20); ++i) {
      // One 64-bit draw feeds all columns, each from its own shifted part. Days stop at 28 so that
      // every month is valid. Amounts such as "$12,007.05" contain a comma, as do some notes, so
      // the reader also has to handle quoted fields.
      uint64_t r = g();
      out += fmt::format(
          "C{:08d},{},user{}@example.com,2024-{:02d}-{:02d},\"${},{:03d}.{:02d}"
          "\",{},{},\"{}\"\n",
          i, names[r % 6], i, 1 + r % 12, 1 + (r >> 8) % 28, (r >> 16) % 90 + 1,
          (r >> 24) % 1000, (r >> 34) % 100, (r >> 40) % 50,
          statuses[(r >> 46) % 4],
          (r >> 50) % 4 == 0 ? "called back, wants the blue one" : "");
    }
    return out;
  }();
  return text;
}

void BM_ReadAndInferCsv200MB(benchmark::State& state) {
  // The warm run keeps the allocator's memory between iterations, as a
  // long-running process does; the cold run pays for the kernel handing out and
  // zeroing fresh pages for the whole table, which on this machine is a large
  // share of the time.
  if (state.range(0) == 1) {
    // These settings hold for the whole process and are not undone, so the cold run is registered
    // before the warm one. The first lets the allocator keep up to 1 GiB of freed memory at the
    // top of the heap instead of returning it to the kernel.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
  }
  const std::string& text = BigCsv();
  // Taken once the text exists, so the input is part of the baseline and the growth shows only
  // what reading adds.
  const double baseline = ResetPeak();
  double table_mb = 0;
  size_t rows = 0;
  for (auto _ : state) {
    auto t = ReadAllRowsNoted(text, kNoLimit, kNoLimit);
    if (!t) {
      state.SkipWithError(t.error().message().c_str());
      return;
    }
    // Needs at least 200 rows, or the end iterator would lie past the table. Even the 1 MiB input
    // has thousands. Copying the sample is part of the measured time.
    std::vector<Row> sample(t->rows.begin(), t->rows.begin() + 200);
    auto fields = InferSchema(t->header, sample, {}, "");
    benchmark::DoNotOptimize(fields);
    rows = t->rows.size();
    // TableMb visits every cell, so it is kept out of the timing. The table is freed at the end of
    // the iteration, after timing resumes, so that cost is counted.
    state.PauseTiming();
    table_mb = TableMb(*t);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["input_MB"] = static_cast<double>(text.size()) / (1 << 20);
  MemoryCounters(state, baseline, table_mb);
}
// A single iteration, since a second could reuse memory that the first had already paid for.
BENCHMARK(BM_ReadAndInferCsv200MB)
    ->Unit(benchmark::kMillisecond)
    ->Arg(0)
    ->Iterations(1);
BENCHMARK(BM_ReadAndInferCsv200MB)
    ->Unit(benchmark::kMillisecond)
    ->Arg(1)
    ->Iterations(orvane::bench::Sized(4, 1));

std::string Zip(
    const std::vector<std::pair<std::string, std::string>>& entries) {
  // libarchive writes into this fixed buffer and fails if it is full, so it is sized for the
  // uncompressed data plus 1 MiB for the headers.
  size_t total = 1 << 20;
  for (const auto& e : entries) total += e.second.size();
  std::vector<char> buf(total);
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  for (const auto& [name, data] : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    // The size has to be set before the header is written, and exactly that many bytes follow.
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  }
  // Closing writes the ZIP's central directory, so used is final only after this call.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buf.data(), used);
}

const std::string& BigWorkbook() {
  static const std::string bytes = [] {
    std::mt19937_64 g(7);
    const char* words[] = {"Bolts",  "Nuts", "Washers", "Screws",
                           "Rivets", "Pins", "Clips",   "Hinges"};
    std::string sst =
        "<sst "
        "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    // The order matters, because cells refer to these strings by position: the headings take 0 to
    // 7 and the words 8 to 15.
    for (const char* h : {"Item", "Received", "Price", "Qty", "Bin", "Supplier",
                          "Checked", "Note"}) {
      sst += fmt::format("<si><t>{}</t></si>", h);
    }
    for (const char* w : words) sst += fmt::format("<si><t>{}</t></si>", w);
    sst += "</sst>";
    std::string sheet =
        "<worksheet "
        "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/"
        "main\"><sheetData><row r=\"1\">";
    for (int c = 0; c < 8; ++c)
      sheet +=
          fmt::format("<c r=\"{}1\" t=\"s\"><v>{}</v></c>", char('A' + c), c);
    sheet += "</row>";
    // Row 1 is the heading, so counting from 2 to 100,001 gives 100,000 data rows.
    for (int r = 2; r <= orvane::bench::Sized(100001, 1001); ++r) {
      uint64_t x = g();
      // Mixes the cell kinds a reader must handle: shared strings, numbers, inline strings and
      // booleans. 8 + x % 8 skips the headings, so a remainder of 3 gives index 11, "Screws". The
      // s attribute counts from 0 in cellXfs: 1 picks format 14, a date, and 2 picks format 7, a
      // currency. Column H is present in only some rows, so row lengths vary.
      sheet += fmt::format(
          "<row r=\"{0}\"><c r=\"A{0}\" t=\"s\"><v>{1}</v></c><c r=\"B{0}\" "
          "s=\"1\"><v>{2}</v></c>"
          "<c r=\"C{0}\" s=\"2\"><v>{3}.{4:02d}</v></c><c "
          "r=\"D{0}\"><v>{5}</v></c>"
          "<c r=\"E{0}\" t=\"inlineStr\"><is><t>B-{6}</t></is></c><c "
          "r=\"F{0}\" t=\"s\"><v>{7}</v></c>"
          "<c r=\"G{0}\" t=\"b\"><v>{8}</v></c>{9}</row>",
          r, 8 + x % 8, 45000 + (x >> 8) % 700, (x >> 16) % 500,
          (x >> 24) % 100, (x >> 32) % 90, (x >> 40) % 300, 8 + (x >> 48) % 8,
          (x >> 56) % 2,
          (x >> 58) % 3 == 0
              ? fmt::format(
                    "<c r=\"H{}\" t=\"inlineStr\"><is><t>recount</t></is></c>",
                    r)
              : "");
    }
    sheet += "</sheetData></worksheet>";
    const std::string ns = "http://schemas.openxmlformats.org";
    // The parts form a chain: the root relationships name the workbook, its sheet carries rId1,
    // and the workbook's relationships resolve rId1 to sheet1.xml. Change an id or a path in one
    // place and the other must follow.
    return Zip(
        {{"_rels/.rels",
          "<Relationships xmlns=\"" + ns +
              "/package/2006/relationships\"><Relationship Id=\"r\" Type=\"" +
              ns +
              "/officeDocument/2006/relationships/officeDocument\" "
              "Target=\"xl/workbook.xml\"/></Relationships>"},
         {"xl/workbook.xml",
          "<workbook xmlns=\"" + ns + "/spreadsheetml/2006/main\" xmlns:r=\"" +
              ns +
              "/officeDocument/2006/relationships\"><sheets><sheet "
              "name=\"Stock\" sheetId=\"1\" "
              "r:id=\"rId1\"/></sheets></workbook>"},
         {"xl/_rels/workbook.xml.rels",
          "<Relationships xmlns=\"" + ns +
              "/package/2006/relationships\"><Relationship Id=\"rId1\" "
              "Type=\"" +
              ns +
              "/officeDocument/2006/relationships/worksheet\" "
              "Target=\"worksheets/sheet1.xml\"/></Relationships>"},
         {"xl/styles.xml",
          "<styleSheet xmlns=\"" + ns +
              "/spreadsheetml/2006/main\"><cellXfs><xf numFmtId=\"0\"/><xf "
              "numFmtId=\"14\"/><xf numFmtId=\"7\"/></cellXfs></styleSheet>"},
         {"xl/sharedStrings.xml", sst},
         {"xl/worksheets/sheet1.xml", sheet}});
  }();
  return bytes;
}

void BM_ReadAndInferXlsx100kRows(benchmark::State& state) {
  const std::string& bytes = BigWorkbook();
  const double baseline = ResetPeak();
  ConvertLimits limits;
  // Both limits are lifted so that the conversion writes all rows of the workbook.
  limits.xlsx_rows_written = kNoLimit;
  limits.max_output_bytes = kNoLimit;
  double table_mb = 0;
  size_t rows = 0;
  for (auto _ : state) {
    // The workbook goes through CSV text before it becomes a table, and both steps are timed. That
    // text lives until the iteration ends, so the peak includes it beside the table.
    auto csv = XLSXToCSV(bytes, limits);
    if (!csv) {
      state.SkipWithError(csv.error().message().c_str());
      return;
    }
    auto t = ReadAllRowsNoted(csv->csv, kNoLimit, kNoLimit);
    if (!t) {
      state.SkipWithError(t.error().message().c_str());
      return;
    }
    // Takes 200 rows without a check; the smallest workbook made here has 1,000.
    std::vector<Row> sample(t->rows.begin(), t->rows.begin() + 200);
    auto fields = InferSchema(t->header, sample, {}, "");
    benchmark::DoNotOptimize(fields);
    table_mb = TableMb(*t);
    rows = t->rows.size();
  }
  // Speed is given in rows, since the compressed size of the workbook says little about the work
  // done.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows));
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["xlsx_MB"] = static_cast<double>(bytes.size()) / (1 << 20);
  MemoryCounters(state, baseline, table_mb);
}
BENCHMARK(BM_ReadAndInferXlsx100kRows)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(orvane::bench::Sized(3, 1));

}  // namespace
}  // namespace orvane::csvload
