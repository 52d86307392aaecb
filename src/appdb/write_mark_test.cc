#include "appdb/write_mark.h"

#include <gtest/gtest.h>

#include "appdb/appdb.h"
#include "appdb/test_support.h"

namespace orvane::appdb {
namespace {

// The mark stays while only reads happen, and moves with a write of this
// connection (even one that leaves every change time as it was) and with a
// commit of another connection.
TEST(WriteMarkTest, MovesWithEveryWriteOnlyWithWrites) {
  testing_util::TempDir tmp;
  const std::string path = tmp.Sub("app.db");
  std::shared_ptr<DB> db =
      testing_util::NewPlainApp(path, "0190a1b2-0000-7000-8000-000000000001");
  ASSERT_NE(db, nullptr);
  ASSERT_TRUE(db->Exec("CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT)"));
  ASSERT_TRUE(db->Exec("INSERT INTO t (k, v) VALUES (1, 'a')"));

  auto before = WritesSoFar(*db);
  ASSERT_TRUE(before.has_value()) << before.error().message();
  ASSERT_TRUE(db->QueryRow("SELECT count(*) FROM t").has_value());
  EXPECT_EQ(*WritesSoFar(*db), *before) << "a read is no write";

  ASSERT_TRUE(db->Exec("UPDATE t SET v = 'a' WHERE k = 1"));
  auto own = WritesSoFar(*db);
  ASSERT_TRUE(own.has_value());
  EXPECT_NE(*own, *before) << "a write that changes no value still counts";

  auto other = Open(path, "");
  ASSERT_TRUE(other.has_value()) << other.error().message();
  ASSERT_TRUE((*other)->Exec("INSERT INTO t (k, v) VALUES (2, 'b')"));
  auto theirs = WritesSoFar(*db);
  ASSERT_TRUE(theirs.has_value());
  EXPECT_NE(*theirs, *own) << "another connection's commit";
  ASSERT_TRUE((*other)->Close().has_value());
  ASSERT_TRUE(db->Close().has_value());
}

}  // namespace
}  // namespace orvane::appdb
