// Sync with the local account server, all in one process on loopback:
//
//   BM_Bootstrap/N     a device downloads an app of N records whole (the
//                      adoption path: encrypted app, every page applied,
//                      search index rebuilt); records/s and the most memory
//                      the process took above where it started
//   BM_Push/10000      one round pushes 10,000 queued changes; changes/s end
//                      to end (reading the queue, the server's checks and
//                      storage, settling the rows)
//   BM_WriteBehindQueue/N  one record written while N changes wait for a
//                      server that cannot be reached: what a write costs
//                      does not grow with the queue
//   BM_EditToVisible   an edit on one program until a second program shows
//                      it, woken by the live change stream, with the
//                      program's own sync timings; p50 and p90 over 20 edits
//   BM_LargeRecords/B  records of B bytes, more of them than one 64 MiB
//                      answer holds, written on one program while it was
//                      offline: its round that sends them, the round of a
//                      second program that had the app before and pulls
//                      them, and a third program's download of the app;
//                      seconds and MB/s of each, the pages each took, and
//                      the most memory the pulling program took above where
//                      it started
//
// Run by hand, on two cores as a small machine would have them:
//   taskset -c 0,1 build/bench/sync_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "account_server.h"
#include "base/sha256.h"
#include "base/uuid.h"
#include "crypto/file_store.h"
#include "model/canonical.h"
#include "runtime/account/hosted_call.h"
#include "runtime/runtime.h"
#include "runtime/syncdriver/client_syncer.h"
#include "smoke.h"

