/*
 * Checks the head counts against one small fixture that mixes live and trashed records of three
 * types. Each test only reads, so the numbers it expects follow directly from what SetUp makes and
 * deletes.
 */
#include "documents/head_counts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "documents/store_test_util.h"

namespace orvane::documents {
namespace {

using testing_util::StoreTest;

class HeadCountsTest : public StoreTest {
 protected:
  // Three live tasks, a trashed task, two notes and a trashed "memo" (a type
  // with no live record left).
  void SetUp() override {
    StoreTest::SetUp();
    for (int i = 0; i < 4; ++i) tasks_.push_back(Made(Doc("task", "t")));
    for (int i = 0; i < 2; ++i) Made(Doc("note", "n"));
    model::Document memo = Made(Doc("memo", "m"));
    // Leaves "memo" with a head row but no live one, so a count that forgot the deletion test
    // would list it.
    ASSERT_TRUE(store_->Delete(memo.uuid, memo.revision_id));
    // Copied out before pop_back, since the tests still need the trashed task's identifier.
    trashed_ = tasks_.back();
    tasks_.pop_back();
    ASSERT_TRUE(store_->Delete(trashed_.uuid, trashed_.revision_id));
    // Identifiers need not ascend in creation order; once sorted, exactly i + 1 live tasks have
    // keys at or before that of tasks_[i].
    std::sort(tasks_.begin(), tasks_.end(),
              [](const auto& a, const auto& b) { return a.uuid < b.uuid; });
  }

  std::vector<model::Document> tasks_;  // live, in identifier order
  model::Document trashed_;
};

TEST_F(HeadCountsTest, TypesAndCountsOfLiveHeads) {
  auto types = LiveTypes(*db_);
  ASSERT_TRUE(types.has_value()) << types.error().message();
  EXPECT_EQ(*types, (std::vector<std::string>{"note", "task"}));
  auto first = LiveTypes(*db_, 1);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, (std::vector<std::string>{"note"}));

  auto counts = LiveCountsByType(*db_);
  ASSERT_TRUE(counts.has_value()) << counts.error().message();
  using Counts = std::vector<std::pair<std::string, int64_t>>;
  EXPECT_EQ(*counts, (Counts{{"note", 2}, {"task", 3}}));
  // The limit cuts the list of types, not the rows counted: "note" still reports both its records.
  EXPECT_EQ(*LiveCountsByType(*db_, 1), (Counts{{"note", 2}}));

  EXPECT_EQ(*CountLiveOfType(*db_, "task"), 3);
  EXPECT_EQ(*CountLiveOfType(*db_, "memo"), 0);
  EXPECT_TRUE(*HasLiveOfType(*db_, "note"));
  EXPECT_FALSE(*HasLiveOfType(*db_, "memo"));
}

TEST_F(HeadCountsTest, LiveCountUpToAKey) {
  // The trashed task counts nowhere, wherever its key falls among the live
  // ones.
  const std::vector<std::pair<std::string, int64_t>> cases = {
      {"", 0},
      {tasks_[0].uuid, 1},
      {tasks_[1].uuid, 2},
      {trashed_.uuid, trashed_.uuid < tasks_[0].uuid   ? 0
                      : trashed_.uuid < tasks_[1].uuid ? 1
                      : trashed_.uuid < tasks_[2].uuid ? 2
                                                       : 3},
      {"~", 3},
  };
  // The empty key sorts before every identifier and "~" after them all. If the trashed key falls
  // between the first two live ones, counting up to it finds two rows less one trashed, so 1.
  for (const auto& [upto, want] : cases) {
    auto n = CountLiveOfTypeUpTo(*db_, "task", upto);
    ASSERT_TRUE(n.has_value()) << n.error().message();
    EXPECT_EQ(*n, want) << "up to " << upto;
  }
}

}  // namespace
}  // namespace orvane::documents
