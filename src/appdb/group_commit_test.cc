// Group commit of app databases: which commits share a flush, counted as the
// syncs of the log that reach the file layer below (never by time), and what
// a failed flush does to the commits that wait on it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "appdb/appdb.h"
#include "appdb/encrypting_vfs.h"
#include "appdb/fault_vfs.h"
#include "appdb/test_support.h"

namespace orvane::appdb {
namespace {

using testing_util::kHexKey;
using testing_util::TempDir;

std::shared_ptr<DB> OpenOverFaultLayer(const std::string& path,
                                       bool encrypted) {
  EXPECT_TRUE(RegisterEncryptingVfs().has_value());
  EXPECT_TRUE(RegisterFaultVfs("faulty", "unix").has_value());
  EXPECT_TRUE(RegisterEncryptingVfsOver("adiantum-faulty", "faulty"));
  sqliteuri::Params params = {
      {"vfs", {encrypted ? "adiantum-faulty" : "faulty"}}};
  if (encrypted) params["hexkey"] = {kHexKey};
  params["_pragma"] = {std::begin(kConnectionPragmas),
                       std::end(kConnectionPragmas)};
  auto db = OpenDatabase(path, params, /*create=*/true);
  EXPECT_TRUE(db.has_value()) << db.error().message();
  if (!db) return nullptr;
  EXPECT_TRUE(UseAppLog(**db, encrypted).has_value());
  // The log exists and has its header: what follows syncs only for commits.
  EXPECT_TRUE((*db)->ExecScript(
      "CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, v)"));
  EXPECT_TRUE((*db)->Exec("INSERT INTO t(v) VALUES ('warm')"));
  return *db;
}

// Starts `fn` on a thread and returns once the thread waits for the
// connection (the queue's order is the order of the calls).
void StartQueued(DB& db, std::vector<std::thread>& threads,
                 std::function<void()> fn) {
  const int before = db.Waiting();
  threads.emplace_back(std::move(fn));
  while (db.Waiting() == before) std::this_thread::yield();
}

struct Queue {
  const char* name;
  // What waits behind a writer's open transaction, in order: 'W' a writer
  // that commits a row, 'R' a read.
  std::string behind;
  int flushes;  // log syncs for the lot
};

void PrintTo(const Queue& q, std::ostream* os) { *os << q.name; }

class GroupCommitTest
    : public ::testing::TestWithParam<std::tuple<bool, Queue>> {};

TEST_P(GroupCommitTest, QueuedWritersShareOneFlushAndReadersFlushFirst) {
  const auto& [encrypted, queue] = GetParam();
  TempDir dir;
  auto db = OpenOverFaultLayer(dir.Sub("app.db"), encrypted);
  ASSERT_NE(db, nullptr);
  const uint64_t syncs_before = FaultVfsLogSyncs();
  const DB::FlushStats stats_before = db->flush_stats();

  auto first = db->BeginImmediate();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(first->Exec("INSERT INTO t(v) VALUES ('first')"));
  std::vector<std::thread> threads;
  std::vector<int> ok(queue.behind.size(), 0);
  std::vector<int64_t> seen(queue.behind.size(), -1);
  int writers = 1;
  for (size_t i = 0; i < queue.behind.size(); ++i) {
    if (queue.behind[i] == 'W') {
      ++writers;
      StartQueued(*db, threads, [&, i] {
        auto tx = db->BeginImmediate();
        ok[i] = tx && tx->Exec("INSERT INTO t(v) VALUES ('queued')") &&
                tx->Commit();
      });
    } else {
      StartQueued(*db, threads, [&, i] {
        auto row = db->QueryRow("SELECT count(*) FROM t");
        ok[i] = row && *row;
        if (ok[i]) seen[i] = (*row)->Int64(0);
      });
    }
  }
  EXPECT_TRUE(first->Commit());
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < ok.size(); ++i) EXPECT_TRUE(ok[i]) << "entry " << i;

  EXPECT_EQ(FaultVfsLogSyncs() - syncs_before,
            static_cast<uint64_t>(queue.flushes));
  const DB::FlushStats stats = db->flush_stats();
  EXPECT_EQ(stats.commits - stats_before.commits,
            static_cast<uint64_t>(writers));
  EXPECT_EQ(stats.flushes - stats_before.flushes,
            static_cast<uint64_t>(queue.flushes));
  // A read sees every commit queued before it, flushed.
  int64_t rows = 2;  // the warm-up row and the first writer's
  for (size_t i = 0; i < queue.behind.size(); ++i) {
    if (queue.behind[i] == 'W') ++rows;
    if (queue.behind[i] == 'R') {
      EXPECT_EQ(seen[i], rows) << "read " << i;
    }
  }
  auto count = db->QueryRow("SELECT count(*) FROM t");
  ASSERT_TRUE(count && *count);
  EXPECT_EQ((*count)->Int64(0), rows);
  EXPECT_TRUE(db->Close());
}

INSTANTIATE_TEST_SUITE_P(
    Queues, GroupCommitTest,
    ::testing::Combine(::testing::Bool(),
                       ::testing::Values(Queue{"Alone", "", 1},
                                         Queue{"FourWriters", "WWW", 1},
                                         Queue{"ReadBetween", "WRW", 2},
                                         Queue{"ReadFirst", "RWW", 2},
                                         Queue{"ReadsOnly", "RR", 1})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param) ? "Encrypted" : "Plain") +
             std::get<1>(info.param).name;
    });

