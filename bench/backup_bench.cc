// Copies and exports of a large app.
//
// Snapshot / DatabaseExport: encrypted apps of 10,000, 100,000 and 1,000,000
// records written through the store's batch path (10,000 records a
// transaction), copied by
// backup::Snapshot (encrypted, like the app) and backup::Export (plain), each
// beside SQLite's own VACUUM INTO of the same file on the app's connection
// (VacuumIntoKeyed / VacuumIntoPlain), the figure the copies are held to.
//
// ZipExport: an app holding 1 GiB of stored files (64 files of 16 MiB of
// incompressible bytes) written as a ZIP by the export; the counter peak_mb
// is the growth of the resident set while the ZIP is written.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "appdb/appdb.h"
#include "attachments/store.h"
#include "backup/backup.h"
#include "base/uuid.h"
#include "documents/store.h"
#include "runtime/api/api_backup.h"
#include "runtime/runtime.h"
#include "security/identity.h"
#include "smoke.h"

namespace {

namespace fs = std::filesystem;
using orvane::documents::Batch;
using orvane::documents::Store;

constexpr char kApp[] = "0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e6f";
constexpr char kUser[] = "11111111-1111-4111-8111-111111111111";
constexpr char kKey[] =
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// The directory is made on the first call and shared by all benchmarks of the process.
const fs::path& Dir() {
  static fs::path dir = [] { return orvane::bench::TempDir("backup-bench"); }();
  return dir;
}

// Ends the whole process, so a failed setup or copy cannot leave a time behind that looks like a
// result.
void Die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

orvane::security::Identity Owner() {
  auto id = orvane::security::NewIdentity(kUser, "dev", {}, {});
  id.role = "owner";
  return id;
}

std::shared_ptr<orvane::appdb::DB> NewApp(const std::string& name,
                                          const std::string& key) {
  orvane::appdb::Manifest m;
  m.application_uuid = kApp;
  m.name = "Bench";
  auto db = orvane::appdb::Create((Dir() / name).string(), key, m);
  if (!db) Die("create: " + db.error().message());
  return *db;
}

// The app of `records` records, made on first use.
std::shared_ptr<orvane::appdb::DB>& BigApp(int64_t records) {
  // Keyed by record count, so the four copy benchmarks share one database per size and only the
  // first to ask pays for seeding. The map is never deleted, which keeps the databases out of
  // static destruction at exit. References to its entries stay valid when other sizes are added.
  static auto* apps =
      new std::map<int64_t, std::shared_ptr<orvane::appdb::DB>>();
  std::shared_ptr<orvane::appdb::DB>& db = (*apps)[records];
  if (db == nullptr) {
    db = NewApp("big-" + std::to_string(records) + ".db", kKey);
    Store store(db, Owner());
    // Works in full batches of 10,000: 20,000 records take two, with done at 0 and 10,000. A count
    // that is not a multiple is rounded up, so 25,000 would write 30,000.
    for (int done = 0; done < records; done += 10'000) {
      auto st = store.RunBatch([done](Batch& batch) -> orvane::base::Status {
        for (int i = done; i < done + 10'000; ++i) {
          orvane::model::Document d;
          d.app_uuid = kApp;
          d.type = "task";
          d.title = "Task number " + std::to_string(i);
          // Each payload differs by its number and is padded with 120 letters; record 3 gets the
          // amount 21.50. The text holds only digits and fixed words, so nothing in it needs
          // escaping.
          d.payload =
              orvane::json::Parse(
                  R"({"title":"Task number )" + std::to_string(i) +
                  R"(","status":"open","amount":)" + std::to_string(i * 7) +
                  R"(.50,"notes":")" + std::string(120, 'n') + R"("})")
                  ->as_object();
          ORVANE_RETURN_IF_ERROR(batch.Create(d));
        }
        return orvane::base::Ok();
      });
      if (!st) Die("seed: " + st.error().message());
    }
  }
  return db;
}

void Report(benchmark::State& state, const std::string& path) {
  // Size in MiB. The file must still exist, so callers report before they remove it; each
  // iteration overwrites the counter.
  state.counters["copy_mb"] =
      static_cast<double>(fs::file_size(path)) / (1 << 20);
}

void BM_Snapshot(benchmark::State& state) {
  auto& db = BigApp(state.range(0));
  const std::string folder = (Dir() / "snapshots").string();
  int64_t ms = 1'700'000'000'000;
  for (auto _ : state) {
    // The time passed in is raised before each call, so no two iterations hand Snapshot the same
    // one.
    auto path = orvane::backup::Snapshot(db.get(), folder, ++ms);
    if (!path) Die(path.error().message());
    state.PauseTiming();
    Report(state, *path);
    // Removed outside the timing, so that copies of a large app do not pile up on the disk.
    fs::remove(*path);
    state.ResumeTiming();
  }
}

void BM_VacuumIntoKeyed(benchmark::State& state) {
  auto& db = BigApp(state.range(0));
  const std::string path = (Dir() / "vacuum-keyed.db").string();
  for (auto _ : state) {
    // The last argument is what separates this from BM_VacuumIntoPlain: true here for a copy with
    // the app's key, false there.
    if (auto st = orvane::appdb::VacuumInto(*db, path, true); !st) {
      Die(st.error().message());
    }
    state.PauseTiming();
    Report(state, path);
    // SQLite's VACUUM INTO refuses a target that already holds data, so the fixed path must be
    // cleared before the next iteration.
    fs::remove(path);
    state.ResumeTiming();
  }
}

