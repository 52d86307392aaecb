// Apps of many records, side by side with raw SQLite doing the same rows plus
// an FTS5 table.
//
// The apps are built once, through the batch write path in batches of 1,000,
// into a cache folder (ORVANE_SCALE_DIR, default /tmp/orvane-scale) and reused
// by later runs; delete the folder to build them again. Sizes come from
// ORVANE_SCALE_SIZES (default "10000,100000"; add 1000000 on request, whose
// first build takes a while). Each size exists as an encrypted app (as the
// program makes them), a plain one and a raw SQLite file.
//
// Rows, each with the raw figure as a counter where one exists:
//   Open          open the app and list its first page (warm page cache)
//   OpenCold      the same after the app's files left the page cache
//   DocCount      the app list's live-record count of a closed app
//   BulkLoad      20 batches of 1,000 creates into a new app (records/s),
//                 beside raw SQLite with and without a prefix index, in five
//                 alternating rounds (medians, and the median round's ratio)
//   BulkLoadInto  the next 20 batches of 1,000 creates into a copy of the
//                 cached app of n records (records/s), beside raw SQLite
//                 loading the same rows into a copy of its file of n rows
//                 with the same indexes (prefix index included), in five
//                 alternating rounds (medians, and the median round's ratio)
//   FileSize      bytes per record of the cached app and of the raw file
//   AddTextField  adding an empty text field to the type (on a copy), with
//                 the peak memory it added; like the design endpoint, the
//                 answer waits for the workflow queue's drain
//   AccessRules   new access rules for the type, until every record's lists
//                 are re-derived and the workflow rows their new revisions
//                 queued are drained (on a copy), with the median and the
//                 longest wait of a first-page listing sent every 20 ms
//                 meanwhile from another thread (and how many got in), the
//                 drain's share of the time, the CPU time of all threads and
//                 what the files grew by
//   AccessRulesFloor  raw SQLite writing only the rows each re-derived record
//                 must leave (revision, parent link, head row) into a copy
//                 of the plain app's file, with a stand-in stored form of 64
//                 bytes (full:0) or a copy of the head's stored snapshot
//                 (full:1): the least time the AccessRules row can take
//   PrefixSearch  a three-letter prefix search, first page
//   TwoWordSearch a two-word search, first page
//                 (ORVANE_SCALE_SKIP_RAW set: the search rows and
//                 BulkLoadInto leave out the raw side, so that a profile
//                 shows the app's side alone)
//   ListPage1     page 1 of the type's records
//   SingleCreate  one durable create in its own transaction; answered_p50_ms
//                 is the create with the workflow drain the record endpoint
//                 runs before it answers, api_p50_ms the create posted to the
//                 record endpoint over a keep-alive connection (api_ratio:
//                 its share of the raw insert's p50)
//   SingleUpdate  one durable update of a cached record (api_p50_ms: through
//                 the record endpoint), beside the same raw single insert;
//                 raw_prefix_p50_ms is raw SQLite's insert with the app's
//                 prefix index as well (ORVANE_SCALE_WRITES sets how many
//                 writes each of the two times, default 200: more for a
//                 steadier median or a profile of the writes alone, with
//                 ORVANE_SCALE_SKIP_RAW leaving out the raw side); the app's
//                 writes and the raw ones take turns, and ratio and
//                 ratio_prefix are the app's p50 over each raw p50; log_frames
//                 and raw_log_frames are the log frames one write adds (4 KiB
//                 pages, with an encrypted log's padding), on average, and
//                 log_frames_p50 the app's median (the mean also carries
//                 the odd write whose commit merges the full-text index's
//                 segments, hundreds of frames); commits and flushes are
//                 the app's commits and log flushes per write
//   ConcurrentCreates  four or eight writers creating at once, handing their
//                 creates to the app's shared record writes (as the record
//                 endpoint does, without HTTP: the most the endpoint can
//                 reach) or (api:1) posting to the record endpoint over HTTP:
//                 creates per second and log flushes per commit, beside raw
//                 SQLite with as many connections and raw SQLite writing the
//                 same rows in one batch (share_of_batch: the app's rate over
//                 the batch's); creates_per_commit is how many creates
//                 one commit took on average
//   SortByNewField the first request sorted by a field no view holds, on the
//                 app opened again, with the peak memory it added
//   FirstView     the first view request of the type after the app was
//                 opened again (warm and cold page cache), with the memory
//                 the table holds; built_ms is the same table built from the
//                 records (the app's first use), from_kept how many timed
//                 runs read the table the app keeps between starts
// ORVANE_PERF_CTL and ORVANE_PERF_ACK (the fifos of `perf record --control
// fifo:CTL,ACK -D -1`) limit a profile to the timed work of AddTextField,
// AccessRules, the single writes, ConcurrentCreates, FirstView and
// SortByNewField.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api_client.h"
#include "appdb/appdb.h"
#include "appdb/manifest.h"
#include "base/cancel.h"
#include "base/json.h"
#include "base/uuid.h"
#include "crypto/file_store.h"
#include "design/filter_time.h"
#include "design/view_compute.h"
#include "design/view_index.h"
#include "profile/profile.h"
#include "runtime/api/api_apps.h"
#include "runtime/api/api_records.h"
#include "runtime/designchange/design_change.h"
#include "runtime/designchange/followups.h"
#include "runtime/runtime.h"
#include "runtime/server.h"
#include "search/query.h"
#include "smoke.h"

namespace {

using namespace orvane;
namespace fs = std::filesystem;

constexpr int kBatch = 1000;
constexpr char kAppUuid[] = "0190a5e2-7b3c-7d4e-8f00-5ca1e0000001";

fs::path CacheDir() {
  const char* d = getenv("ORVANE_SCALE_DIR");
  return fs::path(d != nullptr && *d != '\0' ? d : "/tmp/orvane-scale");
}

std::vector<int64_t> Sizes() {
  const char* s = getenv("ORVANE_SCALE_SIZES");
  std::string text = s != nullptr && *s != '\0' ? s
                     : orvane::bench::Smoke()   ? "1000"
                                                : "10000,100000";
  std::vector<int64_t> out;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');) {
    if (!part.empty()) out.push_back(std::stoll(part));
  }
  return out;
}

// ---- Realistic text ----

// A vocabulary of pronounceable words, so that three-letter prefixes match a
// few hundredths of the records as they would in names and notes.
const std::vector<std::string>& Words() {
  static const std::vector<std::string> words = [] {
    const char* on[] = {"b",  "c",  "d",  "f",  "g",  "h",  "k",  "l",
                        "m",  "n",  "p",  "r",  "s",  "t",  "v",  "w",
                        "br", "cl", "dr", "st", "tr", "gr", "pl", "sh"};
    const char* nu[] = {"a", "e", "i", "o", "u", "ai", "ea", "ou"};
    const char* co[] = {"n", "r", "l", "s", "t", "m", "nd", "rt", "ck", "x"};
    std::vector<std::string> w;
    for (const char* a : on)
      for (const char* b : nu)
        for (const char* c : co) w.push_back(std::string(a) + b + c);
    return w;  // 1,920 words
  }();
  return words;
}

struct Rng {
  uint64_t s;
  uint64_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

std::string Phrase(Rng& r, int words) {
  const auto& w = Words();
  std::string out;
  for (int i = 0; i < words; ++i) {
    if (i) out += ' ';
    out += w[r.Next() % w.size()];
  }
  return out;
}

struct Row {
  std::string title, customer, city, status, notes;
};

Row RowFor(int64_t i) {
  Rng r{static_cast<uint64_t>(i) * 2654435761u + 17};
  Row row;
  row.title = Phrase(r, 3);
  row.customer = Phrase(r, 2);
  row.city = Phrase(r, 1);
  const char* statuses[] = {"open", "waiting", "done", "cancelled"};
  row.status = statuses[i % 4];
  row.notes = Phrase(r, 40);
  return row;
}

json::Object PayloadOf(const Row& row) {
  return json::Object{{"title", json::Value(row.title)},
                      {"customer", json::Value(row.customer)},
                      {"city", json::Value(row.city)},
                      {"status", json::Value(row.status)},
                      {"notes", json::Value(row.notes)}};
}

design::Change ChangeOf(const std::string& text) {
  auto parsed = json::Parse(text);
  return *design::ParseChange(parsed->as_object());
}

constexpr char kTypeChange[] = R"({"operations":[
  {"op":"add_document_type","params":{"documentType":{"name":"task","titleField":"title"}}},
  {"op":"add_field","params":{"documentType":"task","field":{"name":"title","type":"text"}}},
  {"op":"add_field","params":{"documentType":"task","field":{"name":"customer","type":"text"}}},
  {"op":"add_field","params":{"documentType":"task","field":{"name":"city","type":"text"}}},
  {"op":"add_field","params":{"documentType":"task","field":{"name":"status","type":"text"}}},
  {"op":"add_field","params":{"documentType":"task","field":{"name":"notes","type":"textarea"}}}]})";

