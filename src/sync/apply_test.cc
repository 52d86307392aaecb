// Applying pages of the server's changes: what each kind of change writes,
// what refuses a whole page, and a local change that waits to be pushed
// keeping its head.
#include <gtest/gtest.h>

#include "base/sha256.h"
#include "model/canonical.h"
#include "model/json_codec.h"
#include "sync/sync_test_util.h"

namespace orvane::sync {
namespace {

using testing_util::kApp;
using testing_util::SyncFixture;

// Differs from the test device's identifier, so revisions carrying it count as foreign.
constexpr char kOtherDevice[] = "99999999-9999-4999-8999-999999999999";

// Gives each test one device with a session, and builders for changes that pass the checks in
// ApplyRevision. A test that needs a bad change starts from a good one and spoils one thing.
class ApplyTest : public SyncFixture {
 protected:
  void SetUp() override {
    SyncFixture::SetUp();
    dev_ = &AddDevice();
    session_ = SessionOf(*dev_);
  }

  // A revision of `doc_uuid` as the server would send it.
  WireRevision Rev(const std::string& doc_uuid, std::string title,
                   std::string device = kOtherDevice, int64_t seq = 0,
                   std::string op = "update", std::string type = "task",
                   std::string_view payload = "{}") {
    model::Document doc;
    doc.uuid = doc_uuid;
    doc.app_uuid = kApp;
    doc.type = std::move(type);
    doc.title = std::move(title);
    doc.created_at = 1;
    doc.updated_at = 2;
    // Each call makes a new revision, so two calls for one record give two versions of it.
    doc.revision_id = base::NewUUID();
    doc.payload = testing_util::Obj(payload);
    auto canonical = model::CanonicalJSON(doc);
    WireRevision r;
    r.uuid = doc.revision_id;
    r.app_uuid = kApp;
    r.doc_uuid = doc_uuid;
    // The snapshot and the hash come from the same canonical text, which is what lets the revision
    // pass the hash check.
    r.snapshot = *json::Parse(*canonical);
    r.snapshot_hash = base::Sha256Hex(*canonical);
    r.device = std::move(device);
    r.author = "someone";
    r.op = std::move(op);
    r.client_time = 2;
    // A fixed time, which the conflict test later looks for as the time of resolution.
    r.server_time = 3;
    r.server_seq = seq;
    return r;
  }
  // Copies the record identifier from the revision, so a test that alters it beforehand changes
  // both places and leaves only the snapshot disagreeing.
  static WireChange Of(WireRevision r, std::string kind = "revision") {
    WireChange c;
    c.kind = std::move(kind);
    c.doc_uuid = r.doc_uuid;
    c.revision = std::move(r);
    return c;
  }
  std::string Cursor() {
    auto row =
        dev_->db->QueryRow("SELECT server_cursor FROM sync_state WHERE id = 1");
    return (*row)->Text(0);
  }

  // Points at the device that the fixture's AddDevice returned.
  testing_util::TestDevice* dev_ = nullptr;
  std::unique_ptr<Session> session_;
};

// The pages build on one another: x is created by the first, deleted at cursor 8 and brought back
// at 9.
TEST_F(ApplyTest, RevisionsBecomeHeadsAndOnlyOtherDevicesAreForeign) {
  const std::string x = base::NewUUID();
  auto mine = Rev(x, "mine", dev_->uuid, 5);
  auto got = session_->ApplyBatch({Of(mine)}, 5);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // The revision carries this device's own identifier, so the page brought nothing foreign.
  EXPECT_FALSE(got->foreign);
  EXPECT_EQ(got->docs, std::vector<std::string>{x});
  EXPECT_EQ(TitleOn(*dev_, x), "mine");
  EXPECT_EQ(Cursor(), "5");

  WireChange unknown;
  unknown.kind = "something_new";
  got = session_->ApplyBatch({unknown}, 6);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->foreign) << "a change of an unknown kind is skipped";

  WireChange gone;
  gone.kind = "delete";
  gone.doc_uuid = base::NewUUID();
  gone.revision_uuid = base::NewUUID();
  got = session_->ApplyBatch({gone}, 7);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->foreign) << "a delete of a record unknown here";
  // Still the one record from the first page: deleting an unknown one adds no row.
  EXPECT_EQ(Count(*dev_, "SELECT count(*) FROM docs"), 1);

