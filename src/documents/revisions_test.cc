/*
 * Tests Insert, Get and ListByDoc on a real database in a temporary directory, checking both the
 * revisions that come back and, through raw SQL, what the rows hold. The fixture tests share one
 * pattern: Rev makes a valid revision, the test changes what it cares about, Insert stores it, and
 * the reads or Count verify it. Rows that Insert would not write, such as plain JSON snapshots,
 * are put in by hand. The last test uses no fixture: it builds a file at schema version 10, closes
 * it, and reopens it through appdb::Open so that the later migrations run on real content.
 */
#include "documents/revisions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "appdb/appdb.h"
#include "appdb/migrations.h"
#include "appdb/snapshot_changes.h"
#include "appdb/test_support.h"
#include "base/sha256.h"
#include "model/canonical.h"

namespace orvane::documents::revisions {
namespace {

using base::ErrorKind;
using testing::ElementsAre;
using testing::IsEmpty;

// GoogleTest makes a new fixture object for each test, so no rows carry over from one test to the
// next. tmp_ is declared before db_ and therefore destroyed after it, which keeps the directory in
// place for as long as the fixture holds the database.
class RevisionsTest : public testing::Test {
 protected:
  void SetUp() override {
    db_ = appdb::testing_util::NewPlainApp(tmp_.Sub("app.db"), "app-1");
    ASSERT_NE(db_, nullptr);
  }
  void TearDown() override {
    // TearDown runs even when the assertion in SetUp failed, so db_ may still be null here.
    if (db_) (void)db_->Close();
  }

  // Returns a revision that passes the checks of Insert, so a test needs to state just what it
  // varies. The parents are set even when none are given: an empty list, which is also what the
  // reads return, so a revision can be compared whole. The hash is not a digest of the snapshot;
  // that works because Insert checks its presence and does not recompute it.
  static model::Revision Rev(std::string uuid, std::string doc,
                             int64_t client_time,
                             std::vector<std::string> parents = {}) {
    model::Revision r;
    r.uuid = std::move(uuid);
    r.app_uuid = "app-1";
    r.doc_uuid = std::move(doc);
    r.parent_ids = std::move(parents);
    r.snapshot = "{\"x\":1}";
    r.snapshot_hash = "hash";
    r.author = "u";
    r.device = "d";
    r.op = model::kOpUpdate;
    r.client_time = client_time;
    return r;
  }

  // Runs a query that must yield a row with an integer in its first column. Besides counts it
  // serves for conditions, since SQLite gives a comparison as 0 or 1: a test selects the condition
  // and expects 1.
  int64_t Count(const std::string& sql) {
    auto row = db_->QueryRow(sql);
    EXPECT_TRUE(row.has_value() && row->has_value());
    return (*row)->Int64(0);
  }

