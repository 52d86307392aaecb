// Full-text search over an app of 50,000 contact records: one two-word search,
// first page (50 hits), as the search endpoint asks it (primary link field
// given, viewer an editor who may read three records in four).
//
// The records are written as head rows with plain SQL and indexed by
// Rebuild (BM_Rebuild reports how long that takes for all 50,000). Titles are
// a first and a last name; bodies a city, an e-mail address and about 30 words
// drawn with a skewed distribution from 5,000 made-up words, so that some
// words are in thousands of records and most in few.
//
// Searches: a person's first name and the first three letters of a last name
// ("name"; that prefix starts words in about 35,000 records, which FTS5 must
// merge and weigh for BM25); two of the commonest body words ("common", about
// 2,000 matches to rank), as an editor and as a manager; the two words of every
// record's e-mail address ("every record": all 50,000 match and are ranked).
// The counter p50_ms is the median time of one page; matches is how many
// records the words match.
//
// Records (10,000, 100,000 and 1,000,000): an app of records titled
// "Record <n>" with a short body of words many records share (a stage, a
// city, "invoice" and a number), as apps filled by a person or an import
// look: a search of a word every record holds ("record") or of its first
// three letters ("rec") finds every record with one of a few scores, so
// nearly every hit ties with the best. A third of the records hold "plan".
// Beside each, raw_p50_ms is FTS5 ranking the same match itself (ORDER BY
// bm25 with the same weights, the first page joined with the records). The
// smoke run searches the million records too, and fails when the ranking's
// count of its work (rank_work_per_hit) shows it more than linear in the
// hits: ties must stay linear.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "appdb/appdb.h"
#include "base/json.h"
#include "search/index.h"
#include "search/query.h"
#include "search/query_internal.h"
#include "security/identity.h"
#include "smoke.h"

