// Views of one record type at 10,000, 100,000 and 1,000,000 records, computed
// as the view endpoint computes them: from the record tables of a ViewIndex
// over the app's database, labels read through the store, the rows sent read
// and trimmed. Each figure is the time of one answer; the counter p50_ms is
// the median over the iterations, cold_ms the first answer after the index was
// made (building the table from the database).
//
//   Table: a table view filtered by two conditions (status is any of two
//     options, amount at least 1000), sorted by due date, with a reference
//     and a person column labelled; the first page of 100 rows.
//   PlainPage, PlainPageHalfway: a table view without filter or sort (the
//     newest records first), its first page of 200 and the page of 200
//     halfway down, reached in one request as the scroll bar reaches it.
//   PlainPagesInTurn: the same view scrolled from the top after a record
//     was written: its first page and the 30 pages after it, each through
//     the cursor of the one before (first_ms, next_ms, next_worst_ms).
//   Board: a board over the status lanes with a filter (priority is not
//     low): every lane with its count and its first 20 cards.
//   Calendar: a calendar view of one month (the overlay filter the page sends
//     for a month window on the due date), first page of 200.
//   Lens: the table view with a viewer's lens applied (a title condition and
//     a sort by amount, descending), first page of 200.
//   SortByName: the view of every task with a viewer's lens of tasks with a
//     name, sorted by name (a text column the filter makes the table hold,
//     one distinct name per record), first page of 200: cold_ms places every
//     name in the order text is sorted in for people, later answers read the
//     places kept with the column.
//   LanePages: one lane of the board (status "todo") paged as its scroll bar
//     is dropped and the lane then scrolled: after a record was written
//     (so the lane's order kept from earlier pages no longer holds), the
//     page of 200 at the lane's middle by offset (jump_ms), the page after
//     it by its cursor (next_ms) and the lane's last page by offset
//     (end_ms); and as the page asks for the middle when its scroll bar is
//     dropped there, the lane's first page and then the middle through the
//     first page's cursor and an offset (page_jump_ms, both requests); each
//     the median over the iterations. sqlite_p50_ms is the middle page asked
//     of SQLite with OFFSET.
//   LaneJumps: every lane of the board with its scroll bar dropped at a
//     new place, nothing written between (see the function).
//   Beside each view, sqlite_p50_ms is the same selection asked of SQLite
//   directly (json_extract over the payload, ORDER BY with LIMIT, or GROUP BY
//   for the lane counts; no labels, no readers check, no cursor), and
//   vs_sqlite the ratio of the view's p50 to it: what the index saves or
//   costs against the plain query a first version would have issued. The
//   plain query runs on a raw SQLite file beside the app holding each task's
//   row with its content as JSON text (the app keeps a record's content only
//   in its head revision), made once from the app's own rows.
//   Dashboard: a dashboard of six cards over the tasks (a filtered sum, a
//     count, a bar and a pie by choice, a line by month, the eight latest
//     changes), as the dashboard endpoint computes it.
//   CalendarMonth: the four requests of a calendar page's month (the first
//     page, the first item from the month on, the undated items, the month's
//     items), beside the same four from raw SQLite.
//   SortAgain: a sort by a field no view holds, asked again.
//   FirstViewAfterStart: the table page as the first request after a start
//     (a new index over the app, whose tables an earlier one kept, closed or
//     killed right after building them), warm and cold, beside built_ms (the
//     table built from the records) and the same page from raw SQLite.
//   Question: a data question over the tasks, run over the record tables and
//     worded with the design's labels: a filtered count with samples
//     (count), a filtered sum (sum; its figure covers every matching record,
//     not only the 5,000 scanned), the average amount per status (avg_by),
//     the three busiest due months (months) and a sum with a comparison of
//     two fields (compare: tasks due before their last change).
//   Write: the cost the index adds to each record write: one update per
//     transaction and 1,000 updates per batch, each with and without the
//     index's projector (with a table of the type held, so every write is
//     noted), alternating; plus refresh_us, the time the next view takes to
//     read one changed record again.
//
// The seeded apps are kept in ORVANE_VIEW_BENCH_DIR (default
// /tmp/orvane-view-bench) and reused by later runs; seeding a million records
// takes a few minutes. ORVANE_VIEW_BENCH_SIZES (e.g. "10000,100000") picks the
// sizes. Run pinned to two cores:
//   taskset -c 0,1 build-release/bench/view_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "appdb/appdb.h"
#include "base/json.h"
#include "dataquery/describe.h"
#include "dataquery/run.h"
#include "design/dashboard_compute.h"
#include "design/filter_time.h"
#include "design/overlay.h"
#include "design/view_compute.h"
#include "design/view_index.h"
#include "documents/store.h"
#include "security/identity.h"
#include "smoke.h"

namespace orvane::design {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kApp[] = "0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e6f";
constexpr char kUser[] = "11111111-1111-4111-8111-111111111111";
constexpr char kDevice[] = "22222222-2222-4222-8222-222222222222";
constexpr int kCustomers = 1000;
constexpr int kPeople = 20;
constexpr const char* kStatus[] = {"todo", "doing", "review", "done"};
constexpr const char* kPriority[] = {"low", "medium", "high"};

fs::path Dir() {
  const char* env = std::getenv("ORVANE_VIEW_BENCH_DIR");
  fs::path dir = env != nullptr && *env ? env : "/tmp/orvane-view-bench";
  fs::create_directories(dir);
  return dir;
}

security::Identity Owner() {
  auto id = security::NewIdentity(kUser, kDevice, {}, {});
  id.role = "owner";
  return id;
}

std::string Customer(int i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "c0000000-0000-4000-8000-%012d", i);
  return buf;
}

std::string Person(int i) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "user:%08d-0000-4000-8000-000000000000", i);
  return i == 0 ? std::string("user:") + kUser : std::string(buf);
}

