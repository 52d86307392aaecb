/*
 * Tests the head walks and lookups, and the open conflict queries, on records made through the
 * store. Each test builds its own records and usually adds a trashed or otherwise excluded one, to
 * show which rows a query leaves out or keeps. Conflicts are inserted by SQL directly, which lets
 * the test choose their times and resolved state.
 */
#include "documents/head_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "documents/conflicts.h"
#include "documents/store_test_util.h"

namespace orvane::documents {
namespace {

using testing_util::StoreTest;

class HeadListsTest : public StoreTest {};

TEST_F(HeadListsTest, NewestFirstWalkStopsWhenAsked) {
  std::vector<model::Document> tasks;
  for (const char* title : {"a", "b", "c", "d"})
    tasks.push_back(Made(Doc("task", title)));
  // The trashed task is made last, so it would come ahead of "d" if the walk did not skip deleted
  // heads.
  model::Document gone = Made(Doc("task", "gone"));
  ASSERT_TRUE(store_->Delete(gone.uuid, gone.revision_id));
  // "a" written again is now the newest.
  ASSERT_TRUE(store_->Update(tasks[0], tasks[0].revision_id));

  // Collects titles and asks to stop once `stop_after` are seen: with 2, the first call returns 1
  // < 2, true, and the second 2 < 2, false. The row that stops the walk has therefore been
  // delivered.
  auto walk = [&](size_t stop_after, std::vector<std::string>& seen) {
    return EachLiveHeadNewestFirst(
        *db_, "task", [&](const HeadListing& h) -> base::Result<bool> {
          seen.push_back(h.title);
          EXPECT_EQ(h.readers, "null");
          return seen.size() < stop_after;
        });
  };
  std::vector<std::string> all, two;
  // 100 is more than the four live tasks, so this walk ends by running out of rows.
  ASSERT_TRUE(walk(100, all));
  EXPECT_EQ(all, (std::vector<std::string>{"a", "d", "c", "b"}));
  ASSERT_TRUE(walk(2, two));  // stopping is no error
  EXPECT_EQ(two, (std::vector<std::string>{"a", "d"}));

  // An error must come back with its own kind and message, with no added context, and after a
  // single call although four heads are live.
  int calls = 0;
  auto failed = EachLiveHeadNewestFirst(
      *db_, "task", [&](const HeadListing&) -> base::Result<bool> {
        ++calls;
        return base::Fail(base::ErrorKind::kInvalidArgument, "bad readers");
      });
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().Is(base::ErrorKind::kInvalidArgument));
  EXPECT_EQ(failed.error().message(), "bad readers");
  EXPECT_EQ(calls, 1);
}

TEST_F(HeadListsTest, ExistingRecordsAcrossStatements) {
  // More identifiers than one statement takes, the known ones at both ends
  // and at the seam between statements; a trashed record exists too.
  std::vector<model::Document> made;
  for (int i = 0; i < 3; ++i) made.push_back(Made(Doc("task", "t")));
  ASSERT_TRUE(store_->Delete(made[2].uuid, made[2].revision_id));
  std::vector<std::string> asked;
  // 1100 identifiers make batches starting at 0, 500 and 1000. The known ones sit first in the
  // first batch, first in the second and last in the third, so a boundary off by one would lose
  // one of them.
  for (int i = 0; i < 1100; ++i) asked.push_back(base::NewUUID());
  asked[0] = made[0].uuid;
  asked[500] = made[1].uuid;
  asked[1099] = made[2].uuid;
  auto found = ExistingRecords(*db_, asked);
  ASSERT_TRUE(found.has_value()) << found.error().message();
  // The result has no promised order, so both sides are sorted before they are compared.
  std::sort(found->begin(), found->end());
  std::vector<std::string> want = {made[0].uuid, made[1].uuid, made[2].uuid};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(*found, want);
  // No identifiers means no statement at all, rather than one with an empty IN list.
  EXPECT_TRUE(ExistingRecords(*db_, {})->empty());
}

TEST_F(HeadListsTest, ExportWalkReadsEveryHeadByTypeAndCreation) {
  model::Document parent = Made(Doc("b-type", "parent", R"({"x":1})"));
  // Created after its parent but of a type that sorts earlier, so finding it first shows that type
  // outranks creation time.
  model::Document child = Doc("a-type", "child");
  child.parent_uuid = parent.uuid;
  child = Made(child);
  model::Document gone = Made(Doc("b-type", "gone"));
  ASSERT_TRUE(store_->Delete(gone.uuid, gone.revision_id));
  std::vector<ExportedHead> heads;
  ASSERT_TRUE(EachHeadForExport(*db_, [&](const ExportedHead& h) {
    heads.push_back(h);
    return base::Ok();
  }));
  ASSERT_EQ(heads.size(), 3u);
  EXPECT_EQ(heads[0].uuid, child.uuid);
  EXPECT_EQ(heads[0].parent_uuid, parent.uuid);
  EXPECT_EQ(heads[1].uuid, parent.uuid);
  EXPECT_EQ(heads[1].parent_uuid, "");
  // The content comes back through head_payload, as the JSON the record was made with.
  EXPECT_EQ(heads[1].payload, R"({"x":1})");
  EXPECT_EQ(heads[1].created_at, parent.created_at);
  EXPECT_FALSE(heads[1].trashed);
  EXPECT_EQ(heads[2].uuid, gone.uuid);
  // Unlike the picker's walk, the export keeps trashed heads and marks them.
  EXPECT_TRUE(heads[2].trashed);
}

TEST_F(HeadListsTest, RecordsWithAttachmentsAreLiveOnes) {
  auto with = [](model::Document d) {
    // The list is empty on purpose: the key alone makes a record match, whatever it holds.
    d.meta = testing_util::Obj(R"({"attachments":[]})");
    return d;
  };
  model::Document kept = Made(with(Doc("task", "kept")));
  model::Document gone = Made(with(Doc("task", "gone")));
  // Has the key in its content, not its meta, and must not be found.
  Made(Doc("task", "plain", R"({"attachments":"in the content"})"));
  ASSERT_TRUE(store_->Delete(gone.uuid, gone.revision_id));
  auto found = LiveRecordsWithAttachments(*db_);
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(*found, std::vector<std::string>{kept.uuid});
}

TEST_F(HeadListsTest, OpenConflictsCarryTheirRecordsTitles) {
  model::Document task = Made(Doc("task", "Call back"));
  // Inserts one conflict row, using `at` for both times when it is resolved and leaving
  // resolved_at null otherwise. ASSERT_TRUE returns only from this lambda, so after a failed
  // insert the test is marked failed but runs on.
  auto conflict = [&](const char* uuid, const std::string& doc, int64_t at,
                      bool resolved) {
    ASSERT_TRUE(db_->Exec(
        "INSERT INTO document_conflicts (conflict_uuid, app_uuid, doc_uuid, "
        "base_revision, branch_revisions, provisional_head, created_at, "
        "resolved_at) VALUES (?, ?, ?, 'b', '[\"r1\",\"r2\"]', 'r2', ?, ?)",
        uuid, testing_util::kApp, doc, at,
        resolved ? std::optional<int64_t>(at) : std::nullopt));
  };
  // An identifier with no head row, to show that a conflict is still listed when its record is not
  // held here.
  const std::string absent = base::NewUUID();
  conflict("c1", task.uuid, 10, false);
  conflict("c2", absent, 20, false);
  // The newest of the three, so it would come first if resolved conflicts were not left out.
  conflict("c3", task.uuid, 30, true);
  auto open = OpenConflicts(*db_);
  ASSERT_TRUE(open.has_value()) << open.error().message();
  ASSERT_EQ(open->size(), 2u);
  EXPECT_EQ((*open)[0].uuid, "c2");  // newest first
  EXPECT_EQ((*open)[0].title, "");   // no head of its record here
  EXPECT_EQ((*open)[1].title, "Call back");
  EXPECT_EQ((*open)[1].doc_type, "task");
  EXPECT_EQ((*open)[1].branch_revisions, R"(["r1","r2"])");
  EXPECT_EQ((*open)[1].provisional_head, "r2");
  // Looking up one conflict follows the same rule as the list: "c1" is open and found, while "c3"
  // has a row but gives nullopt.
  EXPECT_EQ((*OpenConflictOf(*db_, "c1"))->doc_uuid, task.uuid);
  EXPECT_FALSE(OpenConflictOf(*db_, "c3")->has_value());  // resolved
}

}  // namespace
}  // namespace orvane::documents