  appdb::testing_util::TempDir tmp_{"revisions-test"};
  std::shared_ptr<appdb::DB> db_;
};

TEST_F(RevisionsTest, InsertRefusesMalformedRevisionsAndWritesNothing) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, as the lambdas in the table capture nothing.
    void (*spoil)(model::Revision&);
    const char* message;
  };
  const Case cases[] = {
      {"no uuid", [](model::Revision& r) { r.uuid.clear(); },
       "insert revision: missing revision uuid"},
      {"no doc", [](model::Revision& r) { r.doc_uuid.clear(); },
       "insert revision: missing doc uuid"},
      {"no app", [](model::Revision& r) { r.app_uuid.clear(); },
       "insert revision: missing app uuid"},
      {"capital op",
       [](model::Revision& r) { r.op = std::string_view("Update"); },
       "insert revision: invalid operation \"Update\""},
      {"empty op", [](model::Revision& r) { r.op = std::string_view(""); },
       "insert revision: invalid operation \"\""},
      {"no snapshot", [](model::Revision& r) { r.snapshot.clear(); },
       "insert revision: empty snapshot"},
      {"no hash", [](model::Revision& r) { r.snapshot_hash.clear(); },
       "insert revision: missing snapshot hash"},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh valid revision and spoils one field, so the message can come
    // from that field alone. The parent "p" is there so that an insert that got as far as the
    // parents would show up in the second count below.
    model::Revision r = Rev("r1", "doc", 1, {"p"});
    c.spoil(r);
    auto st = Insert(*db_, r);
    ASSERT_FALSE(st.has_value()) << c.name;
    EXPECT_EQ(st.error().message(), c.message) << c.name;
  }
  // Checked once after the loop, so a row left by any of the seven cases would make these counts
  // fail.
  EXPECT_EQ(Count("SELECT count(*) FROM document_revisions"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM revision_parents"), 0);
}

TEST_F(RevisionsTest, SecondInsertOfSameRevisionKeepsTheFirst) {
  ASSERT_TRUE(Insert(*db_, Rev("r1", "doc", 1, {"a"})).has_value());
  // The second revision shares the uuid but differs in time, parents and snapshot, so an overwrite
  // or a merge of either row or parents would be seen below.
  model::Revision again = Rev("r1", "doc", 9, {"b", "c"});
  again.snapshot = "{\"other\":true}";
  ASSERT_TRUE(Insert(*db_, again).has_value());

  auto got = Get(*db_, "r1");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->client_time, 1);
  EXPECT_EQ(got->snapshot, "{\"x\":1}");
  // Had the parents of the second insert been added to the first, this list would read a, b, c.
  EXPECT_THAT(*got->parent_ids, ElementsAre("a"));
  EXPECT_EQ(Count("SELECT count(*) FROM document_revisions"), 1);
}

TEST_F(RevisionsTest, RoundTripKeepsFieldsAndZeroServerValuesAreNull) {
  model::Revision create = Rev("r1", "doc", 5);
  create.op = model::kOpCreate;
  // The explicit length 7 keeps the NUL byte, three letters on either side of it; without it the
  // string would end at "bin". The bytes are not JSON either, so storing and reading must not
  // depend on the snapshot parsing.
  create.snapshot = std::string("bin\0ary", 7);
  ASSERT_TRUE(Insert(*db_, create).has_value());
  model::Revision acked = Rev("r2", "doc", 6, {"r1"});
  // Non-zero server values take the other path: they are stored as numbers and must come back
  // unchanged in the comparison with acked.
  acked.server_time = 77;
  acked.server_seq = 12;
  ASSERT_TRUE(Insert(*db_, acked).has_value());

  // The server fields that Rev leaves untouched must be stored as NULL, not 0, and the comparison
  // below shows that NULL reads back as the same unset value.
  EXPECT_EQ(Count("SELECT count(*) FROM document_revisions WHERE "
                  "revision_uuid = 'r1' AND server_seq IS NULL AND "
                  "server_time IS NULL"),
            1);
  auto got = Get(*db_, "r1");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, create) << "a creation reads back with an empty parent list";
  auto got2 = Get(*db_, "r2");
  ASSERT_TRUE(got2.has_value());
  EXPECT_EQ(*got2, acked);
}

TEST_F(RevisionsTest, SnapshotsAreStoredPackedAndOlderPlainRowsStillRead) {
  // A record-sized snapshot that repeats the row's identifiers, as every
  // record snapshot does.
  model::Revision packed = Rev("r-new", "doc", 2);
  // The run of 600 equal letters makes the JSON longer than 600 bytes yet easy to shrink, so the
  // bound of 100 below cannot be met by the plain text.
  packed.snapshot = R"({"uuid":"doc","appUuid":"app-1","updatedBy":"u",)"
                    R"("revisionId":"r-new","payload":{"notes":")" +
                    std::string(600, 'n') + R"("}})";
  ASSERT_TRUE(Insert(*db_, packed).has_value());
  // The length of a BLOB is counted in bytes. Plain JSON starts with "{", hex 7B, so a first byte
  // of 01 shows that the column does not hold the JSON itself.
  EXPECT_EQ(Count("SELECT length(snapshot) < 100 AND hex(substr(snapshot, 1, "
                  "1)) = '01' FROM document_revisions WHERE revision_uuid = "
                  "'r-new'"),
            1);
  // Written before snapshots were packed: the column holds the JSON itself.
  ASSERT_TRUE(db_->Exec("INSERT INTO document_revisions (revision_uuid, "
                        "app_uuid, doc_uuid, snapshot, snapshot_hash, op, "
                        "client_time) VALUES ('r-old', 'app-1', 'doc', "
                        "CAST('{\"old\":true}' AS BLOB), 'h', 'create', 1)")
                  .has_value());

  auto list = ListByDoc(*db_, "doc");
  ASSERT_TRUE(list.has_value()) << list.error().message();
  ASSERT_EQ(list->size(), 2u);
  // Client time 2 comes before client time 1, so the packed revision is first. The older row is
  // compared by snapshot alone, because it was inserted without an author or device.
  EXPECT_EQ((*list)[0], packed);
  EXPECT_EQ((*list)[1].snapshot, "{\"old\":true}");
  auto old = Get(*db_, "r-old");
  ASSERT_TRUE(old.has_value()) << old.error().message();
  EXPECT_EQ(old->snapshot, "{\"old\":true}");
}