json::Object TaskPayload(uint64_t i, uint64_t salt) {
  const uint64_t h = (i + 1) * 2654435761u + salt * 40503u;
  char due[16];
  std::snprintf(due, sizeof due, "2024-%02d-%02d", static_cast<int>(h % 12) + 1,
                static_cast<int>((h >> 8) % 28) + 1);
  json::Object p;
  p.Set("name", "Task " + std::to_string(i));
  p.Set("status", kStatus[(h >> 3) % 4]);
  p.Set("priority", kPriority[(h >> 5) % 3]);
  p.Set("amount",
        *json::Value::NumberFromText(std::to_string((h >> 9) % 100000) + "." +
                                     std::to_string(10 + h % 90)));
  p.Set("due", std::string(due));
  p.Set("owner", Person(static_cast<int>((h >> 13) % kPeople)));
  p.Set("customer", Customer(static_cast<int>((h >> 17) % kCustomers)));
  p.Set("notes", std::string(120, 'n'));
  return p;
}

Bundle TaskBundle() {
  auto field = [](std::string name, std::string type,
                  std::vector<std::string> options = {}) {
    Field f;
    f.name = std::move(name);
    f.type = std::move(type);
    for (auto& o : options) f.options.push_back(Option{o, "", ""});
    return f;
  };
  Form task;
  task.document_type = "task";
  task.fields = {field("name", "text"),
                 field("status", "select", {"todo", "doing", "review", "done"}),
                 field("priority", "select", {"low", "medium", "high"}),
                 field("amount", "currency"),
                 field("due", "date"),
                 field("owner", "person"),
                 field("customer", "reference"),
                 field("notes", "textarea")};
  Form customer;
  customer.document_type = "customer";
  customer.fields = {field("name", "text")};
  Application app;
  DocTypeDef task_type, customer_type;
  task_type.name = "task";
  task_type.title_field = "name";
  customer_type.name = "customer";
  app.document_types = {task_type, customer_type};
  std::vector<View> views;
  auto view = [&](std::string_view json) {
    views.push_back(*ViewFromJson(*json::Parse(json)));
  };
  view(R"({"name":"table","documentType":"task",
      "filter":{"kind":"and","children":[
        {"field":"status","op":"in","value":["todo","doing"]},
        {"field":"amount","op":"gte","value":1000}]},
      "columns":[{"field":"name"},{"field":"customer"},{"field":"owner"},{"field":"amount"},{"field":"due"}],
      "sort":[{"field":"due"}]})");
  view(R"({"name":"board","documentType":"task","displayMode":"board",
      "filter":{"field":"priority","op":"neq","value":"low"},
      "sort":[{"field":"amount","desc":true}]})");
  view(R"({"name":"calendar","documentType":"task","displayMode":"calendar",
      "calendarLayout":{"start":"due"},"sort":[{"field":"due"}]})");
  view(R"({"name":"all","documentType":"task",
      "columns":[{"field":"name"},{"field":"status"},{"field":"amount"}]})");
  return *NewBundle(app, {task, customer}, views);
}

// The endpoint's labeler: titles read through the store, the current user
// named.
class StoreLabeler : public ViewLabeler {
 public:
  explicit StoreLabeler(documents::Store& store) : store_(store) {}
  std::string PersonName(std::string_view id) override {
    return id == std::string("user:") + kUser ? "You" : "";
  }
  std::string ReferenceTitle(std::string_view uuid) override {
    auto doc = store_.Get(uuid);
    return doc && !doc->deleted_at ? doc->title : "";
  }

 private:
  documents::Store& store_;
};

// The raw file the plain queries run on.
struct Raw {
  sqlite3* db = nullptr;
  Raw() = default;
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;
  ~Raw() { sqlite3_close_v2(db); }
};

struct App {
  std::shared_ptr<appdb::DB> db;
  std::unique_ptr<Raw> raw;
  std::unique_ptr<documents::Store> store;
  std::shared_ptr<Bundle> bundle;
  std::shared_ptr<ViewIndex> index;
  std::map<std::string, double> cold_ms;  // per view, the first answer
};

std::shared_ptr<appdb::DB> Seeded(int64_t n) {
  const fs::path file = Dir() / ("tasks-" + std::to_string(n) + ".db");
  if (fs::exists(file)) {
    auto db = appdb::Open(file.string(), "");
    if (db) return *db;
    std::fprintf(stderr, "reopen %s: %s; seeding again\n", file.c_str(),
                 db.error().message().c_str());
    fs::remove(file);
  }
  const fs::path part = file.string() + ".part";
  fs::remove(part);
  appdb::Manifest m;
  m.application_uuid = kApp;
  auto db = appdb::Create(part.string(), "", m);
  if (!db) {
    std::fprintf(stderr, "create: %s\n", db.error().message().c_str());
    std::abort();
  }
  documents::Store store(*db, Owner());
  std::fprintf(stderr, "seeding %lld records into %s\n",
               static_cast<long long>(n), file.c_str());
  const auto start = Clock::now();
  auto st = store.RunBatch([&](documents::Batch& b) -> base::Status {
    for (int i = 0; i < kCustomers; ++i) {
      model::Document d;
      d.uuid = Customer(i);
      d.app_uuid = kApp;
      d.type = "customer";
      d.title = "Customer " + std::to_string(i);
      d.payload = json::Object{{"name", json::Value(d.title)}};
      ORVANE_RETURN_IF_ERROR(b.Create(d));
    }
    return base::Ok();
  });
  for (int64_t s = 0; st && s < n; s += 10000) {
    st = store.RunBatch([&](documents::Batch& b) -> base::Status {
      for (int64_t i = s; i < std::min(n, s + 10000); ++i) {
        model::Document d;
        d.app_uuid = kApp;
        d.type = "task";
        d.title = "Task " + std::to_string(i);
        d.payload = TaskPayload(static_cast<uint64_t>(i), 0);
        ORVANE_RETURN_IF_ERROR(b.Create(d));
      }
      return base::Ok();
    });
  }
  if (!st) {
    std::fprintf(stderr, "seed: %s\n", st.error().message().c_str());
    std::abort();
  }
  std::fprintf(stderr, "seeded in %.0f s\n",
               std::chrono::duration<double>(Clock::now() - start).count());
  (void)(*db)->Close();
  fs::rename(part, file);
  return Seeded(n);
}