  WireChange deleted;
  deleted.kind = "delete";
  deleted.doc_uuid = x;
  deleted.revision_uuid = base::NewUUID();
  ASSERT_TRUE(session_->ApplyBatch({deleted}, 8).has_value());
  auto head = dev_->store->Get(x);
  ASSERT_TRUE(head.has_value());
  EXPECT_TRUE(head->deleted_at.has_value());
  // The head has moved to the server's revision identifier, so ApplyDelete stored a revision for
  // the deletion and did not take its fallback.
  EXPECT_EQ(head->revision_id, deleted.revision_uuid);
  // The delete change carried no content; the title was taken over from the previous head.
  EXPECT_EQ(head->title, "mine");
  // The number in a snapshot keeps its text.
  auto exact =
      Rev(x, "n", kOtherDevice, 9, "restore", "task", R"({"cost": 1.10})");
  ASSERT_TRUE(session_->ApplyBatch({Of(exact)}, 9).has_value());
  auto again = dev_->store->Get(x);
  ASSERT_TRUE(again.has_value());
  // Passing the number through a double would give 1.1 and lose the final zero, and with it the
  // text that was hashed.
  EXPECT_EQ(json::WriteCompact(*again->payload), R"({"cost":1.10})");
}

// Each page puts a good change before the bad one, so the refusal has to undo a write already made
// and not merely stop early.
TEST_F(ApplyTest, APageWithABadChangeIsRefusedWhole) {
  const std::string x = base::NewUUID();
  const std::string y = base::NewUUID();
  struct Case {
    std::string name;
    std::function<WireChange()> bad;
    std::string message;
  };
  const Case cases[] = {
      {"a hash that does not match",
       [&] {
         auto r = Rev(y, "bad");
         // Has the length and alphabet of a SHA-256 digest, so it is the comparison that fails.
         r.snapshot_hash = std::string(64, 'a');
         return Of(r);
       },
       "snapshot does not match declared hash"},
      {"a snapshot of another record",
       [&] {
         auto r = Rev(y, "elsewhere");
         // The revision and its change now both name x while the snapshot still names y. The hash
         // remains correct, so the identity check is what refuses it.
         r.doc_uuid = x;
         return Of(r);
       },
       "its snapshot is record"},
      {"a snapshot of another app",
       [&] {
         auto r = Rev(y, "other app");
         // Changing the app alters the canonical text, so the hash is computed again below.
         // Otherwise the hash check would refuse the page first and the app comparison would go
         // untested.
         r.snapshot.as_object().Set("appUuid", json::Value(base::NewUUID()));
         auto canonical =
             model::CanonicalJSON(*model::DocumentFromJson(r.snapshot));
         r.snapshot_hash = base::Sha256Hex(*canonical);
         return Of(r);
       },
       "its snapshot is record"},
      {"a revision change without its revision",
       [&] {
         WireChange c;
         c.kind = "revision";
         c.seq = 7;
         return c;
       },
       "apply batch: revision change 7 has no revision"},
      {"a conflict change without its record",
       [&] {
         WireChange c;
         c.kind = "conflict";
         c.seq = 9;
         return c;
       },
       "apply batch: conflict change 9 has no record"},
      {"a snapshot that is not a record",
       [&] {
         auto r = Rev(y, "broken");
         // Decoding comes before hashing, so the hash left over from the good snapshot plays no
         // part.
         r.snapshot = json::Value("not an object");
         return Of(r);
       },
       "decode snapshot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = session_->ApplyBatch({Of(Rev(x, "fine")), c.bad()}, 40);
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().message().find(c.message), std::string::npos)
        << got.error().message();
    // All cases share one database, so a row left by any of them would also show up in those that
    // follow.
    EXPECT_EQ(Count(*dev_, "SELECT count(*) FROM docs"), 0)
        << "the good change before it is not kept";
    // Still empty and not "40": the cursor is undone with the page.
    EXPECT_EQ(Cursor(), "");
  }
}

