// The writer of the crash test: commits numbered rows, one per transaction,
// into a WAL database and prints each number once its commit has returned,
// until it is killed or a write fails.
//
//   appdb_crash_child <db path> <vfs> <hex key or -> <first id> <writes before
//   cut or -1> <seed> <tear|power> <writers>
//
// With 0 writers it drives SQLite itself, one commit after the other with
// synchronous=FULL; with N it writes through the app database layer (its
// group commit and checkpointer) from N threads at once, each commit
// reported once Commit has returned. With a cut armed, the fault-injecting
// layer (under the cipher for "adiantum-faulty") tears one write after the
// given number and fails every write after it ("power": and every file first
// loses what was not synced); the child then exits at the first error without
// closing the database, as a power cut would leave it.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "appdb/appdb.h"
#include "appdb/encrypting_vfs.h"
#include "appdb/fault_vfs.h"

namespace {

sqlite3* db = nullptr;

void Run(const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    _exit(3);
}

std::mutex out_mu;

void Report(long long id) {
  std::lock_guard lock(out_mu);
  std::printf("%lld\n", id);
  std::fflush(stdout);
}

void Check(const orvane::base::Status& st) {
  if (!st) _exit(3);
}

// One writer thread of the app database layer: ids first + t, first + t + n,
// ... Each commit is its own transaction; a failure ends the process.
void WriteThrough(orvane::appdb::DB& app, long long first, int t, int n,
                  unsigned seed) {
  for (long long k = 0; k < 100000; ++k) {
    const long long id = first + k * n + t;
    auto tx = app.BeginImmediate();
    if (!tx) _exit(3);
    const int size = static_cast<int>(rand_r(&seed) % 6000 + 1);
    if (!tx->Exec("INSERT INTO t(id, body) VALUES (?, randomblob(?))", id,
                  size)) {
      _exit(3);
    }
    if (id % 4 == 0) {
      if (!tx->Exec("DELETE FROM churn WHERE k % 3 = ?", id % 3) ||
          !tx->Exec("INSERT OR REPLACE INTO churn(k, v) VALUES (?, "
                    "randomblob(?))",
                    rand_r(&seed) % 50, rand_r(&seed) % 9000)) {
        _exit(3);
      }
    }
    Check(tx->Commit());
    Report(id);
  }
}

int RunThroughAppDb(const std::string& path, const std::string& vfs,
                    const std::string& key, long long first_id,
                    long long cut_after, unsigned long long seed, bool power,
                    int writers) {
  using namespace orvane::appdb;
  orvane::sqliteuri::Params params = {{"vfs", {vfs}}};
  if (key != "-") params["hexkey"] = {key};
  params["_pragma"] = {std::begin(kConnectionPragmas),
                       std::end(kConnectionPragmas)};
  auto opened = OpenDatabase(path, params, /*create=*/true);
  if (!opened) return 2;
  std::shared_ptr<DB> app = *opened;
  // A small mark, so that checkpoints and log restarts happen often.
  Check(UseAppLog(*app, key != "-", /*checkpoint_pages=*/16));
  Check(app->ExecScript(
      "CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, body BLOB NOT "
      "NULL); CREATE TABLE IF NOT EXISTS churn(k INTEGER PRIMARY KEY, v "
      "BLOB)"));
  if (cut_after >= 0) {
    if (power) {
      ArmFaultVfsPowerCut(static_cast<uint64_t>(cut_after), seed);
    } else {
      ArmFaultVfs(static_cast<uint64_t>(cut_after), seed);
    }
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < writers; ++t) {
    threads.emplace_back(WriteThrough, std::ref(*app), first_id, t, writers,
                         static_cast<unsigned>(seed + t));
  }
  for (std::thread& th : threads) th.join();
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvane::appdb;
  if (argc != 9) {
    std::fprintf(stderr,
                 "usage: %s db vfs key first-id writes-before-cut seed "
                 "tear|power writers\n",
                 argv[0]);
    return 2;
  }
  alarm(60);  // never outlive a stuck parent
  const std::string path = argv[1], vfs = argv[2], key = argv[3];
  const long long first_id = std::atoll(argv[4]);
  const long long cut_after = std::atoll(argv[5]);
  const unsigned long long seed = std::strtoull(argv[6], nullptr, 10);
  const bool power = std::string(argv[7]) == "power";
  const int writers = std::atoi(argv[8]);
  if (!RegisterEncryptingVfs() || !RegisterFaultVfs("faulty", "unix") ||
      !RegisterEncryptingVfsOver("adiantum-faulty", "faulty")) {
    return 2;
  }
  if (writers > 0) {
    return RunThroughAppDb(path, vfs, key, first_id, cut_after, seed, power,
                           writers);
  }
  std::string uri = "file:" + path + "?vfs=" + vfs;
  if (key != "-") uri += "&hexkey=" + key;
  if (sqlite3_open_v2(
          uri.c_str(), &db,
          SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI,
          nullptr) != SQLITE_OK) {
    return 2;
  }
  Run("PRAGMA journal_mode=WAL");
  Run("PRAGMA synchronous=FULL");
  Run("PRAGMA wal_autocheckpoint=16");  // checkpoints and log restarts happen
                                        // often
  Run("CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, body BLOB NOT "
      "NULL)");
  Run("CREATE TABLE IF NOT EXISTS churn(k INTEGER PRIMARY KEY, v BLOB)");
  if (cut_after >= 0) {
    if (power) {
      ArmFaultVfsPowerCut(static_cast<uint64_t>(cut_after), seed);
    } else {
      ArmFaultVfs(static_cast<uint64_t>(cut_after), seed);
    }
  }
  srand(static_cast<unsigned>(seed));
  for (long long id = first_id; id < first_id + 100000; ++id) {
    Run("BEGIN IMMEDIATE");
    // Row sizes from a few bytes to several pages, so commits end anywhere in a
    // block.
    Run("INSERT INTO t(id, body) VALUES (" + std::to_string(id) +
        ", randomblob(" + std::to_string(rand() % 6000 + 1) + "))");
    if (id % 4 == 0) {
      Run("DELETE FROM churn WHERE k % 3 = " + std::to_string(id % 3));
      Run("INSERT OR REPLACE INTO churn(k, v) VALUES (" +
          std::to_string(rand() % 50) + ", randomblob(" +
          std::to_string(rand() % 9000) + "))");
    }
    Run("COMMIT");
    std::printf("%lld\n", id);
    std::fflush(stdout);
  }
  sqlite3_close(db);
  return 0;
}