// A revision stored as its changes from an earlier one reads back whole,
// beside revisions stored whole in either form, through every read.
TEST_F(RevisionsTest, RevisionsStoredAsChangesReadBackWhole) {
  // Builds snapshots that differ just in revisionId and readers. The long notes member is the same
  // in each, so a form that stores changes can leave it out and stay small.
  auto record = [](std::string rev, std::string_view readers) {
    return R"({"uuid":"doc","appUuid":"app-1","updatedBy":"u","revisionId":")" +
           rev + R"(","payload":{"notes":")" + std::string(600, 'n') +
           R"("},"security":{"readers":)" + std::string(readers) + "}}";
  };
  // Written before snapshots were packed: the base holds the JSON itself.
  const std::string plain = record("r-old", "null");
  ASSERT_TRUE(db_->Exec("INSERT INTO document_revisions (revision_uuid, "
                        "app_uuid, doc_uuid, snapshot, snapshot_hash, author, "
                        "device, op, client_time) VALUES ('r-old', 'app-1', "
                        "'doc', CAST(? AS BLOB), 'h', 'u', 'd', 'create', 1)",
                        plain)
                  .has_value());
  model::Revision packed = Rev("r-packed", "doc", 2, {"r-old"});
  packed.snapshot = record("r-packed", "null");
  ASSERT_TRUE(Insert(*db_, packed).has_value());

  std::vector<model::Revision> changes;
  struct Change {
    std::string uuid, base, base_snapshot;
    int64_t time;
  };
  // One change rests on a base stored as plain JSON and the other on a packed base, so rebuilding
  // is tested over both stored forms.
  const Change made[] = {{"r-a", "r-old", plain, 3},
                         {"r-b", "r-packed", packed.snapshot, 4}};
  for (const auto& [uuid, base, base_snapshot, time] : made) {
    model::Revision rev = Rev(uuid, "doc", time, {base});
    rev.op = model::kOpSecurityChange;
    rev.snapshot = record(uuid, R"(["user:x"])");
    // The encoder is given the base's uuid along with its canonical bytes. The uuid must be that
    // of a stored revision, since reading the change back looks the base up, as the end of this
    // test shows.
    auto stored = appdb::EncodeChangedMembers(rev, base, base_snapshot);
    ASSERT_TRUE(stored.has_value()) << uuid;
    // The third argument makes Insert store these bytes as they are. Without it the snapshot would
    // be stored whole and the reads below would not rebuild anything.
    ASSERT_TRUE(Insert(*db_, rev, &*stored).has_value()) << uuid;
    changes.push_back(rev);
  }
  // max covers both rows, so the longer one must also be under 60 bytes, while each snapshot is
  // longer than 600.
  EXPECT_EQ(Count("SELECT max(length(snapshot)) < 60 FROM document_revisions "
                  "WHERE revision_uuid IN ('r-a', 'r-b')"),
            1);

  for (const model::Revision& want : changes) {
    auto got = Get(*db_, want.uuid);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, want);
  }
  auto list = ListByDoc(*db_, "doc");
  ASSERT_TRUE(list.has_value()) << list.error().message();
  ASSERT_EQ(list->size(), 4u);
  // changes was filled in the order r-a, r-b with times 3 and 4, and the list is newest first, so
  // the indexes run the opposite way. Times 4, 3, 2, 1 give r-b, r-a, r-packed, r-old.
  EXPECT_EQ((*list)[0], changes[1]);
  EXPECT_EQ((*list)[1], changes[0]);
  EXPECT_EQ((*list)[2], packed);
  EXPECT_EQ((*list)[3].snapshot, plain);

  // Without its base the revision cannot be read: an error, not a wrong
  // snapshot.
  ASSERT_TRUE(
      db_->Exec("DELETE FROM document_revisions WHERE revision_uuid = 'r-old'")
          .has_value());
  auto lost = Get(*db_, "r-a");
  ASSERT_FALSE(lost.has_value());
  EXPECT_TRUE(lost.error().Is(ErrorKind::kInternal));
  EXPECT_THAT(lost.error().message(),
              testing::HasSubstr("base revision r-old is missing"));
  // One revision that cannot be rebuilt fails the whole list, although r-packed and r-b, which do
  // not rest on r-old's snapshot, are still stored. The caller gets an error, not a history with a
  // silent gap.
  EXPECT_FALSE(ListByDoc(*db_, "doc").has_value());
}