// ---- The app side ----

struct Opened {
  std::shared_ptr<runtime::Runtime> rt;
  std::shared_ptr<runtime::App> app;
  std::string error;
};

std::string Mode(bool encrypted) { return encrypted ? "enc" : "plain"; }

std::shared_ptr<runtime::Runtime> NewRuntime(const fs::path& dir,
                                             std::string* error) {
  runtime::RuntimeOptions opts;
  opts.dir = dir.string();
  // The program's own file store, so an encrypted app built by one run
  // opens in the next.
  opts.keystore = std::make_shared<crypto::FileStore>(dir.string());
  auto rt = runtime::Runtime::New(opts);
  if (!rt) {
    *error = rt.error().message();
    return nullptr;
  }
  // The rows sent through the HTTP API show the launch's token and pass the
  // sign-in gate as a signed-in person's do: the local user bound to an
  // account (its own identifier, so the records stay its own) with a session
  // that lasts.
  profile::Profile& p = (*rt)->Profile();
  auto user = p.LocalUser();
  constexpr char kOrigin[] = "http://127.0.0.1:47301";
  const int64_t far = int64_t{4} << 40;  // about the year 2109
  std::string why;
  if (!user) {
    why = user.error().message();
  } else if (auto bound = p.BindAccount(user->uuid, kOrigin); !bound) {
    why = bound.error().message();
  } else if (auto saved = p.SaveSession(kOrigin, user->uuid, far, far);
             !saved) {
    why = saved.error().message();
  } else if (std::string state = (*rt)->LocalAuth().state; state != "ok") {
    why = "sign-in gate: " + state;
  }
  if (!why.empty()) {
    *error = why;
    return nullptr;
  }
  return *rt;
}

// With `drain`, the workflow queue is run after each batch, as the program
// does after every write request: the file then holds what a user's would.
base::Status LoadRecords(runtime::App& app, int64_t from, int64_t to,
                         bool drain = false) {
  for (int64_t start = from; start < to; start += kBatch) {
    if (drain && start > from) app.RunWorkflows(base::CancelToken());
    int64_t end = std::min(to, start + kBatch);
    ORVANE_RETURN_IF_ERROR(
        app.store->RunBatch([&](documents::Batch& b) -> base::Status {
          for (int64_t i = start; i < end; ++i) {
            Row row = RowFor(i);
            model::Document d;
            d.app_uuid = app.uuid;
            d.type = "task";
            d.title = row.title;
            d.payload = PayloadOf(row);
            ORVANE_RETURN_IF_ERROR(b.Create(d));
          }
          return base::Ok();
        }));
  }
  return base::Ok();
}

// A new app of the "task" type in `dir`, with no records.
Opened CreateApp(const fs::path& dir, bool encrypted) {
  Opened o;
  o.rt = NewRuntime(dir, &o.error);
  if (!o.rt) return o;
  if (encrypted) {
    runtime::CreateOptions c;
    c.uuid = kAppUuid;
    c.name = "Scale";
    c.standalone = true;
    c.seed_application = true;
    auto app = o.rt->CreateApp(c);
    if (!app) {
      o.error = app.error().message();
      return o;
    }
    o.app = *app;
  } else {
    // The program makes encrypted apps only; a plain one is registered by
    // hand to show what the encryption costs.
    appdb::Manifest m;
    m.application_uuid = kAppUuid;
    m.name = "Scale";
    m.created_at = runtime::NowMillis();
    m.app_format_version = 1;
    m.minimum_runtime_version = 1;
    m.encryption_mode = appdb::kEncryptionNone;
    fs::path path = dir / "apps" / (std::string(kAppUuid) + ".db");
    auto db = appdb::Create(path.string(), "", m);
    if (!db) {
      o.error = db.error().message();
      return o;
    }
    (void)(*db)->Exec(
        "INSERT INTO local_settings (key, value) VALUES ('standalone', "
        "'true')");
    (void)(*db)->Close();
    profile::AppReg reg;
    reg.app_uuid = kAppUuid;
    reg.name = "Scale";
    reg.path = path.string();
    reg.encryption_mode = appdb::kEncryptionNone;
    reg.local = true;
    if (auto st = o.rt->Profile().RegisterApp(reg); !st) {
      o.error = st.error().message();
      return o;
    }
    auto app = o.rt->OpenApp(kAppUuid);
    if (!app) {
      o.error = app.error().message();
      return o;
    }
    o.app = *app;
  }
  auto st =
      runtime::ApplyDesignChange(*o.rt, *o.app, ChangeOf(kTypeChange), nullptr);
  if (!st) o.error = st.error().message();
  return o;
}

// The app of `dir` (a cached app or a copy of one), opened by a runtime of
// its own.
Opened OpenExisting(const fs::path& dir) {
  Opened o;
  o.rt = NewRuntime(dir, &o.error);
  if (!o.rt) return o;
  auto app = o.rt->OpenApp(kAppUuid);
  if (!app) {
    o.error = app.error().message();
    return o;
  }
  o.app = *app;
  return o;
}

fs::path AppDir(int64_t n, bool encrypted) {
  return CacheDir() / fmt::format("n{}-{}", n, Mode(encrypted));
}

// The cached app of n records, built on first use. Its build rate is kept
// beside it.
std::string EnsureApp(int64_t n, bool encrypted) {
  fs::path dir = AppDir(n, encrypted);
  if (fs::exists(dir / "built")) return "";
  fs::remove_all(dir);
  fs::create_directories(dir);
  Opened o = CreateApp(dir, encrypted);
  if (!o.error.empty()) return o.error;
  auto t0 = std::chrono::steady_clock::now();
  if (auto st = LoadRecords(*o.app, 0, n, /*drain=*/true); !st)
    return st.error().message();
  o.app->RunWorkflows(base::CancelToken());
  double s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
          .count();
  (void)o.rt->Close();
  std::ofstream(dir / "built") << fmt::format("{:.0f} records/s\n", n / s);
  return "";
}

// Syncs the files under `dir` to disk and, when `drop`, drops them from the
// page cache. A copy made just before a timed row is otherwise written back
// while the row runs, and every sync the row makes waits behind it: single
// writes into a fresh copy of the 1M app took up to a second.
void SyncToDisk(const fs::path& dir, bool drop = false) {
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    int fd = ::open(e.path().c_str(), O_RDONLY);
    if (fd < 0) continue;
    ::fdatasync(fd);
    if (drop) ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

// A fresh copy of the cached app, for benchmarks that change it.
fs::path CopyApp(int64_t n, bool encrypted) {
  fs::path src = AppDir(n, encrypted);
  fs::path dst = CacheDir() / fmt::format("scratch-{}", Mode(encrypted));
  fs::remove_all(dst);
  fs::copy(src, dst, fs::copy_options::recursive);
  SyncToDisk(dst);
  return dst;
}

// The state of the write-ahead logs under `dir`, as their shared-memory
// indexes (plain in every app) hold it: the log file's own length also
// counts what it keeps written ahead.
struct LogMark {
  // Per index file: the frames the log holds and the salt of its header,
  // which changes each time the log starts over from its first frame.
  std::map<std::string, std::pair<uint32_t, uint64_t>> logs;
};

LogMark MarkLogs(const fs::path& dir) {
  LogMark mark;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file() || !e.path().string().ends_with("-shm")) continue;
    std::ifstream in(e.path(), std::ios::binary);
    char header[40] = {};
    if (!in.read(header, sizeof header)) continue;
    uint32_t max_frame = 0;  // the index header's mxFrame
    uint64_t salt = 0;       // and its aSalt
    std::memcpy(&max_frame, header + 16, sizeof max_frame);
    std::memcpy(&salt, header + 32, sizeof salt);
    mark.logs[e.path().string()] = {max_frame, salt};
  }
  return mark;
}

// The frames the commits between two marks added. A log that started over
// meanwhile holds only frames written since, all of them counted (taking the
// difference, or nothing, would count such a commit as a few frames or none).
int64_t FramesAdded(const LogMark& before, const LogMark& after) {
  int64_t frames = 0;
  for (const auto& [path, now] : after.logs) {
    auto was = before.logs.find(path);
    if (was == before.logs.end() || was->second.second != now.second ||
        now.first < was->second.first) {
      frames += now.first;
    } else {
      frames += now.first - was->second.first;
    }
  }
  return frames;
}

