// The walks a design change leaves for existing records: they change only the
// records whose access, title or search text the change affects, and a walk
// cut short by the end of the process goes on from where it stopped when the
// app opens again.
#include "runtime/designchange/followups.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "appdb/appdb.h"
#include "base/log.h"
#include "base/sha256.h"
#include "crypto/file_store.h"
#include "design/access.h"
#include "design/filter_time.h"
#include "design/view_compute.h"
#include "design/view_index.h"
#include "documents/head_rows.h"
#include "documents/revisions.h"
#include "model/canonical.h"
#include "runtime/designchange/design_change.h"
#include "runtime/runtime.h"
#include "runtime/test_util.h"
#include "search/query.h"

namespace orvane::runtime {
namespace {

constexpr char kUUID[] = "0190a5e2-7b3c-7d4e-8f00-00000000f011";
// More than two batches of every walk (the kill comes after the second), and
// more than the search index re-does inside the design change itself.
constexpr int kRecords = 2 * static_cast<int>(kFollowUpBatch) + 150;

design::Change ChangeOf(std::string_view text) {
  auto parsed = json::Parse(text);
  return *design::ParseChange(parsed->as_object());
}

// The standalone app "Jobs" the tests work in, with its application record.
auto CreateJobs(Runtime& rt) {
  CreateOptions o;
  o.uuid = kUUID;
  o.name = "Jobs";
  o.standalone = true;
  o.seed_application = true;
  return rt.CreateApp(o);
}

class FollowUpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto rt = Runtime::New(Options());
    ASSERT_TRUE(rt.has_value()) << rt.error().message();
    auto app = CreateJobs(**rt);
    ASSERT_TRUE(app.has_value()) << app.error().message();
    ASSERT_TRUE(ApplyDesignChange(**rt, **app, ChangeOf(R"({"operations":[
      {"op":"add_document_type","params":{"documentType":{"name":"task","titleField":"title"}}},
      {"op":"add_field","params":{"documentType":"task","field":{"name":"title","type":"text"}}},
      {"op":"add_field","params":{"documentType":"task","field":{"name":"notes","type":"textarea"}}}]})"),
                                  nullptr)
                    .has_value());
    auto st = (*app)->store->RunBatch([&](documents::Batch& b) -> base::Status {
      for (int i = 0; i < kRecords; ++i) {
        model::Document d;
        d.app_uuid = kUUID;
        d.type = "task";
        d.title = "job" + std::to_string(i);
        d.payload = json::Object{{"title", json::Value(d.title)},
                                 {"notes", json::Value("zebra crossing")}};
        ORVANE_RETURN_IF_ERROR(b.Create(d));
      }
      return base::Ok();
    });
    ASSERT_TRUE(st.has_value()) << st.error().message();
    ASSERT_TRUE((*rt)->Close().has_value());
  }

  RuntimeOptions Options() {
    return {.dir = dir_.path(),
            .keystore = std::make_shared<crypto::FileStore>(dir_.path())};
  }

  // Runs `body` on the app in a child process, which must end killed by
  // SIGKILL (from inside `body`, at the step the test chose): exit 2 means
  // `body` returned, 3 and 4 that the runtime or the app did not open.
  void RunKilledChild(const std::function<void(Runtime&, App&)>& body) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto rt = Runtime::New(Options());
      if (!rt) ::_exit(3);
      auto app = (*rt)->OpenApp(kUUID);
      if (!app) ::_exit(4);
      body(**rt, **app);
      ::_exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "child ended with status " << status;
  }

  // The app's database as the killed child left it, opened with its key and
  // no runtime (which would go on with the walk).
  std::shared_ptr<appdb::DB> OpenLeftDb() {
    crypto::FileStore keys(dir_.path());
    auto key = keys.Get(std::string("dbkey-") + kUUID);
    EXPECT_TRUE(key.has_value());
    if (!key) return nullptr;
    auto db = appdb::Open(dir_.path() + "/apps/" + kUUID + ".db", *key);
    EXPECT_TRUE(db.has_value()) << db.error().message();
    return db ? *db : nullptr;
  }

  static int64_t Count(App& app, std::string_view sql) {
    auto row = app.db->QueryRow(sql);
    return row && *row ? (*row)->Int64(0) : -1;
  }

  static int64_t Hits(App& app, std::string_view query) {
    search::SearchRequest req;
    req.query = query;
    req.limit = 0;
    auto page = search::SearchPage(*app.db, app.CurrentIdentity(), req);
    return page ? static_cast<int64_t>(page->hits.size()) : -1;
  }

  testing::TempDir dir_;
};

