// The relay of model calls through the hosted server: a table of the
// server's answers (plain and streamed) and what the caller gets, when the
// local backend answers instead, and the account server's own relay to the
// model stand-in with and without a key.
#include "runtime/assistant/assistant_relay.h"

#include <gtest/gtest.h>

#include <mutex>

#include "account_server.h"
#include "assistant/claude.h"
#include "assistant/errors.h"
#include "assistant/rule.h"
#include "assistant/test_support.h"
#include "base/log.h"
#include "base/uuid.h"
#include "crypto/credentials.h"
#include "fake_model.h"
#include "httpserver/http_server.h"
#include "httpserver/router.h"
#include "profile/profile.h"
#include "runtime/assistant/assistant_engine.h"
#include "runtime/test_util.h"

namespace orvane::runtime {
namespace {

using assistant::testing::ScriptedBackend;

// A hosted server that answers the relay endpoint with one scripted answer.
class ScriptedRelay {
 public:
  // The handler reads the request body, up to 1 MiB, and drops it before sending the scripted
  // answer. It holds the lock for the whole answer, so status, type and body come from the same
  // Answer call.
  ScriptedRelay() {
    (void)router_.Handle(
        "POST /v1/assistant/complete",
        [this](httpserver::ResponseWriter& w, httpserver::Request& r) {
          (void)r.ReadAll(1 << 20);
          std::lock_guard lock(mu_);
          ++calls_;
          w.headers().Set("Content-Type", type_);
          w.WriteHeader(status_);
          (void)w.Write(body_);
        });
    // Port 0 lets the system pick a free port, so Origin has to ask the listening server for its
    // address. The callback captures this and hands each request to router_, so the object must
    // stay in place while the server runs.
    http_ =
        std::move(httpserver::HttpServer::Listen(
                      "127.0.0.1", 0,
                      [this](httpserver::ResponseWriter& w,
                             httpserver::Request& r) { router_.Serve(w, r); })
                      .value());
    http_->Start();
  }
  // Shutting down here, while all members still exist, matters because the handler uses the mutex,
  // the answer and the call count.
  ~ScriptedRelay() { http_->Shutdown(std::chrono::milliseconds(0)); }
  std::string Origin() const { return "http://" + http_->Address(); }
  void Answer(int status, std::string type, std::string body) {
    std::lock_guard lock(mu_);
    status_ = status;
    type_ = std::move(type);
    body_ = std::move(body);
  }
  int calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  mutable std::mutex mu_;
  int status_ = 200;
  std::string type_ = "application/json";
  std::string body_;
  int calls_ = 0;
  httpserver::Router router_;
  // Declared after router_, so it is destroyed before the router its callback uses.
  std::unique_ptr<httpserver::HttpServer> http_;
};

class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_ = testing::NewTestRuntime({.dir = dir_.path()});
    ASSERT_NE(rt_, nullptr);
    local_ = std::make_shared<ScriptedBackend>();
  }
  // Being signed in takes three stored things that must agree on the origin: the server setting,
  // the session and the access token in the key store. The two session times lie one and two hours
  // ahead, so neither passes during a test.
  void SignIn(const std::string& origin) {
    ASSERT_TRUE(
        rt_->Profile().SetSetting(profile::kSettingServerOrigin, origin));
    ASSERT_TRUE(rt_->Profile().SaveSession(
        origin, "user-1", NowMillis() + 3'600'000, NowMillis() + 7'200'000));
    ASSERT_TRUE(crypto::SaveAccessToken(rt_->KeyStore(), origin, "token-1"));
  }
  // Hides the difference between the plain and the streaming call. Only a streaming call writes to
  // pieces; each piece is copied into a string because the callback gets just a view of it.
  base::Result<std::string> Ask(HostedAssistantBackend& relay, bool stream,
                                std::vector<std::string>* pieces) {
    const std::vector<assistant::Turn> turns = {{"user", "hi"}};
    if (!stream) return relay.Complete(base::CancelToken(), "sys", turns);
    return relay.CompleteStream(
        base::CancelToken(), "sys", turns,
        [&](std::string_view p) { pieces->emplace_back(p); });
  }

  testing::TempDir dir_;
  std::shared_ptr<Runtime> rt_;
  std::shared_ptr<ScriptedBackend> local_;
};

