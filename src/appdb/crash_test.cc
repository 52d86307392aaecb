// Crash safety of app databases, plain and encrypted. A child process commits
// numbered rows in a loop and reports each committed number; it is either
// killed with SIGKILL at a random moment or stopped by a torn write from the
// fault-injecting layer, which scrambles the rest of the block it cuts short
// (for the encrypted file the layer sits under the cipher, so a torn write
// garbles a whole 4096-byte block); a power cut also takes from every file
// what was written since its last sync. The child drives SQLite itself, or
// writes through the app database layer from several threads at once, whose
// commits share their flushes. After every round the database must pass
// PRAGMA integrity_check and hold every number the child reported.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "appdb/encrypting_vfs.h"

extern char** environ;

namespace orvane::appdb {
namespace {

namespace fs = std::filesystem;

constexpr char kKey[] =
    "8d1f7c3b5a9e2d4f6b8a0c1e3f5d7b9a2c4e6f8a0b1d3f5e7c9a1b3d5f7e9c0a";

enum class Cut { kKill, kTear, kPower };

struct Mode {
  const char* name;
  bool encrypted;
  Cut cut;
  int writers;  // 0: SQLite itself, one commit after the other
  int rounds;
};

// Names the mode in test listings instead of dumping its bytes.
void PrintTo(const Mode& mode, std::ostream* os) { *os << mode.name; }

struct ChildResult {
  std::vector<long long> committed;
  int status = 0;
};

// How a round ends: by the child itself (a torn write), or by SIGKILL
// `delay_ms` after the child reported its `commits`-th commit. Counting commits
// rather than time keeps the rounds meaningful on a slow or busy machine, where
// a child may need long to start.
struct KillPlan {
  bool kill = false;
  size_t commits = 0;
  int delay_ms = 0;
};

ChildResult RunChild(const std::vector<std::string>& args, KillPlan plan) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  ChildResult result;
  if (rc != 0) {
    ADD_FAILURE() << "spawn " << argv[0] << ": " << rc;
    close(fds[0]);
    return result;
  }
  using Clock = std::chrono::steady_clock;
  // The child gives up by itself after 60 s (alarm); this bound only keeps a
  // broken round from hanging the test.
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(30);
  std::optional<Clock::time_point> kill_at;
  bool killed = false;
  std::string out;
  char buf[4096];
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (!killed && (now >= give_up || (kill_at && now >= *kill_at))) {
      kill(pid, SIGKILL);
      killed = true;
    }
    int timeout_ms = 100;
    if (!killed && kill_at) {
      timeout_ms = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(*kill_at - now)
              .count());
    }
    pollfd pfd = {fds[0], POLLIN, 0};
    int ready = poll(&pfd, 1, std::max(timeout_ms, 0));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    ssize_t n = read(fds[0], buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (plan.kill && !kill_at &&
        static_cast<size_t>(std::count(out.begin(), out.end(), '\n')) >=
            plan.commits) {
      kill_at = Clock::now() + std::chrono::milliseconds(plan.delay_ms);
    }
  }
  close(fds[0]);
  waitpid(pid, &result.status, 0);
  // Only whole lines count: a number is reported once its line is complete.
  size_t start = 0;
  for (size_t nl; (nl = out.find('\n', start)) != std::string::npos;
       start = nl + 1) {
    result.committed.push_back(std::stoll(out.substr(start, nl - start)));
  }
  return result;
}

struct Check {
  std::string integrity;
  std::set<long long> ids;
};

Check Inspect(const fs::path& path, bool encrypted) {
  Check check;
  if (!fs::exists(path)) {  // killed before it created the file
    check.integrity = "ok";
    return check;
  }
  std::string uri =
      "file:" + path.string() +
      (encrypted ? std::string("?vfs=adiantum&hexkey=") + kKey : "?vfs=unix");
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI,
                      nullptr) != SQLITE_OK) {
    check.integrity = std::string("open failed: ") + sqlite3_errmsg(db);
    sqlite3_close(db);
    return check;
  }
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr);
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    check.integrity =
        reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  } else {
    check.integrity =
        std::string("integrity_check failed: ") + sqlite3_errmsg(db);
  }
  sqlite3_finalize(stmt);
  sqlite3_prepare_v2(db, "SELECT id FROM t", -1, &stmt, nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW)
    check.ids.insert(sqlite3_column_int64(stmt, 0));
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return check;
}