// Drops the app's files from the page cache (what a cold start finds).
void DropFromPageCache(const fs::path& dir) { SyncToDisk(dir, /*drop=*/true); }

// Peak resident memory since the last reset, in MB.
void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }
double PeakMemoryMb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}
double CurrentMemoryMb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// ---- The raw side: the same rows in one table plus an FTS5 table ----

struct Raw {
  sqlite3* db = nullptr;
  // Log frames its commits wrote, and the log's length after the last one.
  int64_t frames = 0;
  int log_pages = 0;
  ~Raw() { sqlite3_close_v2(db); }
  void Exec(const char* sql) {
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  }
};

constexpr char kRawSchema[] = R"sql(
PRAGMA journal_mode = WAL;
CREATE TABLE IF NOT EXISTS rec (id TEXT PRIMARY KEY, type TEXT NOT NULL,
  title TEXT NOT NULL, payload TEXT NOT NULL, updated_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS rec_type_updated ON rec (type, updated_at DESC);
CREATE VIRTUAL TABLE IF NOT EXISTS rec_fts USING fts5(id UNINDEXED, title, body);
)sql";

// The same with the three-letter prefix index the app keeps for search as
// you type: shown beside the bulk load to tell what the prefix index costs
// from what the rest of the app's write costs.
constexpr char kRawPrefixSchema[] = R"sql(
PRAGMA journal_mode = WAL;
CREATE TABLE IF NOT EXISTS rec (id TEXT PRIMARY KEY, type TEXT NOT NULL,
  title TEXT NOT NULL, payload TEXT NOT NULL, updated_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS rec_type_updated ON rec (type, updated_at DESC);
CREATE VIRTUAL TABLE IF NOT EXISTS rec_fts USING fts5(id UNINDEXED, title, body,
  prefix = '3');
)sql";

std::unique_ptr<Raw> OpenRaw(const fs::path& file) {
  auto r = std::make_unique<Raw>();
  sqlite3_open(file.c_str(), &r->db);
  r->Exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;");
  // Counts the frames each commit adds, checkpointing as SQLite's own
  // automatic checkpoint (which this hook replaces) would.
  sqlite3_wal_hook(
      r->db,
      [](void* arg, sqlite3* db, const char* name, int pages) {
        auto* raw = static_cast<Raw*>(arg);
        raw->frames += pages >= raw->log_pages ? pages - raw->log_pages : pages;
        raw->log_pages = pages;
        if (pages >= 1000) sqlite3_wal_checkpoint(db, name);
        return SQLITE_OK;
      },
      r.get());
  return r;
}

void RawLoad(Raw& r, int64_t from, int64_t to) {
  sqlite3_stmt *ins, *fts;
  sqlite3_prepare_v2(r.db, "INSERT INTO rec VALUES (?, 'task', ?, ?, ?)", -1,
                     &ins, nullptr);
  sqlite3_prepare_v2(r.db, "INSERT INTO rec_fts VALUES (?, ?, ?)", -1, &fts,
                     nullptr);
  for (int64_t start = from; start < to; start += kBatch) {
    r.Exec("BEGIN IMMEDIATE");
    for (int64_t i = start; i < std::min(to, start + kBatch); ++i) {
      Row row = RowFor(i);
      std::string id = base::NewUUID();
      std::string payload = json::WriteCompact(json::Value(PayloadOf(row)));
      std::string body =
          row.customer + "\n" + row.city + "\n" + row.status + "\n" + row.notes;
      sqlite3_bind_text(ins, 1, id.data(), id.size(), SQLITE_STATIC);
      sqlite3_bind_text(ins, 2, row.title.data(), row.title.size(),
                        SQLITE_STATIC);
      sqlite3_bind_text(ins, 3, payload.data(), payload.size(), SQLITE_STATIC);
      sqlite3_bind_int64(ins, 4, runtime::NowMillis());
      sqlite3_step(ins);
      sqlite3_reset(ins);
      sqlite3_bind_text(fts, 1, id.data(), id.size(), SQLITE_STATIC);
      sqlite3_bind_text(fts, 2, row.title.data(), row.title.size(),
                        SQLITE_STATIC);
      sqlite3_bind_text(fts, 3, body.data(), body.size(), SQLITE_STATIC);
      sqlite3_step(fts);
      sqlite3_reset(fts);
    }
    r.Exec("COMMIT");
  }
  sqlite3_finalize(ins);
  sqlite3_finalize(fts);
}

fs::path RawFile(int64_t n) {
  return CacheDir() / fmt::format("n{}-raw", n) / "raw.db";
}

// The raw file of n rows with the prefix index as well: the yardstick of a
// load into an app of n records, which keeps one.
fs::path RawPrefixFile(int64_t n) {
  return CacheDir() / fmt::format("n{}-rawprefix", n) / "raw.db";
}

// Builds `file` with `schema` and n rows once; later runs find it built.
void EnsureRawFile(const fs::path& file, const char* schema, int64_t n) {
  if (fs::exists(file.parent_path() / "built")) return;
  fs::remove_all(file.parent_path());
  fs::create_directories(file.parent_path());
  auto r = OpenRaw(file);
  r->Exec(schema);
  RawLoad(*r, 0, n);
  std::ofstream(file.parent_path() / "built") << "ok\n";
}

void EnsureRaw(int64_t n) { EnsureRawFile(RawFile(n), kRawSchema, n); }

void EnsureRawPrefix(int64_t n) {
  EnsureRawFile(RawPrefixFile(n), kRawPrefixSchema, n);
}

// Runs fn and returns its time in milliseconds.
template <typename F>
double TimeMs(F&& fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now() - t0)
      .count();
}

// The CPU time of every thread of the process so far, in seconds.
double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Turns a `perf record --control fifo:CTL,ACK -D -1` on or off when
// ORVANE_PERF_CTL and ORVANE_PERF_ACK name its fifos, so that a profile holds
// only the timed work of a row, not the copies and opens around it.
void Profile(bool on) {
  const char* ctl = getenv("ORVANE_PERF_CTL");
  const char* ack = getenv("ORVANE_PERF_ACK");
  if (ctl == nullptr || ack == nullptr) return;
  std::ofstream(ctl) << (on ? "enable\n" : "disable\n") << std::flush;
  std::string reply;
  std::ifstream(ack) >> reply;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double RawFirstPageMs(int64_t n, bool cold) {
  std::vector<double> times;
  for (int i = 0; i < 5; ++i) {
    if (cold) DropFromPageCache(RawFile(n).parent_path());
    times.push_back(TimeMs([&] {
      auto r = OpenRaw(RawFile(n));
      sqlite3_stmt* st;
      sqlite3_prepare_v2(r->db,
                         "SELECT id, title, payload FROM rec WHERE type = "
                         "'task' ORDER BY updated_at DESC LIMIT 50",
                         -1, &st, nullptr);
      while (sqlite3_step(st) == SQLITE_ROW) {
      }
      sqlite3_finalize(st);
    }));
  }
  return Median(times);
}

double RawSearchMs(int64_t n, const std::string& match) {
  auto r = OpenRaw(RawFile(n));
  std::vector<double> times;
  for (int i = 0; i < 5; ++i) {
    times.push_back(TimeMs([&] {
      sqlite3_stmt* st;
      sqlite3_prepare_v2(
          r->db,
          "SELECT r.id, r.title, snippet(rec_fts, 2, '[', ']', '...', 12) "
          "FROM rec_fts JOIN rec r ON r.id = rec_fts.id WHERE rec_fts MATCH ? "
          "ORDER BY bm25(rec_fts) LIMIT 50",
          -1, &st, nullptr);
      sqlite3_bind_text(st, 1, match.data(), match.size(), SQLITE_STATIC);
      while (sqlite3_step(st) == SQLITE_ROW) {
      }
      sqlite3_finalize(st);
    }));
  }
  return Median(times);
}

// ---- Benchmarks ----

// The local server over the opened app with the app and record endpoints, as
// the program serves the page; null (and the row skipped) when it cannot.
std::unique_ptr<runtime::Server> Serve(benchmark::State& state,
                                       const Opened& o) {
  runtime::ServeOptions so;
  runtime::RegisterAppHandlers(so.handlers);
  runtime::RegisterRecordHandlers(so.handlers);
  auto server = runtime::Server::Serve(o.rt, "127.0.0.1:0", std::move(so));
  if (!server) {
    state.SkipWithError(server.error().message().c_str());
    return nullptr;
  }
  return std::move(*server);
}

std::string RecordsPath() { return fmt::format("/api/apps/{}/docs", kAppUuid); }

// A create's body as the page sends it.
std::string CreateBody(const Row& row) {
  return json::WriteCompact(
      json::Value(json::Object{{"type", json::Value("task")},
                               {"payload", json::Value(PayloadOf(row))}}));
}

bool Prepare(benchmark::State& state, int64_t n, bool encrypted) {
  if (std::string err = EnsureApp(n, encrypted); !err.empty()) {
    state.SkipWithError(err.c_str());
    return false;
  }
  EnsureRaw(n);
  return true;
}

void OpenFirstPage(benchmark::State& state, bool cold) {
  const int64_t n = state.range(0);
  const bool enc = state.range(1) != 0;
  if (!Prepare(state, n, enc)) return;
  std::string error;
  auto rt = NewRuntime(AppDir(n, enc), &error);
  if (!rt) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    (void)rt->CloseApp(kAppUuid);
    if (cold) DropFromPageCache(AppDir(n, enc) / "apps");
    state.ResumeTiming();
    auto app = rt->OpenApp(kAppUuid);
    if (!app) {
      state.SkipWithError(app.error().message().c_str());
      break;
    }
    documents::ListOptions o;
    o.limit = 50;
    auto page = (*app)->store->List("task", o);
    if (!page || page->size() != 50) state.SkipWithError("first page");
  }
  (void)rt->Close();
  state.counters["raw_ms"] = RawFirstPageMs(n, cold);
}