namespace {

namespace fs = std::filesystem;
using orvane::search::SearchPage;
using orvane::search::SearchRequest;

const int kRecords = orvane::bench::Sized(50000, 500);
constexpr char kApp[] = "0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e6f";
constexpr char kUser[] = "11111111-1111-4111-8111-111111111111";
constexpr char kDevice[] = "22222222-2222-4222-8222-222222222222";

const fs::path& Dir() {
  static fs::path dir = [] { return orvane::bench::TempDir("search-bench"); }();
  return dir;
}

orvane::security::Identity Viewer(const char* role) {
  auto id = orvane::security::NewIdentity(kUser, kDevice, {"sales"}, {});
  id.role = role;
  return id;
}

// Made-up words of two or three syllables; the first ones are the commonest.
std::vector<std::string> Words(int n, int syllables, unsigned seed) {
  static const char* kSyl[] = {"ka", "lo", "mi",  "ren", "to",  "sa",  "vel",
                               "du", "ne", "ri",  "bo",  "tam", "fi",  "gor",
                               "he", "ju", "pa",  "zen", "co",  "dri", "mo",
                               "ul", "an", "ser", "vi",  "nor", "ta",  "li"};
  std::mt19937 rng(seed);
  std::vector<std::string> out;
  std::uniform_int_distribution<int> syl(0, std::size(kSyl) - 1);
  while (static_cast<int>(out.size()) < n) {
    std::string w;
    for (int i = 0; i < syllables + static_cast<int>(rng() % 2); ++i)
      w += kSyl[syl(rng)];
    if (std::find(out.begin(), out.end(), w) == out.end()) out.push_back(w);
  }
  return out;
}

struct Corpus {
  std::vector<std::string> firsts = Words(200, 2, 1);
  std::vector<std::string> lasts = Words(1000, 3, 2);
  std::vector<std::string> vocab = Words(5000, 2, 3);
};

const Corpus& Data() {
  static Corpus c;
  return c;
}

std::string Uuid(int i) {
  char buf[37];
  snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", i);
  return buf;
}

// Builds the app once: a contact form, kRecords contacts (every fourth
// readable only by another user, every fourth by the group "sales"), half of
// them pointing at one of 100 companies, and the index rebuilt.
std::shared_ptr<orvane::appdb::DB> App(double* rebuild_ms = nullptr) {
  static std::shared_ptr<orvane::appdb::DB> db;
  static double rebuilt_in = 0;
  if (db) {
    if (rebuild_ms) *rebuild_ms = rebuilt_in;
    return db;
  }
  orvane::appdb::Manifest m;
  m.application_uuid = kApp;
  auto created = orvane::appdb::Create((Dir() / "app.db").string(), "", m);
  if (!created) abort();
  db = *created;
  const Corpus& c = Data();
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(0, 1);
  auto skewed = [&](size_t n) {
    return static_cast<size_t>(static_cast<double>(n) * u(rng) * u(rng) *
                               u(rng));
  };
  {
    auto tx = db->Begin();
    if (!tx) abort();
    auto ins = tx->Prepare(
        "INSERT INTO docs (doc_uuid, app_uuid, type, parent_uuid, title, "
        "created_at, updated_at, revision_id, payload, readers) "
        "VALUES (?, ?, ?, NULL, ?, ?, ?, 'r1', ?, ?)");
    auto ref = tx->Prepare(
        "INSERT INTO doc_refs (doc_uuid, field, value) VALUES (?, ?, ?)");
    if (!ins || !ref) abort();
    auto row = [&](const std::string& uuid, const char* type,
                   const std::string& title, int64_t at,
                   const std::string& payload, const char* readers) {
      orvane::appdb::Arg args[] = {uuid, kApp, type,    title,
                                   at,   at,   payload, readers};
      if (!ins->BindAll(args) || !ins->Step() || !ins->Reset()) abort();
    };
    row(Uuid(900000), "design:form", "contact", 1,
        R"({"documentType":"contact","fields":[{"name":"city","type":"text"},)"
        R"({"name":"email","type":"email"},{"name":"notes","type":"richtext"},)"
        R"({"name":"company","type":"reference",)"
        R"("reference":{"targetType":"company"}}]})",
        "[]");
    for (int i = 0; i < 100; ++i) {
      row(Uuid(800000 + i), "company", "Company " + c.vocab[i * 7], 2, "{}",
          "[]");
    }
    for (int i = 0; i < kRecords; ++i) {
      const std::string& first = c.firsts[skewed(c.firsts.size())];
      const std::string& last = c.lasts[rng() % c.lasts.size()];
      std::string notes = "<p>";
      for (int w = 0; w < 30; ++w) {
        if (w > 0) notes += w % 9 == 0 ? "</p><p>" : " ";
        notes += c.vocab[skewed(c.vocab.size())];
      }
      notes += "</p>";
      orvane::json::Object p;
      p.Set("city", c.vocab[4000 + rng() % 500]);
      p.Set("email", first + "." + last + "@example.com");
      p.Set("notes", notes);
      std::string company;
      if (i % 2 == 0) {
        company = Uuid(800000 + static_cast<int>(rng() % 100));
        p.Set("company", company);
      }
      const char* readers = i % 4 == 1   ? R"(["group:sales"])"
                            : i % 4 == 3 ? R"(["user:other"])"
                                         : "[]";
      std::string uuid = Uuid(i);
      row(uuid, "contact", first + " " + last, 1000 + i,
          orvane::json::WriteCanonical(p), readers);
      if (!company.empty()) {
        orvane::appdb::Arg args[] = {uuid, "company", company};
        if (!ref->BindAll(args) || !ref->Step() || !ref->Reset()) abort();
      }
    }
    ins = orvane::appdb::Stmt();
    ref = orvane::appdb::Stmt();
    if (!tx->Commit()) abort();
  }
  auto start = std::chrono::steady_clock::now();
  auto st = orvane::search::Rebuild(*db, {});
  rebuilt_in = std::chrono::duration<double, std::milli>(
                   std::chrono::steady_clock::now() - start)
                   .count();
  if (!st) {
    fprintf(stderr, "rebuild: %s\n", st.error().message().c_str());
    abort();
  }
  if (rebuild_ms) *rebuild_ms = rebuilt_in;
  return db;
}

int64_t Matches(orvane::appdb::DB& db, const std::string& query) {
  auto row = db.QueryRow("SELECT count(*) FROM docs_fts WHERE docs_fts MATCH ?",
                         orvane::search::BuildMatch(query));
  return row && *row ? (*row)->Int64(0) : -1;
}

void Search(benchmark::State& state, const std::string& query,
            const char* role) {
  auto db = App();
  SearchRequest r;
  r.query = query;
  r.limit = 50;
  r.link_fields = {{"contact", "company"}};
  auto viewer = Viewer(role);
  std::vector<double> ms;
  size_t hits = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto page = SearchPage(*db, viewer, r);
    ms.push_back(std::chrono::duration<double, std::milli>(
                     std::chrono::steady_clock::now() - start)
                     .count());
    if (!page) {
      state.SkipWithError(page.error().message().c_str());
      return;
    }
    hits = page->hits.size();
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms.empty() ? 0 : ms[ms.size() / 2];
  state.counters["hits"] = static_cast<double>(hits);
  state.counters["matches"] = static_cast<double>(Matches(*db, query));
}

// A first name and the start of a last name, as a person looks someone up.
std::string NameQuery() {
  const Corpus& c = Data();
  return c.firsts[3] + " " + c.lasts[10].substr(0, 3);
}
// The two commonest body words.
std::string CommonQuery() { return Data().vocab[0] + " " + Data().vocab[1]; }

void BM_SearchNameEditor(benchmark::State& state) {
  Search(state, NameQuery(), "editor");
}
void BM_SearchCommonEditor(benchmark::State& state) {
  Search(state, CommonQuery(), "editor");
}
void BM_SearchCommonManager(benchmark::State& state) {
  Search(state, CommonQuery(), "manager");
}
// Words of every record's e-mail address: all 50,000 match and are ranked.
void BM_SearchEveryRecordEditor(benchmark::State& state) {
  Search(state, "example com", "editor");
}
void BM_Rebuild(benchmark::State& state) {
  double ms = 0;
  App(&ms);
  for (auto _ : state) {
  }
  state.counters["rebuild_ms"] = ms;
}

BENCHMARK(BM_Rebuild)->Iterations(1);
BENCHMARK(BM_SearchNameEditor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchCommonEditor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchCommonManager)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchEveryRecordEditor)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- Records: many hits that tie ----

