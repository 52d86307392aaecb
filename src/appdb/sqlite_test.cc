#include "appdb/sqlite.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "appdb/test_support.h"

namespace orvane::appdb {
namespace {

using base::ErrorKind;
using testing::HasSubstr;

class SqliteTest : public testing::Test {
 protected:
  void SetUp() override {
    auto db = OpenDatabase(
        tmp_.Sub("t.db"),
        {{"_pragma",
          {"busy_timeout(5000)", "journal_mode(WAL)", "foreign_keys(on)"}}},
        /*create=*/true);
    ASSERT_TRUE(db.has_value()) << db.error().message();
    db_ = *db;
    ASSERT_TRUE(db_->ExecScript("CREATE TABLE t (id INTEGER PRIMARY KEY, v)"));
  }
  void TearDown() override { db_.reset(); }

  int64_t Count() {
    auto row = db_->QueryRow("SELECT count(*) FROM t");
    EXPECT_TRUE(row.has_value());
    return row.has_value() && row->has_value() ? (*row)->Int64(0) : -1;
  }

  testing_util::TempDir tmp_{"appdb-sqlite"};
  std::shared_ptr<DB> db_;
};

// Each argument type must arrive with its own SQLite type; empty text and empty
// blobs must not turn into NULL (sqlite3_bind_* binds NULL for a null data
// pointer).
TEST_F(SqliteTest, BindsEveryArgumentTypeFaithfully) {
  std::string with_nul("a\0b", 3);
  std::string empty;
  std::optional<std::string> none;
  std::optional<int64_t> some = 7;
  struct Case {
    Arg arg;
    const char* type;
    std::string text;
  };
  const Case cases[] = {
      {ToArg(int64_t{9223372036854775807}), "integer", "9223372036854775807"},
      {ToArg(-5), "integer", "-5"},
      {ToArg(true), "integer", "1"},
      {ToArg(2.5), "real", "2.5"},
      {ToArg("héllo"), "text", "héllo"},
      {ToArg(with_nul), "text", with_nul},
      {ToArg(empty), "text", ""},
      {ToArg(Blob{with_nul}), "blob", with_nul},
      {ToArg(Blob{empty}), "blob", ""},
      {ToArg(nullptr), "null", ""},
      {ToArg(none), "null", ""},
      {ToArg(some), "integer", "7"},
  };
  for (const Case& c : cases) {
    auto row = db_->QueryRow("SELECT typeof(?1), ?1", c.arg);
    ASSERT_TRUE(row.has_value()) << row.error().message();
    ASSERT_TRUE(row->has_value());
    EXPECT_EQ((*row)->Text(0), c.type) << c.text;
    EXPECT_EQ((*row)->Blob(1), c.text) << c.type;
    EXPECT_EQ((*row)->IsNull(1), std::string(c.type) == "null");
  }
}

TEST_F(SqliteTest, RowGettersReadNullAsAbsent) {
  auto row = db_->QueryRow("SELECT NULL, 42, 'x'");
  ASSERT_TRUE(row.has_value() && row->has_value());
  const Row& r = **row;
  EXPECT_EQ(r.NullableText(0), std::nullopt);
  EXPECT_EQ(r.NullableInt64(0), std::nullopt);
  EXPECT_EQ(r.Text(0), "");
  EXPECT_EQ(r.NullableInt64(1), 42);
  EXPECT_EQ(r.Text(1), "42");
  EXPECT_EQ(r.NullableText(2), "x");
}

TEST_F(SqliteTest, RefusesMalformedStatements) {
  struct Case {
    const char* sql;
    int nargs;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"INSERT INTO t (v) VALUES (?)", 0, ErrorKind::kInvalidArgument},
      {"INSERT INTO t (v) VALUES (?)", 2, ErrorKind::kInvalidArgument},
      {"INSERT INTO t (v) VALUES (1); DELETE FROM t", 0,
       ErrorKind::kInvalidArgument},
      {"", 0, ErrorKind::kInvalidArgument},
      {"SELEC 1", 0, ErrorKind::kInternal},
  };
  for (const Case& c : cases) {
    std::vector<Arg> args(c.nargs, Arg(int64_t{1}));
    auto r = db_->ExecArgs(c.sql, args);
    ASSERT_FALSE(r.has_value()) << c.sql;
    EXPECT_TRUE(r.error().Is(c.kind)) << c.sql << ": " << r.error().message();
  }
  EXPECT_EQ(Count(), 0) << "a refused statement must not have run";
  EXPECT_TRUE(db_->Exec("INSERT INTO t (v) VALUES (1); -- trailing comment"));
}

TEST_F(SqliteTest, QueryRowTellsNoRowFromFailure) {
  auto none = db_->QueryRow("SELECT v FROM t WHERE id = ?", 99);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  auto bad = db_->QueryRow("SELECT nope FROM t");
  EXPECT_FALSE(bad.has_value());
}

TEST_F(SqliteTest, ExecReportsChangesAndQueryReadsAllRows) {
  auto ins = db_->Exec("INSERT INTO t (v) VALUES (?), (?)", "a", "b");
  ASSERT_TRUE(ins.has_value());
  EXPECT_EQ(ins->rows_affected, 2);
  EXPECT_EQ(ins->last_insert_id, 2);
  auto rows = db_->Query("SELECT v FROM t ORDER BY id");
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[1].Text(0), "b");
}