void BM_Open(benchmark::State& state) { OpenFirstPage(state, false); }
void BM_OpenCold(benchmark::State& state) { OpenFirstPage(state, true); }

void BM_DocCount(benchmark::State& state) {
  const int64_t n = state.range(0);
  const bool enc = state.range(1) != 0;
  if (!Prepare(state, n, enc)) return;
  std::string error;
  auto rt = NewRuntime(AppDir(n, enc), &error);
  if (!rt) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) {
    auto count = rt->DocCount(kAppUuid);
    if (!count || *count != n) state.SkipWithError("count");
  }
  (void)rt->Close();
}

// Runs the app's load and raw SQLite's (with and without the prefix index)
// in turn, several rounds, and reports the medians: on a shared machine one
// run of each can land in different weather, and the ratio of a round is
// taken from runs made side by side.
void BM_BulkLoad(benchmark::State& state) {
  const bool enc = state.range(0) != 0;
  const int64_t kRecords = orvane::bench::Sized(20, 1) * kBatch;
  const int kRounds = orvane::bench::Sized(5, 1);
  std::vector<double> app_rates, raw_rates, raw_prefix_rates, ratios;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      fs::path dir = CacheDir() / fmt::format("bulk-{}", Mode(enc));
      fs::remove_all(dir);
      fs::create_directories(dir);
      Opened o = CreateApp(dir, enc);
      if (!o.error.empty()) {
        state.SkipWithError(o.error.c_str());
        return;
      }
      base::Status st = base::Ok();
      const double app_ms =
          TimeMs([&] { st = LoadRecords(*o.app, 0, kRecords); });
      if (!st) {
        state.SkipWithError(st.error().message().c_str());
        return;
      }
      (void)o.rt->Close();
      auto raw_rate_of = [&](const char* schema, const char* name) {
        auto r = OpenRaw(dir / name);
        r->Exec(schema);
        return kRecords / (TimeMs([&] { RawLoad(*r, 0, kRecords); }) / 1000);
      };
      app_rates.push_back(kRecords / (app_ms / 1000));
      raw_rates.push_back(raw_rate_of(kRawSchema, "raw.db"));
      raw_prefix_rates.push_back(
          raw_rate_of(kRawPrefixSchema, "raw-prefix.db"));
      ratios.push_back(app_rates.back() / raw_rates.back());
      fs::remove_all(dir);
    }
    state.SetIterationTime(kRecords / Median(app_rates));
  }
  state.counters["records_per_s"] = Median(app_rates);
  state.counters["raw_per_s"] = Median(raw_rates);
  state.counters["raw_prefix_per_s"] = Median(raw_prefix_rates);
  state.counters["ratio"] = Median(ratios);
}

// The next 20 batches of 1,000 creates into a copy of the cached app of n
// records, and the same rows into a copy of the raw file of n rows with the
// prefix index (the same indexes as the app's: the type-and-time index, FTS5
// with its three-letter prefix index), in alternating rounds. Each side's
// copy is made before its clock starts, so both load into files that are in
// the page cache, as a running app's are.
void BM_BulkLoadInto(benchmark::State& state) {
  const int64_t n = state.range(0);
  const bool enc = state.range(1) != 0;
  if (!Prepare(state, n, enc)) return;
  EnsureRawPrefix(n);
  const int64_t kRecords = orvane::bench::Sized(20, 1) * kBatch;
  const int kRounds = orvane::bench::Sized(5, 1);
  std::vector<double> app_rates, raw_rates, ratios;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      fs::path dir = CopyApp(n, enc);
      Opened o = OpenExisting(dir);
      if (!o.app) {
        state.SkipWithError(o.error.c_str());
        return;
      }
      base::Status st = base::Ok();
      const double app_ms =
          TimeMs([&] { st = LoadRecords(*o.app, n, n + kRecords); });
      (void)o.rt->Close();
      fs::remove_all(dir);
      if (!st) {
        state.SkipWithError(st.error().message().c_str());
        return;
      }
      app_rates.push_back(kRecords / (app_ms / 1000));
      if (getenv("ORVANE_SCALE_SKIP_RAW") != nullptr) continue;
      fs::path raw_dir = CacheDir() / "scratch-rawprefix";
      fs::remove_all(raw_dir);
      fs::copy(RawPrefixFile(n).parent_path(), raw_dir,
               fs::copy_options::recursive);
      SyncToDisk(raw_dir);
      double raw_ms = 0;
      {
        auto r = OpenRaw(raw_dir / "raw.db");
        raw_ms = TimeMs([&] { RawLoad(*r, n, n + kRecords); });
      }
      fs::remove_all(raw_dir);
      raw_rates.push_back(kRecords / (raw_ms / 1000));
      ratios.push_back(app_rates.back() / raw_rates.back());
    }
    state.SetIterationTime(kRecords / Median(app_rates));
  }
  state.counters["records_per_s"] = Median(app_rates);
  state.counters["raw_prefix_per_s"] = Median(raw_rates);
  state.counters["ratio"] = Median(ratios);
}

// The bytes of the database files (logs included) under `dir`.
double DbBytes(const fs::path& dir) {
  uintmax_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() &&
        e.path().string().find(".db") != std::string::npos)
      total += e.file_size();
  return static_cast<double>(total);
}

void BM_FileSize(benchmark::State& state) {
  const int64_t n = state.range(0);
  const bool enc = state.range(1) != 0;
  if (!Prepare(state, n, enc)) return;
  for (auto _ : state) {
  }
  state.counters["bytes_per_record"] = DbBytes(AppDir(n, enc) / "apps") / n;
  state.counters["raw_bytes_per_record"] =
      DbBytes(RawFile(n).parent_path()) / n;
}

