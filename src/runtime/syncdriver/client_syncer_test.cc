// The runtime's sync client: the status it reports without asking the
// server, one round of an app at a time, the sentence for a missing session,
// files moved with the records, the replica check and giving up changes the
// server refused.
#include "runtime/syncdriver/client_syncer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>

#include "account_server.h"
#include "attachments/store.h"
#include "model/attachment.h"
#include "runtime/syncdriver/sync_test_util.h"

namespace orvane::runtime {
namespace {

using testing::Eventually;
using testing::Program;
using testing::Str;

// Every test starts with an account server and program a_, which is signed in and owns the hosted
// app "Jobs". Tests that need a second device start b_ themselves; until then it is null. Steps go
// either through a program's HTTP endpoints or straight to its syncer, and the server's request
// counts show what really went over the wire.
class ClientSyncerTest : public ::testing::Test {
 protected:
  // The order matters: the origin exists only once the server runs, a_ signs in against that
  // origin, and the app is created after the sign-in so that it belongs to the account.
  void SetUp() override {
    hosted::ServerOptions o = hosted_options_;
    o.dir = dir_.path() + "/hosted";
    auto h = hosted::HostedServer::Start(o);
    ASSERT_TRUE(h.has_value()) << h.error().message();
    hosted_ = std::move(*h);
    origin_ = hosted_->Origin();
    LoopTimings t;
    // Ten minutes between ticks keeps the periodic rounds out of a test's way, so background
    // rounds come from wakes.
    t.sync_interval = std::chrono::seconds(600);
    t.sync_wake_spacing = std::chrono::milliseconds(50);
    // Kept so that b_ later starts with the same timings as a_.
    timings_ = t;
    a_ = Program::Start(dir_.path() + "/a", t);
    ASSERT_NE(a_, nullptr);
    ASSERT_EQ(a_->SignIn(origin_, "ada@example.org", true).status, 201);
    auto created =
        a_->Post("/api/apps", json::Object{{"name", json::Value("Jobs")}});
    ASSERT_EQ(created.status, 201);
    app_ = Str(created.body, "uuid");
  }
  void TearDown() override {
    b_.reset();
    a_.reset();
    hosted_.reset();
  }

  // A function that returns a value cannot use ASSERT, so a failed open is recorded as a test
  // failure and yields null.
  std::shared_ptr<App> AppOf(Program& p) {
    auto app = p.rt().OpenApp(app_);
    EXPECT_TRUE(app.has_value());
    return app ? *app : nullptr;
  }
  // Creates the record through the HTTP endpoint, as a page would, which also queues the change
  // for the next push.
  std::string NewRecord(Program& p, const std::string& title) {
    auto made = p.Post("/api/apps/" + app_ + "/docs",
                       json::Object{{"type", json::Value("task")},
                                    {"title", json::Value(title)}});
    EXPECT_EQ(made.status, 201);
    return Str(*made.body.Find("doc"), "uuid");
  }

  // Set before SetUp to start the account server so.
  hosted::ServerOptions hosted_options_;
  // Declared before the server and the programs, so it is destroyed after them and their files
  // outlive their use.
  testing::TempDir dir_;
  std::unique_ptr<hosted::HostedServer> hosted_;
  std::string origin_;
  LoopTimings timings_;
  std::unique_ptr<Program> a_;
  std::unique_ptr<Program> b_;
  std::string app_;
};

// Walks Status through apps it can answer for from local knowledge alone, then through a round
// that the server holds open.
TEST_F(ClientSyncerTest, StatusWithoutAskingTheServer) {
  ClientSyncer& s = a_->syncer();
  // Unregistered; registered as local only; hosted, not open here.
  EXPECT_EQ(s.Status("0190a5e2-7b3c-7d4e-8f00-00000000dead").state,
            "up_to_date");
  CreateOptions local;
  local.name = "Local";
  local.standalone = true;
  auto standalone = a_->rt().CreateApp(local);
  ASSERT_TRUE(standalone.has_value());
  // Two queued changes are written straight into the database. A status that counted the queue
  // would say 2 here, but an app without a server must still report 0 pending and up to date.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE((*standalone)
                    ->db
                    ->Exec("INSERT INTO pending_changes (change_uuid, "
                           "app_uuid, doc_uuid, revision_uuid, queued_at) "
                           "VALUES (?, 'a', 'd', 'r', 1)",
                           std::to_string(i))
                    .has_value());
  }
  SyncStatus st = s.Status((*standalone)->uuid);
  EXPECT_EQ(st.state, "up_to_date");
  EXPECT_EQ(st.pending, 0);
  // Only a registration: it names a server but is marked as not local, and nothing was created at
  // its path. The empty state tells it apart from an app that is up to date.
  profile::AppReg elsewhere;
  elsewhere.app_uuid = "0190a5e2-7b3c-7d4e-8f00-00000000beef";
  elsewhere.name = "Elsewhere";
  elsewhere.path = dir_.path() + "/nowhere.db";
  elsewhere.server_origin = origin_;
  elsewhere.local = false;
  ASSERT_TRUE(a_->rt().Profile().RegisterApp(elsewhere).has_value());
  EXPECT_EQ(s.Status(elsewhere.app_uuid).state, "");

