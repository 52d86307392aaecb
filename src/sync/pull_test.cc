// Pulling pages after the stored cursor, the first download of a whole app,
// the wipe of a revoked app and the comparison of digests.
#include <gtest/gtest.h>

#include "appdb/manifest.h"
#include "sync/sync_test_util.h"

namespace orvane::sync {
namespace {

using testing_util::kApp;
using testing_util::SyncFixture;

class PullTest : public SyncFixture {
 protected:
  // The cursor as the text the column holds, so the tests compare it with strings such as "1". The
  // row with id 1 must exist.
  std::string Cursor(testing_util::TestDevice& d) {
    auto row =
        d.db->QueryRow("SELECT server_cursor FROM sync_state WHERE id = 1");
    return (*row)->Text(0);
  }
};

// Three records give the server cursors 1 to 3. One device already stands at the end, and another
// pulls in pages of one, so the failure falls between two pages and shows what each leaves behind.
TEST_F(PullTest, PagesFollowTheCursorAndAFailedPageIsAskedForAgain) {
  auto& a = AddDevice();
  for (int i = 0; i < 3; ++i) Create(a, "r" + std::to_string(i));
  ASSERT_FALSE(Round(a).error);
  auto& b = AddDevice();

  // Nothing after the cursor: no page applied, no acknowledgement.
  {
    auto& c = AddDevice();
    // With the cursor already at the last change, the first answer is an empty page that does not
    // move it. PullAll returns on that before it applies or acknowledges anything.
    ASSERT_TRUE(
        c.db->Exec("UPDATE sync_state SET server_cursor = '3'").has_value());
    const int acks = server_->Count("sync-ack");
    Applied applied;
    ASSERT_TRUE(SessionOf(c)->PullAll(base::CancelToken(), applied));
    EXPECT_EQ(server_->Count("sync-ack"), acks);
    EXPECT_TRUE(applied.docs.empty());
  }

  // Pages of one: the second page's hash is broken.
  int served = 0;
  server_->Script("sync-pull",
                  {.rewrite =
                       [&served](json::Value& answer) {
                         // The count runs on across both rounds. The first round gets answers one
                         // and two and fails on the second; the next round starts with answer
                         // three, which goes through unaltered.
                         if (++served != 2) return;
                         // Only the declared hash is changed, not the snapshot, so the two no
                         // longer agree and the page must be refused.
                         auto& changes =
                             answer.as_object().Find("changes")->as_array();
                         changes[0]
                             .as_object()
                             .Find("revision")
                             ->as_object()
                             .Set("snapshotHash", json::Value("0"));
                       }},
                  3);
  RoundOutcome r = Round(b, 1);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.status.state, "attention");
  EXPECT_FALSE(r.status.foreign) << "never set by a round that failed";
  EXPECT_NE(r.error->message().find("does not match declared hash"),
            std::string::npos);
  // Each page is applied together with its cursor, so the failed second page takes nothing from
  // the first, and the next round asks for changes after 1.
  EXPECT_EQ(Cursor(b), "1") << "the first page stays with its cursor";
  EXPECT_EQ(Count(b, "SELECT count(*) FROM docs"), 1);
  RoundOutcome again = Round(b, 1);
  ASSERT_FALSE(again.error) << again.error->message();
  EXPECT_EQ(Cursor(b), "3");
  EXPECT_EQ(LocalDigestOf(b), ServerDigest());
}

// Covers both odd answers to a pull after 1: a lower cursor is an error, while an equal one that
// brings changes is accepted once.
TEST_F(PullTest, ACursorThatGoesBackFailsTheRoundAndAppliesNothing) {
  auto& a = AddDevice();
  Create(a, "one");
  Create(a, "two");
  ASSERT_FALSE(Round(a).error);
  auto& b = AddDevice();
  // Moves the cursor past the first record without downloading it. The device holds no records, so
  // the counts below show exactly what a pull applied.
  ASSERT_TRUE(
      b.db->Exec("UPDATE sync_state SET server_cursor = '1'").has_value());
  server_->Script("sync-pull", {.rewrite = [](json::Value& answer) {
                    // 0 is below the stored 1, and PullAll refuses the page before ApplyBatch is
                    // reached.
                    answer.as_object().Set("cursor", json::Value(0));
                  }});
  RoundOutcome r = Round(b);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->message(),
            "pull: the server answered with cursor 0 for changes after 1; a "
            "cursor may not go back, so nothing of the page was applied");
  EXPECT_EQ(Count(b, "SELECT count(*) FROM docs"), 0);
  EXPECT_EQ(Cursor(b), "1");
  // The same cursor with changes is applied once, and the pull ends.
  server_->Script("sync-pull", {.rewrite = [](json::Value& answer) {
                    // An equal cursor with changes passes both early checks, so the page is
                    // applied. PullAll then ends because the cursor did not advance; asking again
                    // after 1 could bring the same page for ever.
                    answer.as_object().Set("cursor", json::Value(1));
                  }});
  const int pulls = server_->Count("sync-pull");
  RoundOutcome same = Round(b);
  ASSERT_FALSE(same.error) << same.error->message();
  EXPECT_EQ(server_->Count("sync-pull") - pulls, 1);
  // Only the second record is there, since the first lies before the cursor set by hand.
  EXPECT_EQ(Count(b, "SELECT count(*) FROM docs"), 1);
}