// The tasks of the app as plain rows (content as JSON text) in a raw SQLite
// file with the app's type index, made once beside the app.
std::unique_ptr<Raw> RawOf(int64_t n, appdb::DB& db) {
  const fs::path file = Dir() / ("tasks-" + std::to_string(n) + ".raw.db");
  auto raw = std::make_unique<Raw>();
  auto die = [&](const char* what) {
    std::fprintf(stderr, "raw %s: %s\n", what,
                 raw->db ? sqlite3_errmsg(raw->db) : "no database");
    std::abort();
  };
  if (!fs::exists(file)) {
    const fs::path part = file.string() + ".part";
    fs::remove(part);
    if (sqlite3_open(part.c_str(), &raw->db) != SQLITE_OK) die("open");
    if (sqlite3_exec(raw->db,
                     "PRAGMA journal_mode = WAL;"
                     "CREATE TABLE docs (rowid INTEGER PRIMARY KEY, type TEXT "
                     "NOT NULL, title TEXT NOT NULL, payload TEXT NOT NULL, "
                     "updated_at INTEGER NOT NULL, deleted_at INTEGER);"
                     "CREATE INDEX docs_type_time ON docs (type, updated_at);"
                     "BEGIN",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
      die("schema");
    sqlite3_stmt* ins = nullptr;
    if (sqlite3_prepare_v2(raw->db,
                           "INSERT INTO docs VALUES (?, ?, ?, ?, ?, ?)", -1,
                           &ins, nullptr) != SQLITE_OK)
      die("prepare");
    int64_t last = 0;
    for (;;) {
      auto rows = db.Query(
          "SELECT rowid, type, title, head_payload(payload, revision_id), "
          "updated_at, deleted_at FROM docs WHERE rowid > ? AND type = 'task' "
          "ORDER BY rowid LIMIT 10000",
          last);
      if (!rows) {
        std::fprintf(stderr, "raw copy: %s\n", rows.error().message().c_str());
        std::abort();
      }
      for (const appdb::Row& r : *rows) {
        const std::string type = r.Text(1), title = r.Text(2),
                          payload = r.Text(3);
        sqlite3_bind_int64(ins, 1, r.Int64(0));
        sqlite3_bind_text(ins, 2, type.data(), static_cast<int>(type.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 3, title.data(), static_cast<int>(title.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 4, payload.data(),
                          static_cast<int>(payload.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(ins, 5, r.Int64(4));
        if (r.IsNull(5)) {
          sqlite3_bind_null(ins, 6);
        } else {
          sqlite3_bind_int64(ins, 6, r.Int64(5));
        }
        if (sqlite3_step(ins) != SQLITE_DONE) die("insert");
        sqlite3_reset(ins);
      }
      if (rows->size() < 10000) break;
      last = rows->back().Int64(0);
    }
    sqlite3_finalize(ins);
    if (sqlite3_exec(raw->db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
      die("commit");
    sqlite3_close_v2(raw->db);
    raw->db = nullptr;
    fs::rename(part, file);
  }
  if (sqlite3_open(file.c_str(), &raw->db) != SQLITE_OK) die("open");
  return raw;
}

App& AppOf(int64_t n) {
  static std::map<int64_t, std::unique_ptr<App>> apps;
  auto& slot = apps[n];
  if (!slot) {
    slot = std::make_unique<App>();
    slot->db = Seeded(n);
    slot->raw = RawOf(n, *slot->db);
    slot->store = std::make_unique<documents::Store>(slot->db, Owner());
    slot->bundle = std::make_shared<Bundle>(TaskBundle());
    auto bundle = slot->bundle;
    slot->index = ViewIndex::New(slot->db, [bundle] { return bundle; });
    slot->store->RegisterProjector(slot->index);
  }
  return *slot;
}

// One page of `view` as `index` answers it for the benchmark's user.
json::Value PageOf(App& app, ViewIndex& index, const View& view,
                   const ViewPageRequest& page) {
  StoreLabeler labels(*app.store);
  auto source = index.Source(app.store->identity());
  auto data =
      ComputeViewPage(view, app.bundle.get(), std::string("user:") + kUser,
                      NowLocal(), *source, &labels, page);
  if (!data) {
    std::fprintf(stderr, "view %s: %s\n", view.name.c_str(),
                 data.error().message().c_str());
    std::abort();
  }
  return std::move(*data);
}

// One answer of the view endpoint, with the overlay the page sends.
json::Value Answer(App& app, const std::string& name, std::string_view filter,
                   std::string_view sort, ViewPageRequest page,
                   std::string_view group_by = "") {
  const View& designed = app.bundle->views.at(name);
  const Form* form = app.bundle->FormFor(designed.document_type);
  auto overlay = ParseOverlay(filter, sort, group_by);
  if (!overlay || !ValidateOverlay(&*overlay, form)) std::abort();
  return PageOf(app, *app.index, ApplyOverlay(designed, &*overlay, form), page);
}

size_t Rows(const json::Value& data) {
  if (const json::Value* rows = data.Find("rows"))
    return rows->as_array().size();
  size_t n = 0;
  for (const json::Value& g : data.Find("groups")->as_array())
    n += g.Find("docs")->as_array().size();
  return n;
}

// The middle of the times taken (0 for none); sorts them.
double MedianOf(std::vector<double>& v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The median time of a plain SQLite query over the type's live records, read
// to its last row.
double SqliteMs(App& app, const std::string& where_order) {
  const std::string sql =
      "SELECT rowid, title, payload FROM docs WHERE type = 'task' AND "
      "deleted_at IS NULL " +
      where_order;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(app.raw->db, sql.c_str(), -1, &st, nullptr) !=
      SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(app.raw->db));
    std::abort();
  }
  std::vector<double> ms;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    size_t bytes = 0;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      bytes += static_cast<size_t>(sqlite3_column_bytes(st, 2));
    }
    if (rc != SQLITE_DONE) {
      std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(app.raw->db));
      std::abort();
    }
    sqlite3_reset(st);
    benchmark::DoNotOptimize(bytes);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start)
                     .count());
  }
  sqlite3_finalize(st);
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

void RunView(benchmark::State& state, const std::string& name,
             std::string_view filter, std::string_view sort, size_t limit,
             const std::string& sqlite_where_order, size_t offset = 0) {
  App& app = AppOf(state.range(0));
  ViewPageRequest page;
  page.limit = limit;
  page.offset = offset;
  page.group_row_budget = 5000;
  const std::string key = name + "/" + std::string(filter) + std::string(sort);
  if (!app.cold_ms.contains(key)) {
    const auto start = Clock::now();
    Answer(app, name, filter, sort, page);
    app.cold_ms[key] =
        std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  std::vector<double> ms;
  size_t rows = 0;
  int64_t total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    json::Value data = Answer(app, name, filter, sort, page);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start)
                     .count());
    rows = Rows(data);
    total = data.Find("total")->GetInt64().value_or(0);
  }
  std::sort(ms.begin(), ms.end());
  const double p50 = ms.empty() ? 0 : ms[ms.size() / 2];
  state.counters["p50_ms"] = p50;
  const double sqlite_ms = SqliteMs(app, sqlite_where_order);
  state.counters["sqlite_p50_ms"] = sqlite_ms;
  state.counters["vs_sqlite"] = sqlite_ms > 0 ? p50 / sqlite_ms : 0;
  state.counters["cold_ms"] = app.cold_ms[key];
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["admitted"] = static_cast<double>(total);
  size_t bytes = 0;
  for (const auto& [type, b] : app.index->Tables()) bytes += b;
  state.counters["index_MB"] = static_cast<double>(bytes) / (1 << 20);
}

// The plain queries the views are measured against.
constexpr char kTableSql[] =
    "AND json_extract(payload, '$.status') IN ('todo', 'doing') AND "
    "json_extract(payload, '$.amount') >= 1000 "
    "ORDER BY json_extract(payload, '$.due'), updated_at DESC LIMIT 100";
// The lane counts only: the first cards of each lane would need a query per
// lane on top.
constexpr char kBoardSql[] =
    "AND json_extract(payload, '$.priority') != 'low' "
    "GROUP BY json_extract(payload, '$.status')";
constexpr char kCalendarSql[] =
    "AND json_extract(payload, '$.due') >= '2024-03-01' AND "
    "json_extract(payload, '$.due') < '2024-04-01' "
    "ORDER BY json_extract(payload, '$.due'), updated_at DESC LIMIT 200";
constexpr char kLensSql[] =
    "AND json_extract(payload, '$.status') IN ('todo', 'doing') AND "
    "json_extract(payload, '$.amount') >= 1000 AND title LIKE '%7%' "
    "ORDER BY json_extract(payload, '$.amount') DESC, updated_at DESC "
    "LIMIT 200";

void BM_TablePage(benchmark::State& state) {
  RunView(state, "table", "", "", 100, kTableSql);
}
// The view as a person first makes it, without filter or sort: the newest
// records first, its first page and a page halfway down (passed over to, as
// the table's scroll bar does).
constexpr char kPlainSql[] = "ORDER BY updated_at DESC, rowid DESC LIMIT 200";
void BM_PlainPage(benchmark::State& state) {
  RunView(state, "all", "", "", 200, kPlainSql);
}
void BM_PlainPageHalfway(benchmark::State& state) {
  const size_t half = static_cast<size_t>(state.range(0) / 2);
  RunView(state, "all", "", "", 200,
          std::string(kPlainSql) + " OFFSET " + std::to_string(half), half);
}
void BM_BoardLanes(benchmark::State& state) {
  RunView(state, "board", "", "", 20, kBoardSql);
}
void BM_CalendarWindow(benchmark::State& state) {
  RunView(
      state, "calendar",
      R"({"kind":"and","children":[{"kind":"condition","field":"due","op":"gte","value":"2024-03-01"},{"kind":"condition","field":"due","op":"lt","value":"2024-04-01"}]})",
      "", 200, kCalendarSql);
}
void BM_LensApplied(benchmark::State& state) {
  RunView(state, "table",
          R"({"kind":"condition","field":"title","op":"contains","value":"7"})",
          "amount:desc", 200, kLensSql);
}
constexpr char kByNameSql[] =
    "AND json_extract(payload, '$.name') != '' "
    "ORDER BY json_extract(payload, '$.name'), updated_at DESC LIMIT 200";
void BM_SortByName(benchmark::State& state) {
  RunView(state, "all",
          R"({"kind":"condition","field":"name","op":"not_empty"})", "name:asc",
          200, kByNameSql);
}

// The calendar page of a month, as the page asks it: the view's first page,
// the first item from the month on, the undated ones, then the month's items
// (at most 1,000). sqlite_p50_ms is the same four asked of raw SQLite.
void BM_CalendarMonth(benchmark::State& state) {
  App& app = AppOf(state.range(0));
  auto cond = [](const char* op, const char* value) {
    return fmt::format(
        R"({{"kind":"condition","field":"due","op":"{}"{}}})", op,
        value ? fmt::format(R"(,"value":"{}")", value) : std::string());
  };
  const std::string from = cond("gte", "2024-03-01");
  const std::string month = fmt::format(
      R"({{"kind":"and","children":[{},{}]}})", from, cond("lt", "2024-04-01"));
  const std::string undated = cond("empty", nullptr);
  auto month_page = [&] {
    ViewPageRequest page;
    Answer(app, "calendar", "", "", page);
    page.limit = 1;
    Answer(app, "calendar", from, "due:asc", page, "-");
    page.limit = 100;
    Answer(app, "calendar", undated, "", page, "-");
    page.limit = 1000;
    Answer(app, "calendar", month, "due:asc", page);
  };
  month_page();  // the table built
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = Clock::now();
    month_page();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start)
                     .count());
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  const double sqlite_ms =
      SqliteMs(app,
               "ORDER BY json_extract(payload, '$.due'), updated_at DESC "
               "LIMIT 200") +
      SqliteMs(app,
               "AND json_extract(payload, '$.due') >= '2024-03-01' ORDER BY "
               "json_extract(payload, '$.due'), updated_at DESC LIMIT 1") +
      SqliteMs(app,
               "AND json_extract(payload, '$.due') IS NULL ORDER BY "
               "updated_at DESC LIMIT 100") +
      SqliteMs(app,
               "AND json_extract(payload, '$.due') >= '2024-03-01' AND "
               "json_extract(payload, '$.due') < '2024-04-01' ORDER BY "
               "json_extract(payload, '$.due'), updated_at DESC LIMIT 1000");
  state.counters["sqlite_p50_ms"] = sqlite_ms;
}