  // A round in flight shows as syncing, unless the last one needs attention.
  auto app = AppOf(*a_);
  // With the loop stopped, the push awaited below can only come from the round this test starts.
  a_->rt().Loops().Stop(app_);
  NewRecord(*a_, "held");
  // Taken before the round starts, because earlier rounds may already have pushed.
  const int pushes = hosted_->Count("sync-push");
  // The server keeps the push unanswered until ReleaseHeld, which pins the round in the middle of
  // its work.
  hosted_->Script("sync-push", {.hold = true});
  auto round = std::async(std::launch::async,
                          [&] { return s.Sync(base::CancelToken(), *app); });
  // Once the push has arrived, the first round is known to hold the app's gate, so the second call
  // below is sure to find it taken.
  ASSERT_TRUE(Eventually([&] { return hosted_->Count("sync-push") > pushes; }));
  ASSERT_TRUE(Eventually([&] { return s.Status(app_).state == "syncing"; }));
  // A second round of the app waits for the first; one that gives up
  // waiting says so and runs nothing.
  base::CancelSource brief = base::CancelSource::WithTimeout(
      base::CancelToken(), std::chrono::milliseconds(200));
  auto second = s.Sync(brief.token(), *app);
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().Is(base::ErrorKind::kDeadline));
  // Must come before get(), which would otherwise wait for a round whose push is never answered.
  hosted_->ReleaseHeld();
  auto first = round.get();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->state, "up_to_date");
  EXPECT_EQ(s.Status(app_).state, "up_to_date");
}

// Signed out, a round still returns a status rather than an error, while the replica check, which
// has no status to put the reason in, fails with its own sentence.
TEST_F(ClientSyncerTest, NoSessionMeansOfflineWithTheSentence) {
  auto app = AppOf(*a_);
  ASSERT_EQ(a_->Post("/api/account/logout", json::Object{}).status, 200);
  auto reopened = a_->rt().OpenApp(app_);
  ASSERT_TRUE(reopened.has_value());
  // Compared after the round to prove that it stopped before asking the server anything.
  const int pulls = hosted_->Count("sync-pull");
  auto st = a_->syncer().Sync(base::CancelToken(), **reopened);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->state, "offline");
  EXPECT_EQ(st->error, "Sign in to sync this app — no active session for " +
                           origin_ + ".");
  EXPECT_EQ(hosted_->Count("sync-pull"), pulls);
  auto check = a_->syncer().VerifyReplica(base::CancelToken(), **reopened);
  ASSERT_FALSE(check.has_value());
  EXPECT_EQ(check.error().message(),
            "sign in to " + origin_ + " to check this app");
  CreateOptions local;
  local.name = "Local";
  local.standalone = true;
  auto standalone = a_->rt().CreateApp(local);
  ASSERT_TRUE(standalone.has_value());
  // There is no session here either, but having no server decides first, so the answer is not the
  // request to sign in.
  auto refused = a_->syncer().VerifyReplica(base::CancelToken(), **standalone);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Is(base::ErrorKind::kInvalidArgument));
  EXPECT_EQ(refused.error().message(), kLocalOnlyReplica);
  (void)app;
}

