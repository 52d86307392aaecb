// Two programs on two profiles, signed in to one account on the local account
// server, keep an app in step through the endpoints the page uses: records
// made on either appear on the other through the live change stream, an edit
// made while one is offline meets the other's edit as one conflict that the
// conflicts endpoints settle, and a third profile downloads the app whole;
// all of them end with the same heads and the same digest as the server.
#include <gtest/gtest.h>

#include "runtime/syncdriver/programs_test_util.h"

namespace orvane::runtime {
namespace {

using testing::Eventually;
using testing::Program;
using testing::Relay;
using testing::Str;

class SyncProgramsTest : public testing::ProgramsTest {
 protected:
  // The relay goes after the programs that reach the server through it.
  void TearDown() override {
    programs_.clear();
    relay_.reset();
    ProgramsTest::TearDown();
  }

  // Signs `p` in at `origin` as the account's second (or later) device and
  // has `approver` approve it.
  void JoinAccount(Program& p, const std::string& origin, Program& approver) {
    ASSERT_EQ(p.SignIn(origin, "ada@example.org", false).status, 200);
    auto approved = approver.Post(
        "/api/account/devices/" + p.device() + "/approve", json::Object{});
    ASSERT_EQ(approved.status, 200) << json::WriteCompact(approved.body);
  }

  std::string NewRecord(Program& p, const std::string& app,
                        const std::string& title) {
    auto made = p.Post("/api/apps/" + app + "/docs",
                       json::Object{{"type", json::Value("task")},
                                    {"title", json::Value(title)}});
    EXPECT_EQ(made.status, 201) << json::WriteCompact(made.body);
    return Str(*made.body.Find("doc"), "uuid");
  }
  // The record as `p` reads it, or null.
  json::Value Record(Program& p, const std::string& app,
                     const std::string& uuid) {
    auto got = p.Call("GET", "/api/apps/" + app + "/docs/" + uuid);
    if (got.status != 200) return json::Value();
    const json::Value* doc = got.body.Find("doc");
    return doc ? *doc : json::Value();
  }
  void Retitle(Program& p, const std::string& app, const std::string& uuid,
               const std::string& title) {
    json::Value doc = Record(p, app, uuid);
    ASSERT_TRUE(doc.is_object());
    auto put = p.Put(
        "/api/apps/" + app + "/docs/" + uuid,
        json::Object{{"baseRevision", json::Value(Str(doc, "revisionId"))},
                     {"title", json::Value(title)},
                     {"payload", json::Value(json::Object{})}});
    ASSERT_EQ(put.status, 200) << json::WriteCompact(put.body);
  }
  size_t OpenConflicts(Program& p, const std::string& app) {
    auto list = p.Call("GET", "/api/apps/" + app + "/conflicts");
    const json::Value* c = list.body.Find("conflicts");
    return c && c->is_array() ? c->as_array().size() : 0;
  }
  std::string Digest(Program& p, const std::string& app) {
    auto opened = p.rt().OpenApp(app);
    EXPECT_TRUE(opened.has_value());
    auto check = p.syncer().VerifyReplica(base::CancelToken(), **opened);
    EXPECT_TRUE(check.has_value()) << check.error().message();
    if (!check) return "";
    EXPECT_TRUE(check->match)
        << check->local_digest << " vs " << check->server_digest;
    return check->local_digest;
  }