// A sort by a field no view holds (the tasks' names, "Task 1" to "Task N",
// alike in every byte of a sort column's prefix), asked again: the first
// answer reads the field for every record (untimed, first_ms), the timed
// ones are the same request again. sqlite_p50_ms is raw SQLite ordering by
// the field.
void BM_SortAgain(benchmark::State& state) {
  App& app = AppOf(state.range(0));
  ViewPageRequest page;
  const auto start = Clock::now();
  Answer(app, "all", "", "name:asc", page);
  const double first_ms =
      std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::vector<double> ms;
  for (auto _ : state) {
    const auto at = Clock::now();
    Answer(app, "all", "", "name:asc", page);
    ms.push_back(
        std::chrono::duration<double, std::milli>(Clock::now() - at).count());
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["first_ms"] = first_ms;
  state.counters["sqlite_p50_ms"] = SqliteMs(
      app,
      "ORDER BY json_extract(payload, '$.name'), updated_at DESC LIMIT 200");
}

// A lane's pages after a write: the jump to its middle, the page after, its
// end.
constexpr char kLaneSql[] =
    "AND json_extract(payload, '$.priority') != 'low' AND "
    "json_extract(payload, '$.status') = 'todo' "
    "ORDER BY json_extract(payload, '$.amount') DESC, updated_at DESC "
    "LIMIT 200 OFFSET ";
void BM_LanePages(benchmark::State& state) {
  App& app = AppOf(state.range(0));
  ViewPageRequest first;
  first.limit = 20;
  const json::Value board = Answer(app, "board", "", "", first);
  int64_t count = 0;
  for (const json::Value& g : board.Find("groups")->as_array()) {
    if (g.Find("key")->as_string() == "todo")
      count = g.Find("count")->GetInt64().value_or(0);
  }
  if (count < 200) {
    state.SkipWithError("the lane holds fewer than a page of cards");
    return;
  }
  documents::ListOptions newest;
  newest.limit = 100;
  auto listed = app.store->List("task", newest);
  if (!listed || listed->empty()) std::abort();
  std::vector<model::Document> docs = std::move(*listed);
  uint64_t salt =
      static_cast<uint64_t>(Clock::now().time_since_epoch().count());
  auto ms_of = [](auto fn) {
    const auto start = Clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(Clock::now() - start)
        .count();
  };
  auto lane_page = [&](size_t offset, const std::string& cursor) {
    ViewPageRequest page;
    page.limit = 200;
    page.group = "todo";
    page.offset = offset;
    page.cursor = cursor;
    json::Value data = Answer(app, "board", "", "", page);
    const json::Value& g = data.Find("groups")->as_array().at(0);
    if (g.Find("docs")->as_array().empty()) std::abort();
    const json::Value* next = g.Find("cursor");
    return next != nullptr ? next->as_string() : std::string();
  };
  std::vector<double> jump, next, end, page_jump;
  size_t written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    model::Document& d = docs[written++ % docs.size()];
    d.payload = TaskPayload(written, ++salt);
    const std::string base = d.revision_id;
    if (!app.store->Update(d, base)) std::abort();
    state.ResumeTiming();
    std::string cursor;
    jump.push_back(
        ms_of([&] { cursor = lane_page(static_cast<size_t>(count / 2), ""); }));
    next.push_back(ms_of([&] { lane_page(0, cursor); }));
    end.push_back(
        ms_of([&] { lane_page(static_cast<size_t>(count) - 200, ""); }));
    state.PauseTiming();
    d.payload = TaskPayload(written, ++salt);
    const std::string again = d.revision_id;
    if (!app.store->Update(d, again)) std::abort();
    state.ResumeTiming();
    page_jump.push_back(ms_of([&] {
      const std::string after_first = lane_page(0, "");
      lane_page(static_cast<size_t>(count / 2) - 200, after_first);
    }));
  }
  state.counters["jump_ms"] = MedianOf(jump);
  state.counters["next_ms"] = MedianOf(next);
  state.counters["end_ms"] = MedianOf(end);
  state.counters["page_jump_ms"] = MedianOf(page_jump);
  state.counters["lane"] = static_cast<double>(count);
  state.counters["sqlite_p50_ms"] =
      SqliteMs(app, kLaneSql + std::to_string(count / 2));
}