// Opens a copy of the cached app, applies the change and reports time and
// the memory it added. With `probe`, another thread lists the first page of
// the type every 20 ms while the change runs, as pages would: the longest
// wait of one listing shows whether the app keeps serving.
void DesignChangeOnCopy(benchmark::State& state, const std::string& change,
                        bool probe = false) {
  const int64_t n = state.range(0);
  const bool enc = state.range(1) != 0;
  if (!Prepare(state, n, enc)) return;
  double added_mb = 0;
  double background_ms = 0;
  std::vector<double> probe_ms;
  double drain_ms = 0;
  double cpu_s = 0;
  double grown_bytes = 0;
  double before_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::path dir = CopyApp(n, enc);
    before_bytes = DbBytes(dir / "apps");
    Opened opened = OpenExisting(dir);
    if (!opened.app) {
      state.SkipWithError(opened.error.c_str());
      break;
    }
    double base_mb = CurrentMemoryMb();
    ResetPeakMemory();
    std::atomic<bool> done{false};
    std::thread prober;
    if (probe) {
      prober = std::thread([&, a = opened.app] {
        documents::ListOptions o;
        o.limit = 50;
        while (!done.load()) {
          double ms = TimeMs([&] { (void)a->store->List("task", o); });
          probe_ms.push_back(ms);
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      });
    }
    state.ResumeTiming();
    Profile(true);
    const double cpu_before = ProcessCpuSeconds();
    auto r = runtime::ApplyDesignChange(*opened.rt, *opened.app,
                                        ChangeOf(change), nullptr);
    // The design endpoint answers after the workflow queue is drained of the
    // rows the change's writes queued.
    if (r) {
      drain_ms = TimeMs([&] { opened.app->RunWorkflows(base::CancelToken()); });
    }
    Profile(false);
    cpu_s = ProcessCpuSeconds() - cpu_before;
    state.PauseTiming();
    done.store(true);
    if (prober.joinable()) prober.join();
    // Search entries catch up in the background after the change answers.
    background_ms = TimeMs([&] { runtime::WaitForFollowUps(*opened.app); });
    added_mb = std::max(added_mb, PeakMemoryMb() - base_mb);
    if (!r) state.SkipWithError(r.error().message().c_str());
    (void)opened.rt->Close();
    grown_bytes = DbBytes(dir / "apps") - before_bytes;
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  state.counters["added_peak_mb"] = added_mb;
  state.counters["drain_ms"] = drain_ms;
  // On a shared machine the wall time follows the other load; the CPU time
  // of all the threads (the listing thread's included) much less.
  state.counters["cpu_s"] = cpu_s;
  // What the change added to the closed app's files.
  state.counters["grown_bytes_per_record"] = grown_bytes / n;
  state.counters["grown_fraction"] =
      before_bytes > 0 ? grown_bytes / before_bytes : 0;
  state.counters["background_ms"] = background_ms;
  if (probe) {
    state.counters["list_p50_wait_ms"] = Median(probe_ms);
    state.counters["list_max_wait_ms"] =
        probe_ms.empty() ? 0
                         : *std::max_element(probe_ms.begin(), probe_ms.end());
    state.counters["lists_meanwhile"] = static_cast<double>(probe_ms.size());
  }
}

void BM_AddTextField(benchmark::State& state) {
  DesignChangeOnCopy(state, R"({"operations":[{"op":"add_field","params":
      {"documentType":"task","field":{"name":"extra","type":"text"}}}]})");
}

void BM_AccessRules(benchmark::State& state) {
  DesignChangeOnCopy(state, R"({"operations":[{"op":"update_form_access",
      "params":{"documentType":"task","access":{"readers":[
      {"audience":["user:11111111-1111-4111-8111-111111111111"]}]}}}]})",
                     /*probe=*/true);
}

// What raw SQLite alone takes to write the rows every re-derived record
// must leave, on a copy of the plain app's file, one thread, batches of 1,000
// in one transaction each (as the app's walk commits), newest change first:
// read the head's revision id and stored snapshot, insert the new revision
// row (its eleven columns) and its parent link, and move the head row to the
// new revision with the new lists. No workflow row is queued (the app queues
// none while it has no workflow), and nothing is encoded, compressed or
// hashed. With full:1 the new revision stores a copy of the head's stored
// snapshot (a whole record's size); with full:0 a 64-byte stand-in for a
// stored form that refers to its parent's. The time the app's AccessRules row
// can reach is bounded below by these. Their growth is not a bound: their
// pages end up less full than the app's (with the 64-byte form the file grows
// a little more than the app's does with whole snapshots).
void BM_AccessRulesFloor(benchmark::State& state) {
  const int64_t n = state.range(0);
  const bool full = state.range(1) != 0;
  if (!Prepare(state, n, false)) return;
  constexpr int kBatch = 1000;
  constexpr char kReaders[] =
      R"(["user:11111111-1111-4111-8111-111111111111"])";
  constexpr char kAuthor[] = "user:0190a5e2-7b3c-7d4e-8f00-5ca1e00000aa";
  constexpr char kDevice[] = "0190a5e2-7b3c-7d4e-8f00-5ca1e00000bb";
  const std::string hash(64, 'a');
  const std::string stand_in(64, 'x');
  double grown_bytes = 0, before_bytes = 0;
  int64_t written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::path dir = CopyApp(n, false);
    before_bytes = DbBytes(dir / "apps");
    sqlite3* db = nullptr;
    sqlite3_open((dir / "apps" / fmt::format("{}.db", kAppUuid)).c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA synchronous=FULL; PRAGMA cache_size=-16384; "
                 "PRAGMA wal_autocheckpoint=4096",
                 nullptr, nullptr, nullptr);
    auto prepare = [db](const char* sql) {
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
      return st;
    };
    sqlite3_stmt* read = prepare(
        "SELECT d.rowid, d.doc_uuid, d.revision_id, d.updated_at, r.snapshot "
        "FROM docs d JOIN document_revisions r "
        "ON r.revision_uuid = d.revision_id "
        "WHERE d.type = 'task' AND d.deleted_at IS NULL "
        "AND (d.updated_at, d.rowid) < (?1, ?2) "
        "ORDER BY d.updated_at DESC, d.rowid DESC LIMIT ?3");
    sqlite3_stmt* insert_revision = prepare(
        "INSERT OR IGNORE INTO document_revisions (revision_uuid, app_uuid, "
        "doc_uuid, snapshot, snapshot_hash, author, device, op, client_time, "
        "server_time, server_seq) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, 'security_change', ?, NULL, NULL)");
    sqlite3_stmt* insert_parent = prepare(
        "INSERT OR IGNORE INTO revision_parents (revision_uuid, parent_uuid, "
        "ord) VALUES (?, ?, 0)");
    sqlite3_stmt* update_head = prepare(
        "UPDATE docs SET updated_at = ?, updated_by = ?, updated_device = ?, "
        "revision_id = ?, readers = ?, authors = '[]' "
        "WHERE doc_uuid = ? AND revision_id = ?");
    auto bind_text = [](sqlite3_stmt* st, int i, std::string_view v) {
      sqlite3_bind_text(st, i, v.data(), static_cast<int>(v.size()),
                        SQLITE_STATIC);
    };
    auto run = [](sqlite3_stmt* st) {
      sqlite3_step(st);
      sqlite3_reset(st);
    };
    struct Head {
      int64_t rowid, updated_at;
      std::string doc, revision, snapshot;
    };
    const int64_t now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch())
            .count();
    int64_t after_time = INT64_MAX, after_rowid = INT64_MAX, sequence = 0;
    state.ResumeTiming();
    for (;;) {
      sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      std::vector<Head> heads;
      sqlite3_bind_int64(read, 1, after_time);
      sqlite3_bind_int64(read, 2, after_rowid);
      sqlite3_bind_int(read, 3, kBatch);
      while (sqlite3_step(read) == SQLITE_ROW) {
        auto text = [&](int i) {
          return std::string(
              reinterpret_cast<const char*>(sqlite3_column_text(read, i)),
              sqlite3_column_bytes(read, i));
        };
        Head h{sqlite3_column_int64(read, 0), sqlite3_column_int64(read, 3),
               text(1), text(2), full ? text(4) : stand_in};
        heads.push_back(std::move(h));
      }
      sqlite3_reset(read);
      if (heads.empty()) {
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        break;
      }
      after_time = heads.back().updated_at;
      after_rowid = heads.back().rowid;
      for (const Head& h : heads) {
        // Time-ordered like the program's revision ids.
        const int64_t ms = now_ms + sequence / 1000;
        const std::string revision = fmt::format(
            "{:08x}-{:04x}-7{:03x}-8{:03x}-{:012x}", ms >> 16, ms & 0xffff,
            (sequence >> 12) & 0xfff, sequence & 0xfff, sequence);
        ++sequence;
        bind_text(insert_revision, 1, revision);
        bind_text(insert_revision, 2, kAppUuid);
        bind_text(insert_revision, 3, h.doc);
        sqlite3_bind_blob(insert_revision, 4, h.snapshot.data(),
                          static_cast<int>(h.snapshot.size()), SQLITE_STATIC);
        bind_text(insert_revision, 5, hash);
        bind_text(insert_revision, 6, kAuthor);
        bind_text(insert_revision, 7, kDevice);
        sqlite3_bind_int64(insert_revision, 8, ms);
        run(insert_revision);
        bind_text(insert_parent, 1, revision);
        bind_text(insert_parent, 2, h.revision);
        run(insert_parent);
        sqlite3_bind_int64(update_head, 1, ms);
        bind_text(update_head, 2, kAuthor);
        bind_text(update_head, 3, kDevice);
        bind_text(update_head, 4, revision);
        bind_text(update_head, 5, kReaders);
        bind_text(update_head, 6, h.doc);
        bind_text(update_head, 7, h.revision);
        run(update_head);
        ++written;
      }
      if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(db));
        break;
      }
    }
    state.PauseTiming();
    for (sqlite3_stmt* st : {read, insert_revision, insert_parent, update_head})
      sqlite3_finalize(st);
    sqlite3_close_v2(db);
    grown_bytes = DbBytes(dir / "apps") - before_bytes;
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  state.counters["written"] = static_cast<double>(written);
  state.counters["grown_bytes_per_record"] = grown_bytes / n;
  state.counters["grown_fraction"] =
      before_bytes > 0 ? grown_bytes / before_bytes : 0;
}