// Follows one record through two conflicts and a resolution that closes both.
TEST_F(ApplyTest, ConflictsAndTheirResolutionFromTheServer) {
  const std::string x = base::NewUUID();
  auto base_rev = Rev(x, "base");
  auto other = Rev(x, "other");
  // Both revisions are for x, and the later one in the page becomes the head.
  ASSERT_TRUE(session_->ApplyBatch({Of(base_rev), Of(other)}, 2).has_value());

  auto conflict = [&](std::string uuid, std::string provisional) {
    WireChange c;
    c.kind = "conflict";
    c.conflict = model::Conflict{
        .uuid = std::move(uuid),
        .app_uuid = kApp,
        .doc_uuid = x,
        .base_revision = "",
        .branch_revisions = std::vector<std::string>{base_rev.uuid, other.uuid},
        .provisional_head = std::move(provisional),
        .created_at = 5,
        .resolved_at = std::nullopt,
        .resolved_by = ""};
    return c;
  };
  // A provisional head this device does not hold: only the mark.
  ASSERT_TRUE(
      session_->ApplyBatch({conflict("c-1", "not-here")}, 3).has_value());
  auto head = dev_->store->Get(x);
  // The conflict names a revision that is not stored here, so the head stays on the last one
  // applied.
  EXPECT_EQ(head->revision_id, other.uuid);
  EXPECT_EQ(head->conflict_state, "conflict");
  // One it holds becomes the head.
  ASSERT_TRUE(
      session_->ApplyBatch({conflict("c-2", base_rev.uuid)}, 4).has_value());
  head = dev_->store->Get(x);
  // The head goes back to the earlier revision, since the provisional head decides and not the
  // order of arrival.
  EXPECT_EQ(head->revision_id, base_rev.uuid);
  EXPECT_EQ(head->title, "base");
  EXPECT_EQ(head->conflict_state, "conflict");
  // The same conflict again is one row.
  ASSERT_TRUE(
      session_->ApplyBatch({conflict("c-2", base_rev.uuid)}, 5).has_value());
  // Three conflict changes were applied but c-2 came twice, leaving one row each for c-1 and c-2.
  EXPECT_EQ(Count(*dev_, "SELECT count(*) FROM document_conflicts"), 2);

  // The operation name is what makes ApplyRevision close the conflicts; the revision is otherwise
  // like any other.
  auto resolution = Rev(x, "settled", kOtherDevice, 6, "resolve_conflict");
  resolution.author = "the-resolver";
  ASSERT_TRUE(session_->ApplyBatch({Of(resolution)}, 6).has_value());
  head = dev_->store->Get(x);
  EXPECT_EQ(head->title, "settled");
  EXPECT_EQ(head->conflict_state, "");
  // Both rows carry the resolving revision's server time, 3, and its author.
  EXPECT_EQ(Count(*dev_,
                  "SELECT count(*) FROM document_conflicts WHERE "
                  "resolved_at = 3 AND resolved_by = 'the-resolver'"),
            2);
}

// Shows both sides of the rule in HeldByPending: an unsent change holds the head, a rejected one
// does not.
TEST_F(ApplyTest, ALocalChangeWaitingToBePushedKeepsItsHead) {
  auto doc = Create(*dev_, "edited here, not sent yet");
  // Names the same record but is not built on the local edit, so the two versions compete for the
  // head.
  auto theirs = Rev(doc.uuid, "edited elsewhere");
  ASSERT_TRUE(session_->ApplyBatch({Of(theirs)}, 3).has_value());
  EXPECT_EQ(TitleOn(*dev_, doc.uuid), "edited here, not sent yet");
  EXPECT_EQ(Count(*dev_,
                  "SELECT count(*) FROM document_revisions WHERE "
                  "revision_uuid = '" +
                      theirs.uuid + "'"),
            1)
      << "the server's version is kept to compare against";
  // A rejected change does not hold the record: the server's version wins.
  ASSERT_TRUE(
      dev_->db->Exec("UPDATE pending_changes SET last_error = 'rejected:no'")
          .has_value());
  // With the only pending change rejected, the record is no longer held and an ordinary revision
  // takes over the head.
  auto later = Rev(doc.uuid, "later elsewhere");
  ASSERT_TRUE(session_->ApplyBatch({Of(later)}, 4).has_value());
  EXPECT_EQ(TitleOn(*dev_, doc.uuid), "later elsewhere");
}

TEST_F(ApplyTest, RemovalOfAccessLeavesNoTrace) {
  // The payload names another record so that there is a reference row to remove as well.
  auto doc = Create(*dev_, "secret",
                    R"({"ref": "0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e6f"})");
  // Keeps a pending row in place, marked as rejected, to show that the removal takes such rows
  // too.
  ASSERT_TRUE(dev_->db
                  ->Exec("UPDATE pending_changes SET last_error = "
                         "'rejected:x'")
                  .has_value());
  ASSERT_TRUE(dev_->db
                  ->Exec("INSERT INTO document_conflicts (conflict_uuid, "
                         "app_uuid, doc_uuid, created_at) VALUES ('c', ?, "
                         "?, 1)",
                         kApp, doc.uuid)
                  .has_value());
  WireChange gone;
  gone.kind = "access_removal";
  gone.doc_uuid = doc.uuid;
  auto got = session_->ApplyBatch({gone}, 3);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_TRUE(got->foreign);
  // Whole tables are counted, which also catches rows that do not carry the record's identifier
  // themselves, such as a search entry found by rowid. That works because the test creates just
  // this record.
  for (const char* table :
       {"docs", "document_revisions", "document_conflicts", "pending_changes",
        "doc_refs", "docs_fts", "revision_parents"}) {
    EXPECT_EQ(Count(*dev_, std::string("SELECT count(*) FROM ") + table), 0)
        << table;
  }
}