// Statements are kept compiled per connection: a text run again inside the
// rows of the same text gets its own statement (the outer walk goes on
// undisturbed), a kept statement starts each run with fresh bindings, and a
// flood of one-off texts does not stop later texts from running.
TEST_F(SqliteTest, KeptStatementsServeNestedRunsAndManyTexts) {
  for (int i = 1; i <= 3; ++i)
    ASSERT_TRUE(db_->Exec("INSERT INTO t (id, v) VALUES (?, ?)", i, i * 10));
  constexpr char kWalk[] = "SELECT id, v FROM t WHERE id >= ? ORDER BY id";
  auto tx = db_->Begin();
  ASSERT_TRUE(tx.has_value());
  std::vector<std::string> seen;
  auto st = tx->QueryEach(
      kWalk,
      [&](const Row& outer) -> base::Status {
        ORVANE_ASSIGN_OR_RETURN(Rows inner, tx->Query(kWalk, outer.Int64(0)));
        seen.push_back(std::to_string(outer.Int64(0)) + ":" +
                       std::to_string(inner.size()));
        return base::Ok();
      },
      1);
  ASSERT_TRUE(st.has_value()) << st.error().message();
  EXPECT_EQ(seen, (std::vector<std::string>{"1:3", "2:2", "3:1"}));
  ASSERT_TRUE(tx->Commit());

  for (int i = 0; i < 300; ++i) {
    auto row = db_->QueryRow(
        "SELECT count(*) + " + std::to_string(i) + " FROM t WHERE v > ?", 15);
    ASSERT_TRUE(row.has_value() && row->has_value());
    EXPECT_EQ((*row)->Int64(0), 2 + i);
  }
  auto again = db_->QueryRow("SELECT count(*) FROM t WHERE v > ?", 25);
  ASSERT_TRUE(again.has_value() && again->has_value());
  EXPECT_EQ((*again)->Int64(0), 1);
}

TEST_F(SqliteTest, TransactionCommitsOrRollsBack) {
  {
    auto tx = db_->Begin();
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(tx->Exec("INSERT INTO t (v) VALUES (1)"));
  }  // dropped without Commit
  EXPECT_EQ(Count(), 0);

  auto tx = db_->BeginImmediate();
  ASSERT_TRUE(tx.has_value());
  ASSERT_TRUE(tx->Exec("INSERT INTO t (v) VALUES (1)"));
  ASSERT_TRUE(tx->Commit());
  EXPECT_EQ(Count(), 1);
  auto after = tx->Exec("INSERT INTO t (v) VALUES (2)");
  ASSERT_FALSE(after.has_value());
  EXPECT_TRUE(after.error().Is(ErrorKind::kClosed));
  EXPECT_TRUE(tx->Rollback())
      << "rolling back an ended transaction does nothing";
  EXPECT_EQ(Count(), 1);
}

