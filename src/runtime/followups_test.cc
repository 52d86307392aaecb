// The walks a design change leaves for existing records: they change only the
// records whose access, title or search text the change affects, and a walk
// cut short by the end of the process goes on from where it stopped when the
// app opens again.
#include "runtime/followups.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "appdb/appdb.h"
#include "crypto/file_store.h"
#include "revisions/revisions.h"
#include "runtime/design_change.h"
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

class FollowUpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto rt = Runtime::New(Options());
    ASSERT_TRUE(rt.has_value()) << rt.error().message();
    CreateOptions o;
    o.uuid = kUUID;
    o.name = "Jobs";
    o.standalone = true;
    o.seed_application = true;
    auto app = (*rt)->CreateApp(o);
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
  const char* kEntries =
      "SELECT sum(m.fts_rowid) FROM docs_fts_map m JOIN docs d USING "
      "(doc_uuid) WHERE d.type = 'task'";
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
    auto rev = revisions::Get(*(*app)->db, doc->revision_id);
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
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto rt = Runtime::New(Options());
    if (!rt) ::_exit(3);
    auto app = (*rt)->OpenApp(kUUID);
    if (!app) ::_exit(4);
    int batches = 0;
    (*rt)->SetLifecycleStepHookForTesting([&](std::string_view s) {
      if (s == "followup:batch" && ++batches == 2) ::raise(SIGKILL);
    });
    (void)ApplyDesignChange(**rt, **app, ChangeOf(R"({"operations":[
      {"op":"update_form_access","params":{"documentType":"task","access":{"readers":[{"audience":["user:u1"]}]}}},
      {"op":"remove_field","params":{"documentType":"task","name":"notes"}}]})"),
                            nullptr);
    WaitForFollowUps(**app);
    ::_exit(2);  // the walk never reached its second batch
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
      << "child ended with status " << status;

  {
    // Two batches were done and committed, the rest waits under its mark.
    crypto::FileStore keys(dir_.path());
    auto key = keys.Get(std::string("dbkey-") + kUUID);
    ASSERT_TRUE(key.has_value());
    auto db = appdb::Open(dir_.path() + "/apps/" + kUUID + ".db", *key);
    ASSERT_TRUE(db.has_value()) << db.error().message();
    auto row = (*db)->QueryRow(kReadersOnlyU1);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->Int64(0), 2 * static_cast<int64_t>(kFollowUpBatch));
    EXPECT_TRUE(FollowUpsPending(**db));
    ASSERT_TRUE((*db)->Close().has_value());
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

}  // namespace
}  // namespace orvane::runtime