// One form and four records make five documents. In pages of two they come as 2, 2 and 1, hence
// the three pages expected below.
TEST_F(PullTest, BootstrapDownloadsTheAppAndContinuesFromItsFirstCursor) {
  auto& a = AddDevice();
  Create(a, "Tasks", R"({"name":"tasks","fields":[]})", "design:form");
  for (int i = 0; i < 4; ++i) Create(a, "r" + std::to_string(i));
  ASSERT_FALSE(Round(a).error);
  auto& b = AddDevice();
  auto s = SessionOf(b, 2);
  int design_calls = 0;
  s->on_design_change = [&] { ++design_calls; };
  std::vector<std::string> cursors;
  int pages = 0;
  server_->Script("bootstrap",
                  {.rewrite =
                       [&](json::Value& answer) {
                         ++pages;
                         // Later pages name another sync cursor: only the
                         // first one's counts.
                         if (pages > 1) {
                           // A value no real change here has reached. If a later page's sync
                           // cursor were taken over, the stored cursor would read 999 and not 5.
                           answer.as_object().Set("syncCursor",
                                                  json::Value(999));
                         }
                       }},
                  10);
  const int acks = server_->Count("sync-ack");
  auto st = s->Bootstrap(base::CancelToken());
  ASSERT_TRUE(st.has_value()) << st.error().message();
  EXPECT_EQ(pages, 3);
  // The whole download is acknowledged once, unlike a pull, which acknowledges each page it
  // applies.
  EXPECT_EQ(server_->Count("sync-ack") - acks, 1);
  // The design hook runs once for the download, not once per page or per record.
  EXPECT_EQ(design_calls, 1);
  EXPECT_EQ(Cursor(b), "5");
  EXPECT_NE(s->reindex, nullptr) << "the search hook is back";
  auto status = s->ReadStatus();
  ASSERT_TRUE(status.has_value());
  EXPECT_GT(status->last_sync, 0);
  EXPECT_EQ(LocalDigestOf(b), ServerDigest());
  EXPECT_EQ(Count(b, "SELECT count(*) FROM docs"), 5);
}

// Pages of one over three records mean that the first page is not the last. Its cursor is
// rewritten to 0, where the download began, so going on would ask for the same page again without
// end.
TEST_F(PullTest, ABootstrapWhoseCursorStandsStillStops) {
  auto& a = AddDevice();
  for (int i = 0; i < 3; ++i) Create(a, "r" + std::to_string(i));
  ASSERT_FALSE(Round(a).error);
  auto& b = AddDevice();
  server_->Script("bootstrap",
                  {.rewrite =
                       [](json::Value& answer) {
                         answer.as_object().Set("cursor", json::Value(0));
                       }},
                  10);
  const int before = server_->Count("bootstrap");
  auto s = SessionOf(b, 1);
  auto st = s->Bootstrap(base::CancelToken());
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(),
            "bootstrap: the server's page after 0 ended at 0 without being the "
            "last; the download cannot go on");
  // The error comes after the first answer, with no second request.
  EXPECT_EQ(server_->Count("bootstrap") - before, 1);
  // The hook must be set after a failed download too, not only after a complete one.
  EXPECT_NE(s->reindex, nullptr);
}