// A raise of someone's access makes the server send the heads of records
// they may now read, some of which a device may hold already (it could read
// them before, or a later change brought them): the head it has, sent again,
// leaves every row as it was.
TEST_F(ApplyTest, AHeadTheDeviceHoldsSentAgainChangesNothing) {
  // The flags choose what happens between the first sending and the repeat; a plain record leaves
  // both false.
  struct Case {
    std::string name;
    bool in_conflict = false;
    bool local_change = false;
  };
  const Case cases[] = {
      {"a plain record"},
      {"a record in conflict", true, false},
      {"a record with a change waiting to be pushed", false, true},
  };
  const char* kTables[] = {"docs",
                           "document_revisions",
                           "revision_parents",
                           "document_conflicts",
                           "pending_changes",
                           "docs_fts",
                           "doc_refs"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string x = base::NewUUID();
    auto head =
        Rev(x, "as the server has it", kOtherDevice, 10, "update", "task",
            R"({"ref":"0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e6f"})");
    // A parent link gives the repeat something it could wrongly add a second time.
    head.parent_ids = {base::NewUUID()};
    ASSERT_TRUE(session_->ApplyBatch({Of(head)}, 10).has_value());
    if (c.in_conflict) {
      WireChange conflict;
      conflict.kind = "conflict";
      conflict.conflict = model::Conflict{
          .uuid = base::NewUUID(),
          .app_uuid = kApp,
          .doc_uuid = x,
          .base_revision = "",
          .branch_revisions = std::vector<std::string>{head.uuid, "elsewhere"},
          .provisional_head = head.uuid,
          .created_at = 5,
          .resolved_at = std::nullopt,
          .resolved_by = ""};
      ASSERT_TRUE(session_->ApplyBatch({conflict}, 11).has_value());
    }
    if (c.local_change) {
      auto mine = dev_->store->Get(x);
      ASSERT_TRUE(mine.has_value());
      mine->title = "edited here";
      // Saves a local edit on top of the server's head, so the repeat meets a held record and must
      // leave the edited title alone.
      ASSERT_TRUE(dev_->store->Update(*mine, head.uuid).has_value());
    }
    auto rows = [&] {
      std::vector<int64_t> out;
      for (const char* t : kTables)
        out.push_back(Count(*dev_, std::string("SELECT count(*) FROM ") + t));
      return out;
    };
    // Counts are compared with those just before the repeat, because records from earlier cases
    // are still in the database.
    const std::vector<int64_t> before = rows();
    auto held = dev_->store->Get(x);
    ASSERT_TRUE(held.has_value());

    // Sent twice in one page, so it repeats both a revision committed earlier and one applied
    // moments before in the same transaction.
    auto got = session_->ApplyBatch({Of(head), Of(head)}, 20);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(rows(), before);
    auto now = dev_->store->Get(x);
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(now->revision_id, held->revision_id);
    EXPECT_EQ(now->title, held->title);
    // The repeated head is an ordinary update and must not clear the mark, which ApplyRevision
    // reads back before it overwrites the head.
    EXPECT_EQ(now->conflict_state, c.in_conflict ? "conflict" : "");
    // The cursor advances although no record changed. From the second case on, the first page sets
    // it back from 20 to 10, as it is stored just as given.
    EXPECT_EQ(Cursor(), "20");
  }
}

// Applies a whole link and then a version of it whose far end is empty. The link row must keep
// pointing at b.
TEST_F(ApplyTest, ALinkWithAnEndMissingChangesNoLink) {
  const std::string link = base::NewUUID();
  const std::string a = base::NewUUID();
  const std::string b = base::NewUUID();
  auto whole = Rev(link, "", kOtherDevice, 1, "create", "system:link",
                   R"({"fromUUID":")" + a + R"(","toUUID":")" + b + R"("})");
  ASSERT_TRUE(session_->ApplyBatch({Of(whole)}, 1).has_value());
  auto half = Rev(link, "", kOtherDevice, 2, "update", "system:link",
                  R"({"fromUUID":")" + a + R"(","toUUID":""})");
  // The incomplete version is accepted as a revision and does not fail the page.
  ASSERT_TRUE(session_->ApplyBatch({Of(half)}, 2).has_value());
  auto row = dev_->db->QueryRow("SELECT to_uuid FROM doc_links");
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ((*row)->Text(0), b);
}

}  // namespace
}  // namespace orvane::sync
