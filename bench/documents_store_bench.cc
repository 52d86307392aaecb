// The record store's write pipeline and listing on an app of 20,000 records.
//
// Create/Update: one record per iteration through the full pipeline (head
// read, revision, head row, references, sync queue, workflow queue, one
// transaction and commit each), alternating with a baseline that inserts the
// same rows with plain prepared SQLite statements, one transaction each, on
// the same kind of file (a plain app database in the same folder). Counters:
// baseline_per_s, pipeline_per_s and ratio (pipeline / baseline).
//
// List: page 1 (50 records) of the 20,000-record type, as an editor who may
// read three records in four and as a manager, and a page near the end for
// the editor (every row's read rights tested); the counter p50_ms is the
// median time of one listing.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "appdb/appdb.h"
#include "base/json.h"
#include "base/sha256.h"
#include "base/uuid.h"
#include "documents/store.h"
#include "model/canonical.h"
#include "security/identity.h"
#include "smoke.h"

namespace {

namespace fs = std::filesystem;
using orvane::documents::Batch;
using orvane::documents::ListOptions;
using orvane::documents::Store;

const int kRecords = orvane::bench::Sized(20000, 400);
constexpr char kApp[] = "0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e6f";
constexpr char kUser[] = "11111111-1111-4111-8111-111111111111";
constexpr char kDevice[] = "22222222-2222-4222-8222-222222222222";

const fs::path& Dir() {
  static fs::path dir = [] {
    return orvane::bench::TempDir("documents-bench");
  }();
  return dir;
}

orvane::security::Identity Editor() {
  auto id = orvane::security::NewIdentity(kUser, kDevice, {"sales"}, {});
  id.role = "editor";
  return id;
}

// A record of about the size a small business form gives: a few short texts
// (indexed), numbers, a long note.
orvane::model::Document Record(int i) {
  orvane::model::Document d;
  d.app_uuid = kApp;
  d.type = "task";
  d.title = "Task number " + std::to_string(i);
  std::string payload =
      R"({"title":"Task number )" + std::to_string(i) +
      R"(","status":"open","client":"client-)" + std::to_string(i % 300) +
      R"(","owner":"user:)" + kUser + R"(","amount":)" + std::to_string(i * 7) +
      R"(.50,"priority":)" + std::to_string(i % 5) +
      R"(,"done":false,"notes":")" + std::string(180, 'n') + R"("})";
  d.payload = orvane::json::Parse(payload)->as_object();
  if (i % 4 == 1) d.security.readers = std::vector<std::string>{"group:sales"};
  if (i % 4 == 3) d.security.readers = std::vector<std::string>{"user:other"};
  return d;
}

// An app database holding kRecords records written through the pipeline in
// one batch.
std::shared_ptr<orvane::appdb::DB> SeededApp(const std::string& name) {
  orvane::appdb::Manifest m;
  m.application_uuid = kApp;
  auto db = orvane::appdb::Create((Dir() / name).string(), "", m);
  if (!db) {
    std::fprintf(stderr, "create: %s\n", db.error().message().c_str());
    std::abort();
  }
  Store store(*db, Editor());
  auto st = store.RunBatch([](Batch& batch) -> orvane::base::Status {
    for (int i = 0; i < kRecords; ++i) {
      orvane::model::Document d = Record(i);
      ORVANE_RETURN_IF_ERROR(batch.Create(d));
    }
    return orvane::base::Ok();
  });
  if (!st) {
    std::fprintf(stderr, "seed: %s\n", st.error().message().c_str());
    std::abort();
  }
  return *db;
}

struct PipelineApp {
  std::shared_ptr<orvane::appdb::DB> db;
  std::unique_ptr<Store> store;
  std::vector<orvane::model::Document> docs;  // records to update, as stored
};

PipelineApp& Pipeline() {
  static PipelineApp app = [] {
    PipelineApp a;
    a.db = SeededApp("pipeline.db");
    a.store = std::make_unique<Store>(a.db, Editor());
    a.store->SetShared(true);
    auto listed = a.store->List("task", {});
    a.docs = std::move(*listed);
    return a;
  }();
  return app;
}

// ---- Baseline: plain statements on a raw connection ----

struct Raw {
  sqlite3* db = nullptr;
  std::vector<std::pair<std::string, std::string>> heads;  // uuid, revision
};

void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
}

