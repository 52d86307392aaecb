/*
 * Exercises storing and reading document revisions and their parent links on a plain app database.
 * Insert, Get and ListByDoc are free functions that take the connection, and Insert also accepts
 * an open transaction. Tests start from a valid revision, change what matters to them, and check
 * the result by reading it back or by counting rows in the two tables directly. Between them they
 * fix the rules for refusal, repeated inserts, ordering and rollback.
 */
#include "revisions/revisions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "appdb/appdb.h"
#include "appdb/test_support.h"

namespace orvane::revisions {
namespace {

using base::ErrorKind;
using testing::ElementsAre;
using testing::IsEmpty;

class RevisionsTest : public testing::Test {
 protected:
  void SetUp() override {
    db_ = appdb::testing_util::NewPlainApp(tmp_.Sub("app.db"), "app-1");
    ASSERT_NE(db_, nullptr);
  }
  // Runs even when SetUp failed, so the connection may be null.
  void TearDown() override {
    if (db_) (void)db_->Close();
  }

  // A revision that Insert accepts as it stands. The server time and sequence stay unset, as for a
  // revision the server has not acknowledged, and an empty parent list makes it the first of its
  // document.
  static model::Revision Rev(std::string uuid, std::string doc,
                             int64_t client_time,
                             std::vector<std::string> parents = {}) {
    model::Revision r;
    r.uuid = std::move(uuid);
    r.app_uuid = "app-1";
    r.doc_uuid = std::move(doc);
    r.parent_ids = std::move(parents);
    r.snapshot = "{\"x\":1}";
    r.snapshot_hash = "hash";
    r.author = "u";
    r.device = "d";
    r.op = model::kOpUpdate;
    r.client_time = client_time;
    return r;
  }

  // Takes a query that yields a row with an integer in its first column, such as a count.
  int64_t Count(const std::string& sql) {
    auto row = db_->QueryRow(sql);
    EXPECT_TRUE(row.has_value() && row->has_value());
    return (*row)->Int64(0);
  }

  // Declared before the connection, so it is destroyed after it.
  appdb::testing_util::TempDir tmp_{"revisions-test"};
  std::shared_ptr<appdb::DB> db_;
};

TEST_F(RevisionsTest, InsertRefusesMalformedRevisionsAndWritesNothing) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing. Each one breaks a
    // single field, so the message can be tied to that field.
    void (*spoil)(model::Revision&);
    const char* message;
  };
  const Case cases[] = {
      {"no uuid", [](model::Revision& r) { r.uuid.clear(); },
       "insert revision: missing revision uuid"},
      {"no doc", [](model::Revision& r) { r.doc_uuid.clear(); },
       "insert revision: missing doc uuid"},
      {"no app", [](model::Revision& r) { r.app_uuid.clear(); },
       "insert revision: missing app uuid"},
      {"capital op",
       [](model::Revision& r) { r.op = std::string_view("Update"); },
       "insert revision: invalid operation \"Update\""},
      {"empty op", [](model::Revision& r) { r.op = std::string_view(""); },
       "insert revision: invalid operation \"\""},
      {"no snapshot", [](model::Revision& r) { r.snapshot.clear(); },
       "insert revision: empty snapshot"},
      {"no hash", [](model::Revision& r) { r.snapshot_hash.clear(); },
       "insert revision: missing snapshot hash"},
  };
  for (const Case& c : cases) {
    // The parent is there so that the count of parent links at the end means something: a link
    // written before the refusal would show up.
    model::Revision r = Rev("r1", "doc", 1, {"p"});
    c.spoil(r);
    auto st = Insert(*db_, r);
    ASSERT_FALSE(st.has_value()) << c.name;
    EXPECT_EQ(st.error().message(), c.message) << c.name;
  }
  // Counted once after the loop, so a row left by one of the cases would be caught here.
  EXPECT_EQ(Count("SELECT count(*) FROM document_revisions"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM revision_parents"), 0);
}

TEST_F(RevisionsTest, SecondInsertOfSameRevisionKeepsTheFirst) {
  ASSERT_TRUE(Insert(*db_, Rev("r1", "doc", 1, {"a"})).has_value());
  // Same uuid, but a different time, snapshot and parents. The insert reports success and changes
  // nothing: the parents stay at "a" instead of growing to a, b and c.
  model::Revision again = Rev("r1", "doc", 9, {"b", "c"});
  again.snapshot = "{\"other\":true}";
  ASSERT_TRUE(Insert(*db_, again).has_value());

  auto got = Get(*db_, "r1");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->client_time, 1);
  EXPECT_EQ(got->snapshot, "{\"x\":1}");
  EXPECT_THAT(*got->parent_ids, ElementsAre("a"));
  EXPECT_EQ(Count("SELECT count(*) FROM document_revisions"), 1);
}

TEST_F(RevisionsTest, RoundTripKeepsFieldsAndZeroServerValuesAreNull) {
  model::Revision create = Rev("r1", "doc", 5);
  create.op = model::kOpCreate;
  // The length is given because the text holds a zero byte: 3 + 1 + 3 = 7. Without it the string
  // would end after "bin", and the test would not show that snapshots keep binary data.
  create.snapshot = std::string("bin\0ary", 7);
  ASSERT_TRUE(Insert(*db_, create).has_value());
  model::Revision acked = Rev("r2", "doc", 6, {"r1"});
  acked.server_time = 77;
  acked.server_seq = 12;
  ASSERT_TRUE(Insert(*db_, acked).has_value());

  // Unset server values are stored as NULL rather than 0, and the comparison below shows that they
  // read back as the unset values.
  EXPECT_EQ(Count("SELECT count(*) FROM document_revisions WHERE "
                  "revision_uuid = 'r1' AND server_seq IS NULL AND "
                  "server_time IS NULL"),
            1);
  auto got = Get(*db_, "r1");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, create) << "a creation reads back with an empty parent list";
  auto got2 = Get(*db_, "r2");
  ASSERT_TRUE(got2.has_value());
  EXPECT_EQ(*got2, acked);
}