constexpr char kReadersOnlyU1[] =
    "SELECT count(*) FROM docs WHERE type = 'task' AND readers LIKE "
    "'%user:u1%'";

// A field that no record holds text for changes nobody's index text or
// access: no record gets a revision and no index entry is rewritten.
TEST_F(FollowUpsTest, ChangeThatAltersNoRecordWritesNone) {
  auto rt = Runtime::New(Options());
  ASSERT_TRUE(rt.has_value());
  auto app = (*rt)->OpenApp(kUUID);
  ASSERT_TRUE(app.has_value()) << app.error().message();
  // Every write of a search entry adds its content row.
  ASSERT_TRUE((*app)->db->ExecScript(
      "CREATE TABLE entry_writes (id INTEGER NOT NULL);"
      "CREATE TRIGGER entry_written AFTER INSERT ON docs_fts_content BEGIN "
      "INSERT INTO entry_writes (id) VALUES (new.id); END;"));
  const char* kEntries =
      "SELECT count(*) FROM entry_writes w JOIN docs d ON d.rowid = w.id "
      "WHERE d.type = 'task'";
  const char* kRevisions = "SELECT count(*) FROM document_revisions";
  int64_t entries = Count(**app, kEntries);
  int64_t revisions = Count(**app, kRevisions);
  ASSERT_TRUE(ApplyDesignChange(**rt, **app, ChangeOf(R"({"operations":[
      {"op":"add_field","params":{"documentType":"task","field":{"name":"extra","type":"text"}}},
      {"op":"update_field","params":{"documentType":"task","name":"notes","field":{"name":"notes","type":"textarea","label":"Remarks"}}}]})"),
                                nullptr)
                  .has_value());
  WaitForFollowUps(**app);
  EXPECT_EQ(Count(**app, kEntries), entries);
  // The form's record and the change's log record only.
  EXPECT_EQ(Count(**app, kRevisions), revisions + 2);
  EXPECT_FALSE(FollowUpsPending(*(*app)->db));
  ASSERT_TRUE((*rt)->Close().has_value());
}

// The access walk reads each record's content wherever its row keeps it:
// in the head revision (rows written now) or in the row itself (rows an
// older program wrote). A record whose head revision is gone is left as it
// is, and the walk goes on with the others.
TEST_F(FollowUpsTest, AccessWalkReadsContentWhereverTheRowKeepsIt) {
  auto rt = Runtime::New(Options());
  ASSERT_TRUE(rt.has_value());
  auto app = (*rt)->OpenApp(kUUID);
  ASSERT_TRUE(app.has_value()) << app.error().message();
  auto uuid_of = [&](const std::string& title) {
    auto row = (*app)->db->QueryRow(
        "SELECT doc_uuid FROM docs WHERE type = 'task' AND title = ?", title);
    return row && *row ? (*row)->Text(0) : std::string();
  };
  const std::string inline_uuid = uuid_of("job7");
  const std::string held_uuid = uuid_of("job8");
  const std::string lost_uuid = uuid_of("job9");
  ASSERT_TRUE((*app)->db->Exec(
      "UPDATE docs SET payload = head_payload(payload, revision_id) WHERE "
      "doc_uuid = ?",
      inline_uuid));
  ASSERT_TRUE((*app)->db->Exec(
      "DELETE FROM document_revisions WHERE revision_uuid = (SELECT "
      "revision_id FROM docs WHERE doc_uuid = ?)",
      lost_uuid));

  ASSERT_TRUE(ApplyDesignChange(**rt, **app, ChangeOf(R"({"operations":[
      {"op":"update_form_access","params":{"documentType":"task","access":{"readers":[{"audience":["user:u1"]}]}}}]})"),
                                nullptr)
                  .has_value());
  WaitForFollowUps(**app);
  EXPECT_EQ(Count(**app, kReadersOnlyU1), kRecords - 1);
  for (const std::string& uuid : {inline_uuid, held_uuid}) {
    auto doc = (*app)->store->Get(uuid);
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    EXPECT_EQ(doc->security.readers,
              (std::optional<std::vector<std::string>>{{"user:u1"}}));
    ASSERT_TRUE(doc->payload.has_value());
    EXPECT_EQ(json::WriteCompact(json::Value(*doc->payload)),
              R"({"notes":"zebra crossing","title":")" + doc->title + R"("})");
    auto rev = documents::revisions::Get(*(*app)->db, doc->revision_id);
    ASSERT_TRUE(rev.has_value()) << rev.error().message();
    EXPECT_EQ(rev->op, model::kOpSecurityChange);
    EXPECT_NE(rev->snapshot.find("zebra crossing"), std::string::npos);
  }
  EXPECT_EQ(Count(**app,
                  "SELECT count(*) FROM document_revisions WHERE op = "
                  "'security_change'"),
            kRecords - 1);
  EXPECT_FALSE(FollowUpsPending(*(*app)->db));
  ASSERT_TRUE((*rt)->Close().has_value());
}