class FlushFailureTest : public ::testing::TestWithParam<bool> {};

TEST_P(FlushFailureTest, FailsEveryWaitingCommitAndTheDatabaseUntilReopened) {
  const bool encrypted = GetParam();
  TempDir dir;
  const std::string path = dir.Sub("app.db");
  auto db = OpenOverFaultLayer(path, encrypted);
  ASSERT_NE(db, nullptr);

  auto first = db->BeginImmediate();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(first->Exec("INSERT INTO t(v) VALUES ('first')"));
  std::vector<std::thread> threads;
  std::vector<base::Status> results(3, base::Ok());
  for (size_t i = 0; i < results.size(); ++i) {
    StartQueued(*db, threads, [&, i] {
      auto tx = db->BeginImmediate();
      if (!tx) {
        results[i] = base::Fail(tx.error());
        return;
      }
      if (auto r = tx->Exec("INSERT INTO t(v) VALUES ('queued')"); !r) {
        results[i] = base::Fail(r.error());
        return;
      }
      results[i] = tx->Commit();
    });
  }
  FailFaultVfsLogSyncs(true);
  base::Status first_result = first->Commit();
  for (std::thread& t : threads) t.join();
  FailFaultVfsLogSyncs(false);

  // Nothing that waited on the flush is reported as saved.
  ASSERT_FALSE(first_result.has_value());
  EXPECT_TRUE(first_result.error().Is(base::ErrorKind::kIo));
  for (const base::Status& st : results) {
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().Is(base::ErrorKind::kIo)) << st.error().message();
  }
  // Nor is anything later: the log may hold commits that never reached the
  // disk, and a sync now could not show whether they did.
  EXPECT_FALSE(db->BeginImmediate().has_value());
  EXPECT_FALSE(db->Exec("INSERT INTO t(v) VALUES ('later')").has_value());
  EXPECT_FALSE(db->QueryRow("SELECT count(*) FROM t").has_value());
  EXPECT_TRUE(db->Close());

  // Opened again, the file is whole and takes writes.
  db = OpenOverFaultLayer(path, encrypted);
  ASSERT_NE(db, nullptr);
  auto check = db->QueryRow("PRAGMA integrity_check");
  ASSERT_TRUE(check && *check);
  EXPECT_EQ((*check)->Text(0), "ok");
  EXPECT_TRUE(db->Exec("INSERT INTO t(v) VALUES ('after')"));
  EXPECT_TRUE(db->Close());
}

INSTANTIATE_TEST_SUITE_P(Files, FlushFailureTest, ::testing::Bool(),
                         [](const auto& info) {
                           return info.param ? "Encrypted" : "Plain";
                         });

TEST(GroupCommitStatementTest, AStatementThatWritesAnswersAfterItsFlush) {
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    TempDir dir;
    auto db = OpenOverFaultLayer(dir.Sub("app.db"), encrypted);
    ASSERT_NE(db, nullptr);
    const uint64_t before = FaultVfsLogSyncs();
    ASSERT_TRUE(db->Exec("INSERT INTO t(v) VALUES ('one')"));
    EXPECT_GE(FaultVfsLogSyncs() - before, 1u);
    const uint64_t after_write = FaultVfsLogSyncs();
    ASSERT_TRUE(db->QueryRow("SELECT count(*) FROM t"));
    EXPECT_EQ(FaultVfsLogSyncs(), after_write);  // nothing left to flush
    EXPECT_TRUE(db->Close());
  }
}

TEST(LaterFlushTest, ARunsCommitsShareTheFlushAtItsEnd) {
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    TempDir dir;
    auto db = OpenOverFaultLayer(dir.Sub("app.db"), encrypted);
    ASSERT_NE(db, nullptr);
    const uint64_t before = FaultVfsLogSyncs();
    {
      DB::LaterFlush later(*db);
      for (int i = 0; i < 3; ++i) {
        auto tx = db->BeginImmediate();
        ASSERT_TRUE(tx.has_value());
        ASSERT_TRUE(tx->Exec("INSERT INTO t(v) VALUES ('run')"));
        ASSERT_TRUE(tx->Commit());
        ASSERT_TRUE(db->QueryRow("SELECT count(*) FROM t"));
      }
      EXPECT_EQ(FaultVfsLogSyncs(), before);
      // Another thread's read still finds only what is on disk.
      std::thread reader([&] {
        auto row = db->QueryRow("SELECT count(*) FROM t");
        EXPECT_TRUE(row && *row && (*row)->Int64(0) == 4);
      });
      reader.join();
      EXPECT_EQ(FaultVfsLogSyncs(), before + 1);
      auto tx = db->BeginImmediate();
      ASSERT_TRUE(tx.has_value());
      ASSERT_TRUE(tx->Exec("INSERT INTO t(v) VALUES ('run')"));
      ASSERT_TRUE(tx->Commit());
      EXPECT_TRUE(later.Finish());
    }
    EXPECT_EQ(FaultVfsLogSyncs(), before + 2);
    EXPECT_TRUE(db->Close());
  }
}

}  // namespace
}  // namespace orvane::appdb
