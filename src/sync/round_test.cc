// Rounds between devices of one account through the local account server:
// records travel both ways, concurrent edits become one conflict that a
// resolution settles everywhere, the queue drains, and what a round reports.
#include <gtest/gtest.h>

#include "sync/errors.h"
#include "sync/sync_test_util.h"

namespace orvane::sync {
namespace {

using testing_util::SyncFixture;

// Two devices and one server take turns running whole rounds, and each test ends by comparing the
// digests of all three. A round pushes before it pulls, so a device sees only what others had sent
// before its turn; the order of the Round calls therefore decides who wins and who needs another
// round to catch up.
class RoundTest : public SyncFixture {};

TEST_F(RoundTest, RecordsTravelBothWaysAndTheDigestsAgree) {
  auto& a = AddDevice();
  auto& b = AddDevice();
  // The trailing zero is deliberate: a number passed through a double would come back as 1.1.
  auto one = Create(a, "Call the plumber", R"({"cost": 1.10})");
  auto two = Create(b, "Order tiles");

  RoundOutcome ra = Round(a);
  ASSERT_FALSE(ra.error) << ra.error->message();
  EXPECT_EQ(ra.status.state, "up_to_date");
  EXPECT_FALSE(ra.status.foreign) << "a round that only pushed";
  RoundOutcome rb = Round(b);
  ASSERT_FALSE(rb.error) << rb.error->message();
  EXPECT_TRUE(rb.status.foreign);
  // A's first round ran before B had pushed, so A needs a second one to receive "Order tiles".
  ASSERT_FALSE(Round(a).error);

  EXPECT_EQ(TitleOn(b, one.uuid), "Call the plumber");
  EXPECT_EQ(TitleOn(a, two.uuid), "Order tiles");
  // Numbers keep their text however they travel.
  auto got = b.store->Get(one.uuid);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(json::WriteCompact(*got->payload->Find("cost")), "1.10");
  // Acknowledged changes leave the queue.
  EXPECT_EQ(Count(a, "SELECT count(*) FROM pending_changes"), 0);
  EXPECT_EQ(Count(b, "SELECT count(*) FROM pending_changes"), 0);
  EXPECT_EQ(Count(a,
                  "SELECT count(*) FROM document_revisions WHERE "
                  "server_seq IS NULL"),
            0);

  const std::string digest = LocalDigestOf(a);
  EXPECT_EQ(LocalDigestOf(b), digest);
  EXPECT_EQ(ServerDigest(), digest);
  auto v = SessionOf(b)->Verify(base::CancelToken());
  ASSERT_TRUE(v.has_value()) << v.error().message();
  EXPECT_TRUE(v->match);
  EXPECT_EQ(v->local_documents, 2);
  EXPECT_EQ(v->server_documents, 2);
}

TEST_F(RoundTest, ConcurrentEditsBecomeOneConflictThatAResolutionSettles) {
  auto& a = AddDevice();
  auto& b = AddDevice();
  auto doc = Create(a, "Draft");
  ASSERT_FALSE(Round(a).error);
  ASSERT_FALSE(Round(b).error);

  // Both edits start from the same synced revision. A's round runs first, so its edit becomes the
  // server's head and B's push is answered with a conflict.
  Retitle(a, doc.uuid, "From A");
  Retitle(b, doc.uuid, "From B");
  ASSERT_FALSE(Round(a).error);
  RoundOutcome rb = Round(b);
  ASSERT_FALSE(rb.error) << rb.error->message();
  EXPECT_EQ(rb.status.state, "attention");
  EXPECT_EQ(rb.status.conflicts, 1);
  // A learns of the conflict only by pulling again, since its own push was accepted.
  ASSERT_FALSE(Round(a).error);

  for (auto* d : {&a, &b}) {
    EXPECT_EQ(Count(*d,
                    "SELECT count(*) FROM document_conflicts WHERE "
                    "resolved_at IS NULL"),
              1);
    auto head = d->store->Get(doc.uuid);
    ASSERT_TRUE(head.has_value());
    // B's round also pulled, which moved its head from "From B" to the server's; a push alone
    // leaves the local head in place.
    EXPECT_EQ(head->title, "From A") << "the server's head stands";
    EXPECT_EQ(head->conflict_state, "conflict");
  }
  EXPECT_EQ(LocalDigestOf(a), LocalDigestOf(b));

  // B settles it with its own title.
  auto head = b.store->Get(doc.uuid);
  ASSERT_TRUE(head.has_value());
  auto conflict =
      b.db->QueryRow("SELECT branch_revisions FROM document_conflicts LIMIT 1");
  ASSERT_TRUE(conflict.has_value() && conflict->has_value());
  auto branches = json::Parse((*conflict)->Text(0));
  ASSERT_TRUE(branches.has_value() && branches->is_array());
  // The resolution names both branches as its parents, and PrepareChange sends them along with it.
  std::vector<std::string> parents;
  for (const auto& v : branches->as_array()) parents.push_back(v.as_string());
  head->title = "Agreed";
  ASSERT_TRUE(b.store->ResolveConflict(*head, parents).has_value());
  // B has to go first: its push carries the resolution to the server, and A's pull then closes the
  // conflict there.
  ASSERT_FALSE(Round(b).error);
  RoundOutcome ra = Round(a);
  ASSERT_FALSE(ra.error);
  EXPECT_EQ(ra.status.state, "up_to_date");
  EXPECT_EQ(TitleOn(a, doc.uuid), "Agreed");
  EXPECT_EQ(Count(a,
                  "SELECT count(*) FROM document_conflicts WHERE "
                  "resolved_at IS NULL"),
            0);
  // Equal digests show that the resolution left the same state everywhere, not just the same
  // title.
  EXPECT_EQ(LocalDigestOf(a), LocalDigestOf(b));
  EXPECT_EQ(ServerDigest(), LocalDigestOf(a));
}

}  // namespace
}  // namespace orvane::sync