// The process ends in the middle of re-deriving access after new rules (and
// before the search index has dropped a removed field): the next open
// finishes both from where they stopped.
TEST_F(FollowUpsTest, WalkKilledHalfWayGoesOnAtTheNextOpen) {
  RunKilledChild([](Runtime& rt, App& app) {
    int batches = 0;
    rt.SetLifecycleStepHookForTesting([&](std::string_view s) {
      if (s == "followup:batch" && ++batches == 2) ::raise(SIGKILL);
    });
    (void)ApplyDesignChange(rt, app, ChangeOf(R"({"operations":[
      {"op":"update_form_access","params":{"documentType":"task","access":{"readers":[{"audience":["user:u1"]}]}}},
      {"op":"remove_field","params":{"documentType":"task","name":"notes"}}]})"),
                            nullptr);
    WaitForFollowUps(app);  // the walk never reached its second batch
  });
  {
    // Two batches were done and committed, the rest waits under its mark.
    std::shared_ptr<appdb::DB> db = OpenLeftDb();
    ASSERT_NE(db, nullptr);
    auto row = db->QueryRow(kReadersOnlyU1);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->Int64(0), 2 * static_cast<int64_t>(kFollowUpBatch));
    EXPECT_TRUE(FollowUpsPending(*db));
    ASSERT_TRUE(db->Close().has_value());
  }

  auto rt = Runtime::New(Options());
  ASSERT_TRUE(rt.has_value());
  auto app = (*rt)->OpenApp(kUUID);
  ASSERT_TRUE(app.has_value()) << app.error().message();
  WaitForFollowUps(**app);
  EXPECT_EQ(Count(**app, kReadersOnlyU1), kRecords);
  EXPECT_EQ(Count(**app,
                  "SELECT count(*) FROM document_revisions WHERE op = "
                  "'security_change'"),
            kRecords)
      << "no record is re-derived twice";
  EXPECT_FALSE(FollowUpsPending(*(*app)->db));
  EXPECT_EQ(Hits(**app, "zebra"), 0) << "the removed field left the index";
  EXPECT_EQ(Hits(**app, "job2149"), 1);
  ASSERT_TRUE((*rt)->Close().has_value());
}

