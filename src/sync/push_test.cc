// The push step: queue order and batches, each verdict settling its own row
// (found by its identifier, whatever order the server answers in), and the
// answers that fail a batch.
#include <gtest/gtest.h>

#include "sync/errors.h"
#include "sync/sync_test_util.h"

namespace orvane::sync {
namespace {

using testing_util::SyncFixture;

// Pushes run against the fixture's server, either through PushPending alone or inside a whole
// round, and the tests then compare the device's queue, its revisions and conflicts with what the
// server holds. Odd verdicts come from rewriting the server's real answer, so the server has
// already stored the changes by the time the device reads the altered reply. The helpers read
// pending_changes straight from the database, because the order of rows and the text in last_error
// are what the push step promises.
class PushTest : public SyncFixture {
 protected:
  // Sorts as ListPushable does, so entry i is the i-th row to be sent. Unlike ListPushable it also
  // returns rows set aside as rejected.
  std::vector<std::string> QueueOf(testing_util::TestDevice& d) {
    std::vector<std::string> out;
    auto rows = d.db->Query(
        "SELECT change_uuid FROM pending_changes ORDER BY queued_at, rowid");
    EXPECT_TRUE(rows.has_value());
    for (const auto& r : *rows) out.push_back(r.Text(0));
    return out;
  }
  // Joins the text and the attempt count, as in "rejected:unknown/1". A query that fails also
  // reads as "<gone>", not only a row that was deleted.
  std::string LastError(testing_util::TestDevice& d, const std::string& id) {
    auto row = d.db->QueryRow(
        "SELECT last_error || '/' || attempts FROM pending_changes WHERE "
        "change_uuid = ?",
        id);
    return row && *row ? (*row)->Text(0) : "<gone>";
  }
};

TEST_F(PushTest, QueueGoesOutOldestFirstInBatchesAndDrains) {
  auto& d = AddDevice();
  // Five records written in one millisecond: insertion order decides.
  d.store->SetClock([] { return int64_t{1'700'000'000'000}; });
  std::vector<std::string> titles;
  for (int i = 0; i < 5; ++i) {
    titles.push_back("r" + std::to_string(i));
    Create(d, titles.back());
  }
  // The counter runs for the whole life of the server, so only the difference belongs to this
  // push.
  const int before = server_->Count("sync-push");
  // With a limit of 2 the five rows are listed as 2, 2 and 1; the fourth listing is empty and ends
  // the loop without a request.
  auto s = SessionOf(d, 2);
  ASSERT_TRUE(s->PushPending(base::CancelToken()).has_value());
  EXPECT_EQ(server_->Count("sync-push") - before, 3) << "2, 2 and 1 changes";
  EXPECT_TRUE(QueueOf(d).empty());
  auto logged =
      server_->sync_store().Changes(testing_util::kApp, 0, {.count = 10});
  ASSERT_TRUE(logged.has_value());
  ASSERT_EQ(logged->changes.size(), 5u);
  // All five rows share one queued_at, so the titles line up only if ties are broken by rowid,
  // both within a batch and across the cursor between batches.
  for (size_t i = 0; i < 5; ++i) {
    auto doc = json::Parse(logged->changes[i].revision->snapshot);
    EXPECT_EQ(doc->Find("title")->as_string(), titles[i]);
  }
  // An empty queue alone would not prove this: Settle deletes an accepted row even when it skips
  // the acknowledgement that fills server_seq.
  EXPECT_EQ(Count(d,
                  "SELECT count(*) FROM document_revisions WHERE "
                  "server_seq IS NULL"),
            0);
}

TEST_F(PushTest, EachVerdictSettlesTheRowItNames) {
  auto& d = AddDevice();
  for (const char* t : {"rejected", "again", "conflict", "no seq"}) {
    Create(d, t);
  }
  // Taken before the push, since settled rows disappear and their identifiers could not be read
  // afterwards.
  const std::vector<std::string> ids = QueueOf(d);
  ASSERT_EQ(ids.size(), 4u);
  // Works only while the change is still queued; it dereferences the row without a check, so call
  // it before the push.
  auto revision_of = [&](const std::string& change) {
    auto row = d.db->QueryRow(
        "SELECT revision_uuid FROM pending_changes WHERE change_uuid = ?",
        change);
    return (*row)->Text(0);
  };
  const std::string conflicted_rev = revision_of(ids[2]);
  // The server's answer, in reverse order, with four kinds of verdict.
  server_->Script("sync-push", {.rewrite = [&](json::Value& answer) {
                    json::Array& results =
                        answer.as_object().Find("results")->as_array();
                    // HandlePushResults pairs rows and results by index, so the reversed answer
                    // settles correctly only if the client first puts the results back in the
                    // order sent, by changeUuid.
                    std::reverse(results.begin(), results.end());
                    for (json::Value& r : results) {
                      json::Object& o = r.as_object();
                      const std::string id = o.Find("changeUuid")->as_string();
                      if (id == ids[0]) {
                        o.Set("status", json::Value("rejected"));
                        // Without a reason, Settle has to fall back to "unknown".
                        o.Erase("reason");
                      } else if (id == ids[1]) {
                        // Shares the branch of "accepted": the revision gets its server_seq and
                        // the row leaves the queue.
                        o.Set("status", json::Value("already_processed"));
                      } else if (id == ids[2]) {
                        o.Set("status", json::Value("conflict"));
                        o.Set("conflictUuid", json::Value("c-1"));
                        o.Set("provisionalHead", json::Value("server-rev"));
                        o.Set("serverRevision", json::Value("server-rev"));
                      } else {
                        // The status is left alone. Settle acknowledges only a seq above 0, so
                        // this row is deleted while its revision keeps a null server_seq.
                        o.Set("serverSeq", json::Value(0));
                      }
                    }
                  }});
  ASSERT_TRUE(SessionOf(d)->PushPending(base::CancelToken()).has_value());

  // The attempt count starts at 0 and a rejection adds one, hence "/1".
  EXPECT_EQ(LastError(d, ids[0]), "rejected:unknown/1");
  EXPECT_EQ(LastError(d, ids[1]), "<gone>");
  EXPECT_EQ(LastError(d, ids[2]), "<gone>");
  EXPECT_EQ(LastError(d, ids[3]), "<gone>");
  auto conflict = d.db->QueryRow(
      "SELECT branch_revisions, provisional_head, doc_uuid FROM "
      "document_conflicts WHERE conflict_uuid = 'c-1'");
  ASSERT_TRUE(conflict.has_value() && conflict->has_value());
  // The order is fixed by Settle: the server's revision first, then the local one, written as
  // compact JSON without spaces.
  EXPECT_EQ((*conflict)->Text(0),
            "[\"server-rev\",\"" + conflicted_rev + "\"]");
  EXPECT_EQ((*conflict)->Text(1), "server-rev");
  auto head = d.store->Get((*conflict)->Text(2));
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->conflict_state, "conflict");
  EXPECT_EQ(head->revision_id, conflicted_rev) << "the local head stays";
  EXPECT_EQ(Count(d,
                  "SELECT count(*) FROM document_revisions WHERE "
                  "server_seq IS NULL"),
            3)
      << "the rejected, the conflicting and the one answered without a seq";