  std::unique_ptr<Relay> relay_;
};

TEST_F(SyncProgramsTest, TwoProgramsOfOneAccountKeepAnAppInStep) {
  Program& a = NewProgram("a");
  Program& b = NewProgram("b");
  // B reaches the server through a relay that can take it offline.
  const uint16_t port = hosted_->port();
  relay_ = std::make_unique<Relay>(port);
  hosted_->AlsoAnswerOnPort(relay_->port());
  ASSERT_EQ(a.SignIn(origin_, "ada@example.org", true).status, 201);
  JoinAccount(b, relay_->Origin(), a);

  auto created =
      a.Post("/api/apps", json::Object{{"name", json::Value("Jobs")}});
  ASSERT_EQ(created.status, 201) << json::WriteCompact(created.body);
  const std::string app = Str(created.body, "uuid");
  ASSERT_NE(b.Adopt(relay_->Origin(), app), nullptr);

  // Records made on each appear on the other without asking.
  const std::string from_a = NewRecord(a, app, "Made on A");
  const std::string from_b = NewRecord(b, app, "Made on B");
  ASSERT_TRUE(Eventually([&] {
    return Str(Record(b, app, from_a), "title") == "Made on A" &&
           Str(Record(a, app, from_b), "title") == "Made on B";
  })) << "records did not reach the other program";

  // B goes offline and edits the record A edits meanwhile.
  relay_->SetOnline(false);
  Retitle(a, app, from_a, "Edited on A");
  auto sent = a.Post("/api/apps/" + app + "/sync", json::Object{});
  ASSERT_EQ(sent.body.Find("pending")->GetInt64(), 0)
      << "A's edit did not reach the server";
  Retitle(b, app, from_a, "Edited on B, offline");
  auto offline = b.Post("/api/apps/" + app + "/sync", json::Object{});
  ASSERT_EQ(offline.status, 200);
  EXPECT_EQ(Str(offline.body, "state"), "offline");
  EXPECT_EQ(offline.body.Find("pending")->GetInt64(), 1);
  relay_->SetOnline(true);
  auto back = b.Post("/api/apps/" + app + "/sync", json::Object{});
  ASSERT_EQ(back.status, 200);
  EXPECT_EQ(Str(back.body, "state"), "attention");
  ASSERT_TRUE(Eventually([&] {
    return OpenConflicts(a, app) == 1 && OpenConflicts(b, app) == 1;
  })) << "the conflict did not reach both programs";

  // Settled on A's conflicts screen with B's version.
  auto list = a.Call("GET", "/api/apps/" + app + "/conflicts");
  const std::string conflict =
      Str(list.body.Find("conflicts")->as_array()[0], "uuid");
  auto detail = a.Call("GET", "/api/apps/" + app + "/conflicts/" + conflict);
  ASSERT_EQ(detail.status, 200);
  EXPECT_EQ(Str(*detail.body.Find("mine"), "title"), "Edited on A");
  EXPECT_EQ(Str(*detail.body.Find("server"), "title"), "Edited on B, offline");
  auto resolved = a.Post(
      "/api/apps/" + app + "/conflicts/" + conflict + "/resolve",
      json::Object{
          {"choice", json::Value("server")},
          {"headRevision", json::Value(Str(detail.body, "headRevision"))}});
  ASSERT_EQ(resolved.status, 200) << json::WriteCompact(resolved.body);
  ASSERT_TRUE(Eventually([&] {
    json::Value on_a = Record(a, app, from_a);
    json::Value on_b = Record(b, app, from_a);
    return OpenConflicts(a, app) == 0 && OpenConflicts(b, app) == 0 &&
           Str(on_b, "title") == "Edited on B, offline" &&
           Str(on_a, "revisionId") == Str(on_b, "revisionId");
  })) << "the resolution did not reach both programs";
  const std::string digest = Digest(a, app);
  EXPECT_EQ(Digest(b, app), digest);

  // A third profile downloads the app whole.
  Program& c = NewProgram("c");
  JoinAccount(c, origin_, a);
  auto adopted = c.Adopt(origin_, app);
  ASSERT_NE(adopted, nullptr);
  EXPECT_EQ(Digest(c, app), digest);
  EXPECT_EQ(Str(Record(c, app, from_b), "title"), "Made on B");
  EXPECT_EQ(Str(Record(c, app, from_a), "title"), "Edited on B, offline");
  EXPECT_EQ(OpenConflicts(c, app), 0u);
}

// A conflict the server opened is the server's as much as this device's:
// it keeps a local copy only while it holds a version made here that the
// server has not taken in.
TEST_F(SyncProgramsTest, OnlyAConflictHoldingAnUnsentVersionKeepsTheCopy) {
  Program& a = NewProgram("a");
  Program& b = NewProgram("b");
  Program& c = NewProgram("c");
  ASSERT_EQ(a.SignIn(origin_, "ada@example.org", true).status, 201);
  JoinAccount(b, origin_, a);
  JoinAccount(c, origin_, a);
  auto created =
      a.Post("/api/apps", json::Object{{"name", json::Value("Jobs")}});
  ASSERT_EQ(created.status, 201);
  const std::string app = Str(created.body, "uuid");
  const std::string doc = NewRecord(a, app, "Shared");
  ASSERT_EQ(a.Post("/api/apps/" + app + "/sync", json::Object{}).status, 200);
  ASSERT_NE(b.Adopt(origin_, app), nullptr);
  // B edits without sending while A's edit of the same record goes up: B's
  // round then meets the conflict, which reaches A, and C downloads it.
  b.rt().Loops().Stop(app);
  Retitle(a, app, doc, "Edited on A");
  ASSERT_EQ(a.Post("/api/apps/" + app + "/sync", json::Object{})
                .body.Find("pending")
                ->GetInt64(),
            0);
  Retitle(b, app, doc, "Edited on B");
  EXPECT_EQ(
      Str(b.Post("/api/apps/" + app + "/sync", json::Object{}).body, "state"),
      "attention");
  ASSERT_TRUE(Eventually([&] { return OpenConflicts(a, app) == 1; }));
  ASSERT_NE(c.Adopt(origin_, app), nullptr);
  ASSERT_EQ(OpenConflicts(b, app), 1u);
  ASSERT_EQ(OpenConflicts(c, app), 1u);

  // B's version, as long as the server has not numbered it, keeps B's copy.
  auto b_app = b.rt().OpenApp(app);
  ASSERT_TRUE(b_app.has_value());
  auto unnumbered = (*b_app)->db->Exec(
      "UPDATE document_revisions SET server_seq = NULL WHERE device = ? AND "
      "doc_uuid = ? AND op = 'update'",
      b.device(), doc);
  ASSERT_TRUE(unnumbered.has_value());
  ASSERT_EQ(unnumbered->rows_affected, 1);
  b_app->reset();
  auto kept = b.Call("DELETE", "/api/apps/" + app + "/local");
  EXPECT_EQ(kept.status, 409);
  EXPECT_EQ(Str(kept.body, "error"),
            "“Jobs” has 1 conflict waiting to be resolved on this device, and "
            "that has not reached the server. Resolve them before removing "
            "the local copy.");

  // A and C changed nothing the server lacks: their copies may go.
  for (Program* p : {&c, &a}) {
    auto removed = p->Call("DELETE", "/api/apps/" + app + "/local");
    EXPECT_EQ(removed.status, 200) << json::WriteCompact(removed.body);
  }
}

}  // namespace
}  // namespace orvane::runtime