// Every task record's head reads back whole from the database: its revision's
// snapshot is the record the store answers, its hash is the snapshot's, and
// a relisted one carries `readers`. Answers how many were relisted.
int64_t ExpectEveryHeadReads(appdb::DB& db, std::string_view readers) {
  auto uuids = db.Query("SELECT doc_uuid FROM docs WHERE type = 'task'");
  EXPECT_TRUE(uuids.has_value()) << uuids.error().message();
  EXPECT_EQ(uuids ? uuids->size() : 0, static_cast<size_t>(kRecords));
  int64_t relisted = 0;
  for (const appdb::Row& row : uuids.value_or(appdb::Rows{})) {
    const std::string uuid = row.Text(0);
    auto doc = documents::GetDoc(db, uuid);
    EXPECT_TRUE(doc.has_value()) << uuid << ": " << doc.error().message();
    if (!doc) continue;
    auto rev = documents::revisions::Get(db, doc->revision_id);
    EXPECT_TRUE(rev.has_value()) << uuid << ": " << rev.error().message();
    if (!rev) continue;
    EXPECT_EQ(rev->snapshot, model::CanonicalJSON(*doc).value()) << uuid;
    EXPECT_EQ(rev->snapshot_hash, base::Sha256Hex(rev->snapshot)) << uuid;
    EXPECT_NE(rev->snapshot.find("zebra crossing"), std::string::npos);
    if (rev->op != model::kOpSecurityChange) continue;
    ++relisted;
    EXPECT_EQ(doc->security.readers,
              (std::optional<std::vector<std::string>>{{std::string(readers)}}))
        << uuid;
  }
  return relisted;
}

// Rules changed twice, the second walk's batches read ahead from heads the
// first walk wrote: each new revision is stored as its changes from the
// record's creation (never from the first walk's revision, itself stored that
// way), so with every other earlier revision of the type deleted, every head
// still reads back exactly.
TEST_F(FollowUpsTest, RelistedRevisionsReadFromTheirRowsAndAWholeBase) {
  auto rt = Runtime::New(Options());
  ASSERT_TRUE(rt.has_value());
  auto app = (*rt)->OpenApp(kUUID);
  ASSERT_TRUE(app.has_value()) << app.error().message();
  for (const char* who : {"user:u1", "user:u2"}) {
    ASSERT_TRUE(ApplyDesignChange(**rt, **app,
                                  ChangeOf(fmt::format(R"({{"operations":[
      {{"op":"update_form_access","params":{{"documentType":"task","access":{{"readers":[{{"audience":["{}"]}}]}}}}}}]}})",
                                                       who)),
                                  nullptr)
                    .has_value());
    WaitForFollowUps(**app);
  }
  EXPECT_EQ(Count(**app,
                  "SELECT count(*) FROM document_revisions WHERE op = "
                  "'security_change'"),
            2 * kRecords);
  EXPECT_EQ(Count(**app,
                  "SELECT count(*) FROM docs d JOIN document_revisions r ON "
                  "r.revision_uuid = d.revision_id JOIN document_revisions b "
                  "ON b.revision_uuid = stored_base(r.snapshot) WHERE d.type "
                  "= 'task' AND b.op = 'create' AND length(r.snapshot) < 200"),
            kRecords);
  ASSERT_TRUE((*app)->db->Exec(
      "DELETE FROM document_revisions WHERE revision_uuid NOT IN (SELECT "
      "revision_id FROM docs) AND op != 'create' AND doc_uuid IN (SELECT "
      "doc_uuid FROM docs WHERE type = 'task')"));
  EXPECT_EQ(Count(**app,
                  "SELECT count(*) FROM document_revisions r JOIN docs d ON "
                  "d.doc_uuid = r.doc_uuid WHERE d.type = 'task'"),
            2 * kRecords);
  EXPECT_EQ(ExpectEveryHeadReads(*(*app)->db, "user:u2"), kRecords);
  EXPECT_EQ(Hits(**app, "zebra"), kRecords);
  ASSERT_TRUE((*rt)->Close().has_value());
}