Raw& Baseline() {
  static Raw raw = [] {
    auto seeded = SeededApp("baseline.db");
    (void)seeded->Close();
    Raw r;
    std::string path = (Dir() / "baseline.db").string();
    Check(sqlite3_open_v2(path.c_str(), &r.db, SQLITE_OPEN_READWRITE, nullptr),
          r.db);
    // The connection settings every app database is opened with.
    Check(sqlite3_exec(r.db,
                       "PRAGMA busy_timeout=5000; PRAGMA journal_mode=WAL; "
                       "PRAGMA foreign_keys=on;",
                       nullptr, nullptr, nullptr),
          r.db);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(r.db,
                       "SELECT doc_uuid, revision_id FROM docs ORDER BY "
                       "updated_at DESC, rowid DESC",
                       -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
      r.heads.emplace_back(
          reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
          reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
    }
    sqlite3_finalize(s);
    return r;
  }();
  return raw;
}

class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) : db_(db) {
    Check(sqlite3_prepare_v2(db, sql, -1, &s_, nullptr), db);
  }
  ~Stmt() { sqlite3_finalize(s_); }
  Stmt& Text(int i, const std::string& v) {
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()),
                      SQLITE_STATIC);
    return *this;
  }
  Stmt& Blob(int i, const std::string& v) {
    sqlite3_bind_blob(s_, i, v.data(), static_cast<int>(v.size()),
                      SQLITE_STATIC);
    return *this;
  }
  Stmt& Int(int i, int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  void Run() {
    Check(sqlite3_step(s_), db_);
    sqlite3_reset(s_);
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* s_ = nullptr;
};

// The rows one write leaves, written with prepared statements reused across
// transactions. `base` is empty for a creation.
struct BaselineWriter {
  explicit BaselineWriter(sqlite3* db)
      : db(db),
        begin(db, "BEGIN IMMEDIATE"),
        commit(db, "COMMIT"),
        revision(db,
                 "INSERT INTO document_revisions (revision_uuid, app_uuid, "
                 "doc_uuid, snapshot, snapshot_hash, author, device, op, "
                 "client_time) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        parent(db,
               "INSERT INTO revision_parents (revision_uuid, parent_uuid) "
               "VALUES (?, ?)"),
        head(db,
             "INSERT INTO docs (doc_uuid, app_uuid, type, title, created_at, "
             "created_by, created_device, updated_at, updated_by, "
             "updated_device, revision_id, payload, meta, readers, authors) "
             "VALUES (?, ?, 'task', ?, ?, ?, ?, ?, ?, ?, ?, ?, 'null', ?, "
             "'null') ON CONFLICT(doc_uuid) DO UPDATE SET title = "
             "excluded.title, updated_at = excluded.updated_at, revision_id = "
             "excluded.revision_id, payload = excluded.payload"),
        clear_refs(db, "DELETE FROM doc_refs WHERE doc_uuid = ?"),
        ref(db,
            "INSERT INTO doc_refs (doc_uuid, field, value) VALUES (?, ?, ?)"),
        pending(db,
                "INSERT INTO pending_changes (change_uuid, app_uuid, doc_uuid, "
                "revision_uuid, base_revision, queued_at) VALUES (?, ?, ?, ?, "
                "?, ?)"),
        trigger(db,
                "INSERT INTO workflow_queue (trigger_type, doc_uuid, "
                "revision_uuid, queued_at) VALUES (?, ?, ?, ?)") {}

  // `snapshot` and `payload` are ready-made texts of the record; the refs are
  // its indexable fields.
  std::string Write(
      const std::string& uuid, const std::string& base,
      const std::string& title, const std::string& snapshot,
      const std::string& payload,
      const std::vector<std::pair<std::string, std::string>>& refs,
      int64_t now) {
    std::string rev = orvane::base::NewUUID();
    std::string hash = orvane::base::Sha256Hex(snapshot);
    std::string change = orvane::base::NewUUID();
    const std::string app = kApp, user = kUser, device = kDevice;
    const std::string op = base.empty() ? "create" : "update";
    const std::string readers = "[]";
    begin.Run();
    revision.Text(1, rev)
        .Text(2, app)
        .Text(3, uuid)
        .Blob(4, snapshot)
        .Text(5, hash)
        .Text(6, user)
        .Text(7, device)
        .Text(8, op)
        .Int(9, now)
        .Run();
    if (!base.empty()) parent.Text(1, rev).Text(2, base).Run();
    head.Text(1, uuid)
        .Text(2, app)
        .Text(3, title)
        .Int(4, now)
        .Text(5, user)
        .Text(6, device)
        .Int(7, now)
        .Text(8, user)
        .Text(9, device)
        .Text(10, rev)
        .Text(11, payload)
        .Text(12, readers)
        .Run();
    clear_refs.Text(1, uuid).Run();
    for (const auto& [field, value] : refs) {
      ref.Text(1, uuid).Text(2, field).Text(3, value).Run();
    }
    pending.Text(1, change)
        .Text(2, app)
        .Text(3, uuid)
        .Text(4, rev)
        .Text(5, base)
        .Int(6, now)
        .Run();
    const std::string trig =
        base.empty() ? "document_created" : "document_updated";
    trigger.Text(1, trig).Text(2, uuid).Text(3, rev).Int(4, now).Run();
    commit.Run();
    return rev;
  }

  sqlite3* db;
  Stmt begin, commit, revision, parent, head, clear_refs, ref, pending, trigger;
};

struct Prepared {
  std::string title, snapshot, payload;
  std::vector<std::pair<std::string, std::string>> refs;
};

Prepared Texts(int i) {
  orvane::model::Document d = Record(i);
  d.uuid = orvane::base::NewUUID();
  Prepared p;
  p.title = d.title;
  p.snapshot = *orvane::model::CanonicalJSON(d);
  p.payload = *orvane::model::CanonicalJSON(*d.payload);
  for (const auto& [k, v] : *d.payload) {
    if (v.is_string() && !v.as_string().empty() && v.as_string().size() <= 64) {
      p.refs.emplace_back(k, v.as_string());
    }
  }
  return p;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Times one baseline write and one pipeline write per iteration, alternately,
// so that both see the same disk and load; the counters are writes per second
// of each and their ratio (pipeline / baseline).
template <typename BaselineFn, typename PipelineFn>
void Paired(benchmark::State& state, BaselineFn baseline, PipelineFn pipeline) {
  using Clock = std::chrono::steady_clock;
  Clock::duration base_time{}, pipe_time{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    baseline();
    auto t1 = Clock::now();
    if (auto st = pipeline(); !st) {
      state.SkipWithError(st.error().message().c_str());
      break;
    }
    auto t2 = Clock::now();
    base_time += t1 - t0;
    pipe_time += t2 - t1;
  }
  double n = static_cast<double>(state.iterations());
  double base_s = std::chrono::duration<double>(base_time).count();
  double pipe_s = std::chrono::duration<double>(pipe_time).count();
  state.counters["baseline_per_s"] = base_s > 0 ? n / base_s : 0;
  state.counters["pipeline_per_s"] = pipe_s > 0 ? n / pipe_s : 0;
  state.counters["ratio"] = pipe_s > 0 ? base_s / pipe_s : 0;
}

void BM_Create(benchmark::State& state) {
  Store& store = *Pipeline().store;
  BaselineWriter w(Baseline().db);
  int i = kRecords;
  Paired(
      state,
      [&] {
        Prepared p = Texts(i);
        w.Write(orvane::base::NewUUID(), "", p.title, p.snapshot, p.payload,
                p.refs, NowMs());
      },
      [&]() -> orvane::base::Status {
        orvane::model::Document d = Record(i++);
        ORVANE_RETURN_IF_ERROR(store.Create(d));
        return orvane::base::Ok();
      });
}

void BM_Update(benchmark::State& state) {
  PipelineApp& app = Pipeline();
  Raw& raw = Baseline();
  BaselineWriter w(raw.db);
  size_t next = 0;
  Paired(
      state,
      [&] {
        auto& [uuid, rev] = raw.heads[next % raw.heads.size()];
        Prepared p = Texts(static_cast<int>(next));
        rev =
            w.Write(uuid, rev, p.title, p.snapshot, p.payload, p.refs, NowMs());
      },
      [&]() -> orvane::base::Status {
        orvane::model::Document& d = app.docs[next++ % app.docs.size()];
        d.title += "!";
        d.payload->Set("status", "done");
        ORVANE_RETURN_IF_ERROR(app.store->Update(d, d.revision_id));
        return orvane::base::Ok();
      });
}

void ListPage(benchmark::State& state, const std::string& role,
              int64_t offset) {
  Store& store = *Pipeline().store;
  auto id = Editor();
  id.role = role;
  store.SetIdentity(id);
  ListOptions page;
  page.limit = 50;
  page.offset = offset;
  std::vector<double> ms;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto docs = store.List("task", page);
    ms.push_back(std::chrono::duration<double, std::milli>(
                     std::chrono::steady_clock::now() - start)
                     .count());
    if (!docs || docs->size() != 50) state.SkipWithError("short page");
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms.empty() ? 0 : ms[ms.size() / 2];
  store.SetIdentity(Editor());
}

void BM_ListPage1Editor(benchmark::State& state) {
  ListPage(state, "editor", 0);
}
void BM_ListPage1Manager(benchmark::State& state) {
  ListPage(state, "manager", 0);
}
// A page near the end: every row of the type is tested.
void BM_ListDeepPageEditor(benchmark::State& state) {
  ListPage(state, "editor", kRecords * 3 / 4 - 100);
}

BENCHMARK(BM_Create)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Update)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ListPage1Editor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListPage1Manager)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListDeepPageEditor)->Unit(benchmark::kMillisecond);

}  // namespace