// Each row scripts one HTTP answer and states the result, the pieces passed on before it, and
// whether the local backend was asked. An empty error means that success is expected.
TEST_F(RelayTest, AnswersOfTheServer) {
  base::LogCapture quiet;
  ScriptedRelay server;
  SignIn(server.Origin());
  const std::string sse = "text/event-stream";
  struct Case {
    std::string name;
    int status;
    std::string type;
    std::string body;
    bool stream;
    std::string text{};   // the answer, or
    std::string error{};  // the error's text (prefix)
    std::vector<std::string> pieces{};
    bool local = false;  // the local backend answered
  };
  // The two broken streams mark the border of the fallback. Once "Hel" has reached the caller,
  // another backend's answer would contradict it, so the call fails; an empty piece does not count
  // as text, so there the local backend still answers. The first stream also mixes \r\n and \n
  // line ends, and the late error row shows that nothing after the done event is read.
  const std::vector<Case> cases = {
      {"plain text", 200, "application/json", R"({"text":"hello"})", false,
       "hello"},
      {"plain without text", 200, "application/json", "{}", false, "",
       "hosted backend: empty completion"},
      {"refused", 401, "application/json", R"({"error":"Sign in again."})",
       false, "", "Sign in again."},
      {"down without body", 503, "application/json", "", false, "",
       "the assistant is unavailable (server answered 503)"},
      {"cut", 502, "application/json",
       R"({"error":"x","code":"truncated","stopReason":"max_tokens"})", false,
       "", "hosted backend: truncated completion"},
      {"stream",
       200,
       sse,
       "event: text\ndata: {\"text\":\"Hel\"}\r\n\r\nevent: text\ndata: "
       "{\"text\":\"lo\"}\n\nevent: done\ndata: {\"text\":\"Hello\"}\n\n",
       true,
       "Hello",
       "",
       {"Hel", "lo"}},
      {"a break after text",
       200,
       sse,
       "event: text\ndata: {\"text\":\"Hel\"}\n\n",
       true,
       "",
       "hosted assistant: the answer broke off",
       {"Hel"}},
      {"a break before text",
       200,
       sse,
       "event: text\ndata: {\"text\":\"\"}\n\n",
       true,
       "local",
       "",
       {},
       true},
      {"an error event", 200, sse,
       "event: error\ndata: {\"error\":\"No model for you.\"}\n\n", true, "",
       "No model for you."},
      {"the end of the answer ends the reading", 200, sse,
       "event: done\ndata: {\"text\":\"whole\"}\n\nevent: error\ndata: "
       "{\"error\":\"late\"}\n\nnot an event",
       true, "whole"},
      {"a plain answer to a streaming call", 200, "application/json",
       R"({"text":"plain"})", true, "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.Answer(c.status, c.type, c.body);
    // Every round queues the same word, so answers left unused by rounds that stay with the server
    // cannot change what a later round gets.
    local_->Add(R"(local)");
    // A new relay for each row keeps anything learned from one answer out of the next.
    HostedAssistantBackend relay(rt_, local_);
    std::vector<std::string> pieces;
    // The local backend is shared by all rows and its calls add up, so a row compares against the
    // count from before its own call.
    const size_t local_before = local_->calls().size();
    auto got = Ask(relay, c.stream, &pieces);
    EXPECT_EQ(local_->calls().size() > local_before, c.local);
    // Checked for failures too: a stream that breaks off has still delivered its pieces, as in the
    // row that expects "Hel" and an error.
    EXPECT_EQ(pieces, c.pieces);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.text);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(got.error().message().starts_with(c.error))
          << got.error().message();
    }
  }
}

// One relay object goes through both situations, first signed out and then signed in to a server
// that is gone, so it has to look at the sign-in at the time of the call. The two queued answers
// are told apart by their text.
TEST_F(RelayTest, TheLocalBackendAnswersWhenNoServerCan) {
  local_->Add("signed out");
  local_->Add("unreachable");
  HostedAssistantBackend relay(rt_, local_);
  std::vector<std::string> pieces;
  auto got = Ask(relay, false, &pieces);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "signed out");
  std::string origin;
  {
    // Starts a server just to get a real address and stops it at the end of the block, so that a
    // connection to this origin fails.
    ScriptedRelay gone;
    origin = gone.Origin();
  }
  SignIn(origin);
  base::LogCapture quiet;
  got = Ask(relay, true, &pieces);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, "unreachable");
}