// End callbacks tell work derived from written rows whether those rows stayed:
// each runs once, with the transaction's fate, while the connection is still
// held (so no other thread sees the rows before what was derived from them);
// a rollback to a savepoint drops (with false) only what was registered since.
TEST_F(SqliteTest, EndCallbacksFollowCommitRollbackAndSavepoints) {
  struct Case {
    std::string name;
    // Returns the expected outcome of callbacks "a" (before the savepoint)
    // and "b" (inside it).
    std::function<void(Tx&)> finish;
    std::string want;  // events in order: name=0/1
    int64_t rows;
  };
  std::vector<Case> cases = {
      {"commit", [](Tx& tx) { ASSERT_TRUE(tx.Commit()); }, "a=1 b=1 ", 2},
      {"rollback", [](Tx& tx) { ASSERT_TRUE(tx.Rollback()); }, "a=0 b=0 ", 0},
      {"destructor", [](Tx&) {}, "a=0 b=0 ", 0},
      {"rollback to savepoint, then commit",
       [](Tx& tx) {
         ASSERT_TRUE(tx.RollbackTo("sp"));
         ASSERT_TRUE(tx.Release("sp"));
         ASSERT_TRUE(tx.Commit());
       },
       "b=0 a=1 ", 1},
      {"release savepoint, then rollback",
       [](Tx& tx) {
         ASSERT_TRUE(tx.Release("sp"));
         ASSERT_TRUE(tx.Rollback());
       },
       "a=0 b=0 ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db_->Exec("DELETE FROM t"));
    std::string events;
    bool held = false;
    {
      auto tx = db_->Begin();
      ASSERT_TRUE(tx.has_value());
      ASSERT_TRUE(tx->Exec("INSERT INTO t (v) VALUES (1)"));
      tx->OnEnd([&](bool ok) {
        events += fmt::format("a={} ", ok ? 1 : 0);
        auto r = db_->QueryRow("SELECT count(*) FROM t");
        held = !r.has_value() && r.error().Is(ErrorKind::kInUse);
      });
      ASSERT_TRUE(tx->Savepoint("sp"));
      ASSERT_TRUE(tx->Exec("INSERT INTO t (v) VALUES (2)"));
      tx->OnEnd([&](bool ok) { events += fmt::format("b={} ", ok ? 1 : 0); });
      c.finish(*tx);
    }
    EXPECT_EQ(events, c.want);
    EXPECT_TRUE(held) << "the connection was released before the callback";
    EXPECT_EQ(Count(), c.rows);
  }
  auto tx = db_->Begin();
  ASSERT_TRUE(tx.has_value());
  EXPECT_TRUE(
      tx->Savepoint("x; DROP TABLE t").error().Is(ErrorKind::kInvalidArgument));
}

// An owed write must be in the database before anything of the transaction
// outside an Ahead scope can look, whichever call comes next; a rollback
// drops it; and a failed one leaves a transaction that cannot commit, so the
// rows written meanwhile never land without it.
TEST_F(SqliteTest, OwedWriteRunsBeforeTheNextLookAndNeverGoesMissing) {
  auto owe_insert = [](Tx& tx, int v, int* runs) {
    return tx.Owe(fmt::format("k{}", v), [v, runs](Querier& q) -> base::Status {
      ++*runs;
      ORVANE_RETURN_IF_ERROR(q.Exec("INSERT INTO t (v) VALUES (?)", v));
      return base::Ok();
    });
  };
  struct Case {
    std::string name;
    std::function<void(Tx&)> next;  // the call after the write is owed
    int64_t rows;                   // rows in t after the transaction
  };
  std::vector<Case> cases = {
      {"query sees it",
       [](Tx& tx) {
         auto row = tx.QueryRow("SELECT count(*) FROM t WHERE v = 7");
         ASSERT_TRUE(row.has_value() && row->has_value());
         EXPECT_EQ((*row)->Int64(0), 1);
         ASSERT_TRUE(tx.Commit());
       },
       1},
      {"commit", [](Tx& tx) { ASSERT_TRUE(tx.Commit()); }, 1},
      {"savepoint then rollback to it keeps it",
       [](Tx& tx) {
         ASSERT_TRUE(tx.Savepoint("sp"));
         ASSERT_TRUE(tx.RollbackTo("sp"));
         ASSERT_TRUE(tx.Release("sp"));
         ASSERT_TRUE(tx.Commit());
       },
       1},
      {"rollback drops it", [](Tx& tx) { ASSERT_TRUE(tx.Rollback()); }, 0},
      {"destructor drops it", [](Tx&) {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db_->Exec("DELETE FROM t"));
    int runs = 0;
    {
      auto tx = db_->Begin();
      ASSERT_TRUE(tx.has_value());
      ASSERT_TRUE(owe_insert(*tx, 7, &runs));
      EXPECT_TRUE(tx->Owes("k7"));
      EXPECT_FALSE(tx->Owes("k8"));
      c.next(*tx);
    }
    EXPECT_EQ(Count(), c.rows);
    EXPECT_EQ(runs, c.rows) << "ran once when kept, never when dropped";
  }

  // Statements in an Ahead scope go first; writes are owed up to kMaxOwed at
  // a time, and owing one more settles the oldest; they land in the order
  // owed.
  ASSERT_TRUE(db_->Exec("DELETE FROM t"));
  int runs = 0;
  {
    auto tx = db_->Begin();
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(owe_insert(*tx, 1, &runs));
    {
      Tx::Ahead ahead(*tx);
      ASSERT_TRUE(tx->Exec("INSERT INTO t (v) VALUES (0)"));
      auto row = tx->QueryRow("SELECT count(*) FROM t");
      ASSERT_TRUE(row.has_value() && row->has_value());
      EXPECT_EQ((*row)->Int64(0), 1) << "the owed row is not in yet";
    }
    const int owed = static_cast<int>(Tx::kMaxOwed);
    for (int v = 2; v <= owed; ++v) ASSERT_TRUE(owe_insert(*tx, v, &runs));
    EXPECT_EQ(runs, 0) << "as many as may be owed are still owed";
    EXPECT_TRUE(tx->Owes("k1"));
    ASSERT_TRUE(owe_insert(*tx, owed + 1, &runs));
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(tx->Owes("k1")) << "the oldest goes in first";
    EXPECT_TRUE(tx->Owes("k2"));
    EXPECT_TRUE(tx->Owes(fmt::format("k{}", owed + 1)));
    ASSERT_TRUE(tx->Commit());
    EXPECT_EQ(runs, owed + 1);
  }
  {
    auto rows = db_->Query("SELECT v FROM t ORDER BY id");
    ASSERT_TRUE(rows.has_value());
    std::vector<int64_t> order;
    for (const auto& r : *rows) order.push_back(r.Int64(0));
    std::vector<int64_t> want = {0};
    for (int64_t v = 1; v <= static_cast<int64_t>(Tx::kMaxOwed) + 1; ++v)
      want.push_back(v);
    EXPECT_EQ(order, want);
  }

  // A failed owed write fails the statement that ran it, and the
  // transaction can only roll back.
  ASSERT_TRUE(db_->Exec("DELETE FROM t"));
  {
    auto tx = db_->Begin();
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(tx->Exec("INSERT INTO t (v) VALUES (1)"));
    ASSERT_TRUE(tx->Owe("bad", [](Querier&) -> base::Status {
      return base::Fail(ErrorKind::kInternal, "encode failed");
    }));
    auto next = tx->Exec("INSERT INTO t (v) VALUES (2)");
    ASSERT_FALSE(next.has_value());
    EXPECT_THAT(next.error().message(), HasSubstr("encode failed"));
    EXPECT_FALSE(tx->Commit().has_value());
  }
  EXPECT_EQ(Count(), 0);
  {
    auto tx = db_->Begin();
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(tx->Exec("INSERT INTO t (v) VALUES (1)"));
    ASSERT_TRUE(tx->Owe("bad", [](Querier&) -> base::Status {
      return base::Fail(ErrorKind::kInternal, "encode failed");
    }));
    auto commit = tx->Commit();
    ASSERT_FALSE(commit.has_value());
    EXPECT_THAT(commit.error().message(), HasSubstr("encode failed"));
  }
  EXPECT_EQ(Count(), 0);
}

TEST_F(SqliteTest, PreparedStatementRunsManyTimesInTransaction) {
  auto tx = db_->Begin();
  ASSERT_TRUE(tx.has_value());
  {
    auto stmt = tx->Prepare("INSERT INTO t (v) VALUES (?)");
    ASSERT_TRUE(stmt.has_value());
    for (int i = 0; i < 3; ++i) {
      Arg arg = ToArg(i);
      ASSERT_TRUE(stmt->BindAll({&arg, 1}));
      ASSERT_EQ(stmt->Step(), false);
      ASSERT_TRUE(stmt->Reset());
    }
  }
  ASSERT_TRUE(tx->Commit());
  EXPECT_EQ(Count(), 3);
}

// The thread holding a transaction must get an error at once, never wait on
// itself.
TEST_F(SqliteTest, SameThreadStatementDuringTransactionFailsInUse) {
  auto tx = db_->Begin();
  ASSERT_TRUE(tx.has_value());
  auto exec = db_->Exec("INSERT INTO t (v) VALUES (1)");
  ASSERT_FALSE(exec.has_value());
  EXPECT_TRUE(exec.error().Is(ErrorKind::kInUse));
  EXPECT_EQ(exec.error().message(), "database in use by this transaction");
  EXPECT_TRUE(db_->QueryRow("SELECT 1").error().Is(ErrorKind::kInUse));
  EXPECT_TRUE(db_->Begin().error().Is(ErrorKind::kInUse));
  EXPECT_TRUE(db_->Close().error().Is(ErrorKind::kInUse));
  ASSERT_TRUE(tx->Commit());
  EXPECT_TRUE(db_->Exec("INSERT INTO t (v) VALUES (1)"));
}

// A transaction moved to a worker thread makes that thread the owner.
TEST_F(SqliteTest, TransactionHandedToAnotherThreadMovesOwnership) {
  auto begun = db_->Begin();
  ASSERT_TRUE(begun.has_value());
  Tx tx = std::move(*begun);
  base::Status in_worker = base::Ok();
  std::thread worker([&] {
    ASSERT_TRUE(tx.Exec("INSERT INTO t (v) VALUES (1)"));
    auto r = db_->Exec("INSERT INTO t (v) VALUES (2)");
    if (!r) in_worker = base::Fail(r.error());
    ASSERT_TRUE(tx.Commit());
  });
  worker.join();
  ASSERT_FALSE(in_worker.has_value());
  EXPECT_TRUE(in_worker.error().Is(ErrorKind::kInUse));
  EXPECT_EQ(Count(), 1);
}

TEST_F(SqliteTest, StatementFromRowCallbackFailsInUse) {
  ASSERT_TRUE(db_->Exec("INSERT INTO t (v) VALUES (1)"));
  base::Status inner = base::Ok();
  ASSERT_TRUE(
      db_->QueryEach("SELECT v FROM t", [&](const Row&) -> base::Status {
        auto r = db_->Exec("DELETE FROM t");
        if (!r) inner = base::Fail(r.error());
        return base::Ok();
      }));
  ASSERT_FALSE(inner.has_value());
  EXPECT_TRUE(inner.error().Is(ErrorKind::kInUse));
  EXPECT_EQ(Count(), 1);
}

// A row callback that throws lets go of the connection as the exception
// leaves: this thread's next statement is not taken for one inside a
// transaction, and another thread's runs instead of waiting for ever.
TEST_F(SqliteTest, ThrowingRowCallbackLetsGoOfTheConnection) {
  ASSERT_TRUE(db_->Exec("INSERT INTO t (v) VALUES (1)"));
  EXPECT_THROW((void)db_->QueryEach("SELECT v FROM t",
                                    [](const Row&) -> base::Status {
                                      throw std::runtime_error("bad row");
                                    }),
               std::runtime_error);
  auto same = db_->Exec("INSERT INTO t (v) VALUES (2)");
  ASSERT_TRUE(same.has_value()) << same.error().message();
  bool other_ok = false;
  std::thread other([&] {
    other_ok = db_->Exec("INSERT INTO t (v) VALUES (3)").has_value();
  });
  other.join();
  EXPECT_TRUE(other_ok);
  EXPECT_EQ(Count(), 3);
  EXPECT_TRUE(db_->Close());
}

// Another thread's statement waits for the transaction instead of running
// inside it.
TEST_F(SqliteTest, OtherThreadWaitsForTransaction) {
  auto tx = db_->Begin();
  ASSERT_TRUE(tx.has_value());
  ASSERT_TRUE(tx->Exec("INSERT INTO t (v) VALUES ('tx')"));
  std::atomic<bool> ok = false;
  std::thread other([&] {
    ok = db_->Exec("INSERT INTO t (v) VALUES ('other')").has_value();
  });
  auto inside = tx->QueryRow("SELECT count(*) FROM t WHERE v = 'other'");
  ASSERT_TRUE(inside.has_value() && inside->has_value());
  EXPECT_EQ((*inside)->Int64(0), 0);
  ASSERT_TRUE(tx->Rollback());
  other.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(Count(), 1)
      << "the other thread's row survives the rollback of the transaction";
}

// A thread that lets go of the connection and at once asks for it again (a
// walk of many short transactions) comes after the threads already waiting:
// they are not kept waiting until the walk ends.
TEST_F(SqliteTest, WaitingThreadGoesBeforeOneThatAsksAgain) {
  constexpr int kWalk = 20;
  std::atomic<int> walked = 0;
  std::atomic<int> walked_when_served = -1;
  std::atomic<bool> waiting = false;
  std::thread walker([&] {
    for (int i = 0; i < kWalk; ++i) {
      auto tx = db_->BeginImmediate();
      ASSERT_TRUE(tx.has_value()) << tx.error().message();
      ASSERT_TRUE(tx->Exec("INSERT INTO t (v) VALUES ('walk')"));
      if (i == 0) {
        waiting = true;
        // Time for the reader to reach its wait for the connection.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      ASSERT_TRUE(tx->Commit());
      ++walked;
    }
  });
  while (!waiting) std::this_thread::yield();
  auto row = db_->QueryRow("SELECT count(*) FROM t");
  walked_when_served = walked.load();
  walker.join();
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ((*row)->Int64(0), 1) << "served right after the first transaction";
  EXPECT_LE(walked_when_served, 2);
}

TEST_F(SqliteTest, ClosedDatabaseAnswersClosed) {
  ASSERT_TRUE(db_->Close());
  EXPECT_TRUE(db_->Close()) << "Close is idempotent";
  EXPECT_TRUE(db_->IsClosed());
  EXPECT_TRUE(db_->Exec("SELECT 1").error().Is(ErrorKind::kClosed));
  EXPECT_TRUE(db_->Query("SELECT 1").error().Is(ErrorKind::kClosed));
  EXPECT_TRUE(db_->Begin().error().Is(ErrorKind::kClosed));
}

TEST_F(SqliteTest, CloseWaitsForAnotherThreadsTransaction) {
  auto tx = db_->Begin();
  ASSERT_TRUE(tx.has_value());
  std::thread closer([&] { EXPECT_TRUE(db_->Close()); });
  ASSERT_TRUE(tx->Exec("INSERT INTO t (v) VALUES (1)"))
      << "the transaction still works";
  ASSERT_TRUE(tx->Commit());
  closer.join();
  EXPECT_TRUE(db_->IsClosed());
}

TEST_F(SqliteTest, QuoteIdentMakesAnyNameUsable) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"with \"quote\"", "\"with \"\"quote\"\"\""},
      {"select", "\"select\""},
      {"", "\"\""},
  };
  for (const auto& [name, quoted] : cases) EXPECT_EQ(QuoteIdent(name), quoted);
  std::string name = "a \"b\"; DROP TABLE t; --";
  ASSERT_TRUE(db_->ExecScript("CREATE TABLE " + QuoteIdent(name) + " (x)"));
  auto row =
      db_->QueryRow("SELECT count(*) FROM sqlite_master WHERE name = ?", name);
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ((*row)->Int64(0), 1);
  EXPECT_EQ(Count(), 0) << "table t still exists and is readable";
}