// Board lanes whose scroll bars are dropped at new places, as a board's
// lanes are when the page jumps them: the index keeps its tables on disk
// (so a page's cards come from the table's rows file and their heads' rows,
// as in the program), nothing is written between the requests (so each
// lane's order kept from earlier pages holds), and each iteration asks every
// lane of at least two pages for the page of 200 at a place not asked
// before, then the page after it by its cursor. jump_ms is the median of
// those jumps, lanes_ms the median of an iteration's jumps together (every
// lane moved at once), next_ms the page after a jump. at_once_ms is the
// median of the time until every lane answered when each lane's jump is
// asked on a thread of its own at the same moment, as the program's request
// threads get them from a board.
void BM_LaneJumps(benchmark::State& state) {
  App& app = AppOf(state.range(0));
  ViewIndex::Options keep;
  keep.keep_on_disk = true;
  std::error_code ec;
  fs::remove_all(ViewIndex::FolderOf(app.db->Path()), ec);
  auto bundle = app.bundle;
  auto index = ViewIndex::New(
      app.db, [bundle] { return bundle; }, keep);
  auto answer = [&](const ViewPageRequest& page) {
    return PageOf(app, *index, app.bundle->views.at("board"), page);
  };
  // A smoke run's app is too small for pages of 200.
  const size_t page_size = orvane::bench::Sized<size_t>(200, 20);
  ViewPageRequest first;
  first.limit = 20;
  const json::Value board = answer(first);
  std::vector<std::pair<std::string, int64_t>> lanes;
  for (const json::Value& g : board.Find("groups")->as_array()) {
    const int64_t count = g.Find("count")->GetInt64().value_or(0);
    if (count >= static_cast<int64_t>(2 * page_size))
      lanes.emplace_back(g.Find("key")->as_string(), count);
  }
  if (lanes.empty()) {
    state.SkipWithError("no lane holds two pages of cards");
    return;
  }
  auto lane_page = [&](const std::string& key, size_t offset,
                       const std::string& cursor) {
    ViewPageRequest page;
    page.limit = page_size;
    page.group = key;
    page.offset = offset;
    page.cursor = cursor;
    json::Value data = answer(page);
    const json::Value& g = data.Find("groups")->as_array().at(0);
    if (g.Find("docs")->as_array().size() != page_size) std::abort();
    const json::Value* next = g.Find("cursor");
    return next != nullptr ? next->as_string() : std::string();
  };
  // Each lane's first page, as the board showed it, so that its order is
  // kept from the start.
  for (const auto& [key, count] : lanes) lane_page(key, 0, "");
  auto ms_since = [](Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start)
        .count();
  };
  std::vector<double> jump, together, next, at_once;
  uint64_t turn = 0;
  // Places spread over the lane in an order of no pattern.
  auto place_in = [&](int64_t count) {
    const uint64_t span = static_cast<uint64_t>(count) - 2 * page_size;
    return static_cast<size_t>((++turn * 2654435761u) % (span + 1));
  };
  for (auto _ : state) {
    double all = 0;
    for (const auto& [key, count] : lanes) {
      const size_t offset = place_in(count);
      auto start = Clock::now();
      const std::string cursor = lane_page(key, offset, "");
      jump.push_back(ms_since(start));
      all += jump.back();
      start = Clock::now();
      lane_page(key, 0, cursor);
      next.push_back(ms_since(start));
    }
    together.push_back(all);
    std::vector<size_t> offsets;
    for (const auto& lane : lanes) offsets.push_back(place_in(lane.second));
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (size_t i = 0; i < lanes.size(); ++i) {
      threads.emplace_back(
          [&, i] { lane_page(lanes[i].first, offsets[i], ""); });
    }
    for (std::thread& t : threads) t.join();
    at_once.push_back(ms_since(start));
  }
  state.counters["jump_ms"] = MedianOf(jump);
  state.counters["at_once_ms"] = MedianOf(at_once);
  state.counters["lanes_ms"] = MedianOf(together);
  state.counters["next_ms"] = MedianOf(next);
  state.counters["lanes"] = static_cast<double>(lanes.size());
  state.counters["lane"] = static_cast<double>(lanes.front().second);
  index->Close();
}