TEST_F(ClientSyncerTest, FilesTravelWithTheirRecordsOnce) {
  // Only the rounds this test asks for run.
  a_->rt().Loops().Stop(app_);
  const std::string doc = NewRecord(*a_, "with a file");
  const std::string content(700 * 1024, 'z');  // two chunks
  // Stored as the upload endpoint stores a file, then offered at once.
  auto app = AppOf(*a_);
  attachments::LocalStore files =
      attachments::NewLocalStore(app->db, app->CurrentIdentity());
  // Hands out the content in pieces of at most n bytes and returns 0 at the end. With n = 500,000
  // the 716,800 bytes come as 500,000, then 216,800, then 0.
  struct Body : attachments::ContentSource {
    std::string data;
    size_t at = 0;
    base::Result<size_t> Read(char* buf, size_t n) override {
      const size_t k = std::min(n, data.size() - at);
      std::memcpy(buf, data.data() + at, k);
      at += k;
      return k;
    }
  } body;
  body.data = content;
  auto att = files.Put(doc, "notes.txt", "text/plain", body,
                       app->CurrentIdentity().user_uuid);
  ASSERT_TRUE(att.has_value()) << att.error().message();
  model::AttachmentRef ref;
  ref.uuid = att->uuid;
  ref.filename = "notes.txt";
  ref.size = att->size;
  ref.sha256 = att->sha256;
  auto head = app->store->Get(doc);
  ASSERT_TRUE(head.has_value());
  // The record has to refer to the file as well, since storing the bytes does not change the
  // record. A record without meta passes null, and the reference is then added to nothing.
  head->meta =
      model::WithAttachmentRef(head->meta ? &*head->meta : nullptr, ref);
  // The revision this edit builds on, handed to Update as its base.
  const std::string base = head->revision_id;
  ASSERT_TRUE(app->store->Update(*head, base).has_value());
  // The call returns nothing, so the server's count of file announcements is the only evidence
  // that it worked.
  a_->syncer().UploadAttachmentBestEffort(base::CancelToken(), *app, att->uuid);
  EXPECT_EQ(hosted_->Count("att-meta"), 1);
  // The next round does not send it again.
  auto round = a_->Post("/api/apps/" + app_ + "/sync", json::Object{});
  EXPECT_EQ(Str(round.body, "state"), "up_to_date");
  EXPECT_EQ(hosted_->Count("att-meta"), 1);

  // Another device of the account fetches it with the record.
  b_ = Program::Start(dir_.path() + "/b", timings_);
  ASSERT_EQ(b_->SignIn(origin_, "ada@example.org", false).status, 200);
  // The second device signs in first and is then approved from a_, before it downloads the app.
  ASSERT_EQ(a_->Post("/api/account/devices/" + b_->device() + "/approve",
                     json::Object{})
                .status,
            200);
  ASSERT_NE(b_->Adopt(origin_, app_), nullptr);
  auto first = b_->Post("/api/apps/" + app_ + "/sync", json::Object{});
  EXPECT_EQ(Str(first.body, "state"), "up_to_date");
  auto b_app = AppOf(*b_);
  auto opened = attachments::NewLocalStore(b_app->db, b_app->CurrentIdentity())
                    .Open(att->uuid);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  // One byte more than expected: a file that came out too long would show in the comparison, and
  // after the last byte the buffer still has room, so a read of 0 means the end of the file and
  // not a full buffer.
  std::string got(content.size() + 1, '\0');
  size_t n = 0;
  while (true) {
    auto k = opened->content->Read(got.data() + n, got.size() - n);
    ASSERT_TRUE(k.has_value());
    if (*k == 0) break;
    n += *k;
  }
  got.resize(n);
  EXPECT_EQ(got, content);
}

// Covers both ways of giving up a change: an edit of a record the server knows goes back to the
// acknowledged revision, and a record the server never accepted disappears.
TEST_F(ClientSyncerTest, RefusedChangesCanBeGivenUp) {
  const std::string kept = NewRecord(*a_, "acknowledged");
  auto settled = a_->Post("/api/apps/" + app_ + "/sync", json::Object{});
  // Nothing pending means the server has accepted the record, so the revision read next is the one
  // a discard must return to.
  ASSERT_EQ(settled.body.Find("pending")->GetInt64(), 0);
  auto acknowledged = a_->Call("GET", "/api/apps/" + app_ + "/docs/" + kept);
  const std::string acked_rev =
      Str(*acknowledged.body.Find("doc"), "revisionId");

  auto app = AppOf(*a_);
  // Stopped before the edits, or a background round could push them while their hashes are still
  // right.
  a_->rt().Loops().Stop(app_);
  auto head = app->store->Get(kept);
  head->title = "refused edit";
  ASSERT_TRUE(app->store->Update(*head, acked_rev).has_value());
  const std::string fresh = NewRecord(*a_, "never reached the server");
  // Both changes reach the server with a hash their records do not have, so
  // the server refuses them and stores nothing of them.
  ASSERT_TRUE(app->db
                  ->Exec("UPDATE document_revisions SET snapshot_hash = ? "
                         "WHERE revision_uuid IN (SELECT revision_uuid FROM "
                         "pending_changes)",
                         std::string(64, 'f'))
                  .has_value());
  auto refused = a_->Post("/api/apps/" + app_ + "/sync", json::Object{});
  EXPECT_EQ(Str(refused.body, "state"), "attention");
  // The two are the edit of the first record and the new second record.
  EXPECT_EQ(refused.body.Find("rejected")->GetInt64(), 2);

  auto discarded =
      a_->Post("/api/apps/" + app_ + "/sync/discard-rejected", json::Object{});
  ASSERT_EQ(discarded.status, 200) << json::WriteCompact(discarded.body);
  // Two changes given up: one record removed, one restored.
  EXPECT_EQ(json::WriteCompact(discarded.body),
            R"({"discarded":2,"removed":1,"restored":1})");
  auto back = a_->Call("GET", "/api/apps/" + app_ + "/docs/" + kept);
  EXPECT_EQ(Str(*back.body.Find("doc"), "title"), "acknowledged");
  // The same revision comes back, not a new one with the old title, so nothing new is left to
  // push.
  EXPECT_EQ(Str(*back.body.Find("doc"), "revisionId"), acked_rev);
  EXPECT_EQ(a_->Call("GET", "/api/apps/" + app_ + "/docs/" + fresh).status,
            404);
  auto status = a_->Call("GET", "/api/apps/" + app_ + "/sync/status");
  EXPECT_EQ(Str(status.body, "state"), "up_to_date");
  // Besides the status, the copy itself must agree with the server again after the discard.
  auto check = a_->syncer().VerifyReplica(base::CancelToken(), *app);
  ASSERT_TRUE(check.has_value());
  EXPECT_TRUE(check->match);
}