TEST_F(RevisionsTest, GetOfUnknownRevisionIsRevisionNotFound) {
  auto got = Get(*db_, "nope");
  ASSERT_FALSE(got.has_value());
  // A missing revision has its own error kind, which lets callers tell it from a read that failed.
  EXPECT_TRUE(got.error().Is(ErrorKind::kRevisionNotFound));
  EXPECT_EQ(got.error().message(), "revision nope: revision not found");
}

TEST_F(RevisionsTest, ListByDocOrdersRevisionsAndSortsEachParentList) {
  // Out of client-time order, with a tie at 20 and a merge inserted B then A.
  ASSERT_TRUE(Insert(*db_, Rev("r-old", "doc", 10)).has_value());
  // r-tie1 and r-tie2 share client time 20, so insertion order has to decide: r-tie2, inserted
  // later, is listed first.
  ASSERT_TRUE(Insert(*db_, Rev("r-tie1", "doc", 20, {"r-old"})).has_value());
  ASSERT_TRUE(Insert(*db_, Rev("r-tie2", "doc", 20, {"r-old"})).has_value());
  ASSERT_TRUE(Insert(*db_, Rev("r-merge", "doc", 30, {"r-tie2", "r-tie1"}))
                  .has_value());
  // This revision belongs to another record but has the latest time and a parent in "doc". If the
  // list followed parent links or missed the record filter, it would appear at the front.
  ASSERT_TRUE(Insert(*db_, Rev("x", "other", 40, {"r-old"})).has_value());

  auto list = ListByDoc(*db_, "doc");
  ASSERT_TRUE(list.has_value()) << list.error().message();
  std::vector<std::string> order;
  for (const auto& r : *list) order.push_back(r.uuid);
  EXPECT_THAT(order, ElementsAre("r-merge", "r-tie2", "r-tie1", "r-old"));
  // The merge was given its parents as r-tie2, r-tie1; they come back in text order, not in the
  // order of insertion.
  EXPECT_THAT(*(*list)[0].parent_ids, ElementsAre("r-tie1", "r-tie2"));
  EXPECT_THAT(*(*list)[1].parent_ids, ElementsAre("r-old"));
  EXPECT_THAT(*(*list)[3].parent_ids, IsEmpty());
  // The same lists Get gives one by one.
  for (const auto& r : *list) {
    auto one = Get(*db_, r.uuid);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(*one, r);
  }

  auto none = ListByDoc(*db_, "missing");
  // A record without revisions is a success with an empty list, unlike Get, which reports an
  // unknown uuid as an error.
  ASSERT_TRUE(none.has_value());
  EXPECT_THAT(*none, IsEmpty());
}