void Search(benchmark::State& state, const std::string& query) {
  const int64_t n = state.range(0);
  const bool enc = state.range(1) != 0;
  if (!Prepare(state, n, enc)) return;
  Opened opened = OpenExisting(AppDir(n, enc));
  if (!opened.app) {
    state.SkipWithError(opened.error.c_str());
    return;
  }
  search::SearchRequest req;
  req.query = query;
  for (auto _ : state) {
    auto page =
        search::SearchPage(*opened.app->db, opened.app->CurrentIdentity(), req);
    if (!page) state.SkipWithError(page.error().message().c_str());
  }
  (void)opened.rt->Close();
  if (getenv("ORVANE_SCALE_SKIP_RAW") != nullptr) return;
  state.counters["raw_ms"] = RawSearchMs(n, search::BuildMatch(query));
}

// A prefix of one of the commonest first letters and a word made of it.
void BM_PrefixSearch(benchmark::State& state) { Search(state, "bra"); }
void BM_TwoWordSearch(benchmark::State& state) {
  Search(state, Words()[5] + " " + Words()[900]);
}

void BM_ListPage1(benchmark::State& state) {
  const int64_t n = state.range(0);
  const bool enc = state.range(1) != 0;
  if (!Prepare(state, n, enc)) return;
  Opened opened = OpenExisting(AppDir(n, enc));
  if (!opened.app) {
    state.SkipWithError(opened.error.c_str());
    return;
  }
  documents::ListOptions o;
  o.limit = 50;
  for (auto _ : state) {
    auto page = opened.app->store->List("task", o);
    if (!page || page->size() != 50) state.SkipWithError("page");
  }
  (void)opened.rt->Close();
}

// How many writes each single-write row times, on each side.
int SingleWrites() {
  const char* e = getenv("ORVANE_SCALE_WRITES");
  return e != nullptr && *e != '\0' ? std::max(1, atoi(e)) : 200;
}

// The raw yardstick of a single write: one row and its FTS row in their own
// durable transaction, on a copy of the raw file of n records and on a copy
// of the file whose FTS table has the app's three-letter prefix index too.
// The app's writes and the raw ones take turns, one each, so that both meet
// the disk as it is at that moment: timed one side after the other, the
// raw median moved between runs by more than the difference measured.
class RawSingleWriter {
 public:
  explicit RawSingleWriter(int64_t n) : next_(n) {
    if (getenv("ORVANE_SCALE_SKIP_RAW") != nullptr) return;
    EnsureRaw(n);
    EnsureRawPrefix(n);
    plain_ = OpenCopy(RawFile(n), "scratch-raw");
    prefix_ = OpenCopy(RawPrefixFile(n), "scratch-rawprefix");
  }
  ~RawSingleWriter() {
    plain_.reset();
    prefix_.reset();
    fs::remove_all(CacheDir() / "scratch-raw");
    fs::remove_all(CacheDir() / "scratch-rawprefix");
  }

  // One durable insert into each raw file, outside the row's timing.
  void Write(benchmark::State& state) {
    if (!plain_) return;
    state.PauseTiming();
    const int64_t i = next_++;
    plain_times_.push_back(TimeMs([&] { RawLoad(*plain_, i, i + 1); }));
    prefix_times_.push_back(TimeMs([&] { RawLoad(*prefix_, i, i + 1); }));
    state.ResumeTiming();
  }

  // The raw counters of the row, and the app's p50 as a share of each; the
  // same write through the HTTP API as api_p50_ms, and its share of each raw
  // p50 as api_ratio and api_ratio_prefix.
  void Counters(benchmark::State& state, double app_p50_ms,
                double api_p50_ms) const {
    state.counters["api_p50_ms"] = api_p50_ms;
    if (plain_times_.empty()) return;
    const double plain = Median(plain_times_);
    const double prefix = Median(prefix_times_);
    state.counters["raw_p50_ms"] = plain;
    state.counters["raw_prefix_p50_ms"] = prefix;
    state.counters["raw_log_frames"] =
        static_cast<double>(plain_->frames) / plain_times_.size();
    state.counters["ratio"] = app_p50_ms / plain;
    state.counters["ratio_prefix"] = app_p50_ms / prefix;
    state.counters["api_ratio"] = api_p50_ms / plain;
    state.counters["api_ratio_prefix"] = api_p50_ms / prefix;
  }

 private:
  static std::unique_ptr<Raw> OpenCopy(const fs::path& file,
                                       const char* scratch) {
    fs::path dir = CacheDir() / scratch;
    fs::remove_all(dir);
    fs::copy(file.parent_path(), dir, fs::copy_options::recursive);
    SyncToDisk(dir);
    return OpenRaw(dir / "raw.db");
  }

  int64_t next_;
  std::unique_ptr<Raw> plain_, prefix_;
  std::vector<double> plain_times_, prefix_times_;
};

// What each single write of the app costs its log: frames (the mean, and the
// median, which leaves out the odd write whose commit also merges the
// full-text index's segments), and the commits and disk flushes of the app's
// one connection, through which every thread writes, from the write's start
// to its answer.
class WriteCosts {
 public:
  WriteCosts(const fs::path& dir, const appdb::DB& db) : dir_(dir), db_(db) {}

  template <typename F>
  void Count(F&& write) {
    const LogMark log = MarkLogs(dir_);
    const appdb::DB::FlushStats was = db_.flush_stats();
    write();
    const appdb::DB::FlushStats now = db_.flush_stats();
    frames_.push_back(static_cast<double>(FramesAdded(log, MarkLogs(dir_))));
    commits_ += now.commits - was.commits;
    flushes_ += now.flushes - was.flushes;
  }

  void Counters(benchmark::State& state) const {
    if (frames_.empty()) return;
    double sum = 0;
    for (double f : frames_) sum += f;
    const double n = static_cast<double>(frames_.size());
    state.counters["log_frames"] = sum / n;
    state.counters["log_frames_p50"] = Median(frames_);
    state.counters["commits"] = static_cast<double>(commits_) / n;
    state.counters["flushes"] = static_cast<double>(flushes_) / n;
  }

 private:
  fs::path dir_;
  const appdb::DB& db_;
  std::vector<double> frames_;
  uint64_t commits_ = 0, flushes_ = 0;
};

void BM_SingleCreate(benchmark::State& state) {
  const int64_t n = state.range(0);
  const bool enc = state.range(1) != 0;
  if (!Prepare(state, n, enc)) return;
  fs::path dir = CopyApp(n, enc);
  Opened opened = OpenExisting(dir);
  if (!opened.app) {
    state.SkipWithError(opened.error.c_str());
    return;
  }
  std::vector<double> times;
  int64_t i = n;
  auto next = [&i] {
    Row row = RowFor(i++);
    model::Document d;
    d.app_uuid = kAppUuid;
    d.type = "task";
    d.title = row.title;
    d.payload = PayloadOf(row);
    return d;
  };
  WriteCosts costs(dir, *opened.app->db);
  RawSingleWriter raw(n);
  auto server = Serve(state, opened);
  if (!server) return;
  std::vector<double> api;
  Profile(true);
  {
    bench::ApiClient client(*server);
    for (auto _ : state) {
      model::Document d = next();
      costs.Count([&] {
        times.push_back(TimeMs([&] {
          if (auto r = opened.app->store->Create(d); !r)
            state.SkipWithError(r.error().message().c_str());
        }));
      });
      raw.Write(state);
      // The same through the record endpoint, as the page sends it.
      state.PauseTiming();
      const std::string body = CreateBody(RowFor(i++));
      api.push_back(TimeMs([&] {
        if (client.Send("POST", RecordsPath(), body) != 201)
          state.SkipWithError(client.last().c_str());
      }));
      state.ResumeTiming();
    }
  }
  Profile(false);
  server.reset();
  // As the record endpoint answers: each create followed by the drain of the
  // workflow queue, which the endpoint runs before it answers.
  std::vector<double> answered;
  for (int k = 0; k < orvane::bench::Sized(SingleWrites(), 1); ++k) {
    model::Document d = next();
    answered.push_back(TimeMs([&] {
      if (auto r = opened.app->store->Create(d); !r)
        state.SkipWithError(r.error().message().c_str());
      opened.app->RunWorkflows(base::CancelToken());
    }));
  }
  (void)opened.rt->Close();
  fs::remove_all(dir);
  state.counters["p50_ms"] = Median(times);
  state.counters["answered_p50_ms"] = Median(answered);
  costs.Counters(state);
  raw.Counters(state, Median(times), Median(api));
}

