#include "documents/head_walks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "documents/store_test_util.h"

namespace orvane::documents {
namespace {

using testing_util::StoreTest;

class HeadWalksTest : public StoreTest {
 protected:
  // Three tasks, a note and a trashed task; the tasks' content lives only
  // in their head revisions, as this program stores it.
  void SetUp() override {
    StoreTest::SetUp();
    for (const char* title : {"one", "two", "three"})
      tasks_.push_back(Made(Doc("task", title, R"({"n":1})")));
    note_ = Made(Doc("note", "a note"));
    trashed_ = Made(Doc("task", "gone"));
    ASSERT_TRUE(store_->Delete(trashed_.uuid, trashed_.revision_id));
    std::sort(tasks_.begin(), tasks_.end(),
              [](const auto& a, const auto& b) { return a.uuid < b.uuid; });
  }

  int64_t RowidOf(const std::string& uuid) {
    return Count("SELECT rowid FROM docs WHERE doc_uuid = '" + uuid + "'");
  }

  std::vector<model::Document> tasks_;  // in identifier order
  model::Document note_;
  model::Document trashed_;
};

TEST_F(HeadWalksTest, HeadRowidFindsLiveAndTrashedRecords) {
  for (const model::Document* d : {&tasks_[1], &trashed_}) {
    auto got = HeadRowid(*db_, d->uuid);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, RowidOf(d->uuid)) << d->title;
  }
  auto none = HeadRowid(*db_, "33333333-3333-4333-8333-333333333333");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

TEST_F(HeadWalksTest, LiveHeadsAfterPagesATypeInKeyOrder) {
  // Two batches of two: the walk resumes after the last key and ends with a
  // short batch; the trashed task and the note never come.
  auto first = LiveHeadsAfter(*db_, "task", "", 2);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  ASSERT_EQ(first->size(), 2u);
  auto rest = LiveHeadsAfter(*db_, "task", first->back().uuid, 2);
  ASSERT_TRUE(rest.has_value()) << rest.error().message();
  ASSERT_EQ(rest->size(), 1u);
  std::vector<HeadText> all = *first;
  all.push_back(rest->front());
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].uuid, tasks_[i].uuid);
    EXPECT_EQ(all[i].type, "task");
    EXPECT_EQ(all[i].title, tasks_[i].title);
    EXPECT_EQ(all[i].rowid, RowidOf(tasks_[i].uuid));
    // The head row keeps no content of its own; the walk reads it back.
    EXPECT_EQ(all[i].payload, R"({"n":1})");
    EXPECT_EQ(all[i].revision, tasks_[i].revision_id);
  }
}

TEST_F(HeadWalksTest, WalksOfLiveHeads) {
  std::vector<std::string> every;
  ASSERT_TRUE(EachLiveHead(*db_, [&](const HeadText& h) -> base::Status {
    every.push_back(h.title);
    return base::Ok();
  }));
  std::sort(every.begin(), every.end());
  EXPECT_EQ(every, (std::vector<std::string>{"a note", "one", "three", "two"}));

  // By type, in the order the records were written.
  ASSERT_TRUE(store_->Update(tasks_[0], tasks_[0].revision_id));
  std::vector<std::string> by_types;
  const std::string_view types[] = {"task", "note"};
  ASSERT_TRUE(
      EachLiveHeadOfTypes(*db_, types, [&](const HeadText& h) -> base::Status {
        by_types.push_back(h.title);
        return base::Ok();
      }));
  std::vector<std::string> want = {"one", "two", "three", "a note"};
  std::erase(want, tasks_[0].title);
  want.push_back(tasks_[0].title);
  EXPECT_EQ(by_types, want);

  // The walk stops at the first error and hands it back.
  int seen = 0;
  auto stopped = EachLiveHead(*db_, [&](const HeadText&) -> base::Status {
    ++seen;
    return base::Fail(base::ErrorKind::kInvalidArgument, "stop here");
  });
  ASSERT_FALSE(stopped.has_value());
  EXPECT_NE(stopped.error().message().find("stop here"), std::string::npos);
  EXPECT_EQ(seen, 1);
}

TEST_F(HeadWalksTest, HeadRevisionsOfATypePrefix) {
  // Types that share the prefix's letters but not the whole of it, or sort
  // just past its end, are outside the range.
  model::Document design = Made(Doc("design:view", "v"));
  model::Document gone = Made(Doc("design:form", "f"));
  ASSERT_TRUE(store_->Delete(gone.uuid, gone.revision_id));
  for (const char* type : {"design", "designs", "design;", "Design:view"})
    Made(Doc(type, "other"));
  auto heads = LiveHeadRevisionsOfTypePrefix(*db_, "design:");
  ASSERT_TRUE(heads.has_value()) << heads.error().message();
  ASSERT_EQ(heads->size(), 1u);
  EXPECT_EQ(heads->front().uuid, design.uuid);
  EXPECT_EQ(heads->front().revision, design.revision_id);
}

}  // namespace
}  // namespace orvane::documents