// Runs a write statement once with `args`; a failure ends the benchmark.
void Write(orvane::appdb::Stmt& stmt,
           std::span<const orvane::appdb::Arg> args) {
  orvane::base::Status st = stmt.BindAll(args);
  if (st) {
    auto stepped = stmt.Step();
    st = stepped ? stmt.Reset() : orvane::base::Fail(stepped.error());
  }
  if (!st) {
    fprintf(stderr, "records app: %s\n", st.error().message().c_str());
    abort();
  }
}

// The app of n records titled "Record <i>", built once per size with plain
// SQL: head rows and their index entries under the same rowids, as the
// search projector writes them.
std::shared_ptr<orvane::appdb::DB> RecordsApp(int64_t n) {
  static std::map<int64_t, std::shared_ptr<orvane::appdb::DB>> apps;
  auto& db = apps[n];
  if (db) return db;
  orvane::appdb::Manifest m;
  m.application_uuid = kApp;
  auto created = orvane::appdb::Create(
      (Dir() / ("records-" + std::to_string(n) + ".db")).string(), "", m);
  if (!created) abort();
  db = *created;
  static const char* kStages[] = {"plan", "build", "done"};
  static const char* kCities[] = {"Leeds", "Lyon", "Graz", "Porto", "Turku"};
  auto tx = db->Begin();
  if (!tx) abort();
  auto ins = tx->Prepare(
      "INSERT INTO docs (doc_uuid, app_uuid, type, parent_uuid, title, "
      "created_at, updated_at, revision_id, payload, readers) "
      "VALUES (?, ?, 'item', NULL, ?, ?, ?, 'r1', '{}', '[]')");
  auto fts = tx->Prepare(
      "INSERT INTO docs_fts (rowid, doc_uuid, title, body) VALUES "
      "(last_insert_rowid(), ?, ?, ?)");
  if (!ins || !fts) abort();
  for (int64_t i = 0; i < n; ++i) {
    std::string uuid = Uuid(static_cast<int>(i));
    std::string title = "Record " + std::to_string(i);
    std::string body = std::string(kStages[i % 3]) + "\n" + kCities[i % 5] +
                       "\ninvoice " + std::to_string(1000 + i % 9000);
    orvane::appdb::Arg row[] = {uuid, kApp, title, 1000 + i, 1000 + i};
    orvane::appdb::Arg entry[] = {uuid, title, body};
    Write(*ins, row);
    Write(*fts, entry);
  }
  ins = orvane::appdb::Stmt();
  fts = orvane::appdb::Stmt();
  if (!tx->Commit()) abort();
  return db;
}