void BM_SingleUpdate(benchmark::State& state) {
  const int64_t n = state.range(0);
  const bool enc = state.range(1) != 0;
  if (!Prepare(state, n, enc)) return;
  fs::path dir = CopyApp(n, enc);
  Opened opened = OpenExisting(dir);
  if (!opened.app) {
    state.SkipWithError(opened.error.c_str());
    return;
  }
  // Records of the cached app, each updated in turn.
  documents::ListOptions o;
  o.limit = 200;
  auto page = opened.app->store->List("task", o);
  if (!page || page->empty()) {
    state.SkipWithError("no records to update");
    return;
  }
  // The first half is updated through the store, the second through the
  // record endpoint.
  std::vector<model::Document> docs = std::move(*page);
  std::vector<model::Document> api_docs(
      std::make_move_iterator(docs.begin() + docs.size() / 2),
      std::make_move_iterator(docs.end()));
  docs.resize(docs.size() - api_docs.size());
  std::vector<double> times, api;
  size_t i = 0;
  WriteCosts costs(dir, *opened.app->db);
  RawSingleWriter raw(n);
  auto server = Serve(state, opened);
  if (!server) return;
  Profile(true);
  {
    bench::ApiClient client(*server);
    for (auto _ : state) {
      model::Document& d = docs[i % docs.size()];
      d.title += "!";
      d.payload->Set("status", json::Value("done"));
      costs.Count([&] {
        times.push_back(TimeMs([&] {
          if (auto r = opened.app->store->Update(d, d.revision_id); !r)
            state.SkipWithError(r.error().message().c_str());
        }));
      });
      raw.Write(state);
      // The same through the record endpoint, as the page's save sends it.
      state.PauseTiming();
      model::Document& a = api_docs[i % api_docs.size()];
      a.payload->Set("status",
                     json::Value(a.payload->Find("status")->as_string() + "!"));
      const std::string body = json::WriteCompact(
          json::Value(json::Object{{"baseRevision", json::Value(a.revision_id)},
                                   {"payload", json::Value(*a.payload)}}));
      api.push_back(TimeMs([&] {
        if (client.Send("PUT", RecordsPath() + "/" + a.uuid, body) != 200)
          state.SkipWithError(client.last().c_str());
      }));
      if (auto answer = json::Parse(client.last());
          answer && answer->is_object() && answer->Find("revision")) {
        a.revision_id = answer->Find("revision")->as_string();
      }
      state.ResumeTiming();
      ++i;
    }
  }
  Profile(false);
  server.reset();
  (void)opened.rt->Close();
  fs::remove_all(dir);
  state.counters["p50_ms"] = Median(times);
  costs.Counters(state);
  raw.Counters(state, Median(times), Median(api));
}

// Writers creating records at once, each create its own request: how many
// the app commits per second and how many log flushes each commit costs,
// beside raw SQLite with as many connections, each insert its own durable
// transaction, and beside raw SQLite writing the same number of rows in one
// batch (raw_batch_per_s). With `api`, each writer is a client of the local
// server posting to the record endpoint over a keep-alive connection, as the
// page does; otherwise it hands its creates to the app's shared record
// writes directly.
void BM_ConcurrentCreates(benchmark::State& state) {
  const int64_t n = state.range(0);
  const bool enc = state.range(1) != 0;
  const int writers = static_cast<int>(state.range(2));
  const bool api = state.range(3) != 0;
  // A thousand records a round, the raw batch's size.
  const int each = orvane::bench::Sized(kBatch, 2 * writers) / writers;
  if (!Prepare(state, n, enc)) return;
  fs::path dir = CopyApp(n, enc);
  Opened opened = OpenExisting(dir);
  if (!opened.app) {
    state.SkipWithError(opened.error.c_str());
    return;
  }
  std::unique_ptr<runtime::Server> server;
  if (api && !(server = Serve(state, opened))) return;
  double app_s = 0;
  uint64_t commits = 0, flushes = 0;
  int64_t next = n;
  Profile(true);
  for (auto _ : state) {
    const appdb::DB::FlushStats before = opened.app->db->flush_stats();
    const int64_t first = next;
    next += int64_t{writers} * each;
    // Connections are made before the clock starts, as a page's are open.
    std::vector<std::unique_ptr<bench::ApiClient>> clients;
    for (int t = 0; api && t < writers; ++t)
      clients.push_back(std::make_unique<bench::ApiClient>(*server));
    app_s +=
        TimeMs([&] {
          std::vector<std::thread> threads;
          for (int t = 0; t < writers; ++t) {
            threads.emplace_back([&, t] {
              for (int k = 0; k < each; ++k) {
                Row row = RowFor(first + int64_t{t} * each + k);
                if (api) {
                  if (clients[t]->Send("POST", RecordsPath(),
                                       CreateBody(row)) != 201)
                    state.SkipWithError(clients[t]->last().c_str());
                  continue;
                }
                model::Document d;
                d.app_uuid = kAppUuid;
                d.type = "task";
                d.title = row.title;
                d.payload = PayloadOf(row);
                auto r = opened.app->record_writes->Run(
                    "", [&](documents::Batch& b) { return b.CreateTaking(d); });
                if (!r) state.SkipWithError(r.error().message().c_str());
              }
            });
          }
          for (std::thread& th : threads) th.join();
        }) /
        1000;
    const appdb::DB::FlushStats after = opened.app->db->flush_stats();
    commits += after.commits - before.commits;
    flushes += after.flushes - before.flushes;
  }
  Profile(false);
  server.reset();
  (void)opened.rt->Close();
  fs::remove_all(dir);
  const double total = double(state.iterations()) * writers * each;
  state.counters["creates_per_s"] = app_s > 0 ? total / app_s : 0;
  state.counters["flushes_per_commit"] =
      commits > 0 ? double(flushes) / double(commits) : 0;
  // How many creates share a commit: every commit pays the full-text index's
  // flush (and, on average, its merges) and the log's padding once.
  state.counters["creates_per_commit"] =
      commits > 0 ? total / double(commits) : 0;
  if (getenv("ORVANE_SCALE_SKIP_RAW") != nullptr) return;

  fs::path raw_dir = CacheDir() / "scratch-raw";
  fs::remove_all(raw_dir);
  fs::create_directories(raw_dir);
  fs::copy(RawFile(n).parent_path(), raw_dir, fs::copy_options::recursive);
  SyncToDisk(raw_dir);
  std::vector<std::unique_ptr<Raw>> raws;
  for (int t = 0; t < writers; ++t) {
    raws.push_back(OpenRaw(raw_dir / "raw.db"));
    sqlite3_busy_timeout(raws.back()->db, 10000);
  }
  const double raw_s = TimeMs([&] {
                         std::vector<std::thread> threads;
                         for (int t = 0; t < writers; ++t) {
                           threads.emplace_back([&, t] {
                             const int64_t from = next + int64_t{t} * each;
                             for (int k = 0; k < each; ++k)
                               RawLoad(*raws[t], from + k, from + k + 1);
                           });
                         }
                         for (std::thread& th : threads) th.join();
                       }) /
                       1000;
  next += int64_t{writers} * each;
  // The same number of rows in one transaction, three times.
  std::vector<double> batch_rates;
  for (int round = 0; round < 3; ++round) {
    const int64_t from = next;
    next += int64_t{writers} * each;
    batch_rates.push_back(
        writers * each /
        (TimeMs([&] { RawLoad(*raws[0], from, next); }) / 1000));
  }
  raws.clear();
  fs::remove_all(raw_dir);
  const double raw_rate = raw_s > 0 ? double(writers) * each / raw_s : 0;
  state.counters["raw_creates_per_s"] = raw_rate;
  state.counters["raw_batch_per_s"] = Median(batch_rates);
  state.counters["share_of_batch"] =
      state.counters["creates_per_s"] / Median(batch_rates);
}