// A record of the walk's next batch is edited between two batches, after
// the walk read that batch ahead: the walk relists the record as edited (its
// content is not put back to what was read), and every other record, without
// a failed batch.
TEST_F(FollowUpsTest, ARecordEditedBetweenBatchesIsRelistedAsEdited) {
  base::LogCapture log;
  auto rt = Runtime::New(Options());
  ASSERT_TRUE(rt.has_value());
  auto app = (*rt)->OpenApp(kUUID);
  ASSERT_TRUE(app.has_value()) << app.error().message();
  auto row = (*app)->db->QueryRow(
      "SELECT doc_uuid FROM docs WHERE type = 'task' ORDER BY doc_uuid LIMIT "
      "1 OFFSET ?",
      static_cast<int64_t>(kFollowUpBatch) + 300);
  ASSERT_TRUE(row && *row);
  const std::string edited = (*row)->Text(0);
  int batches = 0;
  std::string edit_error = "never edited";
  (*rt)->SetLifecycleStepHookForTesting([&](std::string_view s) {
    if (s != "followup:batch" || ++batches != 1) return;
    auto doc = (*app)->store->Get(edited);
    if (!doc) {
      edit_error = doc.error().message();
      return;
    }
    doc->payload->Set("notes", json::Value("zebra crossing, edited"));
    auto written = (*app)->store->Update(*doc, doc->revision_id);
    edit_error = written ? "" : written.error().message();
  });
  ASSERT_TRUE(ApplyDesignChange(**rt, **app, ChangeOf(R"({"operations":[
      {"op":"update_form_access","params":{"documentType":"task","access":{"readers":[{"audience":["user:u1"]}]}}}]})"),
                                nullptr)
                  .has_value());
  WaitForFollowUps(**app);
  EXPECT_EQ(edit_error, "");
  for (const std::string& line : log.Messages()) {
    EXPECT_EQ(line.find("access re-derive"), std::string::npos) << line;
  }
  EXPECT_FALSE(FollowUpsPending(*(*app)->db));
  EXPECT_EQ(Count(**app, kReadersOnlyU1), kRecords);
  auto doc = (*app)->store->Get(edited);
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  EXPECT_EQ(doc->payload->Find("notes")->as_string(), "zebra crossing, edited");
  EXPECT_EQ(doc->security.readers,
            (std::optional<std::vector<std::string>>{{"user:u1"}}));
  auto rev = documents::revisions::Get(*(*app)->db, doc->revision_id);
  ASSERT_TRUE(rev.has_value()) << rev.error().message();
  EXPECT_EQ(rev->snapshot, model::CanonicalJSON(*doc).value());
  ASSERT_TRUE((*rt)->Close().has_value());
}

// Stops the process in the middle of a batch's writes: on the write of the
// record it is told.
class KillOnWrite : public documents::Stamper {
 public:
  explicit KillOnWrite(int nth) : left_(nth) {}
  base::Status Stamp(model::Document&, const model::Operation& op) override {
    if (op == model::kOpSecurityChange && --left_ == 0) ::raise(SIGKILL);
    return base::Ok();
  }

 private:
  int left_;
};

// The process is killed half-way through the writes of the walk's second
// batch: the file holds the first batch's records relisted and every other
// as it was, each head reading back with its snapshot and hash; the next
// open relists the rest.
TEST_F(FollowUpsTest, KilledMidBatchEveryHeadStillReads) {
  RunKilledChild([](Runtime& rt, App& app) {
    app.store->RegisterStamper(
        std::make_shared<KillOnWrite>(static_cast<int>(kFollowUpBatch) + 700));
    (void)ApplyDesignChange(rt, app, ChangeOf(R"({"operations":[
      {"op":"update_form_access","params":{"documentType":"task","access":{"readers":[{"audience":["user:u1"]}]}}}]})"),
                            nullptr);
    WaitForFollowUps(app);
  });
  {
    std::shared_ptr<appdb::DB> db = OpenLeftDb();
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(ExpectEveryHeadReads(*db, "user:u1"),
              static_cast<int64_t>(kFollowUpBatch));
    EXPECT_TRUE(FollowUpsPending(*db));
    ASSERT_TRUE(db->Close().has_value());
  }
  auto rt = Runtime::New(Options());
  ASSERT_TRUE(rt.has_value());
  auto app = (*rt)->OpenApp(kUUID);
  ASSERT_TRUE(app.has_value()) << app.error().message();
  WaitForFollowUps(**app);
  EXPECT_EQ(ExpectEveryHeadReads(*(*app)->db, "user:u1"), kRecords);
  ASSERT_TRUE((*rt)->Close().has_value());
}

