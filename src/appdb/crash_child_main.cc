// The writer of the crash test: commits one numbered row per transaction into a
// WAL database and prints each number once its COMMIT has returned, until it is
// killed or a write fails.
//
//   appdb_crash_child <db path> <vfs> <hex key or -> <first id> <writes before
//   cut or -1> <seed>
//
// With a cut armed, the fault-injecting layer (under the cipher for
// "adiantum-faulty") tears one write after the given number and fails every
// write after it; the child then exits at the first error without closing the
// database, as a power cut would leave it.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "appdb/encrypting_vfs.h"
#include "appdb/fault_vfs.h"

namespace {

sqlite3* db = nullptr;

void Run(const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    _exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvane::appdb;
  if (argc != 7) {
    std::fprintf(stderr,
                 "usage: %s db vfs key first-id writes-before-cut seed\n",
                 argv[0]);
    return 2;
  }
  alarm(60);  // never outlive a stuck parent
  const std::string path = argv[1], vfs = argv[2], key = argv[3];
  const long long first_id = std::atoll(argv[4]);
  const long long cut_after = std::atoll(argv[5]);
  const unsigned long long seed = std::strtoull(argv[6], nullptr, 10);
  if (!RegisterEncryptingVfs() || !RegisterFaultVfs("faulty", "unix") ||
      !RegisterEncryptingVfsOver("adiantum-faulty", "faulty")) {
    return 2;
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
  if (cut_after >= 0) ArmFaultVfs(static_cast<uint64_t>(cut_after), seed);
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