class CrashTest : public ::testing::TestWithParam<Mode> {};

TEST_P(CrashTest, EveryReportedCommitSurvives) {
  ASSERT_TRUE(RegisterEncryptingVfs().has_value());
  const Mode& mode = GetParam();
  char tmpl[] = "/tmp/appdb-crash-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  const fs::path db_path = dir / "app.db";
  std::mt19937_64 rng(std::random_device{}());
  const uint64_t seed = rng();
  SCOPED_TRACE("seed " + std::to_string(seed));
  rng.seed(seed);

  std::set<long long> reported;
  long long next_id = 1;
  int tears = 0;
  const bool torn = mode.cut != Cut::kKill;
  for (int round = 0; round < mode.rounds; ++round) {
    std::string vfs = torn ? (mode.encrypted ? "adiantum-faulty" : "faulty")
                           : (mode.encrypted ? "adiantum" : "unix");
    // A tear comes after 0 to 600 writes: during set-up, inside a transaction,
    // at its commit, in a checkpoint, or at a log restart. A kill comes 0 to
    // 30 ms after the child's 1st to 10th commit; a commit waits for fsync, so
    // that lands anywhere in the next transactions.
    long long cut = torn ? static_cast<long long>(rng() % 600) : -1;
    KillPlan plan;
    if (!torn) {
      plan = {true, static_cast<size_t>(rng() % 10 + 1),
              static_cast<int>(rng() % 31)};
    }
    ChildResult child =
        RunChild({ORVANE_CRASH_CHILD, db_path.string(), vfs,
                  mode.encrypted ? kKey : "-", std::to_string(next_id),
                  std::to_string(cut), std::to_string(rng() % 1000000),
                  mode.cut == Cut::kPower ? "power" : "tear",
                  std::to_string(mode.writers)},
                 plan);
    if (torn) {
      // The child stops at the failed write, never by finishing its loop.
      EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 3)
          << "round " << round << " status " << child.status;
      ++tears;
    }
    reported.insert(child.committed.begin(), child.committed.end());

    Check check = Inspect(db_path, mode.encrypted);
    ASSERT_EQ(check.integrity, "ok") << "round " << round;
    for (long long id : reported) {
      ASSERT_TRUE(check.ids.count(id))
          << "committed row " << id << " lost in round " << round;
    }
    long long max_id = check.ids.empty() ? 0 : *check.ids.rbegin();
    if (!reported.empty()) max_id = std::max(max_id, *reported.rbegin());
    next_id = max_id + 1;
  }
  // The rounds must have committed something, or the test proved nothing.
  EXPECT_GE(reported.size(), static_cast<size_t>(mode.rounds));
  if (torn) {
    EXPECT_EQ(tears, mode.rounds);
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, CrashTest,
    ::testing::Values(Mode{"PlainKilled", false, Cut::kKill, 0, 20},
                      Mode{"EncryptedKilled", true, Cut::kKill, 0, 20},
                      Mode{"PlainTornWrite", false, Cut::kTear, 0, 30},
                      Mode{"EncryptedTornWrite", true, Cut::kTear, 0, 30},
                      // SQLite's own full syncs survive the simulated power
                      // cut: the check of the simulation itself.
                      Mode{"PlainPowerCut", false, Cut::kPower, 0, 20},
                      Mode{"EncryptedPowerCut", true, Cut::kPower, 0, 20},
                      // Concurrent writers whose commits share flushes.
                      Mode{"GroupPlainKilled", false, Cut::kKill, 4, 20},
                      Mode{"GroupEncryptedKilled", true, Cut::kKill, 4, 20},
                      Mode{"GroupPlainPowerCut", false, Cut::kPower, 4, 30},
                      Mode{"GroupEncryptedPowerCut", true, Cut::kPower, 4, 30}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::appdb
