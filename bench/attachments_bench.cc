// Storing and reading back one large attachment: throughput, and how much
// memory the process needs beyond what it had before (the upload is streamed
// through a spool file, and the reader holds one chunk at a time, so this
// should not grow with the file).
//
//   build/bench/attachments_bench
//
// Counters: bytes_per_second; extra_MB = peak resident memory during the
// operation minus resident memory just before it (Linux, /proc/self).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "appdb/appdb.h"
#include "attachments/store.h"
#include "security/identity.h"
#include "smoke.h"

namespace {

using orvane::attachments::ContentSource;
using orvane::attachments::LocalStore;

// Naming int64_t as the template argument gives both sizes, a long long and an int, one type,
// which the signed byte arithmetic below also uses.
const int64_t kFileSize =
    orvane::bench::Sized<int64_t>(200LL * 1000 * 1000, 1000 * 1000);
constexpr char kApp[] = "0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e6f";
constexpr char kDoc[] = "0190a5e2-0000-7000-8000-000000000001";
constexpr char kUser[] = "11111111-1111-4111-8111-111111111111";
constexpr char kKey[] =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// A kB value from /proc/self/status ("VmRSS", "VmHWM").
int64_t StatusKb(const char* name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t len = std::strlen(name);
  while (std::getline(in, line)) {
    // The colon check makes the match whole-name: "VmRSS" accepts a line "VmRSS:   2048 kB", and
    // atoll then skips the blanks, reads 2048 and stops at the unit. A name that is not found
    // gives 0.
    if (line.compare(0, len, name) == 0 && line.size() > len &&
        line[len] == ':') {
      return std::atoll(line.c_str() + len + 1);
    }
  }
  return 0;
}

// Starts a fresh peak-memory window; answers the resident size now.
int64_t ResetPeak() {
  // Writing 5 here makes Linux set VmHWM back to the current resident size. The temporary stream
  // is closed at the end of the statement, so the reset has reached the kernel before VmRSS is
  // read.
  std::ofstream("/proc/self/clear_refs") << "5";
  return StatusKb("VmRSS");
}

// `size` bytes of a fixed pseudo-random pattern, made as they are read.
class Generated : public ContentSource {
 public:
  explicit Generated(int64_t size) : left_(size), block_(1 << 16, '\0') {
    uint32_t x = 7;
    for (char& c : block_) {
      // Keeps the top byte, since the low bits of such a generator repeat after short cycles. The
      // start value is fixed, so each Generated yields the same bytes.
      x = x * 1664525u + 1013904223u;
      c = static_cast<char>(x >> 24);
    }
  }
  orvane::base::Result<size_t> Read(char* buf, size_t n) override {
    // A read stops at the end of the block, so callers must expect fewer bytes than they asked
    // for. With pos_ at 65,000 and n at 4,096, take is 536 and pos_ wraps to 0. Once left_ is 0
    // the answer is 0, the end of the content.
    size_t take = static_cast<size_t>(
        std::min<int64_t>({static_cast<int64_t>(n), left_,
                           static_cast<int64_t>(block_.size() - pos_)}));
    std::memcpy(buf, block_.data() + pos_, take);
    pos_ = (pos_ + take) % block_.size();
    left_ -= static_cast<int64_t>(take);
    return take;
  }

 private:
  int64_t left_;
  std::string block_;
  size_t pos_ = 0;
};

// One temporary database with the single document that the attachments are stored under. A failed
// setup aborts, so the benchmarks never see a null db.
struct Fixture {
  explicit Fixture(bool encrypted) {
    dir = orvane::bench::TempDir("attachments-bench").string();
    orvane::appdb::Manifest m;
    m.application_uuid = kApp;
    auto created =
        orvane::appdb::Create(dir + "/app.db", encrypted ? kKey : "", m);
    if (!created) std::abort();
    db = *created;
    if (!db->Exec("INSERT INTO docs (doc_uuid, app_uuid, type, created_at, "
                  "updated_at, revision_id) VALUES (?, ?, 'task', 1, 1, 'r')",
                  kDoc, kApp)) {
      std::abort();
    }
  }
  ~Fixture() {
    (void)db->Close();
    // The directory goes only after Close, so the database's files are not deleted while it is
    // open.
    std::filesystem::remove_all(dir);
  }
  LocalStore Store() {
    orvane::security::Identity id =
        orvane::security::NewIdentity(kUser, "dev", {}, {});
    id.role = "owner";
    return orvane::attachments::NewLocalStore(db, id);
  }
  std::string dir;
  std::shared_ptr<orvane::appdb::DB> db;
};

void BM_Put(benchmark::State& state) {
  Fixture f(state.range(0) != 0);
  LocalStore store = f.Store();
  int64_t extra_kb = 0;
  for (auto _ : state) {
    const int64_t before = ResetPeak();
    // A source is used up by one Put, so every iteration needs its own.
    Generated src(kFileSize);
    auto att = store.Put(kDoc, "big.bin", "", src, kUser);
    // Keeps the largest growth over all iterations, not the last one.
    extra_kb = std::max(extra_kb, StatusKb("VmHWM") - before);
    if (!att) {
      state.SkipWithError(att.error().message().c_str());
      break;
    }
    // Untimed clean-up: the rows are deleted so the next Put starts with empty tables, and the
    // truncating checkpoint empties the write-ahead log so that it does not carry over.
    state.PauseTiming();
    (void)f.db->Exec("DELETE FROM attachment_chunks");
    (void)f.db->Exec("DELETE FROM attachments");
    (void)f.db->ExecScript("PRAGMA wal_checkpoint(TRUNCATE)");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
  state.counters["extra_MB"] = static_cast<double>(extra_kb) / 1024.0;
}
// Real time makes the throughput include waiting for the disk, which CPU time would leave out.
BENCHMARK(BM_Put)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("encrypted")
    ->Iterations(orvane::bench::Sized(2, 1))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_OpenAndRead(benchmark::State& state) {
  Fixture f(state.range(0) != 0);
  LocalStore store = f.Store();
  // The file is stored once, before the loop, so only opening and reading are timed. The
  // checkpoint after it moves the pages into the main database file, so the reads do not go
  // through the log.
  Generated src(kFileSize);
  auto att = store.Put(kDoc, "big.bin", "", src, kUser);
  if (!att) {
    state.SkipWithError(att.error().message().c_str());
    return;
  }
  (void)f.db->ExecScript("PRAGMA wal_checkpoint(TRUNCATE)");
  // Allocated before ResetPeak, so the buffer is part of the starting size and not of extra_MB.
  std::string buf(1 << 16, '\0');
  int64_t extra_kb = 0;
  for (auto _ : state) {
    const int64_t before = ResetPeak();
    auto opened = store.Open(att->uuid);
    if (!opened) {
      state.SkipWithError(opened.error().message().c_str());
      break;
    }
    int64_t total = 0;
    while (true) {
      auto n = opened->content->Read(buf.data(), buf.size());
      if (!n) {
        state.SkipWithError(n.error().message().c_str());
        break;
      }
      if (*n == 0) break;
      total += static_cast<int64_t>(*n);
    }
    extra_kb = std::max(extra_kb, StatusKb("VmHWM") - before);
    // Reading ends at the first empty read, so the sum is checked to tell a complete file from one
    // that ended early.
    if (total != kFileSize) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
  state.counters["extra_MB"] = static_cast<double>(extra_kb) / 1024.0;
}
BENCHMARK(BM_OpenAndRead)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("encrypted")
    ->Iterations(orvane::bench::Sized(2, 1))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