  // A rejected row stays in pending_changes but counts as rejected, not as pending.
  auto status = SessionOf(d)->ReadStatus();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->state, "attention");
  EXPECT_EQ(status->rejected, 1);
  EXPECT_EQ(status->pending, 0);
  EXPECT_EQ(status->conflicts, 1);
  // A rejected row is never sent again.
  const int before = server_->Count("sync-push");
  // The one row left is filtered out by its "rejected:" prefix, so the first listing is empty and
  // the push returns before calling the server.
  ASSERT_TRUE(SessionOf(d)->PushPending(base::CancelToken()).has_value());
  EXPECT_EQ(server_->Count("sync-push"), before);
}

TEST_F(PushTest, AnswersThatCannotBePairedFailTheBatch) {
  auto& d = AddDevice();
  Create(d, "one");
  Create(d, "two");
  Create(d, "three");
  struct Case {
    std::string name;
    std::function<void(json::Value&)> rewrite;
    std::string message;
    int settled;  // rows the batch settled before failing
  };
  // The order matters: the first two cases leave the queue untouched for the next one, while the
  // last settles a row and so has to come at the end.
  const Case cases[] = {
      {"a result missing",
       [](json::Value& a) {
         a.as_object().Find("results")->as_array().pop_back();
       },
       "push: 3 changes sent, 2 results returned", 0},
      {"a result for a change never sent",
       [](json::Value& a) {
         a.as_object().Find("results")->as_array()[1].as_object().Set(
             "changeUuid", json::Value("someone-else"));
       },
       "push: result for change someone-else that was not sent", 0},
      {"an unknown status",
       [](json::Value& a) {
         // Index 1 is the second change. The first is settled before the unknown status stops the
         // loop, and that error kind still commits, so 3 - 1 = 2 rows remain.
         a.as_object().Find("results")->as_array()[1].as_object().Set(
             "status", json::Value("maybe"));
       },
       "unknown status \"maybe\"", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh queue of three for each case: what the server stored before
    // answers "already processed" next time.
    ASSERT_EQ(QueueOf(d).size(), 3u);
    server_->Script("sync-push", {.rewrite = c.rewrite});
    auto st = SessionOf(d)->PushPending(base::CancelToken());
    ASSERT_FALSE(st.has_value());
    // Searches for a part of the message, because callers may put their own context in front of
    // it.
    EXPECT_NE(st.error().message().find(c.message), std::string::npos)
        << st.error().message();
    // A count or identifier mismatch fails before HandlePushResults opens its transaction;
    // otherwise the shortened answer would have settled two rows.
    EXPECT_EQ(QueueOf(d).size(), 3u - c.settled);
    // The rows left are all still pushable.
    EXPECT_EQ(Count(d,
                    "SELECT count(*) FROM pending_changes WHERE "
                    "last_error != ''"),
              0);
    // The next case would need three queued rows again, and one is now gone.
    if (c.settled > 0) break;
  }
  // The next round sends what is left and the server says it has them.
  ASSERT_TRUE(SessionOf(d)->PushPending(base::CancelToken()).has_value());
  EXPECT_TRUE(QueueOf(d).empty());
  // Three documents, although the changes were sent several times: sending a change again adds
  // nothing on the server.
  auto digest = server_->sync_store().Digest(testing_util::kApp);
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(digest->documents, 3);
}

// Two devices that delete the same record before either hears of the other
// have nothing to settle: no conflict opens, and both end on the same head.
TEST_F(PushTest, ARecordDeletedOnTwoDevicesOpensNoConflict) {
  auto& a = AddDevice();
  auto& b = AddDevice();
  auto doc = Create(a, "Old job");
  // Both devices need the record, at the same revision, before either deletes it.
  ASSERT_FALSE(Round(a).error);
  ASSERT_FALSE(Round(b).error);
  for (auto* d : {&a, &b}) {
    ASSERT_TRUE(
        d->store->Delete(doc.uuid, d->store->Get(doc.uuid)->revision_id));
  }
  // The deletion from the first device reaches the server first, so the second pushes its own
  // against a base that is no longer the head.
  RoundOutcome first = Round(a);
  RoundOutcome second = Round(b);
  ASSERT_FALSE(first.error);
  ASSERT_FALSE(second.error) << second.error->message();
  EXPECT_EQ(second.status.state, "up_to_date");
  EXPECT_EQ(second.status.conflicts, 0);
  // The second device's round came after this one's last pull, so another round is needed before
  // the digests can be compared.
  ASSERT_FALSE(Round(a).error);
  EXPECT_EQ(Count(a, "SELECT count(*) FROM document_conflicts"), 0);
  EXPECT_EQ(LocalDigestOf(a), ServerDigest());
  EXPECT_EQ(LocalDigestOf(b), ServerDigest());
  // A deleted record keeps its row in docs, marked by deleted_at, rather than vanishing.
  EXPECT_EQ(Count(b,
                  "SELECT count(*) FROM docs WHERE deleted_at IS NOT NULL AND "
                  "doc_uuid = '" +
                      doc.uuid + "'"),
            1);
}

TEST_F(PushTest, AnUnreadableRowIsSetAsideAndTheRestGoOn) {
  auto& d = AddDevice();
  Create(d, "first");
  Create(d, "broken");
  Create(d, "last");
  const std::vector<std::string> ids = QueueOf(d);
  // The revision lookup in PrepareChange now fails, so the row is set aside on the device and
  // never becomes part of a request.
  ASSERT_TRUE(d.db->Exec("UPDATE pending_changes SET revision_uuid = "
                         "'no-such-revision' WHERE change_uuid = ?",
                         ids[1])
                  .has_value());
  RoundOutcome r = Round(d);
  ASSERT_FALSE(r.error) << r.error->message();
  EXPECT_EQ(r.status.state, "attention");
  EXPECT_EQ(r.status.rejected, 1);
  EXPECT_EQ(r.status.pending, 0);
  const std::string why = LastError(d, ids[1]);
  // rfind from position 0 tests for a prefix; what follows the identifier is the lookup's own
  // error text and the attempt count.
  EXPECT_EQ(
      why.rfind("rejected:unreadable on this device: prepare change " + ids[1],
                0),
      0u)
      << why;
  // "last" comes after the broken row in the queue, so a count of 2 shows that the cursor moved
  // past it.
  auto digest = server_->sync_store().Digest(testing_util::kApp);
  EXPECT_EQ(digest->documents, 2);
}

TEST_F(PushTest, AReaderIsRefusedThePushButStillPulls) {
  auto& owner = AddDevice();
  Create(owner, "from the owner");
  ASSERT_FALSE(Round(owner).error);
  const std::string reader_account = NewAccount("reader@example.org");
  ASSERT_TRUE(server_->sync_store()
                  .SetMember(testing_util::kApp, reader_account, "reader")
                  .has_value());
  auto& reader = AddDevice(reader_account);
  auto mine = Create(reader, "written by the reader");
  // The refusal does not end the round: Sync still pulls, then returns the error together with a
  // full status.
  RoundOutcome r = Round(reader);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_TRUE(IsReadOnlyRole(*r.error));
  EXPECT_EQ(r.error->message(), kReadOnlyRoleText);
  EXPECT_EQ(r.status.state, "attention");
  EXPECT_EQ(r.status.pending, 1) << "kept for a later change of role";
  EXPECT_TRUE(r.status.foreign);
  // Proof that the pull ran after the push was refused.
  EXPECT_EQ(Count(reader,
                  "SELECT count(*) FROM docs WHERE title = 'from the "
                  "owner'"),
            1);
  auto role = appdb::ManifestValue(*reader.db, "self_role");
  ASSERT_TRUE(role.has_value());
  EXPECT_EQ(*role, "reader");
  // The pull must not overwrite or drop the record that could not be sent.
  EXPECT_EQ(TitleOn(reader, mine.uuid), "written by the reader");
}

TEST_F(PushTest, TheServerRecomputesTheHashAndChecksWhoWrites) {
  auto& d = AddDevice();
  auto doc = Create(d, "kept");
  auto tampered = Create(d, "tampered");
  // The stored snapshot of the second record no longer matches its hash.
  auto rev = d.db->QueryRow(
      "SELECT revision_uuid FROM pending_changes WHERE doc_uuid = ?",
      tampered.uuid);
  ASSERT_TRUE(rev.has_value() && rev->has_value());
  // PrepareChange copies the stored hash without checking it, so the mismatch travels to the
  // server and comes back as a verdict.
  ASSERT_TRUE(d.db->Exec("UPDATE document_revisions SET snapshot_hash = ? "
                         "WHERE revision_uuid = ?",
                         std::string(64, '0'), (*rev)->Text(0))
                  .has_value());
  RoundOutcome r = Round(d);
  // A rejected change is a settled one: it shows in the status, not as an error of the round.
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.status.rejected, 1);
  // Needs no WHERE: the change for "kept" was accepted and deleted, which leaves one row.
  auto why = d.db->QueryRow("SELECT last_error FROM pending_changes");
  ASSERT_TRUE(why.has_value() && why->has_value());
  EXPECT_EQ((*why)->Text(0),
            "rejected:the record does not match its snapshot hash");

  // A device still waiting for approval gets nothing.
  auto& waiting = AddDevice("", /*approve=*/false);
  RoundOutcome w = Round(waiting);
  ASSERT_TRUE(w.error.has_value());
  EXPECT_NE(w.error->message().find("server answered 403"), std::string::npos);
  EXPECT_NE(w.error->message().find("waiting to be approved"),
            std::string::npos);
  // An account that is no member of the app is told its access is gone.
  auto& stranger = AddDevice(NewAccount("stranger@example.org"));
  RoundOutcome s = Round(stranger);
  ASSERT_TRUE(s.error.has_value());
  EXPECT_TRUE(IsAccessRevoked(*s.error));
  EXPECT_EQ(s.error->message(), kAccessRevokedText);
  (void)doc;
}

}  // namespace
}  // namespace orvane::sync
