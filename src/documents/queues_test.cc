/*
 * Checks which revisions the history upload queues, in what order and with which base, and how
 * operations map to trigger names. Revisions are inserted directly rather than through store
 * writes, so each test row has a chosen time, parent list and acknowledgement state.
 */
#include "documents/queues.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "documents/revisions.h"
#include "documents/store_test_util.h"

namespace orvane::documents {
namespace {

using testing::ElementsAre;

class QueueHistoryTest : public testing_util::StoreTest {
 protected:
  // The default server_seq of 0 stands for a revision the server has not acknowledged; the test
  // relies on such rows being picked up by the IS NULL filter. A failed ASSERT leaves only this
  // helper, and the calling test runs on.
  void AddRevision(const std::string& uuid, int64_t client_time,
                   std::vector<std::string> parents, int64_t server_seq = 0) {
    model::Revision r;
    r.uuid = uuid;
    r.app_uuid = testing_util::kApp;
    r.doc_uuid = "doc";
    r.parent_ids = std::move(parents);
    r.snapshot = "{}";
    r.snapshot_hash = "h";
    r.op = model::kOpUpdate;
    r.client_time = client_time;
    r.server_seq = server_seq;
    ASSERT_TRUE(revisions::Insert(*db_, r).has_value());
  }
};

TEST_F(QueueHistoryTest, QueuesUnsentRevisionsOnceInInsertionOrder) {
  auto none = QueueHistoryForUpload(*db_);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, 0);

  // The client times 30, 10, 20, 5 do not follow insertion order, so queueing by time instead of
  // by rowid would show in the result.
  AddRevision("r-create", 30, {});
  AddRevision("r-acked", 10, {"r-create"}, /*server_seq=*/4);
  AddRevision("r-queued", 20, {"r-create"});
  // Gives r-queued a pending row beforehand, so the upload has to skip it although it has no
  // server sequence.
  model::PendingChange queued;
  queued.change_uuid = "c0";
  queued.app_uuid = testing_util::kApp;
  queued.doc_uuid = "doc";
  queued.revision_uuid = "r-queued";
  queued.queued_at = 1;
  ASSERT_TRUE(QueuePendingChange(*db_, queued).has_value());
  // The parents are listed against alphabetical order, so a base of r-b shows that the stored
  // parent order decides.
  AddRevision("r-merge", 5, {"r-b", "r-a"});

  auto n = QueueHistoryForUpload(*db_);
  ASSERT_TRUE(n.has_value()) << n.error().message();
  // Of four revisions, r-acked is left out as acknowledged and r-queued as already pending, which
  // leaves r-create and r-merge.
  EXPECT_EQ(*n, 2);
  // The row queued by hand is filtered out, and change_uuid is not selected because it is newly
  // generated on each run.
  auto rows = db_->Query(
      "SELECT revision_uuid, base_revision, queued_at, doc_uuid, attempts "
      "FROM pending_changes WHERE change_uuid != 'c0' ORDER BY rowid");
  ASSERT_TRUE(rows.has_value());
  std::vector<std::string> got;
  for (const auto& r : *rows) {
    got.push_back(r.Text(0) + "|" + r.Text(1) + "|" + r.Text(2) + "|" +
                  r.Text(3) + "|" + r.Text(4));
  }
  // The empty second field is the base of r-create, which has no parents.
  EXPECT_THAT(got, ElementsAre("r-create||30|doc|0", "r-merge|r-b|5|doc|0"));

  // By now each revision is either acknowledged or pending, so a repeated call adds nothing.
  auto again = QueueHistoryForUpload(*db_);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, 0);
}

TEST_F(QueueHistoryTest, TriggerNames) {
  // Only create and delete have triggers of their own; the other four operations listed must all
  // report an update.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {model::kOpCreate, kTriggerCreated},
      {model::kOpDelete, kTriggerDeleted},
      {model::kOpUpdate, kTriggerUpdated},
      {model::kOpRestore, kTriggerUpdated},
      {model::kOpResolveConflict, kTriggerUpdated},
      {model::kOpSystemRepair, kTriggerUpdated},
  };
  for (const auto& [op, trigger] : cases) {
    EXPECT_EQ(TriggerType(model::Operation(op)), trigger) << op;
  }
}

}  // namespace
}  // namespace orvane::documents
