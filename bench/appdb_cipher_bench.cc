// Cost of the encrypting file layer: a full scan and a 1,000-row insert on an
// encrypted app database against the same work on a plain one (argument 0 =
// plain, 1 = encrypted), plus the raw speed of enciphering one 4096-byte block.
// Compare the pairs' times for the ratio.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "appdb/adiantum.h"
#include "appdb/encrypting_vfs.h"
#include "smoke.h"

namespace {

namespace fs = std::filesystem;

constexpr char kKey[] =
    "3c9a1f5e7b2d4c6e8f0a1b3d5f7e9c2a4b6d8f0e1c3a5b7d9f2e4c6a8b0d1f3e";
const int kScanRows = orvane::bench::Sized(20000, 500);

const fs::path& Dir() {
  static fs::path dir = [] { return orvane::bench::TempDir("appdb-bench"); }();
  return dir;
}

sqlite3* Open(bool encrypted, const std::string& name) {
  (void)orvane::appdb::RegisterEncryptingVfs();
  std::string uri =
      "file:" + (Dir() / name).string() +
      (encrypted ? std::string("?vfs=adiantum&hexkey=") + kKey : "");
  sqlite3* db = nullptr;
  sqlite3_open_v2(uri.c_str(), &db,
                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI,
                  nullptr);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr,
               nullptr, nullptr);
  return db;
}

// A database of about 8 MB, far larger than the 1 MB page cache the scan runs
// with, so the scan reads (and deciphers) nearly every page through the file
// layer.
sqlite3* ScanDatabase(bool encrypted) {
  std::string name = encrypted ? "scan-enc.db" : "scan-plain.db";
  bool fresh = !fs::exists(Dir() / name);
  sqlite3* db = Open(encrypted, name);
  if (fresh) {
    const std::string sql =
        "CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT);"
        "WITH RECURSIVE n(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM "
        "n WHERE v < " +
        std::to_string(kScanRows) +
        ") INSERT INTO t(body) SELECT hex(randomblob(200)) FROM n;"
        "PRAGMA wal_checkpoint(TRUNCATE);";
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  sqlite3_exec(db, "PRAGMA cache_size=-1024", nullptr, nullptr, nullptr);
  return db;
}

void BM_FullScan(benchmark::State& state) {
  const bool encrypted = state.range(0) != 0;
  sqlite3* db = ScanDatabase(encrypted);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*), sum(length(body)) FROM t", -1, &stmt,
                     nullptr);
  for (auto _ : state) {
    sqlite3_reset(stmt);
    if (sqlite3_step(stmt) != SQLITE_ROW ||
        sqlite3_column_int(stmt, 0) != kScanRows) {
      state.SkipWithError("scan failed");
      break;
    }
    benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 1));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  state.SetLabel(encrypted ? "encrypted" : "plain");
}
BENCHMARK(BM_FullScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 1,000 rows in one transaction, committed with a full sync, as an import would
// write them.
void BM_Insert1000(benchmark::State& state) {
  const bool encrypted = state.range(0) != 0;
  sqlite3* db =
      Open(encrypted, encrypted ? "insert-enc.db" : "insert-plain.db");
  sqlite3_exec(
      db, "CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, body TEXT)",
      nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t(body) VALUES (hex(randomblob(200)))",
                     -1, &stmt, nullptr);
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < 1000; ++i) {
      sqlite3_reset(stmt);
      sqlite3_step(stmt);
    }
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      state.SkipWithError("commit failed");
      break;
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  state.SetLabel(encrypted ? "encrypted" : "plain");
}
BENCHMARK(BM_Insert1000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_AdiantumBlock(benchmark::State& state) {
  uint8_t key[32] = {1, 2, 3};
  uint8_t tweak[32] = {};
  auto cipher = orvane::appdb::Adiantum::Create(key);
  std::string block(4096, 'x');
  auto* data = reinterpret_cast<uint8_t*>(block.data());
  for (auto _ : state) {
    cipher->Encrypt(tweak, data, block.size());
    benchmark::DoNotOptimize(data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_AdiantumBlock);

}  // namespace
