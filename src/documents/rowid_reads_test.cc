/*
 * Exercises the reads that find records by rowid, against rows that the store itself has written.
 * Each test creates records through the fixture, changes or deletes some, then reads straight from
 * the database connection. Rowids link the steps: one read's rowid becomes the mark, key or cursor
 * of the next. Deletes and updates pass the record's current revision id as their base, so they
 * must follow the create that returned it.
 */
#include "documents/rowid_reads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "documents/store_test_util.h"

namespace orvane::documents {
namespace {

using testing_util::StoreTest;

class RowidReadsTest : public StoreTest {};

TEST_F(RowidReadsTest, RecordsChangedAfterARevisionMark) {
  model::Document old_task = Made(Doc("task", "old"));
  auto mark = NewestRevision(*db_);
  // Both layers are checked because the lines below dereference twice, once for the result and
  // once for the optional inside it.
  ASSERT_TRUE(mark.has_value() && mark->has_value());
  auto at = RevisionAtRowid(*db_, (*mark)->rowid);
  ASSERT_TRUE(at.has_value() && at->has_value());
  EXPECT_EQ(**at, old_task.revision_id);

  // After the mark: a task written twice, a new task, a note.
  model::Document changed = Made(Doc("task", "changed"));
  ASSERT_TRUE(store_->Update(changed, changed.revision_id));
  model::Document added = Made(Doc("task", "added"));
  Made(Doc("note", "other type"));
  auto got = RecordsChangedAfter(*db_, (*mark)->rowid, "task", 10);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // The order of the uuids is not part of what is checked, so both sides are sorted. The record
  // written twice must appear once: three task revisions follow the mark, but two uuids are
  // expected.
  std::sort(got->begin(), got->end());
  std::vector<std::string> want = {changed.uuid, added.uuid};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(*got, want);
  auto capped = RecordsChangedAfter(*db_, (*mark)->rowid, "task", 1);
  ASSERT_TRUE(capped.has_value());
  EXPECT_EQ(capped->size(), 1u);
}

TEST_F(RowidReadsTest, LoadedHeadsKeepWhatATableNeedsOfARowTheStoreCannotRead) {
  model::Document live = Made(Doc("task", "live", R"({"n":2})"));
  model::Document gone = Made(Doc("task", "gone"));
  model::Document bad = Made(Doc("task", "bad"));
  ASSERT_TRUE(store_->Delete(gone.uuid, gone.revision_id));
  // Plain SQL goes around the store to leave an unterminated JSON array in the row. The head must
  // still come back with its type, rowid and trashed flag, but without a document.
  ASSERT_TRUE(
      db_->Exec("UPDATE docs SET meta = '[' WHERE doc_uuid = ?", bad.uuid));
  const std::vector<std::string> uuids = {live.uuid, gone.uuid, bad.uuid};
  auto got = LoadHeadsByUuid(*db_, uuids);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(got->size(), 3u);
  for (const LoadedHead& h : *got) {
    EXPECT_EQ(h.type, "task");
    EXPECT_EQ(h.trashed, h.uuid == gone.uuid) << h.uuid;
    // A trashed record still carries its document; of the three, the damaged one alone lacks it.
    EXPECT_EQ(h.doc.has_value(), h.uuid != bad.uuid) << h.uuid;
    EXPECT_EQ(h.rowid, Count("SELECT rowid FROM docs WHERE doc_uuid = '" +
                             h.uuid + "'"));
    if (h.uuid == live.uuid) {
      ASSERT_TRUE(h.doc.has_value());
      EXPECT_EQ(json::WriteCompact(json::Value(*h.doc->payload)), R"({"n":2})");
      // The same record by its rowid, and its content alone.
      const std::vector<int64_t> rowids = {h.rowid};
      auto by_rowid = LoadHeadsByRowid(*db_, rowids);
      ASSERT_TRUE(by_rowid.has_value());
      ASSERT_EQ(by_rowid->size(), 1u);
      EXPECT_EQ(by_rowid->front().uuid, live.uuid);
      // What a view's row shows of it, from its row alone.
      auto cards = HeadCardsOf(*db_, rowids);
      ASSERT_TRUE(cards.has_value()) << cards.error().message();
      ASSERT_EQ(cards->size(), 1u);
      const HeadCard& card = cards->front();
      EXPECT_EQ(card.rowid, h.rowid);
      EXPECT_EQ(card.uuid, live.uuid);
      EXPECT_EQ(card.updated_at, h.doc->updated_at);
      EXPECT_EQ(card.updated_by, h.doc->updated_by);
      EXPECT_EQ(card.conflict_state, h.doc->conflict_state);
      EXPECT_EQ(card.readers, h.readers);
      EXPECT_FALSE(card.trashed);
      auto content = HeadContentAt(*db_, h.rowid);
      ASSERT_TRUE(content.has_value() && content->has_value());
      EXPECT_EQ((*content)->title, "live");
      EXPECT_EQ((*content)->payload, R"({"n":2})");
    }
  }
}

TEST_F(RowidReadsTest, WalkInRowidOrderSkipsTrashAndOtherTypes) {
  std::vector<model::Document> tasks;
  for (const char* t : {"a", "b", "c"}) tasks.push_back(Made(Doc("task", t)));
  Made(Doc("note", "n"));
  ASSERT_TRUE(store_->Delete(tasks[1].uuid, tasks[1].revision_id));
  auto first = LiveHeadSlotsAfter(*db_, "task", 0, 1);
  ASSERT_TRUE(first.has_value() && first->size() == 1u);
  EXPECT_EQ(first->front().title, "a");
  // The cursor is exclusive: starting at the rowid of "a" must not return "a" again. "b" is
  // trashed and the note has another type, which leaves "c" although the limit is 10.
  auto rest = LiveHeadContentsAfter(*db_, "task", first->front().rowid, 10);
  ASSERT_TRUE(rest.has_value());
  ASSERT_EQ(rest->size(), 1u);
  EXPECT_EQ(rest->front().title, "c");
  auto count = CountHeadsOfType(*db_, "task");
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(*count, 3);  // the trashed one too
}

}  // namespace
}  // namespace orvane::documents