void FirstView(benchmark::State& state, bool cold) {
  const int64_t n = state.range(0);
  const bool enc = state.range(1) != 0;
  if (!Prepare(state, n, enc)) return;
  std::string error;
  auto rt = NewRuntime(AppDir(n, enc), &error);
  if (!rt) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::vector<std::string> columns = {"title", "status"};
  auto first_view = [&](runtime::App& app) {
    auto source = app.view_index->Source(app.CurrentIdentity());
    return source->WithTable("task", columns,
                             [&](design::RecordTable& table,
                                 const std::vector<uint8_t>&) -> base::Status {
                               if (table.size() != static_cast<size_t>(n))
                                 return base::Fail(base::ErrorKind::kInternal,
                                                   "table size");
                               return base::Ok();
                             });
  };
  // A run before the timed ones: the app as a person meets it after using
  // it once (whatever the app keeps between starts is there). The table is
  // built from the records here, timed as built_ms.
  double built_ms = 0;
  {
    (void)rt->CloseApp(kAppUuid);
    std::error_code ec;
    fs::remove_all(
        AppDir(n, enc) / "apps" / (std::string(kAppUuid) + ".db-tables"), ec);
    auto app = rt->OpenApp(kAppUuid);
    if (!app) {
      state.SkipWithError(app.error().message().c_str());
      return;
    }
    base::Status st = base::Ok();
    built_ms = TimeMs([&] { st = first_view(**app); });
    if (!st) {
      state.SkipWithError(st.error().message().c_str());
      return;
    }
  }
  double table_mb = 0;
  size_t loaded = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)rt->CloseApp(kAppUuid);
    if (cold) DropFromPageCache(AppDir(n, enc) / "apps");
    auto app = rt->OpenApp(kAppUuid);
    if (!app) {
      state.SkipWithError(app.error().message().c_str());
      break;
    }
    Profile(true);
    state.ResumeTiming();
    auto st = first_view(**app);
    state.PauseTiming();
    Profile(false);
    if (!st) state.SkipWithError(st.error().message().c_str());
    for (const auto& [type, bytes] : (*app)->view_index->Tables())
      table_mb = std::max(table_mb, bytes / 1048576.0);
    loaded += (*app)->view_index->counts().loaded;
    state.ResumeTiming();
  }
  (void)rt->Close();
  state.counters["table_mb"] = table_mb;
  state.counters["built_ms"] = built_ms;
  state.counters["from_kept"] = static_cast<double>(loaded);
}

// The first request sorted by a field no view holds (the notes, forty
// words each, every one different), on the app opened again: its time, and
// how much the peak resident memory rose over the app's resting size (the
// table the first view needed, held). raw_ms is raw SQLite's first page
// ordered by the same field; by_status_ms the untimed first page by the
// status before it.
void BM_SortByNewField(benchmark::State& state) {
  const int64_t n = state.range(0);
  const bool enc = state.range(1) != 0;
  if (!Prepare(state, n, enc)) return;
  std::string error;
  auto rt = NewRuntime(AppDir(n, enc), &error);
  if (!rt) {
    state.SkipWithError(error.c_str());
    return;
  }
  auto view = [](std::string_view sort) {
    auto parsed = json::Parse(fmt::format(
        R"({{"name":"v","documentType":"task","sort":[{{"field":"{}"}}]}})",
        sort));
    return *design::ViewFromJson(*parsed);
  };
  const design::View by_status = view("status");
  const design::View by_notes = view("notes");
  auto page = [&](runtime::App& app, const design::View& v) {
    auto source = app.view_index->Source(app.CurrentIdentity());
    design::ViewPageRequest req;
    req.limit = 50;
    auto bundle = app.Bundle();
    auto data = design::ComputeViewPage(
        v, bundle.get(), "user:me", design::NowLocal(), *source, nullptr, req);
    if (!data) return base::Status(base::Fail(data.error()));
    return base::Status(base::Ok());
  };
  // Once untimed: whatever the app keeps between starts is there.
  {
    auto app = rt->OpenApp(kAppUuid);
    if (!app || !page(**app, by_status)) {
      state.SkipWithError("first view");
      return;
    }
    (void)rt->CloseApp(kAppUuid);
  }
  double added_mb = 0;
  std::vector<double> status_times;
  for (auto _ : state) {
    state.PauseTiming();
    (void)rt->CloseApp(kAppUuid);
    auto app = rt->OpenApp(kAppUuid);
    base::Status first = base::Ok();
    if (app)
      status_times.push_back(TimeMs([&] { first = page(**app, by_status); }));
    if (!app || !first) {
      state.SkipWithError("first view");
      break;
    }
    const double resting = CurrentMemoryMb();
    ResetPeakMemory();
    Profile(true);
    state.ResumeTiming();
    auto st = page(**app, by_notes);
    state.PauseTiming();
    Profile(false);
    if (!st) state.SkipWithError(st.error().message().c_str());
    added_mb = std::max(added_mb, PeakMemoryMb() - resting);
    state.ResumeTiming();
  }
  (void)rt->Close();
  state.counters["added_peak_mb"] = added_mb;
  // The first page by the status (four words, "cancelled" longer than a
  // sort column's prefix) on the app opened again, untimed above.
  if (!status_times.empty())
    state.counters["by_status_ms"] = Median(status_times);
  auto r = OpenRaw(RawFile(n));
  std::vector<double> times;
  for (int i = 0; i < 3; ++i) {
    times.push_back(TimeMs([&] {
      sqlite3_stmt* st;
      sqlite3_prepare_v2(r->db,
                         "SELECT id, title, payload FROM rec WHERE type = "
                         "'task' ORDER BY json_extract(payload, '$.notes') "
                         "LIMIT 50",
                         -1, &st, nullptr);
      while (sqlite3_step(st) == SQLITE_ROW) {
      }
      sqlite3_finalize(st);
    }));
  }
  state.counters["raw_ms"] = Median(times);
}

void BM_FirstView(benchmark::State& state) { FirstView(state, false); }
void BM_FirstViewCold(benchmark::State& state) { FirstView(state, true); }

void BySizeAndMode(benchmark::internal::Benchmark* b) {
  for (int64_t n : Sizes()) {
    b->Args({n, 0});
    b->Args({n, 1});
  }
  b->ArgNames({"n", "enc"});
}

BENCHMARK(BM_FileSize)->Apply(BySizeAndMode)->Iterations(1);
BENCHMARK(BM_Open)->Apply(BySizeAndMode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCold)
    ->Apply(BySizeAndMode)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(orvane::bench::Sized(5, 1));
BENCHMARK(BM_DocCount)->Apply(BySizeAndMode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListPage1)->Apply(BySizeAndMode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrefixSearch)->Apply(BySizeAndMode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoWordSearch)
    ->Apply(BySizeAndMode)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SingleCreate)
    ->Apply(BySizeAndMode)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(orvane::bench::Sized(SingleWrites(), 1));
BENCHMARK(BM_SingleUpdate)
    ->Apply(BySizeAndMode)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(orvane::bench::Sized(SingleWrites(), 1));
BENCHMARK(BM_ConcurrentCreates)
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (int64_t n : Sizes()) {
        b->Args({n, 0, 4, 0});
        b->Args({n, 1, 4, 0});
        b->Args({n, 1, 8, 0});
        b->Args({n, 1, 8, 1});
      }
      b->ArgNames({"n", "enc", "writers", "api"});
    })
    ->Unit(benchmark::kMillisecond)
    // Twenty rounds of a thousand creates: the full-text index merges its
    // segments in bursts every few dozen commits, and three rounds caught
    // them at one phase only, so a change of merge settings moved the rate
    // by a third either way while longer runs showed no difference.
    ->Iterations(orvane::bench::Sized(20, 1));
BENCHMARK(BM_AddTextField)
    ->Apply(BySizeAndMode)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_AccessRules)
    ->Apply(BySizeAndMode)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_AccessRulesFloor)
    ->ArgsProduct({Sizes(), {0, 1}})
    ->ArgNames({"n", "full"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_FirstView)
    ->Apply(BySizeAndMode)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(orvane::bench::Sized(3, 1));
BENCHMARK(BM_SortByNewField)
    ->Apply(BySizeAndMode)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(orvane::bench::Sized(3, 1));
BENCHMARK(BM_FirstViewCold)
    ->Apply(BySizeAndMode)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(orvane::bench::Sized(3, 1));
// Rates by the wall clock, as the raw side's; the time shown is the median
// round's.
BENCHMARK(BM_BulkLoad)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("enc")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(BM_BulkLoadInto)
    ->Apply(BySizeAndMode)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace
