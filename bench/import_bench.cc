// Imports of many rows through the import endpoints, over HTTP on loopback as
// the page sends them: the analysis of a spread sample, then the file in
// chunks of 2,000 rows, every chunk checked before any is written, each chunk
// one request.
//
// Rows, each measured once (a fresh app every time):
//   ImportCsv         a 12-column CSV file of ORVANE_IMPORT_ROWS rows
//                     (default 100,000) into a new record type: seconds, rows/s,
//                     the highest resident memory (peak_mb), and raw SQLite
//                     loading the same rows as ImportMillion does (ratio)
//   ImportMillion     1,000,000 rows the same way, beside raw SQLite inserting
//                     the same rows with an FTS5 table in transactions of
//                     2,000 (raw_rows_per_s, ratio = app / raw), with the
//                     resident memory at rest, after the first 50 chunks and
//                     at the end (rss_*_mb) and the highest (peak_mb)
//   UpdateByKey       100,000 rows matched by key onto a type of 1,000,000
//                     records (built once into ORVANE_IMPORT_BENCH_DIR,
//                     default /tmp/orvane-import-bench), half of them changed;
//                     also 10,000 rows, to show the cost per row sent
// The million-row benchmarks run only when ORVANE_IMPORT_MILLION is set (the
// first builds its app, which takes minutes); the smoke run (smoke.h) runs
// every row over a few thousand rows instead, in a folder of its own. Run
// pinned, as the aims are stated: taskset -c 0,1 build-rel/bench/import_bench
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/uuid.h"
#include "crypto/file_store.h"
#include "net/body.h"
#include "net/http_client.h"
#include "runtime/api/api_apps.h"
#include "runtime/api/api_import.h"
#include "runtime/runtime.h"
#include "runtime/server.h"
#include "smoke.h"

namespace {

using namespace orvane;
namespace fs = std::filesystem;

constexpr int kChunkRows = 2000;
constexpr char kBoundary[] = "----orvane-bench-2f7a";

// ---- The rows ----

struct Rng {
  uint64_t s;
  uint64_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

const char* kWords[] = {"amber",   "birch",  "cedar",  "delta",  "ember",
                        "fjord",   "grove",  "harbor", "iris",   "juniper",
                        "kestrel", "linden", "maple",  "nectar", "orchid",
                        "pebble",  "quartz", "raven",  "sage",   "thistle",
                        "umber",   "violet", "willow", "yarrow", "zephyr"};
const char* kCities[] = {"Oslo",  "Lima", "Rome", "Kyoto", "Quito",
                         "Perth", "Cork", "Bonn", "Nice",  "Riga"};
const char* kStatus[] = {"Active", "Paused", "Left", "Pending"};

std::string Word(Rng& r) { return kWords[r.Next() % 25]; }

// One row of the 12 columns; `variant` changes a few values for updates.
std::string RowText(int64_t i, int variant = 0) {
  Rng r{static_cast<uint64_t>(i) * 2654435761u + 11};
  std::string name = Word(r) + " " + Word(r);
  name[0] = static_cast<char>(name[0] - 32);
  std::string notes;
  for (int w = 0; w < 10; ++w) notes += (w ? " " : "") + Word(r);
  return fmt::format(
      "K-{:07d},{},{}.{}{}@example.com,+1 555 {:04d},{},2024-{:02d}-{:02d},"
      "${}.{:02d},{},{},{},{},{}",
      i, name, Word(r), Word(r), i, static_cast<int>(r.Next() % 10000),
      kCities[r.Next() % 10], 1 + static_cast<int>(r.Next() % 12),
      1 + static_cast<int>(r.Next() % 28),
      static_cast<int>(r.Next() % 900) + variant,
      static_cast<int>(r.Next() % 100),
      static_cast<int>(r.Next() % 50) + variant, kStatus[r.Next() % 4], notes,
      1 + static_cast<int>(r.Next() % 5), r.Next() % 2 ? "yes" : "no");
}

constexpr char kHeader[] =
    "Code,Name,Email,Phone,City,Joined,Amount,Qty,Status,Notes,Rating,Active";

std::string ChunkText(int64_t from, int64_t to, int variant = 0) {
  std::string out = std::string(kHeader) + "\n";
  out.reserve(static_cast<size_t>(to - from) * 160);
  for (int64_t i = from; i < to; ++i) out += RowText(i, variant) + "\n";
  return out;
}

// ---- The program behind its server ----

struct Program {
  std::shared_ptr<runtime::Runtime> rt;
  std::unique_ptr<runtime::Server> server;
  std::string base;  // http://127.0.0.1:port
  std::string error;
  net::HttpClient client{net::HttpClient::Options{}};
};

std::unique_ptr<Program> StartProgram(const fs::path& dir) {
  auto p = std::make_unique<Program>();
  runtime::RuntimeOptions opts;
  opts.dir = dir.string();
  opts.keystore = std::make_shared<crypto::FileStore>(dir.string());
  opts.skip_local_auth = true;
  auto rt = runtime::Runtime::New(opts);
  if (!rt) {
    p->error = rt.error().message();
    return p;
  }
  p->rt = *rt;
  runtime::ServeOptions so;
  runtime::RegisterAppHandlers(so.handlers);
  runtime::RegisterImportHandlers(so.handlers);
  auto s = runtime::Server::Serve(p->rt, "127.0.0.1:0", std::move(so));
  if (!s) {
    p->error = s.error().message();
    return p;
  }
  p->server = std::move(*s);
  p->base = "http://" + p->server->Address();
  return p;
}

void Stop(Program& p) {
  if (p.server) (void)p.server->Shutdown();
  p.server.reset();
  if (p.rt) (void)p.rt->Close();
}

struct Reply {
  int status = 0;
  json::Value body;
};

Reply PostForm(Program& p, const std::string& path,
               const std::vector<std::pair<std::string, std::string>>& values,
               const std::string& file) {
  std::string body;
  for (const auto& [name, value] : values) {
    body += fmt::format(
        "--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n{}\r\n",
        kBoundary, name, value);
  }
  body += fmt::format(
      "--{}\r\nContent-Disposition: form-data; name=\"file\"; "
      "filename=\"people.csv\"\r\nContent-Type: text/csv\r\n\r\n",
      kBoundary);
  body += file;
  body += fmt::format("\r\n--{}--\r\n", kBoundary);
  net::StringBody source(body);
  net::ClientRequest req;
  req.method = "POST";
  req.url = p.base + path;
  req.headers.Set("Authorization", "Bearer " + p.server->token());
  req.headers.Set("Content-Type",
                  std::string("multipart/form-data; boundary=") + kBoundary);
  req.body = &source;
  req.content_length = body.size();
  Reply out;
  auto r = p.client.Fetch(req, 64 << 20);
  if (!r) return out;
  out.status = r->first.status;
  if (auto v = json::Parse(r->second)) out.body = std::move(*v);
  return out;
}

// An app of the program; its UUID.
std::string NewApp(Program& p, std::string uuid = "") {
  runtime::CreateOptions c;
  c.name = "Import";
  c.uuid = std::move(uuid);
  c.standalone = true;
  c.seed_application = true;
  auto app = p.rt->CreateApp(c);
  return app ? (*app)->uuid : "";
}

// The proposal that takes an analysis as it stands.
json::Value ProposalOf(const json::Value& analysis) {
  json::Object p;
  p.Set("docType", *analysis.Find("docType"));
  p.Set("dateLayout", json::Value(""));
  json::Array cols;
  for (const json::Value& col : analysis.Find("columns")->as_array()) {
    json::Object pc;
    for (const char* k : {"column", "field", "label", "type", "options",
                          "currency", "unit", "decimals"}) {
      if (const json::Value* v = col.Find(k)) pc.Set(k, *v);
    }
    cols.push_back(json::Value(std::move(pc)));
  }
  p.Set("columns", json::Value(std::move(cols)));
  return json::Value(std::move(p));
}

// The page's import of `rows` rows made by `chunk`: the analysis of an evenly
// spread sample of 5,000 rows, a checking pass over every chunk, then the
// writing pass. Gives false on any refusal. `each` is called after each
// written chunk.
bool ImportRows(Program& p, const std::string& app, int64_t rows,
                const std::function<std::string(int64_t, int64_t)>& chunk,
                json::Value proposal, const std::function<void(int)>& each,
                std::string* error) {
  const std::string path = "/api/apps/" + app + "/import/";
  if (proposal.is_null()) {
    std::string sample = std::string(kHeader) + "\n";
    const int64_t n = std::min<int64_t>(5000, rows);
    for (int64_t i = 0; i < n; ++i) sample += RowText(i * rows / n) + "\n";
    Reply a = PostForm(p, path + "analyze", {}, sample);
    if (a.status != 200) {
      *error = "analyze " + std::to_string(a.status);
      return false;
    }
    proposal = ProposalOf(a.body);
  }
  const std::string text = json::WriteCompact(proposal);
  const std::string id = base::NewUUID();
  const int64_t chunks = (rows + kChunkRows - 1) / kChunkRows;
  for (int pass = 0; pass < 2; ++pass) {
    for (int64_t c = 0; c < chunks; ++c) {
      const int64_t from = c * kChunkRows;
      const int64_t to = std::min(rows, from + kChunkRows);
      Reply r = PostForm(p, path + "apply",
                         {{"proposal", text},
                          {"validateOnly", pass == 0 ? "1" : "0"},
                          {"importId", id},
                          {"firstRow", std::to_string(from + 1)},
                          {"lastPart", c + 1 == chunks ? "1" : "0"}},
                         chunk(from, to));
      if (r.status != 200) {
        *error = fmt::format("chunk {} pass {}: {} {}", c, pass, r.status,
                             json::WriteCompact(r.body));
        return false;
      }
      if (pass == 1 && each) each(static_cast<int>(c));
    }
  }
  return true;
}

double MemoryMb(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key)) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Where the benchmark keeps its apps: ORVANE_IMPORT_BENCH_DIR, a new folder
// in a smoke run (its small apps never take the place of the kept ones), or
// /tmp/orvane-import-bench.
const fs::path& BenchRoot() {
  static const fs::path root = [] {
    const char* d = getenv("ORVANE_IMPORT_BENCH_DIR");
    if (d != nullptr && *d != '\0') return fs::path(d);
    if (orvane::bench::Smoke()) return orvane::bench::TempDir("import-bench");
    return fs::path("/tmp/orvane-import-bench");
  }();
  return root;
}

fs::path ScratchDir(const std::string& name) {
  fs::path dir = BenchRoot() / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

int64_t RowsToImport() {
  const char* n = getenv("ORVANE_IMPORT_ROWS");
  return n != nullptr && *n != '\0'
             ? std::stoll(n)
             : orvane::bench::Sized<int64_t>(100000, 2000);
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since)
      .count();
}

// Times one import of `rows` rows, then, untimed, records "seconds" and
// "rows_per_s", stops the program and removes its folder. Called with the
// timing paused; leaves it running.
void TimeImport(benchmark::State& state, Program& p, const fs::path& dir,
                const std::string& app, int64_t rows,
                const std::function<std::string(int64_t, int64_t)>& chunk,
                json::Value proposal) {
  state.ResumeTiming();
  auto start = std::chrono::steady_clock::now();
  std::string error;
  bool ok =
      ImportRows(p, app, rows, chunk, std::move(proposal), nullptr, &error);
  double s = Seconds(start);
  state.PauseTiming();
  if (!ok) state.SkipWithError(error.c_str());
  state.counters["seconds"] = s;
  state.counters["rows_per_s"] = static_cast<double>(rows) / s;
  Stop(p);
  fs::remove_all(dir);
  state.ResumeTiming();
}

double RawLoadSeconds(const fs::path& file, int64_t rows);

void BM_ImportCsv(benchmark::State& state) {
  const int64_t rows = RowsToImport();
  for (auto _ : state) {
    state.PauseTiming();
    fs::path dir = ScratchDir("csv");
    auto p = StartProgram(dir);
    if (!p->error.empty()) {
      state.SkipWithError(p->error.c_str());
      return;
    }
    std::string app = NewApp(*p);
    ResetPeak();
    TimeImport(
        state, *p, dir, app, rows,
        [](int64_t a, int64_t b) { return ChunkText(a, b); }, json::Value());
    state.PauseTiming();
    state.counters["peak_mb"] = MemoryMb("VmHWM:");
    // The same rows into raw SQLite, as ImportMillion compares them.
    fs::path raw = ScratchDir("csv-raw");
    double raw_s = RawLoadSeconds(raw / "raw.db", rows);
    fs::remove_all(raw);
    state.counters["raw_rows_per_s"] = static_cast<double>(rows) / raw_s;
    state.counters["ratio"] = raw_s / state.counters["seconds"].value;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ImportCsv)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// ---- Raw SQLite doing the same rows ----

double RawLoadSeconds(const fs::path& file, int64_t rows) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;"
               "CREATE TABLE rec (id TEXT PRIMARY KEY, type TEXT NOT NULL, "
               "title TEXT NOT NULL, payload TEXT NOT NULL, updated_at INTEGER "
               "NOT NULL);"
               "CREATE INDEX rec_type_updated ON rec (type, updated_at);"
               "CREATE VIRTUAL TABLE rec_fts USING fts5(id UNINDEXED, title, "
               "body);",
               nullptr, nullptr, nullptr);
  sqlite3_stmt *ins = nullptr, *fts = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO rec VALUES (?, 'person', ?, ?, ?)", -1,
                     &ins, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO rec_fts VALUES (?, ?, ?)", -1, &fts,
                     nullptr);
  const std::vector<std::string> names = {
      "code",   "name", "email",  "phone", "city",   "joined",
      "amount", "qty",  "status", "notes", "rating", "active"};
  auto start = std::chrono::steady_clock::now();
  for (int64_t from = 0; from < rows; from += kChunkRows) {
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (int64_t i = from; i < std::min(rows, from + kChunkRows); ++i) {
      // The same cells as the file's row, as a JSON object and search text.
      std::string line = RowText(i);
      json::Object o;
      std::string body;
      size_t k = 0, at = 0;
      while (k < names.size()) {
        size_t comma = line.find(',', at);
        std::string cell = line.substr(at, comma - at);
        o.Set(names[k], json::Value(cell));
        body += cell + "\n";
        ++k;
        if (comma == std::string::npos) break;
        at = comma + 1;
      }
      std::string id = base::NewUUID();
      std::string payload = json::WriteCompact(json::Value(o));
      std::string title = o.Find("name")->as_string();
      sqlite3_bind_text(ins, 1, id.data(), static_cast<int>(id.size()),
                        SQLITE_STATIC);
      sqlite3_bind_text(ins, 2, title.data(), static_cast<int>(title.size()),
                        SQLITE_STATIC);
      sqlite3_bind_text(ins, 3, payload.data(),
                        static_cast<int>(payload.size()), SQLITE_STATIC);
      sqlite3_bind_int64(ins, 4, runtime::NowMillis());
      sqlite3_step(ins);
      sqlite3_reset(ins);
      sqlite3_bind_text(fts, 1, id.data(), static_cast<int>(id.size()),
                        SQLITE_STATIC);
      sqlite3_bind_text(fts, 2, title.data(), static_cast<int>(title.size()),
                        SQLITE_STATIC);
      sqlite3_bind_text(fts, 3, body.data(), static_cast<int>(body.size()),
                        SQLITE_STATIC);
      sqlite3_step(fts);
      sqlite3_reset(fts);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  double s = Seconds(start);
  sqlite3_finalize(ins);
  sqlite3_finalize(fts);
  sqlite3_close_v2(db);
  return s;
}

bool MillionRequested() {
  if (orvane::bench::Smoke()) return true;
  const char* m = getenv("ORVANE_IMPORT_MILLION");
  return m != nullptr && *m != '\0';
}

// The records of the million-row benchmarks: a million, or a few thousand in
// the smoke run.
const int64_t kMillion = orvane::bench::Sized<int64_t>(1000000, 4000);

void BM_ImportMillion(benchmark::State& state) {
  if (!MillionRequested()) {
    state.SkipWithError("set ORVANE_IMPORT_MILLION to run");
    return;
  }
  const int64_t kRows = kMillion;
  for (auto _ : state) {
    fs::path dir = ScratchDir("million");
    auto p = StartProgram(dir);
    if (!p->error.empty()) {
      state.SkipWithError(p->error.c_str());
      return;
    }
    std::string app = NewApp(*p);
    const double rest = MemoryMb("VmRSS:");
    double after_50 = 0;
    ResetPeak();
    auto start = std::chrono::steady_clock::now();
    std::string error;
    bool ok = ImportRows(
        *p, app, kRows, [](int64_t a, int64_t b) { return ChunkText(a, b); },
        json::Value(),
        [&](int c) {
          if (c == 49) after_50 = MemoryMb("VmRSS:");
        },
        &error);
    double s = Seconds(start);
    if (!ok) state.SkipWithError(error.c_str());
    state.counters["rows_per_s"] = kRows / s;
    state.counters["rss_rest_mb"] = rest;
    state.counters["rss_50_chunks_mb"] = after_50;
    state.counters["rss_end_mb"] = MemoryMb("VmRSS:");
    state.counters["peak_mb"] = MemoryMb("VmHWM:");
    Stop(*p);
    fs::remove_all(dir);
    fs::path raw = ScratchDir("raw");
    double raw_s = RawLoadSeconds(raw / "raw.db", kRows);
    fs::remove_all(raw);
    state.counters["raw_rows_per_s"] = kRows / raw_s;
    state.counters["ratio"] = raw_s / s;
  }
}
BENCHMARK(BM_ImportMillion)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The app of a million records kept between runs.
constexpr char kBigApp[] = "0190a5e2-7b3c-7d4e-8f00-0000b16b16b1";

std::string EnsureMillion(const fs::path& dir) {
  if (fs::exists(dir / "built")) return "";
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto p = StartProgram(dir);
  if (!p->error.empty()) return p->error;
  if (NewApp(*p, kBigApp).empty()) return "no app";
  std::string error;
  if (!ImportRows(
          *p, kBigApp, kMillion,
          [](int64_t a, int64_t b) { return ChunkText(a, b); }, json::Value(),
          nullptr, &error)) {
    return error;
  }
  Stop(*p);
  std::ofstream(dir / "built") << kMillion << "\n";
  return "";
}

void BM_UpdateByKey(benchmark::State& state) {
  if (!MillionRequested()) {
    state.SkipWithError("set ORVANE_IMPORT_MILLION to run");
    return;
  }
  const fs::path& root = BenchRoot();
  fs::path cached = root / "million-app";
  if (std::string e = EnsureMillion(cached); !e.empty()) {
    state.SkipWithError(e.c_str());
    return;
  }
  // Row i matches record i * 10.
  const int64_t rows = std::min<int64_t>(state.range(0), kMillion / 10);
  for (auto _ : state) {
    state.PauseTiming();
    fs::path dir = root / "update-copy";
    fs::remove_all(dir);
    fs::copy(cached, dir, fs::copy_options::recursive);
    auto p = StartProgram(dir);
    if (!p->error.empty()) {
      state.SkipWithError(p->error.c_str());
      return;
    }
    // Every other row sent changes its record; the rest match it exactly.
    json::Value proposal = *json::Parse(
        R"({"docType":"people","matchField":"code","columns":[
          {"column":"Code","field":"code","type":"text"},
          {"column":"Qty","field":"qty","type":"number"},
          {"column":"Status","field":"status","type":"select",
           "options":["Active","Paused","Left","Pending"]}]})");
    // Row i matches record i * 10, spread over the whole type; every other
    // row changes its quantity, the others send the stored values.
    auto chunk = [](int64_t a, int64_t b) {
      std::string out = "Code,Qty,Status\n";
      for (int64_t i = a; i < b; ++i) {
        std::vector<std::string> cells;
        std::string line = RowText(i * 10);
        for (size_t at = 0;;) {
          size_t comma = line.find(',', at);
          cells.push_back(line.substr(at, comma - at));
          if (comma == std::string::npos) break;
          at = comma + 1;
        }
        out += cells[0] + "," + (i % 2 ? cells[7] : "9999") + "," + cells[8] +
               "\n";
      }
      return out;
    };
    TimeImport(state, *p, dir, kBigApp, rows, chunk, std::move(proposal));
  }
}
BENCHMARK(BM_UpdateByKey)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