// The record is created and synced first, so that there is something to wipe, and the manifest is
// read before the purge to be compared afterwards.
TEST_F(PullTest, PurgeEmptiesTheAppButKeepsItsManifest) {
  auto& a = AddDevice();
  Create(a, "one");
  ASSERT_FALSE(Round(a).error);
  auto before = appdb::GetManifest(*a.db);
  ASSERT_TRUE(PurgeApp(*a.db).has_value());
  for (const char* table :
       {"docs", "document_revisions", "pending_changes", "document_conflicts",
        "workflow_queue", "doc_refs", "attachments"}) {
    EXPECT_EQ(Count(a, std::string("SELECT count(*) FROM ") + table), 0)
        << table;
  }
  EXPECT_EQ(appdb::GetManifest(*a.db).value(), before.value());
  // ReadStatus finds nothing waiting and no open conflict, so it says "up_to_date" although the
  // sync_state row itself is marked 'revoked', as the last check shows.
  auto status = SessionOf(a)->ReadStatus();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->state, "up_to_date");
  EXPECT_EQ(status->cursor, 0);
  EXPECT_EQ(status->last_sync, 0);
  EXPECT_EQ(Count(a,
                  "SELECT count(*) FROM sync_state WHERE state = "
                  "'revoked'"),
            1);
}

TEST_F(PullTest, DigestsCoverLiveHeadsOnly) {
  auto& a = AddDevice();
  auto& b = AddDevice();
  // The same two records written in the other order on each device.
  auto one = Create(a, "one");
  auto two = Create(a, "two");
  ASSERT_FALSE(Round(a).error);
  ASSERT_FALSE(Round(b).error);
  EXPECT_EQ(LocalDigestOf(a), LocalDigestOf(b));
  const std::string both = LocalDigestOf(a);
  // Delete is given the record's current revision, which is read afresh here.
  ASSERT_TRUE(a.store->Delete(two.uuid, a.store->Get(two.uuid)->revision_id)
                  .has_value());
  // Checked before the next round: the digest follows the local state at once, without waiting for
  // the server.
  EXPECT_NE(LocalDigestOf(a), both) << "a trashed record leaves the digest";
  ASSERT_FALSE(Round(a).error);
  ASSERT_FALSE(Round(b).error);
  EXPECT_EQ(LocalDigestOf(b), LocalDigestOf(a));
  EXPECT_EQ(ServerDigest(), LocalDigestOf(a));
  // A digest in upper case never matches.
  server_->Script("sync-digest", {.rewrite = [](json::Value& answer) {
                    std::string d = answer.Find("digest")->as_string();
                    // The digests were found equal just above and no record has changed since, so
                    // the letter case is the only difference that Verify can meet.
                    for (char& c : d) c = static_cast<char>(std::toupper(c));
                    answer.as_object().Set("digest", json::Value(d));
                  }});
  auto v = SessionOf(b)->Verify(base::CancelToken());
  ASSERT_TRUE(v.has_value());
  EXPECT_FALSE(v->match);
  // The trashed record is not counted, which leaves one of the two.
  EXPECT_EQ(v->local_documents, 1);
  (void)one;
}

