#include "appdb/checkpointer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "appdb/appdb.h"
#include "appdb/encrypting_vfs.h"
#include "appdb/test_support.h"
#include "base/log.h"

namespace orvane::appdb {
namespace {

using testing::HasSubstr;
using testing::Not;

using testing_util::kHexKey;
using testing_util::kOtherHexKey;

constexpr int kFrameBytes = 4096 + 24;
// Small marks, so that a few hundred commits pass them many times.
constexpr int kPages = 64;
constexpr int kFallbackPages = 4 * kPages;
// Rows of one commit: each a page of its own, plus the pages above them.
constexpr int kRowsPerCommit = 8;

int64_t FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

std::shared_ptr<DB> NewApp(const std::string& path, const std::string& key) {
  Manifest m;
  m.application_uuid = "app-1";
  auto db = Create(path, key, m);
  EXPECT_TRUE(db.has_value()) << db.error().message();
  if (!db) return nullptr;
  EXPECT_TRUE((*db)->Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v BLOB)"));
  return *db;
}

// A checkpointer with the small marks, installed on `db` in place of the one
// the open sequence gave it; the returned pointer lives as long as the DB
// keeps it.
Checkpointer* UseSmall(DB& db, const sqliteuri::Params& params,
                       int fallback_pages = kFallbackPages,
                       int64_t log_reserve = 0) {
  auto ckpt = std::make_unique<Checkpointer>(
      db.Path(), params,
      Checkpointer::Options{.pages = kPages,
                            .fallback_pages = fallback_pages,
                            .log_reserve = log_reserve});
  Checkpointer* raw = ckpt.get();
  EXPECT_TRUE(db.UseCheckpointer(std::move(ckpt)));
  // The log starts empty, without what the app's own checkpointer kept
  // written ahead of it. One with a reserve is cut back to what this one
  // sets; one without, to nothing.
  EXPECT_TRUE(db.Exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  if (log_reserve == 0) EXPECT_TRUE(db.Exec("PRAGMA journal_size_limit=0"));
  return raw;
}

// A 32-bit word of the shared-memory index of the log of `path`.
uint32_t ShmWord(const std::string& path, int offset) {
  std::ifstream in(path + "-shm", std::ios::binary);
  uint32_t word = 0;
  in.seekg(offset);
  in.read(reinterpret_cast<char*>(&word), sizeof word);
  return word;
}

// The frames the log of `path` holds, as its shared-memory index (the first
// copy of its header) counts them.
uint32_t LogFrames(const std::string& path) { return ShmWord(path, 16); }

// Frames of the log of `path` already copied into the database, as its
// shared-memory index (the checkpoint's record after the two headers) counts
// them.
uint32_t BackfilledFrames(const std::string& path) { return ShmWord(path, 96); }

using Rows = std::map<int64_t, std::string>;

// One commit of kRowsPerCommit rows.
void CommitRows(DB& db) {
  auto tx = db.Begin();
  ASSERT_TRUE(tx) << tx.error().message();
  for (int r = 0; r < kRowsPerCommit; ++r) {
    ASSERT_TRUE(tx->Exec("INSERT INTO t (v) VALUES (randomblob(3000))"));
  }
  ASSERT_TRUE(tx->Commit());
}

// Commits `commits` transactions of random rows, remembering what it wrote and
// the largest size the log reached.
void WriteCommits(DB& db, int commits, Rows& rows, int64_t& max_log) {
  for (int c = 0; c < commits; ++c) {
    ASSERT_NO_FATAL_FAILURE(CommitRows(db));
    max_log = std::max(max_log, FileSize(db.Path() + "-wal"));
  }
  auto all = db.Query("SELECT id, v FROM t");
  ASSERT_TRUE(all) << all.error().message();
  for (const Row& row : *all) rows[row.Int64(0)] = row.Blob(1);
}

// Reopens the file and checks that it holds exactly `rows` and is sound.
void ExpectRowsAfterReopen(const std::string& path, const std::string& key,
                           const Rows& rows) {
  auto db = Open(path, key);
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_TRUE(Check(**db));
  auto all = (*db)->Query("SELECT id, v FROM t");
  ASSERT_TRUE(all) << all.error().message();
  Rows got;
  for (const Row& row : *all) got[row.Int64(0)] = row.Blob(1);
  EXPECT_EQ(got.size(), rows.size());
  EXPECT_TRUE(got == rows) << "row contents differ after reopening";
  EXPECT_TRUE((*db)->Close());
}

// Waits (bounded) until `done` holds; the checkpointer's thread runs on its
// own schedule.
template <typename F>
bool Eventually(F done) {
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

struct Case {
  const char* name;
  bool encrypted;
  bool held;  // the thread is held up: the writer must keep the log bounded
};

class CheckpointerTest : public testing::TestWithParam<Case> {
 protected:
  std::string Key() const { return GetParam().encrypted ? kHexKey : ""; }
  testing_util::TempDir tmp_{"orvane-ckpt"};
};

TEST_P(CheckpointerTest, KeepsTheLogBoundedWhileAWriterCommits) {
  const std::string path = tmp_.Sub("app.db");
  auto db = NewApp(path, Key());
  ASSERT_NE(db, nullptr);
  Checkpointer* ckpt = UseSmall(*db, db->KeyParams());
  ckpt->HoldForTest(GetParam().held);

  Rows rows;
  int64_t max_log = 0;
  WriteCommits(*db, 300, rows, max_log);
  ASSERT_EQ(rows.size(), 300u * kRowsPerCommit);

  if (GetParam().held) {
    // The writer checkpoints each time the log reaches the fallback mark and
    // starts it over with its next commit.
    EXPECT_EQ(ckpt->stats().background, 0);
    EXPECT_GT(ckpt->stats().fallback, 0);
    EXPECT_LE(max_log,
              int64_t{kFallbackPages + 4 * kRowsPerCommit} * kFrameBytes + 32);
  } else {
    EXPECT_TRUE(Eventually([&] { return ckpt->stats().background > 0; }));
    EXPECT_EQ(ckpt->stats().failed, 0);
    // The thread's checkpoints keep it short; when they fall behind, the
    // writer's own (after the thread's copy under way) bounds it as above.
    EXPECT_LE(max_log,
              int64_t{kFallbackPages + 4 * kRowsPerCommit} * kFrameBytes + 32);
  }
  EXPECT_TRUE(db->Close());
  ExpectRowsAfterReopen(path, Key(), rows);
}

INSTANTIATE_TEST_SUITE_P(Files, CheckpointerTest,
                         testing::Values(Case{"Plain", false, false},
                                         Case{"PlainHeldUp", false, true},
                                         Case{"Encrypted", true, false},
                                         Case{"EncryptedHeldUp", true, true}),
                         [](const testing::TestParamInfo<Case>& info) {
                           return info.param.name;
                         });

// The log kept written ahead of the writer, plain and enciphered: each
// commit finds at least half of it past its frames; the log, once it holds a
// cycle's frames and the zeros ahead of them, is never cut back below that
// when it starts over (or every cycle would write the zeros again); and what
// a crash leaves (the files as they are between two commits) opens with
// exactly the rows committed, the zeros ahead never read as frames.
TEST(CheckpointerReserveTest, KeepsZerosAheadThatRecoveryIgnores) {
  constexpr int64_t kReserve = 48 * kFrameBytes;
  for (const std::string& key : {std::string(), kHexKey}) {
    for (bool held : {false, true}) {
      SCOPED_TRACE(std::string(key.empty() ? "plain, " : "encrypted, ") +
                   (held ? "held up" : "running"));
      testing_util::TempDir tmp("orvane-ckpt");
      const std::string path = tmp.Sub("app.db");
      auto db = NewApp(path, key);
      ASSERT_NE(db, nullptr);
      Checkpointer* ckpt =
          UseSmall(*db, db->KeyParams(), kFallbackPages, kReserve);
      ckpt->HoldForTest(held);
      const int64_t cycle = 32 + int64_t{kPages} * kFrameBytes + kReserve;
      Rows rows;
      int64_t restarts = 0;
      int64_t restarts_after_cycle = 0;
      bool filled_cycle = false;
      uint32_t last_frames = 0;
      for (int c = 0; c < 200; ++c) {
        ASSERT_NO_FATAL_FAILURE(CommitRows(*db));
        const uint32_t max_frame = LogFrames(path);
        if (max_frame < last_frames) {
          ++restarts;
          if (filled_cycle) ++restarts_after_cycle;
        }
        last_frames = max_frame;
        // An encrypted log gets its zeros from a thread, after the commit.
        const int64_t want =
            32 + int64_t{max_frame} * kFrameBytes + kReserve / 2;
        int64_t log = FileSize(path + "-wal");
        for (int wait = 0; log < want && !key.empty() && wait < 2000; ++wait) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          log = FileSize(path + "-wal");
        }
        EXPECT_GE(log, want) << "commit " << c;
        if (filled_cycle) {
          EXPECT_GE(log, cycle) << "cut back below a cycle, commit " << c;
        }
        filled_cycle = filled_cycle || log >= cycle;
        EXPECT_LE(log,
                  int64_t{kFallbackPages + 4 * kRowsPerCommit} * kFrameBytes +
                      2 * kReserve);
        if (c % 50 == 49) {
          // What kill -9 leaves: the files as they are now.
          const std::string copy = tmp.Sub("crash" + std::to_string(c) + ".db");
          std::filesystem::copy_file(path, copy);
          std::filesystem::copy_file(path + "-wal", copy + "-wal");
          auto all = db->Query("SELECT id, v FROM t");
          ASSERT_TRUE(all) << all.error().message();
          Rows now;
          for (const Row& row : *all) now[row.Int64(0)] = row.Blob(1);
          ExpectRowsAfterReopen(copy, key, now);
        }
      }
      EXPECT_GT(restarts, 0) << "the log never started over";
      EXPECT_GT(restarts_after_cycle, 0)
          << "the log never started over after holding a cycle";
      auto all = db->Query("SELECT id, v FROM t");
      ASSERT_TRUE(all) << all.error().message();
      for (const Row& row : *all) rows[row.Int64(0)] = row.Blob(1);
      EXPECT_TRUE(db->Close());
      ExpectRowsAfterReopen(path, key, rows);
    }
  }
}

// Zeros written from another thread as fast as it can, while a writer
// commits, readers read and the log starts over: a commit's blocks are
// enciphered by the length the log had when it began, so zeros that landed
// under a transaction would garble them. What every copy of the files holds
// opens with the rows committed.
TEST(CheckpointerReserveTest, ZerosWrittenAsideNeverMeetATransaction) {
  testing_util::TempDir tmp("orvane-ckpt");
  const std::string path = tmp.Sub("app.db");
  auto db = NewApp(path, kHexKey);
  ASSERT_NE(db, nullptr);
  UseSmall(*db, db->KeyParams(), kFallbackPages, 16 * kFrameBytes);
  const std::string wal = path + "-wal";
  std::atomic<bool> stop = false;
  std::atomic<int64_t> extended = 0;
  std::thread zeros([&] {
    while (!stop.load()) {
      const int64_t size = FileSize(wal);
      if (ExtendLogAhead(wal, size + 3 * 4096 + 100, 0)) ++extended;
    }
  });
  Rows rows;
  for (int c = 0; c < 150; ++c) {
    auto tx = db->Begin();
    ASSERT_TRUE(tx) << tx.error().message();
    // Rows of differing sizes, so that commits end anywhere in a block.
    for (int r = 0; r <= c % 5; ++r) {
      ASSERT_TRUE(tx->Exec("INSERT INTO t (v) VALUES (randomblob(" +
                           std::to_string(500 + 700 * r) + "))"));
    }
    if (c % 7 == 3) {
      ASSERT_TRUE(tx->Rollback());
      continue;
    }
    ASSERT_TRUE(tx->Commit());
    if (c % 25 == 24) {
      const std::string copy = tmp.Sub("crash" + std::to_string(c) + ".db");
      std::filesystem::copy_file(path, copy);
      std::filesystem::copy_file(wal, copy + "-wal");
      auto all = db->Query("SELECT id, v FROM t");
      ASSERT_TRUE(all) << all.error().message();
      Rows now;
      for (const Row& row : *all) now[row.Int64(0)] = row.Blob(1);
      ExpectRowsAfterReopen(copy, kHexKey, now);
    }
  }
  stop = true;
  zeros.join();
  EXPECT_GT(extended.load(), 0);
  auto all = db->Query("SELECT id, v FROM t");
  ASSERT_TRUE(all) << all.error().message();
  for (const Row& row : *all) rows[row.Int64(0)] = row.Blob(1);
  EXPECT_TRUE(Check(*db));
  EXPECT_TRUE(db->Close());
  ExpectRowsAfterReopen(path, kHexKey, rows);
}

TEST(CheckpointerCloseTest, ClosingWhileACheckpointRunsLosesNothing) {
  for (const std::string& key : {std::string(), kHexKey}) {
    SCOPED_TRACE(key.empty() ? "plain" : "encrypted");
    testing_util::TempDir tmp("orvane-ckpt");
    const std::string path = tmp.Sub("app.db");
    auto db = NewApp(path, key);
    ASSERT_NE(db, nullptr);
    // No fallback: a long log for the thread to copy once it is let go.
    Checkpointer* ckpt = UseSmall(*db, db->KeyParams(), 1 << 30);
    ckpt->HoldForTest(true);
    Rows rows;
    int64_t max_log = 0;
    WriteCommits(*db, 250, rows, max_log);
    ASSERT_GT(max_log, int64_t{1500} * kFrameBytes);

    ckpt->HoldForTest(false);
    EXPECT_TRUE(db->Close());
    EXPECT_FALSE(std::filesystem::exists(path + "-wal"))
        << "the last connection's checkpoint on close empties the log";
    ExpectRowsAfterReopen(path, key, rows);
  }
}

// Under steady commits past the mark the thread runs about one pass per step
// the log grows by, not one per commit; once the commits pause it copies the
// rest, so that the next write starts the log over.
TEST(CheckpointerStepTest, OnePassPerStepAndTheRestOnceCommitsPause) {
  constexpr int kStep = 64;
  constexpr int kCommits = 200;
  for (const std::string& key : {std::string(), kHexKey}) {
    SCOPED_TRACE(key.empty() ? "plain" : "encrypted");
    testing_util::TempDir tmp("orvane-ckpt");
    const std::string path = tmp.Sub("app.db");
    auto db = NewApp(path, key);
    ASSERT_NE(db, nullptr);
    // No fallback, and a pause far longer than a commit takes, so that every
    // pass during the commits is one a step woke.
    auto owned = std::make_unique<Checkpointer>(
        db->Path(), db->KeyParams(),
        Checkpointer::Options{.pages = kPages,
                              .fallback_pages = 1 << 30,
                              .step_pages = kStep,
                              .quiet = std::chrono::milliseconds(300)});
    Checkpointer* ckpt = owned.get();
    ASSERT_TRUE(db->UseCheckpointer(std::move(owned)));
    ASSERT_TRUE(db->Exec("PRAGMA wal_checkpoint(TRUNCATE)"));

    // Frames the commits wrote past the mark, counted across the log's
    // starting over.
    int64_t past_mark = 0;
    uint32_t frames = 0;
    for (int c = 0; c < kCommits; ++c) {
      ASSERT_NO_FATAL_FAILURE(CommitRows(*db));
      const uint32_t now = LogFrames(path);
      const uint32_t from = now >= frames ? frames : 0;
      if (now > kPages) past_mark += now - std::max<uint32_t>(from, kPages);
      frames = now;
    }
    ASSERT_GT(past_mark, 8 * kStep) << "the commits passed the mark too little";
    EXPECT_GT(ckpt->stats().background, 0);
    EXPECT_LE(ckpt->stats().background, past_mark / kStep + 3)
        << past_mark << " frames past the mark";

    // Writes pause: the thread copies the frames the last wake left.
    EXPECT_TRUE(Eventually([&] {
      return BackfilledFrames(path) == LogFrames(path);
    })) << BackfilledFrames(path)
        << " of " << LogFrames(path) << " copied";
    ASSERT_TRUE(db->Exec("INSERT INTO t (v) VALUES (randomblob(3000))"));
    EXPECT_LE(LogFrames(path), 4u) << "the log did not start over";
    EXPECT_EQ(ckpt->stats().failed, 0);
    EXPECT_TRUE(db->Close());
  }
}

TEST(CheckpointerErrorTest, AFailingCheckpointIsLoggedWithoutItsKey) {
  testing_util::TempDir tmp("orvane-ckpt");
  const std::string path = tmp.Sub("app.db");
  auto db = NewApp(path, kHexKey);
  ASSERT_NE(db, nullptr);
  // The second connection cannot open the file with this key.
  sqliteuri::Params wrong = KeyParams(kOtherHexKey);
  base::LogCapture capture;
  Checkpointer* ckpt = UseSmall(*db, wrong);

  Rows rows;
  int64_t max_log = 0;
  WriteCommits(*db, 150, rows, max_log);
  EXPECT_TRUE(Eventually([&] { return ckpt->stats().failed > 0; }));
  EXPECT_EQ(ckpt->stats().background, 0);
  // The writer takes over.
  EXPECT_GT(ckpt->stats().fallback, 0);
  EXPECT_LE(max_log,
            int64_t{kFallbackPages + 4 * kRowsPerCommit} * kFrameBytes + 32);
  EXPECT_TRUE(db->Close());

  bool logged = false;
  for (const std::string& line : capture.Messages()) {
    EXPECT_THAT(line, Not(HasSubstr(kOtherHexKey)));
    EXPECT_THAT(line, Not(HasSubstr(kHexKey)));
    logged = logged || line.find("background checkpoint") != std::string::npos;
  }
  EXPECT_TRUE(logged);
  ExpectRowsAfterReopen(path, kHexKey, rows);
}

}  // namespace
}  // namespace orvane::appdb