// The plain view scrolled from the top, as the table asks while a person
// wheels down it: after a record was written (so the order kept from earlier
// pages no longer holds), the first page, then each page after through the
// cursor of the one before. first_ms is the first page, next_ms the median
// of the 30 pages after and next_worst_ms the slowest, each the median over
// the iterations; sqlite_p50_ms is the 30th page asked of SQLite with
// OFFSET.
void BM_PlainPagesInTurn(benchmark::State& state) {
  App& app = AppOf(state.range(0));
  documents::ListOptions newest;
  newest.limit = 100;
  auto listed = app.store->List("task", newest);
  if (!listed || listed->empty()) std::abort();
  std::vector<model::Document> docs = std::move(*listed);
  uint64_t salt =
      static_cast<uint64_t>(Clock::now().time_since_epoch().count());
  constexpr int kPages = 30;
  auto page_after = [&](const std::string& cursor) {
    ViewPageRequest page;
    page.limit = 200;
    page.cursor = cursor;
    json::Value data = Answer(app, "all", "", "", page);
    if (data.Find("rows")->as_array().empty()) std::abort();
    const json::Value* next = data.Find("cursor");
    return next != nullptr ? next->as_string() : std::string();
  };
  std::vector<double> first, next, worst;
  size_t written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    model::Document& d = docs[written++ % docs.size()];
    d.payload = TaskPayload(written, ++salt);
    const std::string base = d.revision_id;
    if (!app.store->Update(d, base)) std::abort();
    state.ResumeTiming();
    auto start = Clock::now();
    std::string cursor = page_after("");
    first.push_back(
        std::chrono::duration<double, std::milli>(Clock::now() - start)
            .count());
    std::vector<double> pages;
    for (int i = 0; i < kPages && !cursor.empty(); ++i) {
      start = Clock::now();
      cursor = page_after(cursor);
      pages.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - start)
              .count());
    }
    std::sort(pages.begin(), pages.end());
    next.push_back(pages[pages.size() / 2]);
    worst.push_back(pages.back());
  }
  state.counters["first_ms"] = MedianOf(first);
  state.counters["next_ms"] = MedianOf(next);
  state.counters["next_worst_ms"] = MedianOf(worst);
  state.counters["sqlite_p50_ms"] = SqliteMs(
      app, std::string(kPlainSql) + " OFFSET " + std::to_string(200 * kPages));
}