TEST_F(SqliteTest, OpenDatabaseAppliesPragmas) {
  const std::pair<const char*, const char*> cases[] = {
      {"PRAGMA busy_timeout", "5000"},
      {"PRAGMA journal_mode", "wal"},
      {"PRAGMA foreign_keys", "1"},
  };
  for (const auto& [sql, want] : cases) {
    auto row = db_->QueryRow(sql);
    ASSERT_TRUE(row.has_value() && row->has_value()) << sql;
    EXPECT_EQ((*row)->Text(0), want) << sql;
  }
  EXPECT_TRUE(db_->KeyParams().empty()) << "_pragma is not a key parameter";
}

TEST_F(SqliteTest, OpenDatabaseRefusesPragmaThatIsNotAPragma) {
  auto db = OpenDatabase(
      tmp_.Sub("p.db"), {{"_pragma", {"user_version(1); DROP TABLE t"}}}, true);
  ASSERT_FALSE(db.has_value());
  EXPECT_TRUE(db.error().Is(ErrorKind::kInvalidArgument));
}

TEST_F(SqliteTest, OsVfsIsThePlainFileLayer) {
  auto db = OpenDatabase(tmp_.Sub("os.db"), {{"vfs", {"os"}}}, true);
  ASSERT_TRUE(db.has_value()) << db.error().message();
  ASSERT_TRUE((*db)->ExecScript("CREATE TABLE x (a)"));
  EXPECT_EQ(SqliteParams({{"vfs", {"os"}}, {"_pragma", {"a"}}}),
            (sqliteuri::Params{{"vfs", {"unix"}}}));
}

TEST_F(SqliteTest, OpenWithoutCreateLeavesMissingFileAbsent) {
  auto db = OpenDatabase(tmp_.Sub("missing.db"), {}, /*create=*/false);
  ASSERT_FALSE(db.has_value());
  EXPECT_FALSE(std::filesystem::exists(tmp_.Sub("missing.db")));
}

}  // namespace
}  // namespace orvane::appdb