TEST_F(RevisionsTest, InsertRunsInsideTheCallersTransaction) {
  {
    // The inner block ends the transaction's life before the counts run. Insert gets tx, not the
    // database, and must leave the commit to its caller, or the rows would survive the rollback.
    auto tx = db_->BeginImmediate();
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(Insert(*tx, Rev("r1", "doc", 1, {"p"})).has_value());
    // Rolled back by the destructor.
  }
  EXPECT_EQ(Count("SELECT count(*) FROM document_revisions"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM revision_parents"), 0);
}

// A file of the schema before snapshots were packed, written as that program
// wrote it, opened by this one: every revision reads back byte for byte with
// its hash, what the queue and the search index held is kept where it is read,
// and new revisions go in packed beside the old ones.
TEST(MigratedFileTest, AnEarlierFileKeepsEveryRevisionAndWhatIsRead) {
  appdb::testing_util::TempDir tmp("revisions-migrate");
  const std::string path = tmp.Sub("app.db");
  const std::string app = "0190a5e2-7b3c-7d4e-8f00-5ca1e0000001";
  const std::string user = "0190a5e2-7b3c-7d4e-8f00-0000000000aa";
  {
    auto db = appdb::OpenDatabase(path, {}, /*create=*/true);
    ASSERT_TRUE(db.has_value()) << db.error().message();
    ASSERT_TRUE((*db)->ExecScript(
        "CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, "
        "applied_at INTEGER NOT NULL)"));
    for (const appdb::Migration& m : appdb::Migrations()) {
      // Stopping at the first version above 10 relies on Migrations() being in ascending order.
      // Each script that runs is also recorded, so that appdb::Open later finds version 10 and
      // applies just what follows.
      if (m.version > 10) break;
      ASSERT_TRUE((*db)->ExecScript(m.script)) << m.version;
      ASSERT_TRUE((*db)->Exec("INSERT INTO schema_migrations VALUES (?, 1)",
                              m.version));
    }
    // The search rows have rowids 7 and 9 while their records have 3 and 4, linked by
    // docs_fts_map. The difference matters: the join on equal rowids near the end can succeed only
    // if migration moved the search entries to their records' rowids. The queue rows mix states
    // and trigger types to show which ones survive.
    ASSERT_TRUE((*db)->ExecScript(R"sql(
      INSERT INTO docs (rowid, doc_uuid, app_uuid, type, created_at,
          updated_at, revision_id)
        VALUES (3, 'd1', 'a', 'task', 1, 2, 'r2'), (4, 'd2', 'a', 'task', 1, 1, 'r3');
      INSERT INTO docs_fts (rowid, doc_uuid, title, body)
        VALUES (7, 'd1', 'Brakes', 'front pads'), (9, 'd2', 'Tyres', 'winter');
      INSERT INTO docs_fts_map VALUES ('d1', 7), ('d2', 9);
      INSERT INTO workflow_queue (trigger_type, doc_uuid, revision_uuid,
          payload, queued_at, state, attempts, last_error) VALUES
        ('document_created', 'd1', 'r1', '{}', 1, 'done', 0, ''),
        ('document_updated', 'd1', 'r2', '{"done":["w"]}', 2, 'done', 1, ''),
        ('document_created', 'd2', 'r3', '{}', 3, 'error', 5, 'broken'),
        ('document_updated', 'd2', 'r4', '{}', 4, 'queued', 0, ''),
        ('outbox', 'k:1', '', '{"kind":"notify_user"}', 5, 'done', 0, ''),
        ('outbox', 'k:2', '', '{"kind":"notify_user"}', 6, 'queued', 0, '');
    )sql"));
    // Revisions as the earlier program stored them: the canonical bytes.
    const struct {
      const char* uuid;
      const char* doc;
      const char* parent;
      std::string notes;
    } revs[] = {{"r1", "d1", "", "first"},
                {"r2", "d1", "r1", "second \u00e9 <b>"},
                {"r3", "d2", "", std::string(3000, 'x')}};
    for (const auto& r : revs) {
      model::Document d;
      d.uuid = r.doc;
      d.app_uuid = app;
      d.type = "task";
      d.title = "T";
      d.created_by = d.updated_by = user;
      d.revision_id = r.uuid;
      d.payload = json::Object{{"notes", json::Value(r.notes)}};
      // The stored hash comes from the model, so the check after migration compares the bytes read
      // with a value made before the file was converted.
      auto bytes = model::CanonicalJSON(d);
      auto hash = model::SnapshotHash(d);
      ASSERT_TRUE(bytes && hash);
      ASSERT_TRUE((*db)->Exec(
          "INSERT INTO document_revisions (revision_uuid, app_uuid, doc_uuid, "
          "snapshot, snapshot_hash, author, device, op, client_time) VALUES "
          "(?, ?, ?, ?, ?, ?, 'dev', 'create', 1)",
          r.uuid, app, r.doc, appdb::Blob{*bytes}, *hash, user));
      // An empty parent marks a first revision, which gets no parent row; here r2 alone has one.
      if (*r.parent != '\0') {
        ASSERT_TRUE((*db)->Exec(
            "INSERT INTO revision_parents (revision_uuid, parent_uuid) "
            "VALUES (?, ?)",
            r.uuid, r.parent));
      }
    }
    // The file is closed before it is opened again by path, so what follows is read from the file
    // and not through this connection.
    ASSERT_TRUE((*db)->Close());
  }

  auto db = appdb::Open(path, "");
  ASSERT_TRUE(db.has_value()) << db.error().message();
  auto version = (*db)->QueryRow("SELECT max(version) FROM schema_migrations");
  ASSERT_TRUE(version && *version);
  EXPECT_EQ((*version)->Int64(0), appdb::LatestSchemaVersion());

  for (const char* doc : {"d1", "d2"}) {
    auto list = ListByDoc(**db, doc);
    ASSERT_TRUE(list.has_value()) << list.error().message();
    ASSERT_FALSE(list->empty());
    for (const model::Revision& r : *list) {
      // Hashing the bytes just read and matching the stored hash proves them unchanged to the
      // byte, without keeping the originals at hand.
      EXPECT_EQ(base::Sha256Hex(r.snapshot), r.snapshot_hash) << r.uuid;
      // The uuid at the front ties the snapshot to its record, so bytes swapped between two
      // records would be caught even though they match a hash.
      EXPECT_TRUE(r.snapshot.starts_with("{\"uuid\":\"" + std::string(doc)))
          << r.uuid;
    }
  }
  auto second = Get(**db, "r2");
  ASSERT_TRUE(second.has_value()) << second.error().message();
  EXPECT_THAT(*second->parent_ids, ElementsAre("r1"));

  // Finished trigger rows are gone; failed, waiting and outbox rows stay.
  auto queue = (*db)->Query(
      "SELECT revision_uuid || doc_uuid || ':' || state FROM workflow_queue "
      "ORDER BY queue_id");
  ASSERT_TRUE(queue.has_value());
  std::vector<std::string> rows;
  // Outbox rows have an empty revision, so their text starts with the key: "k:1:done", against
  // "r3d2:error" for a trigger row. The finished k:1 stays where the finished rows of d1 went.
  for (const appdb::Row& r : *queue) rows.push_back(r.Text(0));
  EXPECT_THAT(
      rows, ElementsAre("r3d2:error", "r4d2:queued", "k:1:done", "k:2:queued"));

  // Each record's search entry is found from its head row.
  auto hit = (*db)->QueryRow(
      "SELECT f.title FROM docs d JOIN docs_fts f ON f.rowid = d.rowid WHERE "
      "d.doc_uuid = 'd2'");
  // Before migration this join found nothing, as d2 had rowid 4 and its search entry rowid 9.
  ASSERT_TRUE(hit && *hit);
  EXPECT_EQ((*hit)->Text(0), "Tyres");

  // A new revision of an old record goes in packed and reads back.
  model::Revision next;
  next.uuid = "r5";
  next.app_uuid = app;
  next.doc_uuid = "d2";
  next.parent_ids = std::vector<std::string>{"r3"};
  next.snapshot = R"({"uuid":"d2","appUuid":")" + app +
                  R"(","payload":{"notes":")" + std::string(500, 'y') + "\"}}";
  // Here the hash is a real digest of the snapshot, unlike the fixed text the fixture uses.
  next.snapshot_hash = base::Sha256Hex(next.snapshot);
  next.author = user;
  next.device = "dev";
  next.op = model::kOpUpdate;
  next.client_time = 2;
  ASSERT_TRUE(Insert(**db, next).has_value());
  auto stored = (*db)->QueryRow(
      "SELECT length(snapshot) FROM document_revisions WHERE revision_uuid = "
      "'r5'");
  ASSERT_TRUE(stored && *stored);
  // The notes alone are 500 bytes, so a length below 200 shows that a migrated file takes new
  // revisions in packed form.
  EXPECT_LT((*stored)->Int64(0), 200);
  auto back = Get(**db, "r5");
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, next);
  ASSERT_TRUE((*db)->Close());
}

}  // namespace
}  // namespace orvane::documents::revisions