void BM_DatabaseExport(benchmark::State& state) {
  auto& db = BigApp(state.range(0));
  const std::string path = (Dir() / "export.db").string();
  for (auto _ : state) {
    if (auto st = orvane::backup::Export(db.get(), path); !st) {
      Die(st.error().message());
    }
    state.PauseTiming();
    Report(state, path);
    // Clears the fixed path, so each export starts without a file there.
    fs::remove(path);
    state.ResumeTiming();
  }
}

void BM_VacuumIntoPlain(benchmark::State& state) {
  auto& db = BigApp(state.range(0));
  const std::string path = (Dir() / "vacuum-plain.db").string();
  for (auto _ : state) {
    if (auto st = orvane::appdb::VacuumInto(*db, path, false); !st) {
      Die(st.error().message());
    }
    state.PauseTiming();
    Report(state, path);
    fs::remove(path);
    state.ResumeTiming();
  }
}

// Incompressible bytes.
class Noise : public orvane::attachments::ContentSource {
 public:
  // A state of zero would stay zero through every shift and xor below, so the lowest bit is forced
  // on; a seed of 0 becomes 1.
  Noise(int64_t size, uint64_t seed) : left_(size), state_(seed | 1) {}
  orvane::base::Result<size_t> Read(char* buf, size_t n) override {
    n = static_cast<size_t>(std::min<int64_t>(left_, static_cast<int64_t>(n)));
    for (size_t i = 0; i < n; ++i) {
      // One xorshift step per byte, of which the low byte is kept. The stream therefore depends
      // only on the seed and the position, not on how the reader splits its reads.
      state_ ^= state_ << 13;
      state_ ^= state_ >> 7;
      state_ ^= state_ << 17;
      buf[i] = static_cast<char>(state_);
    }
    left_ -= static_cast<int64_t>(n);
    return n;
  }

 private:
  int64_t left_;
  uint64_t state_;
};

int64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t size = 0, resident = 0;
  // The second field of statm is the resident set in pages, hence the multiplication by the page
  // size. If the file cannot be read, the result is 0.
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

std::shared_ptr<orvane::runtime::App>& FilesApp() {
  // Built on the first call and kept for the process. The App is put together by hand from a
  // database, a name and an identity, without starting a Runtime.
  static std::shared_ptr<orvane::runtime::App> app = [] {
    auto db = NewApp("files.db", kKey);
    Store store(db, Owner());
    orvane::model::Document d;
    d.app_uuid = kApp;
    d.type = "task";
    d.title = "With files";
    d.payload = orvane::json::Object{};
    // The document has to be stored first, because the files below are attached to d.uuid.
    if (auto r = store.Create(d); !r) Die(r.error().message());
    auto files = orvane::attachments::NewLocalStore(db, Owner());
    for (int i = 0; i < orvane::bench::Sized(64, 2); ++i) {
      // 64 files of 16 MiB make 1 GiB; the small setting of 2 files of 1 MiB makes 2 MiB. Noise
      // produces the bytes as they are read, so no whole file is held here.
      Noise noise(orvane::bench::Sized(16 << 20, 1 << 20),
                  static_cast<uint64_t>(i) + 7);
      auto att = files.Put(d.uuid, "file-" + std::to_string(i) + ".bin",
                           "application/octet-stream", noise, kUser);
      if (!att) Die(att.error().message());
    }
    auto app = std::make_shared<orvane::runtime::App>();
    app->uuid = kApp;
    app->name = "Bench";
    app->db = db;
    app->SetIdentity(Owner());
    return app;
  }();
  return app;
}

void BM_ZipExport(benchmark::State& state) {
  // Fetched before the loop, so storing the files is neither timed nor part of the memory
  // baseline.
  auto& app = FilesApp();
  const std::string path = (Dir() / "export.zip").string();
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int64_t base = ResidentBytes();
    // Shared between this thread and the sampler, hence atomic. It starts at the baseline, so the
    // growth reported cannot be negative.
    std::atomic<int64_t> peak{base};
    std::atomic<bool> stop{false};
    std::thread sampler([&] {
      while (!stop.load()) {
        int64_t now = ResidentBytes();
        if (now > peak.load()) peak.store(now);
        // The peak is sampled about every 5 ms, so a shorter spike can fall between two readings.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    auto n = orvane::runtime::WriteExportZip(*app, fd);
    stop.store(true);
    // The sampler holds references to peak and stop, locals of this iteration, so it must have
    // ended before they go out of scope. After the join, peak is also final.
    sampler.join();
    ::close(fd);
    if (!n) Die(n.error().message());
    state.counters["peak_mb"] =
        static_cast<double>(peak.load() - base) / (1 << 20);
    state.counters["zip_mb"] =
        static_cast<double>(fs::file_size(path)) / (1 << 20);
    fs::remove(path);
  }
}

// Apply accepts a function that takes only the benchmark, so this wrapper fills in the other two
// arguments.
void AppSizes(benchmark::internal::Benchmark* b) {
  orvane::bench::AppSizes(b, 20'000, "records");
}

BENCHMARK(BM_Snapshot)
    ->Apply(AppSizes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(orvane::bench::Sized(3, 1));
BENCHMARK(BM_VacuumIntoKeyed)
    ->Apply(AppSizes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(orvane::bench::Sized(3, 1));
BENCHMARK(BM_DatabaseExport)
    ->Apply(AppSizes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(orvane::bench::Sized(3, 1));
BENCHMARK(BM_VacuumIntoPlain)
    ->Apply(AppSizes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(orvane::bench::Sized(3, 1));
// A single pass, because memory the process keeps from a first export would raise the baseline of
// a second and hide its growth.
BENCHMARK(BM_ZipExport)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