namespace {

using namespace orvane;
using Clock = std::chrono::steady_clock;

constexpr char kEmail[] = "bench@example.org";
constexpr char kPassword[] = "correct horse battery";

void Die(const std::string& what) {
  std::fprintf(stderr, "sync bench: %s\n", what.c_str());
  std::abort();
}
template <typename T>
T Must(base::Result<T> r, const char* what) {
  if (!r) Die(std::string(what) + ": " + r.error().message());
  return std::move(*r);
}
void Must(base::Status s, const char* what) {
  if (!s) Die(std::string(what) + ": " + s.error().message());
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Resident memory of the process in bytes.
int64_t Rss() {
  std::ifstream in("/proc/self/statm");
  int64_t pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// The highest resident memory seen while it lives.
class RssPeak {
 public:
  RssPeak()
      : peak_(Rss()), thread_([this] {
          while (!stop_) {
            peak_ = std::max<int64_t>(peak_, Rss());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~RssPeak() { Stop(); }
  int64_t Stop() {
    if (!stop_.exchange(true)) thread_.join();
    return peak_;
  }

 private:
  std::atomic<int64_t> peak_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A folder removed with what it holds when it goes.
struct Folder {
  std::string path;
  Folder() {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "orvane-sync-bench-XXXXXX")
            .string();
    if (::mkdtemp(tmpl.data()) == nullptr) Die("mkdtemp");
    path = tmpl;
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string Sub(const std::string& name) const { return path + "/" + name; }
};

// The account server with the bench account.
struct Hosted {
  Folder dir;
  std::unique_ptr<hosted::HostedServer> server;
  std::string origin;
  std::string account;

  Hosted() {
    hosted::ServerOptions o;
    o.dir = dir.Sub("hosted");
    server = Must(hosted::HostedServer::Start(o), "start server");
    origin = server->Origin();
  }
  ~Hosted() { server->Shutdown(std::chrono::milliseconds(200)); }
};

// A program: a runtime on its own profile, signed in to the bench account.
std::shared_ptr<runtime::Runtime> Program(Hosted& h, const std::string& name,
                                          bool register_account) {
  runtime::RuntimeOptions o;
  o.dir = h.dir.Sub(name);
  o.keystore = std::make_shared<crypto::FileStore>(o.dir);
  o.skip_local_auth = true;
  auto rt = Must(runtime::Runtime::New(o), "runtime");
  base::CancelToken none;
  if (register_account) {
    json::Value body(json::Object{{"email", json::Value(kEmail)},
                                  {"name", json::Value("Bench")},
                                  {"password", json::Value(kPassword)}});
    Must(runtime::HostedDo(rt->HostedClient(), none, "POST", h.origin,
                           "/v1/accounts", "", &body, nullptr),
         "register");
  }
  Must(rt->Accounts().Login(none, h.origin, kEmail, kPassword), "sign in");
  auto session = Must(rt->HostedSession(h.origin), "session");
  h.account = session.user_uuid;
  // Later devices of the account are approved at once.
  (void)h.server->store().SetDeviceStatus(h.account, rt->Device()->uuid,
                                          "approved");
  return rt;
}

runtime::ClientSyncer& SyncerOf(runtime::Runtime& rt) {
  return *std::dynamic_pointer_cast<runtime::ClientSyncer>(rt.CurrentSyncer());
}

// An app of `n` records put straight into the server's store, as if pushed.
std::string SeedServerApp(Hosted& h, int64_t n) {
  const std::string app = base::NewUUID();
  Must(h.server->store().CreateApp({app, h.account, "Bench", "", ""}, NowMs()),
       "create app");
  hosted::Caller caller;
  caller.account_uuid = h.account;
  caller.device_uuid = base::NewUUID();
  caller.identity =
      security::NewIdentity(h.account, caller.device_uuid, {}, {});
  caller.identity.role = "owner";
  std::vector<hosted::IncomingChange> batch;
  for (int64_t i = 0; i < n; ++i) {
    model::Document d;
    d.uuid = base::NewUUID();
    d.app_uuid = app;
    d.type = "order";
    d.title = "Order " + std::to_string(i);
    d.created_at = d.updated_at = NowMs();
    d.created_by = d.updated_by = h.account;
    d.revision_id = base::NewUUID();
    d.payload = json::Object{
        {"customer", json::Value("Customer " + std::to_string(i % 977))},
        {"status", json::Value(i % 3 == 0 ? "open" : "closed")},
        {"amount",
         Must(json::Value::NumberFromText(std::to_string(i % 1000) + ".50"),
              "number")},
        {"notes", json::Value("Deliver to the back door, ring twice; order " +
                              std::to_string(i))}};
    hosted::IncomingChange c;
    c.change_uuid = base::NewUUID();
    c.op = "create";
    c.client_time = d.updated_at;
    c.doc_uuid = d.uuid;
    c.revision_uuid = d.revision_id;
    c.type = d.type;
    c.snapshot = Must(model::CanonicalJSON(d), "canonical");
    c.snapshot_hash = base::Sha256Hex(c.snapshot);
    batch.push_back(std::move(c));
    if (batch.size() == 1000 || i + 1 == n) {
      Must(h.server->sync_store().Push(app, caller, batch, NowMs()), "seed");
      batch.clear();
    }
  }
  return app;
}

void BM_Bootstrap(benchmark::State& state) {
  const int64_t n = state.range(0);
  Hosted h;
  auto first = Program(h, "first", true);
  const std::string app = SeedServerApp(h, n);
  int round = 0;
  for (auto _ : state) {
    auto rt = Program(h, "device-" + std::to_string(round++), false);
    auto session = Must(rt->HostedSession(h.origin), "session");
    const int64_t before = Rss();
    RssPeak peak;
    const auto t0 = Clock::now();
    auto adopted = Must(SyncerOf(*rt).AdoptOne(base::CancelToken(), h.origin,
                                               session, app, "Bench", "", ""),
                        "adopt");
    const double secs =
        std::chrono::duration<double>(Clock::now() - t0).count();
    const int64_t top = peak.Stop();
    state.SetIterationTime(secs);
    state.counters["records_per_s"] = static_cast<double>(n) / secs;
    state.counters["peak_mb_above_start"] =
        static_cast<double>(top - before) / (1 << 20);
    auto count = Must(
        adopted->db->QueryRow("SELECT count(*) FROM docs WHERE type = 'order'"),
        "count");
    if (!count || count->Int64(0) != n) Die("bootstrap lost records");
    (void)rt->Close();
  }
  (void)first->Close();
}
BENCHMARK(BM_Bootstrap)
    ->Arg(25'000)
    ->Arg(100'000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void BM_Push(benchmark::State& state) {
  const int64_t n = state.range(0);
  Hosted h;
  auto rt = Program(h, "pusher", true);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string app = base::NewUUID();
    // Claimed, as the app endpoint claims the app it makes, so that the
    // background copy of the account's apps leaves it to this creation.
    rt->Adoption().Claim(app);
    Must(h.server->store().CreateApp({app, h.account, "Push", "", ""}, NowMs()),
         "create app");
    runtime::CreateOptions o;
    o.uuid = app;
    o.name = "Push " + std::to_string(round++);
    o.server_origin = h.origin;
    o.hosted_user_uuid = h.account;
    auto made = Must(rt->CreateApp(o), "create local app");
    rt->Adoption().Release(app);
    rt->Loops().Stop(app);
    Must(made->store->RunBatch([&](documents::Batch& b) -> base::Status {
      for (int64_t i = 0; i < n; ++i) {
        model::Document d;
        d.app_uuid = app;
        d.type = "order";
        d.title = "Order " + std::to_string(i);
        d.payload = json::Object{{"n", json::Value(i)}};
        ORVANE_RETURN_IF_ERROR(b.Create(d));
      }
      return base::Ok();
    }),
         "queue changes");
    state.ResumeTiming();
    const auto t0 = Clock::now();
    auto st = Must(SyncerOf(*rt).Sync(base::CancelToken(), *made), "sync");
    const double secs =
        std::chrono::duration<double>(Clock::now() - t0).count();
    if (st.pending != 0 || !st.error.empty()) Die("push left: " + st.error);
    state.SetIterationTime(secs);
    state.counters["changes_per_s"] = static_cast<double>(n) / secs;
  }
  (void)rt->Close();
}
BENCHMARK(BM_Push)->Arg(10'000)->Iterations(2)->UseManualTime()->Unit(
    benchmark::kSecond);

void BM_WriteBehindQueue(benchmark::State& state) {
  const int64_t queued = state.range(0);
  Hosted h;
  auto rt = Program(h, "offline", true);
  const std::string app = base::NewUUID();
  // Claimed for its creation, as in BM_Push.
  rt->Adoption().Claim(app);
  Must(h.server->store().CreateApp({app, h.account, "Queue", "", ""}, NowMs()),
       "create app");
  runtime::CreateOptions o;
  o.uuid = app;
  o.name = "Queue";
  o.server_origin = h.origin;
  o.hosted_user_uuid = h.account;
  auto made = Must(rt->CreateApp(o), "create local app");
  rt->Adoption().Release(app);
  rt->Loops().Stop(app);
  // The changes of a long time without the server, put in place directly.
  Must(made->db->Exec(
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
           "WHERE i < ?) INSERT INTO pending_changes (change_uuid, app_uuid, "
           "doc_uuid, revision_uuid, queued_at) SELECT 'q-' || i, ?, 'd-' || "
           "i, 'r-' || i, i FROM n",
           queued, app),
       "fill queue");
  int64_t i = 0;
  for (auto _ : state) {
    model::Document d;
    d.app_uuid = app;
    d.type = "order";
    d.title = "Order " + std::to_string(i++);
    d.payload = json::Object{{"n", json::Value(i)}};
    Must(made->store->Create(d), "write");
  }
  state.counters["queued"] = static_cast<double>(queued);
  (void)rt->Close();
}
BENCHMARK(BM_WriteBehindQueue)
    ->Arg(0)
    ->Arg(200'000)
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

void BM_EditToVisible(benchmark::State& state) {
  Hosted h;
  auto a = Program(h, "editor", true);
  auto b = Program(h, "watcher", false);
  const std::string app = SeedServerApp(h, 10);
  auto a_app = Must(SyncerOf(*a).AdoptOne(base::CancelToken(), h.origin,
                                          Must(a->HostedSession(h.origin), "s"),
                                          app, "Bench", "", ""),
                    "adopt on a");
  auto b_app = Must(SyncerOf(*b).AdoptOne(base::CancelToken(), h.origin,
                                          Must(b->HostedSession(h.origin), "s"),
                                          app, "Bench", "", ""),
                    "adopt on b");
  auto docs = Must(a_app->store->List("order", {}), "list");
  const std::string uuid = docs.front().uuid;
  std::vector<double> ms;
  for (auto _ : state) {
    for (int i = 0; i < 20; ++i) {
      // Apart by more than the loops' spacing after a round, as edits of a
      // person are.
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      auto head = Must(a_app->store->Get(uuid), "get");
      const std::string base = head.revision_id;
      const std::string title = "Edit " + std::to_string(i);
      head.title = title;
      const auto t0 = Clock::now();
      Must(a_app->store->Update(head, base), "update");
      while (true) {
        auto seen = b_app->store->Get(uuid);
        if (seen && seen->title == title) break;
        if (Clock::now() - t0 > std::chrono::seconds(30)) Die("never seen");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      ms.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
  state.counters["max_ms"] = ms.back();
  (void)a->Close();
  (void)b->Close();
}
BENCHMARK(BM_EditToVisible)->Iterations(1)->Unit(benchmark::kSecond);

// A program with its own copy of an app of the account, its background
// sync stopped so that only the rounds measured run.
std::shared_ptr<runtime::App> AdoptQuiet(runtime::Runtime& rt, Hosted& h,
                                         const std::string& app) {
  auto adopted =
      Must(SyncerOf(rt).AdoptOne(base::CancelToken(), h.origin,
                                 Must(rt.HostedSession(h.origin), "session"),
                                 app, "Large", "", ""),
           "adopt");
  rt.Loops().Stop(app);
  return adopted;
}

void BM_LargeRecords(benchmark::State& state) {
  const int64_t bytes = state.range(0);
  // Over 64 MiB in all, so that no page counted in records alone fits (a
  // smoke run moves a few MB).
  const int64_t n =
      bench::Sized(int64_t{80} << 20, int64_t{2} << 20) / bytes + 1;
  Hosted h;
  auto writer = Program(h, "writer", true);
  auto puller = Program(h, "puller", false);
  const std::string app = SeedServerApp(h, 1);
  auto written = AdoptQuiet(*writer, h, app);
  auto pulled = AdoptQuiet(*puller, h, app);
  std::string words;
  while (static_cast<int64_t>(words.size()) < bytes)
    words += "lorem ipsum dolor sit amet ";
  words.resize(bytes);
  Must(written->store->RunBatch([&](documents::Batch& b) -> base::Status {
    for (int64_t i = 0; i < n; ++i) {
      model::Document d;
      d.app_uuid = app;
      d.type = "order";
      d.title = "Scan " + std::to_string(i);
      d.payload = json::Object{{"notes", json::Value(words)}};
      ORVANE_RETURN_IF_ERROR(b.Create(d));
    }
    return base::Ok();
  }),
       "write");
  const double mb = static_cast<double>(n * bytes) / 1e6;
  for (auto _ : state) {
    const int pushes = h.server->Count("sync-push");
    auto t0 = Clock::now();
    auto sent = Must(SyncerOf(*writer).Sync(base::CancelToken(), *written),
                     "push round");
    const double push_s =
        std::chrono::duration<double>(Clock::now() - t0).count();
    if (sent.pending != 0 || !sent.error.empty()) Die("push: " + sent.error);

    const int pulls = h.server->Count("sync-pull");
    const int64_t before = Rss();
    RssPeak peak;
    t0 = Clock::now();
    auto got = Must(SyncerOf(*puller).Sync(base::CancelToken(), *pulled),
                    "pull round");
    const double pull_s =
        std::chrono::duration<double>(Clock::now() - t0).count();
    const int64_t top = peak.Stop();
    if (got.state != "up_to_date") Die("pull: " + got.state + " " + got.error);
    auto count = Must(
        pulled->db->QueryRow("SELECT count(*) FROM docs WHERE type = 'order'"),
        "count");
    if (!count || count->Int64(0) != n + 1) Die("the pull lost records");

    auto fresh = Program(h, "fresh", false);
    const int downloads = h.server->Count("bootstrap");
    t0 = Clock::now();
    auto copy = AdoptQuiet(*fresh, h, app);
    const double download_s =
        std::chrono::duration<double>(Clock::now() - t0).count();
    auto copied = Must(
        copy->db->QueryRow("SELECT count(*) FROM docs WHERE type = 'order'"),
        "count");
    if (!copied || copied->Int64(0) != n + 1) Die("the download lost records");
    (void)fresh->Close();

    state.SetIterationTime(pull_s);
    state.counters["records"] = static_cast<double>(n);
    state.counters["push_s"] = push_s;
    state.counters["push_MB_per_s"] = mb / push_s;
    state.counters["push_requests"] = h.server->Count("sync-push") - pushes;
    state.counters["pull_s"] = pull_s;
    state.counters["pull_MB_per_s"] = mb / pull_s;
    state.counters["pull_pages"] = h.server->Count("sync-pull") - pulls;
    state.counters["pull_peak_mb_above_start"] =
        static_cast<double>(top - before) / (1 << 20);
    state.counters["download_s"] = download_s;
    state.counters["download_MB_per_s"] = mb / download_s;
    state.counters["download_pages"] = h.server->Count("bootstrap") - downloads;
  }
  (void)writer->Close();
  (void)puller->Close();
}
BENCHMARK(BM_LargeRecords)
    ->Arg(250'000)
    ->Arg(5'000'000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