// FTS5 ranking the match itself, first page with the records' columns.
double RawRankedMs(orvane::appdb::DB& db, const std::string& query) {
  std::vector<double> ms;
  for (int i = 0; i < 3; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto rows = db.Query(
        "SELECT d.doc_uuid, d.title, snippet(docs_fts, 2, char(2), char(3), "
        "'…', 12) FROM docs_fts JOIN docs d ON d.doc_uuid = "
        "docs_fts.doc_uuid WHERE docs_fts MATCH ? ORDER BY bm25(docs_fts, "
        "0.0, 8.0, 1.0) LIMIT 51",
        orvane::search::BuildMatch(query));
    if (!rows) abort();
    ms.push_back(std::chrono::duration<double, std::milli>(
                     std::chrono::steady_clock::now() - start)
                     .count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

void SearchRecords(benchmark::State& state, const std::string& query) {
  auto db = RecordsApp(state.range(0));
  SearchRequest r;
  r.query = query;
  r.limit = 50;
  auto viewer = Viewer("editor");
  std::vector<double> ms;
  int64_t work = 0;
  orvane::search::internal::ReadOptions options;
  options.ranking_work = &work;
  for (auto _ : state) {
    work = 0;
    auto start = std::chrono::steady_clock::now();
    auto page = orvane::search::internal::SearchPage(*db, viewer, r, options);
    ms.push_back(std::chrono::duration<double, std::milli>(
                     std::chrono::steady_clock::now() - start)
                     .count());
    if (!page || page->hits.size() != 50) {
      state.SkipWithError(page ? "short page" : page.error().message().c_str());
      return;
    }
  }
  std::sort(ms.begin(), ms.end());
  int64_t matches = Matches(*db, query);
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["matches"] = static_cast<double>(matches);
  // The ranking's own count of its work, so that the smoke run fails on a
  // ranking gone quadratic (minutes at a million tied hits) without timing
  // it: a linear one does at most a few steps per hit.
  double per_hit = static_cast<double>(work) / static_cast<double>(matches);
  state.counters["rank_work_per_hit"] = per_hit;
  if (per_hit > 4) {
    state.SkipWithError("ranking work grew faster than the hits");
    return;
  }
  // A smoke run shows only that the search stays fast.
  if (!orvane::bench::Smoke()) {
    state.counters["raw_p50_ms"] = RawRankedMs(*db, query);
  }
}

void BM_RecordsEveryRecordWord(benchmark::State& state) {
  SearchRecords(state, "record");
}
void BM_RecordsPrefix(benchmark::State& state) { SearchRecords(state, "rec"); }
void BM_RecordsThirdWord(benchmark::State& state) {
  SearchRecords(state, "plan");
}

void RecordSizes(benchmark::internal::Benchmark* b) {
  orvane::bench::AppSizes(b, 1'000'000, "records");
}

BENCHMARK(BM_RecordsEveryRecordWord)
    ->Apply(RecordSizes)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RecordsPrefix)
    ->Apply(RecordSizes)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RecordsThirdWord)
    ->Apply(RecordSizes)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Removes the database folder when the program ends.
struct Cleanup {
  Cleanup() { Dir(); }  // made first, so it outlives this
  ~Cleanup() { fs::remove_all(Dir()); }
} cleanup;

}  // namespace