TEST_F(RevisionsTest, GetOfUnknownRevisionIsRevisionNotFound) {
  auto got = Get(*db_, "nope");
  ASSERT_FALSE(got.has_value());
  // Callers can test the error kind, while the message carries the uuid that was asked for.
  EXPECT_TRUE(got.error().Is(ErrorKind::kRevisionNotFound));
  EXPECT_EQ(got.error().message(), "revision nope: revision not found");
}

TEST_F(RevisionsTest, ListByDocOrdersRevisionsAndSortsEachParentList) {
  // Out of client-time order, with a tie at 20 and a merge inserted B then A.
  ASSERT_TRUE(Insert(*db_, Rev("r-old", "doc", 10)).has_value());
  ASSERT_TRUE(Insert(*db_, Rev("r-tie1", "doc", 20, {"r-old"})).has_value());
  ASSERT_TRUE(Insert(*db_, Rev("r-tie2", "doc", 20, {"r-old"})).has_value());
  ASSERT_TRUE(Insert(*db_, Rev("r-merge", "doc", 30, {"r-tie2", "r-tie1"}))
                  .has_value());
  // Belongs to another document but names r-old as its parent, so it must stay out of the list
  // even though the two are linked.
  ASSERT_TRUE(Insert(*db_, Rev("x", "other", 40, {"r-old"})).has_value());

  auto list = ListByDoc(*db_, "doc");
  ASSERT_TRUE(list.has_value()) << list.error().message();
  std::vector<std::string> order;
  for (const auto& r : *list) order.push_back(r.uuid);
  // Newest client time first. Of the two at 20, r-tie2 comes first; it was inserted later and also
  // has the greater uuid.
  EXPECT_THAT(order, ElementsAre("r-merge", "r-tie2", "r-tie1", "r-old"));
  // The merge was inserted with r-tie2 first, so this order comes from sorting and not from
  // insertion.
  EXPECT_THAT(*(*list)[0].parent_ids, ElementsAre("r-tie1", "r-tie2"));
  EXPECT_THAT(*(*list)[1].parent_ids, ElementsAre("r-old"));
  EXPECT_THAT(*(*list)[3].parent_ids, IsEmpty());
  // The same lists Get gives one by one.
  for (const auto& r : *list) {
    // Both ways of reading must give equal records, parent lists included, so callers may use
    // either.
    auto one = Get(*db_, r.uuid);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(*one, r);
  }

  // An unknown document gives an empty list, whereas Get reports an unknown revision as an error.
  auto none = ListByDoc(*db_, "missing");
  ASSERT_TRUE(none.has_value());
  EXPECT_THAT(*none, IsEmpty());
}

TEST_F(RevisionsTest, InsertRunsInsideTheCallersTransaction) {
  {
    // The inner block ends the transaction before the counts are taken. If Insert committed by
    // itself, the revision and its parent link would outlive the rollback.
    auto tx = db_->BeginImmediate();
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(Insert(*tx, Rev("r1", "doc", 1, {"p"})).has_value());
    // Rolled back by the destructor.
  }
  EXPECT_EQ(Count("SELECT count(*) FROM document_revisions"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM revision_parents"), 0);
}

}  // namespace
}  // namespace orvane::revisions