// A server whose answers carry at most 4 MiB: a record larger than that is
// named in the status of every device that lacks it, from the download on,
// and nowhere else.
class TooLargeRecordsTest : public ClientSyncerTest {
 protected:
  // Set in the constructor because SetUp copies the options when it starts the server. 4 << 20 is
  // 4,194,304 bytes, less than the 5,000,000 characters of notes in the test below.
  TooLargeRecordsTest() { hosted_options_.sync_answer_cap = 4 << 20; }
};

TEST_F(TooLargeRecordsTest, TheStatusNamesWhatCouldNotComeDown) {
  auto made = a_->Post(
      "/api/apps/" + app_ + "/docs",
      json::Object{
          {"type", json::Value("task")},
          {"title", json::Value("Plans")},
          {"payload",
           json::Object{{"notes", json::Value(std::string(5'000'000, 'p'))}}}});
  ASSERT_EQ(made.status, 201);
  // An ordinary record beside the large one, to show that the rest still comes down.
  NewRecord(*a_, "small");
  auto wrote = a_->Post("/api/apps/" + app_ + "/sync", json::Object{});
  // The writing device already has the large record, so it has nothing to report.
  EXPECT_EQ(Str(wrote.body, "state"), "up_to_date")
      << json::WriteCompact(wrote.body);

  b_ = Program::Start(dir_.path() + "/b", timings_);
  ASSERT_EQ(b_->SignIn(origin_, "ada@example.org", false).status, 200);
  ASSERT_EQ(a_->Post("/api/account/devices/" + b_->device() + "/approve",
                     json::Object{})
                .status,
            200);
  ASSERT_NE(b_->Adopt(origin_, app_), nullptr);
  // The size is in decimal megabytes: a little over 5,000,000 bytes gives 5.0, where units of
  // 1,048,576 would give 4.8.
  const std::string sentence =
      "The record “Plans” (5.0 MB) is too large to download to this device, "
      "so its latest version is missing here; everything else syncs as usual. "
      "Make it smaller on a device that has it.";
  // As the background round after the download left it, and as a round
  // the page asks for says it.
  ASSERT_TRUE(Eventually([&] {
    return Str(b_->Call("GET", "/api/apps/" + app_ + "/sync/status").body,
               "error") == sentence;
  }))
      << json::WriteCompact(
             b_->Call("GET", "/api/apps/" + app_ + "/sync/status").body);
  auto round = b_->Post("/api/apps/" + app_ + "/sync", json::Object{});
  EXPECT_EQ(Str(round.body, "state"), "attention");
  EXPECT_EQ(Str(round.body, "error"), sentence);
  auto listed = b_->Call("GET", "/api/apps/" + app_ + "/doctype/task/docs");
  ASSERT_EQ(listed.status, 200);
  // Both records are tasks, so a single entry means the large one is absent from the list and the
  // small one arrived.
  EXPECT_EQ(listed.body.Find("docs")->as_array().size(), 1u);
}

}  // namespace
}  // namespace orvane::runtime
