// What a program makes of each fault of the account server's sync service:
// the state and sentence the page is given, a program that keeps serving,
// and a round that recovers once the server answers properly again.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "account_server.h"
#include "runtime/api/api_records.h"
#include "runtime/syncdriver/sync_test_util.h"
#include "sync/errors.h"

namespace orvane::runtime {
namespace {

using testing::Eventually;
using testing::Program;
using testing::Str;

class SyncFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hosted::ServerOptions o;
    o.dir = dir_.path() + "/hosted";
    auto h = hosted::HostedServer::Start(o);
    ASSERT_TRUE(h.has_value()) << h.error().message();
    hosted_ = std::move(*h);
    origin_ = hosted_->Origin();
    LoopTimings t;
    t.sync_interval = std::chrono::seconds(600);
    t.sync_wake_spacing = std::chrono::milliseconds(50);
    a_ = Program::Start(dir_.path() + "/a", t);
    b_ = Program::Start(dir_.path() + "/b", t);
    ASSERT_TRUE(a_ && b_);
    ASSERT_EQ(a_->SignIn(origin_, "ada@example.org", true).status, 201);
    ASSERT_EQ(b_->SignIn(origin_, "ada@example.org", false).status, 200);
    ASSERT_EQ(a_->Post("/api/account/devices/" + b_->device() + "/approve",
                       json::Object{})
                  .status,
              200);
    auto created =
        a_->Post("/api/apps", json::Object{{"name", json::Value("Jobs")}});
    ASSERT_EQ(created.status, 201);
    app_ = Str(created.body, "uuid");
    for (const char* title : {"one", "two"}) {
      ASSERT_NO_FATAL_FAILURE(AddOnA(title));
    }
    ASSERT_NO_FATAL_FAILURE(SyncA());
    ASSERT_NE(b_->Adopt(origin_, app_), nullptr);
    // Both programs' live streams are open, so none of them meets a fault
    // scripted for a test's own stream.
    ASSERT_TRUE(Eventually([&] { return hosted_->OpenStreams() >= 2; }));
  }
  void TearDown() override {
    a_.reset();
    b_.reset();
    hosted_.reset();
  }

