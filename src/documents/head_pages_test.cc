/*
 * Checks the two paged readers of a type's live heads against a store of three live tasks, one
 * trashed task and one note. The fixture keeps the tasks sorted by identifier, so position i of a
 * page is compared with tasks_[i]. One test walks decoded pages from one identifier to the next;
 * the other takes stored rows, decodes them on threads and damages one record to see its failure
 * stay with it.
 */
#include "documents/head_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "documents/store_test_util.h"

namespace orvane::documents {
namespace {

using testing_util::StoreTest;

class HeadPagesTest : public StoreTest {
 protected:
  // Three tasks in identifier order, a trashed task and a note.
  void SetUp() override {
    // The base fixture comes first: Made and store_ below need the store it sets up.
    StoreTest::SetUp();
    for (const char* n : {"1", "2", "3"})
      tasks_.push_back(Made(Doc("task", n, std::string(R"({"n":)") + n + "}")));
    // Creation order need not be identifier order, and the expectations index this vector by page
    // position.
    std::sort(tasks_.begin(), tasks_.end(),
              [](const auto& a, const auto& b) { return a.uuid < b.uuid; });
    model::Document gone = Made(Doc("task", "gone"));
    ASSERT_TRUE(store_->Delete(gone.uuid, gone.revision_id));
    Made(Doc("note", "note"));
  }

  std::vector<model::Document> tasks_;
};

TEST_F(HeadPagesTest, PagesOfDecodedRecordsInKeyOrder) {
  auto first = LiveRecordsAfter(*db_, "task", "", 2);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  ASSERT_EQ(first->size(), 2u);
  // The last identifier of the first page is the cursor: with limit 2, three tasks come as two and
  // then one.
  auto rest = LiveRecordsAfter(*db_, "task", first->back().uuid, 2);
  ASSERT_TRUE(rest.has_value()) << rest.error().message();
  ASSERT_EQ(rest->size(), 1u);
  std::vector<const LoadedHead*> all = {&(*first)[0], &(*first)[1],
                                        &rest->front()};
  for (size_t i = 0; i < all.size(); ++i) {
    ASSERT_TRUE(all[i]->doc.has_value()) << all[i]->doc.error().message();
    EXPECT_EQ(all[i]->uuid, tasks_[i].uuid);
    EXPECT_EQ(*all[i]->doc, tasks_[i]);
  }
}

TEST_F(HeadPagesTest, StoredHeadsDecodeOnAnyThreadAsTheStoreReads) {
  // The first task's row holds its content itself, as rows written before
  // content moved into the head revision do; the last one's head revision
  // is gone, which only its own decode reports.
  ASSERT_TRUE(
      db_->Exec("UPDATE docs SET payload = '{\"old\":true}' WHERE "
                "doc_uuid = ?",
                tasks_[0].uuid));
  // With enforcement off, no foreign key can refuse or cascade the delete of the head revision.
  ASSERT_TRUE(db_->Exec("PRAGMA foreign_keys = OFF"));
  ASSERT_TRUE(
      db_->Exec("DELETE FROM document_revisions WHERE revision_uuid = ?",
                tasks_[2].revision_id));
  auto page = LiveStoredHeadsAfter(*db_, "task", "", 10);
  ASSERT_TRUE(page.has_value()) << page.error().message();
  ASSERT_EQ(page->size(), 3u);
  // Sized before the threads start, so each thread assigns its own element and the vector never
  // reallocates under them.
  std::vector<base::Result<model::Document>> decoded(
      page->size(), base::Fail(base::ErrorKind::kInternal, "not decoded"));
  {
    // Leaving this scope joins the threads, so the results are complete before they are read
    // below.
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < page->size(); ++i)
      threads.emplace_back([&, i] { decoded[i] = page->Decode(i); });
  }
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(page->Uuid(i), tasks_[i].uuid);
  ASSERT_TRUE(decoded[0].has_value()) << decoded[0].error().message();
  model::Document old = tasks_[0];
  old.payload = testing_util::Obj(R"({"old":true})");
  EXPECT_EQ(*decoded[0], old);
  ASSERT_TRUE(decoded[1].has_value()) << decoded[1].error().message();
  EXPECT_EQ(*decoded[1], tasks_[1]);
  ASSERT_FALSE(decoded[2].has_value());
  EXPECT_NE(decoded[2].error().message().find(tasks_[2].revision_id),
            std::string::npos)
      << decoded[2].error().message();

  // A cursor at the last live task gives an empty page, not an error.
  auto after = LiveStoredHeadsAfter(*db_, "task", tasks_[2].uuid, 10);
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->empty());
}

}  // namespace
}  // namespace orvane::documents