// Each case prepares a new database with plain SQL and reads the status back. A queued change
// counts as rejected when its last_error begins with "rejected:" and otherwise as pending, even
// after an error such as 'timeout'; no change counts as both. A rejected change or an open
// conflict gives "attention", which also wins over "pending".
TEST(StatusTest, CountsAndCursorReadFromTheDatabase) {
  appdb::testing_util::TempDir tmp;
  struct Case {
    std::string name;
    std::vector<std::string> sql;
    std::string state;
    int64_t pending, rejected, conflicts, cursor;
    // Empty when the status must be readable; otherwise the beginning of the expected message, and
    // the numbers of the case are not looked at.
    std::string error;
  };
  const Case cases[] = {
      {"empty", {}, "up_to_date", 0, 0, 0, 0, ""},
      {"one of each",
       {"INSERT INTO pending_changes (change_uuid, app_uuid, doc_uuid, "
        "revision_uuid, queued_at) VALUES ('p', 'a', 'd', 'r', 1)",
        "INSERT INTO pending_changes (change_uuid, app_uuid, doc_uuid, "
        "revision_uuid, queued_at, last_error) VALUES ('q', 'a', 'd', 'r', 1, "
        "'rejected:no')"},
       "attention",
       1,
       1,
       0,
       0,
       ""},
      {"pending only",
       {"INSERT INTO pending_changes (change_uuid, app_uuid, doc_uuid, "
        "revision_uuid, queued_at, last_error) VALUES ('p', 'a', 'd', 'r', 1, "
        "'timeout')"},
       "pending",
       1,
       0,
       0,
       0,
       ""},
      {"an open conflict",
       {"INSERT INTO document_conflicts (conflict_uuid, app_uuid, doc_uuid, "
        "created_at) VALUES ('c', 'a', 'd', 1)"},
       "attention",
       0,
       0,
       1,
       0,
       ""},
      {"a resolved conflict",
       {"INSERT INTO document_conflicts (conflict_uuid, app_uuid, doc_uuid, "
        "created_at, resolved_at) VALUES ('c', 'a', 'd', 1, 2)"},
       "up_to_date",
       0,
       0,
       0,
       0,
       ""},
      {"leading zeros",
       {"UPDATE sync_state SET server_cursor = '0012'"},
       "up_to_date",
       0,
       0,
       0,
       12,
       ""},
      {"a letter",
       {"UPDATE sync_state SET server_cursor = '1x'"},
       "",
       0,
       0,
       0,
       0,
       "status: bad cursor \"1x\""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter gives each case its own file (s0.db, s1.db and so on), so no rows carry over
    // from the case before.
    auto db = appdb::testing_util::NewPlainApp(
        tmp.Sub("s" + std::to_string(n++) + ".db"), kApp);
    for (const auto& sql : c.sql) ASSERT_TRUE(db->Exec(sql).has_value()) << sql;
    Session s(Client(), db, [] { return int64_t{5}; });
    auto st = s.ReadStatus();
    if (!c.error.empty()) {
      ASSERT_FALSE(st.has_value());
      // A search that may match only at position 0 tests for a prefix, so further detail may
      // follow in the message.
      EXPECT_EQ(st.error().message().rfind(c.error, 0), 0u)
          << st.error().message();
      EXPECT_FALSE(s.Sync(base::CancelToken()).error->message().empty());
      (void)db->Close();
      // This skips the close at the end of the loop, which is why the database is closed just
      // before.
      continue;
    }
    ASSERT_TRUE(st.has_value()) << st.error().message();
    EXPECT_EQ(st->state, c.state);
    EXPECT_EQ(st->pending, c.pending);
    EXPECT_EQ(st->rejected, c.rejected);
    EXPECT_EQ(st->conflicts, c.conflicts);
    EXPECT_EQ(st->cursor, c.cursor);
    EXPECT_EQ(st->last_sync, 0);
    // Role and identities as the server sends them.
    s.PersistIdentities(std::vector<std::string>{});
    // An absent list must leave the stored one alone, while the empty list before it is a real
    // value and is stored as "[]". The order matters: the check below would fail if the second
    // call cleared the entry.
    s.PersistIdentities(std::nullopt);
    EXPECT_EQ(appdb::ManifestValue(*db, "identities").value(), "[]");
    (void)db->Close();
  }
}

}  // namespace
}  // namespace orvane::sync