// The first table page after a start: a new index over the app (as an app
// opened again makes one), keeping its tables on disk, answers the table
// view. The tables were kept by an earlier index (untimed, built from the
// records: built_ms), closed, or with the killed argument dropped as a
// killed program leaves it, right after the build. With the cold argument
// the app's files leave the page cache first. sqlite_p50_ms is the same page
// asked of raw SQLite.
void BM_FirstViewAfterStart(benchmark::State& state) {
  App& app = AppOf(state.range(0));
  const bool cold = state.range(1) != 0;
  const bool killed = state.range(2) != 0;
  ViewIndex::Options keep;
  keep.keep_on_disk = true;
  auto fresh = [&] {
    auto bundle = app.bundle;
    return ViewIndex::New(
        app.db, [bundle] { return bundle; }, keep);
  };
  ViewPageRequest page;
  page.limit = 100;
  auto answer = [&](ViewIndex& index) {
    PageOf(app, index, app.bundle->views.at("table"), page);
  };
  double built_ms = 0;
  {
    std::error_code ec;
    fs::remove_all(ViewIndex::FolderOf(app.db->Path()), ec);
    auto index = fresh();
    const auto start = Clock::now();
    answer(*index);
    built_ms =
        std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!killed) index->Close();
  }
  std::vector<double> ms;
  size_t loaded = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (cold) {
      for (const auto& e : fs::recursive_directory_iterator(Dir())) {
        if (!e.is_regular_file()) continue;
        const int fd = ::open(e.path().c_str(), O_RDONLY);
        if (fd < 0) continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
      }
    }
    auto index = fresh();
    state.ResumeTiming();
    const auto start = Clock::now();
    answer(*index);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start)
                     .count());
    state.PauseTiming();
    loaded += index->counts().loaded;
    index->Close();
    state.ResumeTiming();
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["built_ms"] = built_ms;
  state.counters["from_kept"] = static_cast<double>(loaded);
  state.counters["sqlite_p50_ms"] = SqliteMs(app, kTableSql);
}

// The dashboard endpoint's computation: six cards over the task type, the
// activity card's records asked of the store with a limit.
void BM_Dashboard(benchmark::State& state) {
  App& app = AppOf(state.range(0));
  static const Dashboard dash = *DashboardFromJson(*json::Parse(R"({
      "name":"d","widgets":[
      {"id":"1","type":"stat","documentType":"task","agg":"sum",
       "field":"amount",
       "filter":{"field":"status","op":"in","value":["todo","doing"]}},
      {"id":"2","type":"stat","documentType":"task","agg":"count"},
      {"id":"3","type":"bar","documentType":"task","field":"status"},
      {"id":"4","type":"pie","documentType":"task","field":"priority"},
      {"id":"5","type":"line","documentType":"task","field":"due",
       "bucket":"month"},
      {"id":"6","type":"activity","documentTypes":["task"]}]})"));
  const NewestLister newest = [&](std::string_view type, int64_t limit) {
    documents::ListOptions o;
    o.limit = limit;
    return app.store->List(type, o);
  };
  auto once = [&] {
    auto source = app.index->Source(app.store->identity());
    auto cards = ComputeDashboardData(dash, app.bundle.get(),
                                      std::string("user:") + kUser, NowLocal(),
                                      *source, newest);
    if (!cards) {
      std::fprintf(stderr, "dashboard: %s\n", cards.error().message().c_str());
      std::abort();
    }
    return cards->size();
  };
  if (!app.cold_ms.contains("dashboard")) {
    const auto start = Clock::now();
    once();
    app.cold_ms["dashboard"] =
        std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(once());
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start)
                     .count());
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["cold_ms"] = app.cold_ms["dashboard"];
}

constexpr const char* kQuestions[][2] = {
    {"count", R"({"documentType":"task",
        "filter":{"field":"status","op":"eq","value":"doing"}})"},
    {"sum",
     R"({"documentType":"task","aggregate":"sum","aggregateField":"amount",
        "filter":{"field":"status","op":"in","value":["todo","doing"]}})"},
    {"avg_by", R"({"documentType":"task","groupBy":"status","aggregate":"avg",
        "aggregateField":"amount"})"},
    {"months", R"({"documentType":"task","groupBy":"due","bucket":"month",
        "limit":3,"filter":{"field":"priority","op":"neq","value":"low"}})"},
    {"compare", R"({"documentType":"task","aggregate":"sum",
        "aggregateField":"amount","compare":{"field":"due","op":"lt",
        "otherField":"updatedAt"}})"},
};

// A data question as the assistant asks it: the records from the record
// tables, the answer worded with the design's labels.
void BM_DataQuestion(benchmark::State& state) {
  App& app = AppOf(state.range(0));
  const auto& [name, text] = kQuestions[state.range(1)];
  static std::map<std::string, dataquery::Query> parsed;
  if (!parsed.contains(name))
    parsed[name] = *dataquery::QueryFromJson(*json::Parse(text));
  const dataquery::Query& q = parsed[name];
  const dataquery::BundleLabels labels(app.bundle.get(), nullptr, nullptr);
  std::string answer;
  auto once = [&] {
    auto source = app.index->Source(app.store->identity());
    auto r = dataquery::RunOver(*source, q, NowLocal());
    if (!r) {
      std::fprintf(stderr, "question %s: %s\n", name,
                   r.error().message().c_str());
      std::abort();
    }
    answer = dataquery::Describe(labels, q, *r);
    return answer.size();
  };
  const std::string cold_key = std::string("question:") + name;
  if (!app.cold_ms.contains(cold_key)) {
    const auto start = Clock::now();
    once();
    app.cold_ms[cold_key] =
        std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(once());
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start)
                     .count());
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["cold_ms"] = app.cold_ms[cold_key];
  state.SetLabel(std::string(name) + ": " +
                 answer.substr(0, std::min<size_t>(answer.find('\n'), 90)));
}