  // Writes a task on A.
  void AddOnA(const std::string& title) {
    ASSERT_EQ(a_->Post("/api/apps/" + app_ + "/docs",
                       json::Object{{"type", json::Value("task")},
                                    {"title", json::Value(title)}})
                  .status,
              201);
  }
  // A round of A that leaves nothing of A's to send.
  void SyncA() {
    ASSERT_EQ(a_->Post("/api/apps/" + app_ + "/sync", json::Object{})
                  .body.Find("pending")
                  ->GetInt64(),
              0);
  }
  json::Value SyncB() {
    auto r = b_->Post("/api/apps/" + app_ + "/sync", json::Object{});
    EXPECT_EQ(r.status, 200) << json::WriteCompact(r.body);
    return r.body;
  }
  // B pulls everything again from the start on its next round.
  void Rewind() {
    auto app = b_->rt().OpenApp(app_);
    ASSERT_TRUE(app.has_value());
    ASSERT_TRUE((*app)
                    ->db->Exec("UPDATE sync_state SET server_cursor = '0'")
                    .has_value());
  }
  // Edits a record on B, which wakes B's sync loop.
  void EditOnB(const std::string& title) {
    ASSERT_EQ(b_->Post("/api/apps/" + app_ + "/docs",
                       json::Object{{"type", json::Value("task")},
                                    {"title", json::Value(title)}})
                  .status,
              201);
  }
  std::vector<std::string> TitlesOnB() {
    auto list = b_->Call("GET", "/api/apps/" + app_ + "/doctype/task/docs");
    std::vector<std::string> out;
    if (const json::Value* docs = list.body.Find("docs")) {
      for (const json::Value& d : docs->as_array()) {
        out.push_back(Str(d, "title"));
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  json::Value StatusOfB() {
    return b_->Call("GET", "/api/apps/" + app_ + "/sync/status").body;
  }
  void ExpectServing() {
    EXPECT_EQ(b_->Call("GET", "/api/apps/" + app_).status, 200);
    EXPECT_EQ(b_->Call("GET", "/api/apps/" + app_ + "/conflicts").status, 200);
  }

  testing::TempDir dir_;
  std::unique_ptr<hosted::HostedServer> hosted_;
  std::string origin_;
  std::unique_ptr<Program> a_;
  std::unique_ptr<Program> b_;
  std::string app_;
};

// Faults of the pull, met by a round of B that pulls the app again.
TEST_F(SyncFaultsTest, FaultsOfThePull) {
  // A round that started before the rewind may pull nothing and still take
  // the scripted rewrite; it is left as it is and the case tried again.
  auto first_change = [](json::Value& a) -> json::Object* {
    auto& changes = a.as_object().Find("changes")->as_array();
    return changes.empty() ? nullptr : &changes[0].as_object();
  };
  struct Case {
    std::string name;
    hosted::Fault fault;
    std::string state;
    std::string error_has;  // empty: no error
  };
  const std::string html =
      "<html><body>" + std::string(400, 'x') + "</body></html>";
  const Case cases[] = {
      {"another 403",
       {.status = 403, .body = R"({"error":"Not for you"})"},
       "attention",
       R"(server answered 403: {"error":"Not for you"})"},
      {"204", {.status = 204}, "up_to_date", ""},
      {"a 5xx page",
       {.status = 502, .body = html, .content_type = "text/html"},
       "attention",
       "server answered 502: " + html.substr(0, 200) + "…"},
      {"a bad hash",
       {.rewrite =
            [&](json::Value& a) {
              if (json::Object* c = first_change(a)) {
                c->Find("revision")
                    ->as_object()
                    .Set("snapshotHash", json::Value("0"));
              }
            }},
       "attention",
       "does not match declared hash"},
      {"a null revision",
       {.rewrite =
            [&](json::Value& a) {
              if (json::Object* c = first_change(a)) {
                c->Set("revision", json::Value());
              }
            }},
       "attention",
       "has no revision"},
      {"a lower cursor",
       {.rewrite =
            [](json::Value& a) {
              a.as_object().Set("cursor", json::Value(-1));
            }},
       "attention",
       "a cursor may not go back"},
      {"an equal cursor",
       {.rewrite =
            [](json::Value& a) {
              a.as_object().Set("cursor", json::Value(0));
            }},
       "up_to_date",
       ""},
      {"a connection dropped mid-body",
       {.drop_after_bytes = 10},
       "offline",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A round of either program's own loop (woken by the other's changes)
    // may meet the scripted fault before B's round does; the case is then
    // tried again, so only a round that met the fault itself is judged.
    json::Value got;
    for (int attempt = 0; attempt < 5; ++attempt) {
      Rewind();
      const int pulls = hosted_->Count("sync-pull");
      hosted::Fault fault = c.fault;
      fault.device = b_->device();
      hosted_->Script("sync-pull", fault);
      got = SyncB();
      if (hosted_->Count("sync-pull") == pulls + 1) break;
      hosted_->Script("sync-pull", {}, 0);
    }
    EXPECT_EQ(Str(got, "state"), c.state);
    if (c.error_has.empty()) {
      EXPECT_EQ(got.Find("error"), nullptr) << json::WriteCompact(got);
    } else {
      EXPECT_NE(Str(got, "error").find(c.error_has), std::string::npos)
          << Str(got, "error");
    }
    ExpectServing();
    // The next round, answered properly, is clean again.
    json::Value clean = SyncB();
    EXPECT_EQ(Str(clean, "state"), "up_to_date") << json::WriteCompact(clean);
  }
}

// Faults of the push, met by the round B's own write starts.
TEST_F(SyncFaultsTest, FaultsOfThePush) {
  struct Case {
    std::string name;
    hosted::Fault fault;
    std::string error_has;
  };
  const Case cases[] = {
      {"a reader's refusal",
       {.status = 403,
        .body = R"({"error":"your role does not permit this action"})"},
       std::string(sync::kReadOnlyRoleText)},
      {"a result missing",
       {.rewrite =
            [](json::Value& a) {
              a.as_object().Find("results")->as_array().clear();
            }},
       "push: 1 changes sent, 0 results returned"},
      {"an unknown status",
       {.rewrite =
            [](json::Value& a) {
              a.as_object().Find("results")->as_array()[0].as_object().Set(
                  "status", json::Value("perhaps"));
            }},
       "unknown status \"perhaps\""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hosted::Fault fault = c.fault;
    fault.device = b_->device();
    hosted_->Script("sync-push", fault);
    EditOnB("edit " + std::to_string(n++));
    ASSERT_TRUE(Eventually([&] {
      return Str(StatusOfB(), "error").find(c.error_has) != std::string::npos;
    })) << json::WriteCompact(StatusOfB());
    EXPECT_EQ(Str(StatusOfB(), "state"), "attention");
    ExpectServing();
    json::Value clean = SyncB();
    EXPECT_EQ(Str(clean, "state"), "up_to_date") << json::WriteCompact(clean);
    EXPECT_EQ(clean.Find("pending")->GetInt64(), 0);
  }
}

// Faults of the live change stream: each ends the stream with its reason.
TEST_F(SyncFaultsTest, FaultsOfTheLiveStream) {
  auto app = b_->rt().OpenApp(app_);
  ASSERT_TRUE(app.has_value());
  struct Case {
    std::string name;
    hosted::Fault fault;
    std::string error;
    bool wakes;
  };
  const Case cases[] = {
      {"another media type",
       {.body = R"({"changes":[]})", .content_type = "application/json"},
       "server answered 200 with content-type \"application/json\", not an "
       "event stream",
       false},
      {"a line over 64 KiB",
       {.long_line_bytes = 70 * 1024},
       "event stream line over 65536 bytes",
       false},
      {"a 403", {.status = 403}, "server answered 403", true},
      {"a 503", {.status = 503}, "server answered 503", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hosted_->Script("sync-events", c.fault);
    WakeSignal wake;
    auto st = b_->syncer().HoldChangeStream(base::CancelToken(), **app, origin_,
                                            wake, false);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(), c.error);
    EXPECT_EQ(wake.Wait(base::CancelToken(), std::chrono::milliseconds(0)) ==
                  WakeResult::kWoken,
              c.wakes);
    ExpectServing();
  }
}

TEST_F(SyncFaultsTest, TheStreamWakesOnlyForChangesNotYetPulled) {
  auto app = b_->rt().OpenApp(app_);
  ASSERT_TRUE(app.has_value());
  // Only this test's stream watches B's cursor.
  b_->rt().Loops().Stop(app_);
  base::CancelSource stop;
  WakeSignal wake;
  std::thread holder([&] {
    (void)b_->syncer().HoldChangeStream(stop.token(), **app, origin_, wake,
                                        false);
  });
  // The first connection itself wakes nothing.
  EXPECT_EQ(wake.Wait(base::CancelToken(), std::chrono::milliseconds(300)),
            WakeResult::kTimedOut);
  // Nor do B's own changes, which the round that pushed them pulled.
  EditOnB("mine");
  EXPECT_EQ(SyncB().Find("pending")->GetInt64(), 0);
  EXPECT_EQ(wake.Wait(base::CancelToken(), std::chrono::milliseconds(500)),
            WakeResult::kTimedOut);
  // A change on A moves the server's cursor past B's: one wake.
  ASSERT_NO_FATAL_FAILURE(AddOnA("three"));
  EXPECT_EQ(wake.Wait(base::CancelToken(), std::chrono::seconds(10)),
            WakeResult::kWoken);
  stop.Cancel();
  holder.join();
  // A reconnection wakes as soon as the stream is accepted.
  base::CancelSource stop2;
  WakeSignal again;
  std::thread second([&] {
    (void)b_->syncer().HoldChangeStream(stop2.token(), **app, origin_, again,
                                        true);
  });
  EXPECT_EQ(again.Wait(base::CancelToken(), std::chrono::seconds(10)),
            WakeResult::kWoken);
  stop2.Cancel();
  second.join();
}

TEST_F(SyncFaultsTest, AccessRemovedWipesTheAppAndRemovesIt) {
  // Kept for B: met by A's own background round, it would wipe A's copy and
  // leave B pulling normally.
  hosted_->Script("sync-pull",
                  {.status = 403,
                   .body = R"({"error":"application access has been revoked"})",
                   .device = b_->device()});
  json::Value got = SyncB();
  EXPECT_EQ(Str(got, "state"), "attention");
  EXPECT_EQ(Str(got, "error"), "Access to this app was removed");
  EXPECT_EQ(got.Find("pending")->GetInt64(), 0);
  ASSERT_TRUE(Eventually([&] {
    return !b_->rt().Profile().App(app_).has_value();
  })) << "the app stayed registered";
  EXPECT_EQ(b_->syncer().Status(app_).error, "Access to this app was removed");
  // The program goes on serving.
  EXPECT_EQ(b_->Call("GET", "/api/apps").status, 200);
}

// Calls that waited behind the round that met the removal, and calls made
// while its deletion runs or after it, answer the removal instead of running
// against the wiped copy; a download of the app once access is back syncs
// as any app does.
TEST_F(SyncFaultsTest, CallsAfterTheRemovalAnswerItUntilTheAppIsBack) {
  const std::string removed(kAccessRemovedText);
  // The deletion waits until the test lets it go (at the latest when the
  // test ends, so that a failure never leaves it waiting).
  struct Latch {
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    bool done = false;
    void Open() {
      if (!done) open.set_value();
      done = true;
    }
    ~Latch() { Open(); }
  } deletion;
  b_->rt().SetDeleteHookForTesting(
      [opened = deletion.opened](std::string_view) { opened.wait(); });
  auto waiting = std::make_shared<std::atomic<int>>(0);
  b_->syncer().SetGateWaitHookForTesting(
      [waiting, app = app_](std::string_view uuid) {
        if (uuid == app) ++*waiting;
      });

  // B's own background round is held at its pull.
  hosted_->Script("sync-pull",
                  {.status = 403,
                   .hold = true,
                   .body = R"({"error":"application access has been revoked"})",
                   .device = b_->device()});
  b_->rt().Loops().Wake(app_);
  ASSERT_TRUE(Eventually([&] { return hosted_->Held() == 1; }));
  // "Sync now" and the discard of refused changes queue behind it.
  auto sync_now = std::async(std::launch::async, [&] {
    return b_->Post("/api/apps/" + app_ + "/sync", json::Object{});
  });
  auto discard = std::async(std::launch::async, [&] {
    return b_->Post("/api/apps/" + app_ + "/sync/discard-rejected",
                    json::Object{});
  });
  ASSERT_TRUE(Eventually([&] { return *waiting >= 2; }));
  hosted_->ReleaseHeld();

  auto now = sync_now.get();
  EXPECT_EQ(now.status, 200);
  EXPECT_EQ(Str(now.body, "state"), "attention")
      << json::WriteCompact(now.body);
  EXPECT_EQ(Str(now.body, "error"), removed);
  EXPECT_EQ(now.body.Find("pending")->GetInt64(), 0);
  auto gave_up = discard.get();
  EXPECT_EQ(gave_up.status, 410);
  EXPECT_EQ(Str(gave_up.body, "error"), removed);

  // While the deletion waits, the copy is still open: a round of it (the
  // loop woken again) and the status answer the removal too.
  auto app = b_->rt().OpenedApp(app_);
  ASSERT_NE(app, nullptr);
  auto again = b_->syncer().Sync(base::CancelToken(), *app);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->state, "attention");
  EXPECT_EQ(again->error, removed);
  json::Value status = StatusOfB();
  EXPECT_EQ(Str(status, "state"), "attention");
  EXPECT_EQ(Str(status, "error"), removed);

  deletion.Open();
  ASSERT_TRUE(Eventually([&] {
    return !b_->rt().Profile().App(app_).has_value();
  })) << "the app stayed registered";
  // Once it is gone, "Sync now" still says why; the other routes answer
  // that the app is not here, which takes the page back to the app list.
  json::Value late = SyncB();
  EXPECT_EQ(Str(late, "state"), "attention");
  EXPECT_EQ(Str(late, "error"), removed);
  EXPECT_EQ(b_->Call("GET", "/api/apps/" + app_ + "/sync/status").status, 404);

  // Access given back: the app is downloaded again and syncs normally.
  ASSERT_NE(b_->Adopt(origin_, app_), nullptr);
  EXPECT_EQ(Str(StatusOfB(), "error"), "");
  json::Value back = SyncB();
  EXPECT_EQ(Str(back, "state"), "up_to_date") << json::WriteCompact(back);
  EXPECT_EQ(back.Find("error"), nullptr);
  EXPECT_EQ(TitlesOnB(), (std::vector<std::string>{"one", "two"}));
  // Its rounds move changes both ways again.
  EditOnB("four");
  EXPECT_EQ(SyncB().Find("pending")->GetInt64(), 0);
  ASSERT_NO_FATAL_FAILURE(AddOnA("five"));
  ASSERT_NO_FATAL_FAILURE(SyncA());
  json::Value pulled = SyncB();
  EXPECT_EQ(Str(pulled, "state"), "up_to_date") << json::WriteCompact(pulled);
  EXPECT_EQ(TitlesOnB(),
            (std::vector<std::string>{"five", "four", "one", "two"}));
}

}  // namespace
}  // namespace orvane::runtime
