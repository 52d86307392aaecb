// Records whose head revision is stored as its changes from the revision
// before (appdb/snapshot_changes.h) read as any other, through every read of
// a head, a revision and a copy for database tools.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "appdb/snapshot_changes.h"
#include "base/sha256.h"
#include "documents/copies.h"
#include "documents/head_pages.h"
#include "documents/head_rows.h"
#include "documents/revisions.h"
#include "documents/store_test_util.h"
#include "model/canonical.h"

namespace orvane::documents {
namespace {

class StoredChangesTest : public testing_util::StoreTest {
 protected:
  std::string StoredValue(const std::string& revision) {
    auto row = db_->QueryRow(
        "SELECT snapshot FROM document_revisions WHERE revision_uuid = ?",
        revision);
    EXPECT_TRUE(row && *row);
    return row && *row ? (*row)->Blob(0) : std::string();
  }

  // Stores revision `uuid` as its changes from its parent, as a writer of
  // that form does.
  void StoreAsChanges(const std::string& uuid) {
    auto rev = revisions::Get(*db_, uuid);
    ASSERT_TRUE(rev.has_value()) << rev.error().message();
    ASSERT_EQ(rev->parent_ids->size(), 1u);
    const std::string& parent = rev->parent_ids->front();
    auto base = revisions::Get(*db_, parent);
    ASSERT_TRUE(base.has_value()) << base.error().message();
    auto stored = appdb::EncodeChangedMembers(*rev, parent, base->snapshot);
    ASSERT_TRUE(stored.has_value());
    ASSERT_TRUE(
        db_->Exec("UPDATE document_revisions SET snapshot = ? WHERE "
                  "revision_uuid = ?",
                  appdb::Blob{*stored}, uuid));
  }
};

TEST_F(StoredChangesTest, HeadsAndRevisionsReadWholeAndCopiesUnpackThem) {
  model::Document d = Made(Doc(
      "task", "T", R"({"notes":")" + std::string(800, 'n') + R"(","n":1})"));
  Made(Doc("task", "Other", R"({"n":2})"));
  d.security.readers =
      std::vector<std::string>{"user:" + std::string(testing_util::kUser)};
  ASSERT_TRUE(store_->SecurityChange(d, d.revision_id).has_value());
  auto before = GetDoc(*db_, d.uuid);
  ASSERT_TRUE(before.has_value());
  const std::string head = before->revision_id;
  auto whole = revisions::Get(*db_, head);
  ASSERT_TRUE(whole.has_value());
  StoreAsChanges(head);
  ASSERT_EQ(StoredValue(head)[0], '\x02');
  ASSERT_LT(StoredValue(head).size(), 200u);

  auto got = GetDoc(*db_, d.uuid);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, *before);
  auto listed = store_->List("task", {});
  ASSERT_TRUE(listed.has_value()) << listed.error().message();
  EXPECT_EQ(listed->size(), 2u);
  // The walks that rewrite a type read its heads as stored and decode them
  // later, the base joined in the same statement.
  auto page = LiveStoredHeadsAfter(*db_, "task", "", 10);
  ASSERT_TRUE(page.has_value()) << page.error().message();
  ASSERT_EQ(page->size(), 2u);
  for (size_t i = 0; i < page->size(); ++i) {
    auto decoded = page->Decode(i);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    if (page->Uuid(i) == d.uuid) EXPECT_EQ(*decoded, *before);
  }
  auto rev = revisions::Get(*db_, head);
  ASSERT_TRUE(rev.has_value()) << rev.error().message();
  EXPECT_EQ(*rev, *whole);
  EXPECT_EQ(rev->snapshot_hash, base::Sha256Hex(rev->snapshot));

  // A write over the head reads it and stores its own revision whole.
  model::Document next = *got;
  next.title = "T2";
  ASSERT_TRUE(store_->Update(next, head).has_value());
  auto history = revisions::ListByDoc(*db_, d.uuid);
  ASSERT_TRUE(history.has_value()) << history.error().message();
  ASSERT_EQ(history->size(), 3u);
  EXPECT_EQ((*history)[1], *whole);

  // A copy for database tools holds every snapshot as its bytes.
  ASSERT_TRUE(FillCopyForTools(*db_).has_value());
  EXPECT_EQ(StoredValue(head), whole->snapshot);
  EXPECT_EQ(Count("SELECT count(*) FROM document_revisions WHERE "
                  "hex(substr(snapshot, 1, 1)) IN ('01', '02')"),
            0);
  EXPECT_EQ(Count("SELECT count(*) FROM docs WHERE payload = ''"), 0);
}

}  // namespace
}  // namespace orvane::documents