// The local account server with and without a model key of its own: with
// one, calls go through it to the model (and its refusals come back as
// refusals); without, it says so and the local backend answers, so the
// assistant counts as offline behind the offline rules, and workflows are
// never compiled by them.
TEST_F(RelayTest, TheAccountServerRelaysToItsModel) {
  // Captures the log of both rounds, because the last check searches all of it for the model key.
  base::LogCapture quiet;
  auto fake = fakes::FakeModel::Start().value();
  // Both rounds share the runtime and the local backend. Each starts its own account server and
  // overwrites the stored origin, session and token with those of that server.
  for (bool configured : {false, true}) {
    SCOPED_TRACE(configured ? "with a key" : "without a key");
    fake->Reset();
    // The text comes in three pieces, which the streaming check below counts.
    fake->Script("", fakes::ModelReply::Text("streamed answer", 3));
    // Declared before the server, so the directory is removed after the server has stopped using
    // it.
    testing::TempDir hosted_dir;
    hosted::ServerOptions o;
    o.dir = hosted_dir.path();
    if (configured) {
      auto model = std::make_shared<assistant::ClaudeBackend>();
      model->api_key = "server-key";
      model->base_url = fake->Origin();
      o.assistant = model;
    }
    auto server = hosted::HostedServer::Start(o).value();
    // A real account and device token.
    hosted::Account ada;
    ada.uuid = base::NewUUID();
    ada.email = "ada@example.com";
    ada.name = "Ada";
    ada.created_at = NowMillis();
    // The outer value says that the call worked, the inner one that an account was made; both are
    // needed before the pointer into it is taken.
    auto made = server->store().CreateAccount(ada);
    ASSERT_TRUE(made.has_value() && made->has_value());
    const hosted::Account* account = &**made;
    auto out = server->store().SignIn(account->uuid, base::NewUUID(),
                                      std::string(44, 'A'), "Laptop",
                                      NowMillis(), {3'600'000, 7'200'000});
    ASSERT_TRUE(out.has_value()) << out.error().message();
    // The fixture's SignIn is not used here because its user and token are made up. This server
    // has a store of its own, so the device must hold the account and the token issued there.
    ASSERT_TRUE(rt_->Profile().SetSetting(profile::kSettingServerOrigin,
                                          server->Origin()));
    ASSERT_TRUE(rt_->Profile().SaveSession(server->Origin(), account->uuid,
                                           NowMillis() + 3'600'000, 0));
    ASSERT_TRUE(crypto::SaveAccessToken(rt_->KeyStore(), server->Origin(),
                                        out->issued.token));
    const size_t before = local_->calls().size();
    auto rules = std::make_shared<assistant::RuleBackend>();
    auto relay = std::make_shared<HostedAssistantBackend>(rt_, local_);
    EXPECT_EQ(relay->ServerModel(), configured);
    // This assistant falls back to the rules instead of the scripted backend, so whether it counts
    // as offline depends on the server having a model.
    EngineAssistant offline_or_not(
        std::make_shared<HostedAssistantBackend>(rt_, rules), rt_);
    EXPECT_EQ(offline_or_not.Offline(), !configured);
    EXPECT_EQ(offline_or_not.CompilesWorkflows(), configured);

    for (bool stream : {false, true}) {
      SCOPED_TRACE(stream ? "streamed" : "plain");
      local_->Add("from the local backend");
      std::vector<std::string> pieces;
      auto got = Ask(*relay, stream, &pieces);
      ASSERT_TRUE(got.has_value()) << got.error().message();
      if (!configured) {
        EXPECT_EQ(*got, "from the local backend");
        continue;
      }
      EXPECT_EQ(*got, "streamed answer");
      if (stream) {
        EXPECT_EQ(pieces.size(), 3u);
      }
    }
    // Without a key the plain and the streamed call each reach the local backend once, which makes
    // 2; with a key neither does.
    EXPECT_EQ(local_->calls().size() - before, configured ? 0u : 2u);
    // Where the offline rules would answer, the relay's model-only twin
    // says that no model stands behind it.
    std::vector<std::string> none;
    auto twin =
        std::make_shared<HostedAssistantBackend>(rt_, rules)->ModelOnly();
    auto compiled = Ask(*twin, false, &none);
    EXPECT_EQ(compiled.has_value(), configured);
    if (!configured) {
      EXPECT_TRUE(assistant::IsNoModel(compiled.error()));
      continue;
    }

    // The server's model refuses the server's key: the device hears the
    // refusal, plain or streamed, and its local backend is not asked.
    fake->Reset();
    // From here the model answers 401, while the device's own token stays valid. The refusal
    // therefore concerns the server's key and not the sign-in.
    fake->Script(
        "",
        {.status = 401,
         .error_body =
             R"({"error":{"type":"authentication_error","message":"bad key"}})"});
    for (bool stream : {false, true}) {
      std::vector<std::string> pieces;
      auto refused = Ask(*relay, stream, &pieces);
      ASSERT_FALSE(refused.has_value());
      // A fatal check, since the next line dereferences the pointer.
      ASSERT_NE(assistant::AsRefusal(refused.error()), nullptr);
      EXPECT_EQ(assistant::AsRefusal(refused.error())->kind,
                assistant::Refusal::kKeyRejected);
      // The caller gets the fixed sentence for this kind of refusal, whatever wording the model's
      // error body used.
      EXPECT_EQ(refused.error().message(),
                assistant::RefusalSentence(assistant::Refusal::kKeyRejected));
    }
    // Only the round with a key gets here, so the count must still be the one from the start of
    // the round, after two good and two refused calls.
    EXPECT_EQ(local_->calls().size(), before);
  }
  for (const std::string& line : quiet.Messages())
    EXPECT_EQ(line.find("server-key"), std::string::npos) << line;
}

}  // namespace
}  // namespace orvane::runtime