// The walk writes each record exactly as the ordinary write of a security
// change with the same lists would: on two copies of one app, new rules
// re-derived by the walk in one and written record by record through
// Batch::SecurityChange in the other leave the same heads, the same snapshots
// with their hashes, parents and stamps, the same lists, and the same answers
// to searches, listings and views, whoever asks. Only the new revisions'
// identifiers differ.
TEST(AccessWalkTest, WritesWhatTheRecordByRecordWriteWrites) {
  constexpr int64_t kNow = 1797306103722;
  constexpr char kRules[] = R"({"operations":[
      {"op":"update_form_access","params":{"documentType":"task","access":{
        "readers":[{"audience":["user:u1"]},
                   {"audience":["user:u3"],"when":{"field":"status","values":["open"]}}],
        "authors":[{"audience":["user:u2","role:editor"]}]}}}]})";
  testing::TempDir walked_dir;
  const std::string written_dir = walked_dir.path() + "-by-record";
  auto options = [](const std::string& dir) {
    return RuntimeOptions{.dir = dir,
                          .keystore = std::make_shared<crypto::FileStore>(dir)};
  };
  {
    auto rt = Runtime::New(options(walked_dir.path()));
    ASSERT_TRUE(rt.has_value()) << rt.error().message();
    auto app = CreateJobs(**rt);
    ASSERT_TRUE(app.has_value()) << app.error().message();
    ASSERT_TRUE(ApplyDesignChange(**rt, **app, ChangeOf(R"({"operations":[
      {"op":"add_document_type","params":{"documentType":{"name":"task","titleField":"title"}}},
      {"op":"add_field","params":{"documentType":"task","field":{"name":"title","type":"text"}}},
      {"op":"add_field","params":{"documentType":"task","field":{"name":"status","type":"select","options":[{"value":"open","label":"Open"},{"value":"done","label":"Done"}]}}},
      {"op":"add_field","params":{"documentType":"task","field":{"name":"hours","type":"number"}}},
      {"op":"add_field","params":{"documentType":"task","field":{"name":"notes","type":"textarea"}}}]})"),
                                  nullptr)
                    .has_value());
    // Records as varied as the snapshot gets: numbers kept as written, text
    // beyond ASCII and characters the canonical form escapes, meta, a parent,
    // a trashed record, and records the rules treat differently.
    struct Seed {
      std::string title, status, hours, notes, meta;
      bool child = false, trashed = false;
    };
    const Seed seeds[] = {
        {"Øresund bridge", "open", "1.50", "zebra crossing <b>&",
         R"({"k":"v"})"},
        {"Quiet job", "done", "2", "zebra at night\u2028", "{}"},
        {"Child job", "open", "1e3", "tapir zebra", "{}", true},
        {"Gone job", "open", "0", "zebra gone", "{}", false, true},
        {"Plain", "", "-0.25", "", R"({"a":[1,2,{"b":null}]})"},
    };
    std::string parent;
    auto st = (*app)->store->RunBatch([&](documents::Batch& b) -> base::Status {
      for (const Seed& seed : seeds) {
        model::Document d;
        d.app_uuid = kUUID;
        d.type = "task";
        d.title = seed.title;
        json::Object payload{{"title", json::Value(seed.title)},
                             {"notes", json::Value(seed.notes)}};
        if (!seed.status.empty())
          payload.Set("status", json::Value(seed.status));
        payload.Set("hours", *json::Parse(seed.hours));
        d.payload = std::move(payload);
        d.meta = json::Parse(seed.meta)->as_object();
        if (seed.child) d.parent_uuid = parent;
        ORVANE_RETURN_IF_ERROR(b.Create(d));
        if (parent.empty()) parent = d.uuid;
        if (seed.trashed)
          ORVANE_RETURN_IF_ERROR(b.Delete(d.uuid, d.revision_id));
      }
      return base::Ok();
    });
    ASSERT_TRUE(st.has_value()) << st.error().message();
    ASSERT_TRUE((*rt)->Close().has_value());
  }
  std::filesystem::copy(walked_dir.path(), written_dir,
                        std::filesystem::copy_options::recursive);
  struct Removed {
    std::string dir;
    ~Removed() { std::filesystem::remove_all(dir); }
  } removed{written_dir};

  auto walked_rt = Runtime::New(options(walked_dir.path()));
  ASSERT_TRUE(walked_rt.has_value()) << walked_rt.error().message();
  auto walked = (*walked_rt)->OpenApp(kUUID);
  ASSERT_TRUE(walked.has_value()) << walked.error().message();
  auto written_rt = Runtime::New(options(written_dir));
  ASSERT_TRUE(written_rt.has_value()) << written_rt.error().message();
  auto written = (*written_rt)->OpenApp(kUUID);
  ASSERT_TRUE(written.has_value()) << written.error().message();
  for (App* app : {walked->get(), written->get()})
    app->store->SetClock([] { return kNow; });

  // The records as they stand before the rules change, the same in both.
  struct Before {
    model::Document doc;  // the uuid and revision only when trashed
    bool trashed;
  };
  std::vector<Before> before;
  ASSERT_TRUE((*written)->db->QueryEach(
      "SELECT doc_uuid, revision_id, deleted_at IS NOT NULL FROM docs WHERE "
      "type = 'task' ORDER BY doc_uuid",
      [&](const appdb::Row& row) -> base::Status {
        Before b{.doc = {}, .trashed = row.Int64(2) != 0};
        b.doc.uuid = row.Text(0);
        b.doc.revision_id = row.Text(1);
        before.push_back(std::move(b));
        return base::Ok();
      }));
  for (Before& b : before) {
    if (b.trashed) continue;
    auto doc = (*written)->store->Get(b.doc.uuid);
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    b.doc = std::move(*doc);
  }
  ASSERT_EQ(before.size(), 5u);

  {
    auto changed =
        ApplyDesignChange(**walked_rt, **walked, ChangeOf(kRules), nullptr);
    ASSERT_TRUE(changed.has_value()) << changed.error().message();
  }
  WaitForFollowUps(**walked);

  // The other copy: each live record written on its own with the lists the
  // new rules give it, then the same rules, which find nothing left to do.
  auto bundle = (*walked)->Bundle();
  int relisted = 0;
  for (const Before& b : before) {
    if (b.trashed) continue;
    auto lists =
        design::EffectiveSecurity(bundle->FormFor("task"), *b.doc.payload);
    model::Document doc = b.doc;
    doc.security.readers = lists.readers;
    doc.security.authors = lists.authors;
    auto st = (*written)->store->RunBatch(
        [&](documents::Batch& batch) -> base::Status {
          ORVANE_RETURN_IF_ERROR(batch.SecurityChange(doc, b.doc.revision_id));
          return base::Ok();
        });
    ASSERT_TRUE(st.has_value()) << st.error().message();
    ++relisted;
  }
  ASSERT_EQ(relisted, 4);
  auto revisions = [](App& app) {
    auto row = app.db->QueryRow("SELECT count(*) FROM document_revisions");
    return row && *row ? (*row)->Int64(0) : -1;
  };
  const int64_t revisions_before_rules = revisions(**written);
  ASSERT_TRUE(
      ApplyDesignChange(**written_rt, **written, ChangeOf(kRules), nullptr));
  WaitForFollowUps(**written);
  EXPECT_EQ(revisions(**written), revisions_before_rules + 2)
      << "the rules' own form and log records only";

  // Each head compared with its revision's identifier put in place of the
  // other's.
  std::map<std::string, std::string> same_revision;  // walked -> written
  for (const Before& b : before) {
    SCOPED_TRACE(b.doc.uuid + " " + b.doc.title);
    if (b.trashed) {
      // Left as it was by both.
      for (App* app : {walked->get(), written->get()}) {
        auto row = app->db->QueryRow(
            "SELECT revision_id FROM docs WHERE doc_uuid = ?", b.doc.uuid);
        ASSERT_TRUE(row && *row);
        EXPECT_EQ((*row)->Text(0), b.doc.revision_id);
      }
      continue;
    }
    auto w = (*walked)->store->Get(b.doc.uuid);
    auto r = (*written)->store->Get(b.doc.uuid);
    ASSERT_TRUE(w.has_value()) << w.error().message();
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_NE(w->revision_id, b.doc.revision_id);
    same_revision[w->revision_id] = r->revision_id;
    EXPECT_EQ(w->security, r->security);
    EXPECT_EQ(w->updated_at, kNow);
    model::Document w_head = *w;
    w_head.revision_id = r->revision_id;
    EXPECT_EQ(model::CanonicalJSON(w_head).value(),
              model::CanonicalJSON(*r).value());

    auto w_rev = documents::revisions::Get(*(*walked)->db, w->revision_id);
    auto r_rev = documents::revisions::Get(*(*written)->db, r->revision_id);
    ASSERT_TRUE(w_rev.has_value()) << w_rev.error().message();
    ASSERT_TRUE(r_rev.has_value()) << r_rev.error().message();
    EXPECT_EQ(w_rev->snapshot, model::CanonicalJSON(*w).value());
    EXPECT_EQ(w_rev->snapshot_hash, base::Sha256Hex(w_rev->snapshot));
    EXPECT_EQ(r_rev->snapshot_hash, base::Sha256Hex(r_rev->snapshot));
    model::Revision w_like = *w_rev;
    w_like.uuid = r_rev->uuid;
    w_like.snapshot = model::CanonicalJSON(w_head).value();
    w_like.snapshot_hash = base::Sha256Hex(w_like.snapshot);
    EXPECT_EQ(model::CanonicalJSON(w_like).value(),
              model::CanonicalJSON(*r_rev).value());
    EXPECT_EQ(*w_rev->parent_ids, std::vector<std::string>{b.doc.revision_id});
  }

  // What every reader is answered, with the walked copy's revision
  // identifiers put in the other's place.
  auto same_ids = [&](std::string text) {
    for (const auto& [from, to] : same_revision) {
      for (size_t at = text.find(from); at != std::string::npos;
           at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    }
    return text;
  };
  auto answers = [&](App& app, const security::Identity& who) {
    std::string out;
    for (const char* query : {"zebra", "tapir", "bridge", "Quiet"}) {
      search::SearchRequest req;
      req.query = query;
      auto page = search::SearchPage(*app.db, who, req);
      EXPECT_TRUE(page.has_value()) << page.error().message();
      if (!page) continue;
      out += query;
      for (const auto& hit : page->hits) out += " " + hit.doc_uuid;
      out += "\n";
    }
    for (const char* sort : {"title", "status", "hours"}) {
      auto view = design::ViewFromJson(*json::Parse(fmt::format(
          R"({{"name":"v","documentType":"task","sort":[{{"field":"{}"}}]}})",
          sort)));
      EXPECT_TRUE(view.has_value());
      if (!view) continue;
      auto source = app.view_index->Source(who);
      design::ViewPageRequest req;
      req.all = true;
      auto data = design::ComputeViewPage(
          *view, app.Bundle().get(), "user:" + who.user_uuid,
          design::NowLocal(), *source, nullptr, req);
      EXPECT_TRUE(data.has_value()) << data.error().message();
      if (data) out += json::WriteCompact(*data) + "\n";
    }
    return out;
  };
  security::Identity owner = (*walked)->CurrentIdentity();
  auto as = [&](std::string user, std::string role) {
    security::Identity who = owner;
    who.user_uuid = user;
    who.identities = {"user:" + user};
    who.role = std::move(role);
    return who;
  };
  for (const security::Identity& who :
       {owner, as("u1", "reader"), as("u3", "reader"), as("u9", "reader")}) {
    SCOPED_TRACE(who.user_uuid);
    const std::string w = same_ids(answers(**walked, who));
    EXPECT_EQ(w, answers(**written, who));
    EXPECT_NE(w.find("zebra"), std::string::npos);
  }
  ASSERT_TRUE((*walked_rt)->Close().has_value());
  ASSERT_TRUE((*written_rt)->Close().has_value());
}

}  // namespace
}  // namespace orvane::runtime