// The cost the index adds to writes: updates with the projector (a table of
// the type held, so each write is noted) and without, alternating.
void BM_WriteCost(benchmark::State& state) {
  App& app = AppOf(state.range(0));
  Answer(app, "table", "", "", ViewPageRequest{});  // the table is held
  documents::Store plain(app.db, Owner());
  documents::ListOptions newest;
  newest.limit = 2000;
  auto listed = app.store->List("task", newest);
  if (!listed || listed->size() < 2000) std::abort();
  std::vector<model::Document> docs = std::move(*listed);
  uint64_t salt =
      static_cast<uint64_t>(Clock::now().time_since_epoch().count());
  size_t next = 0;
  auto update = [&](documents::Store& store, documents::Batch* batch) {
    model::Document& d = docs[next++ % docs.size()];
    d.payload = TaskPayload(next, ++salt);
    const std::string base = d.revision_id;
    auto rev = batch ? batch->Update(d, base) : store.Update(d, base);
    if (!rev) std::abort();
  };
  // Wall time, and the writing thread's processor time beside it: wall time
  // at this size is mostly the disk's, which varies more than the work.
  double cpu_with = 0, cpu_without = 0;
  double* cpu = nullptr;
  auto thread_us = [] {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
  };
  auto timed = [&](auto fn) {
    const auto start = Clock::now();
    const double cpu_start = thread_us();
    fn();
    if (cpu != nullptr) *cpu += thread_us() - cpu_start;
    return std::chrono::duration<double, std::micro>(Clock::now() - start)
        .count();
  };
  constexpr int kBatch = 1000;
  constexpr int kSingles = 10;
  double single_with = 0, single_without = 0, batch_with = 0, batch_without = 0,
         refresh = 0;
  int rounds = 0;
  auto batch = [&](documents::Store& store) {
    (void)store.RunBatch([&](documents::Batch& b) -> base::Status {
      for (int i = 0; i < kBatch; ++i) update(store, &b);
      return base::Ok();
    });
  };
  for (auto _ : state) {
    // Each side goes first every other time, so that neither pays for the
    // other's checkpoints more often.
    const bool with_first = rounds % 2 == 0;
    ++rounds;
    for (int i = 0; i < kSingles; ++i) {
      if (with_first)
        single_with += timed([&] { update(*app.store, nullptr); });
      single_without += timed([&] { update(plain, nullptr); });
      if (!with_first)
        single_with += timed([&] { update(*app.store, nullptr); });
    }
    auto with = [&] {
      cpu = &cpu_with;
      batch_with += timed([&] { batch(*app.store); });
      cpu = nullptr;
    };
    if (with_first) with();
    cpu = &cpu_without;
    batch_without += timed([&] { batch(plain); });
    cpu = nullptr;
    if (!with_first) with();
    // The next view reads the records the projector noted again; the one
    // after it has nothing to read.
    refresh += timed([&] { Answer(app, "table", "", "", ViewPageRequest{}); });
    refresh -= timed([&] { Answer(app, "table", "", "", ViewPageRequest{}); });
  }
  const double r = rounds;
  state.counters["single_us"] = single_with / r / kSingles;
  state.counters["single_plain_us"] = single_without / r / kSingles;
  state.counters["single_ratio"] = single_with / single_without;
  state.counters["batch_us"] = batch_with / r / kBatch;
  state.counters["batch_plain_us"] = batch_without / r / kBatch;
  state.counters["batch_ratio"] = batch_with / batch_without;
  state.counters["batch_cpu_us"] = cpu_with / r / kBatch;
  state.counters["batch_cpu_plain_us"] = cpu_without / r / kBatch;
  state.counters["batch_cpu_ratio"] = cpu_with / cpu_without;
  // The singles and a batch were noted per round.
  state.counters["refresh_us"] = refresh / r / (kBatch + kSingles);
}

std::vector<int64_t> SizeList() {
  const char* env = std::getenv("ORVANE_VIEW_BENCH_SIZES");
  std::string sizes = env != nullptr && *env   ? env
                      : orvane::bench::Smoke() ? "2000"
                                               : "10000,100000,1000000";
  std::vector<int64_t> out;
  size_t start = 0;
  while (start < sizes.size()) {
    size_t comma = sizes.find(',', start);
    if (comma == std::string::npos) comma = sizes.size();
    out.push_back(std::stoll(sizes.substr(start, comma - start)));
    start = comma + 1;
  }
  return out;
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : SizeList()) b->Arg(n);
}

// Every size, warm (0) and cold (1), after a close (0) or a kill (1).
void WarmAndCold(benchmark::internal::Benchmark* b) {
  for (int64_t n : SizeList()) {
    for (int64_t killed : {0, 1}) {
      b->Args({n, 0, killed});
      b->Args({n, 1, killed});
    }
  }
  b->ArgNames({"n", "cold", "killed"});
}

// Every question at every size.
void QuestionArgs(benchmark::internal::Benchmark* b) {
  for (int64_t n : SizeList()) {
    for (int64_t q = 0; q < static_cast<int64_t>(std::size(kQuestions)); ++q)
      b->Args({n, q});
  }
}

BENCHMARK(BM_TablePage)
    ->Apply(Sizes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(orvane::bench::Sized(30, 1));
BENCHMARK(BM_PlainPage)
    ->Apply(Sizes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(orvane::bench::Sized(30, 1));
BENCHMARK(BM_PlainPageHalfway)
    ->Apply(Sizes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(orvane::bench::Sized(30, 1));
BENCHMARK(BM_PlainPagesInTurn)
    ->Apply(Sizes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(orvane::bench::Sized(10, 1));
BENCHMARK(BM_BoardLanes)
    ->Apply(Sizes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(orvane::bench::Sized(30, 1));
BENCHMARK(BM_LanePages)
    ->Apply(Sizes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(orvane::bench::Sized(15, 1));
BENCHMARK(BM_LaneJumps)
    ->Apply(Sizes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(orvane::bench::Sized(15, 1));
BENCHMARK(BM_CalendarWindow)
    ->Apply(Sizes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(orvane::bench::Sized(30, 1));
BENCHMARK(BM_LensApplied)
    ->Apply(Sizes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(orvane::bench::Sized(30, 1));
BENCHMARK(BM_SortByName)
    ->Apply(Sizes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(orvane::bench::Sized(30, 1));
BENCHMARK(BM_CalendarMonth)
    ->Apply(Sizes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(orvane::bench::Sized(30, 1));
BENCHMARK(BM_SortAgain)
    ->Apply(Sizes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(orvane::bench::Sized(30, 1));
BENCHMARK(BM_FirstViewAfterStart)
    ->Apply(WarmAndCold)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(orvane::bench::Sized(5, 1));
BENCHMARK(BM_Dashboard)
    ->Apply(Sizes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(orvane::bench::Sized(20, 1));
BENCHMARK(BM_DataQuestion)
    ->Apply(QuestionArgs)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(orvane::bench::Sized(20, 1));
BENCHMARK(BM_WriteCost)
    ->Apply(Sizes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(orvane::bench::Sized(20, 1));

}  // namespace
}  // namespace orvane::design
