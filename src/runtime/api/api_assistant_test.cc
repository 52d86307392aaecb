// The assistant's endpoints against a real server: the offline rule backend
// with no key set, proposals stored and applied once (also from two tabs at
// the same moment), stale and forbidden applies, data questions, new apps
// with their example records, the workflow compile endpoint, and the
// language-model stand-in's failures as the person sees them.
#include "runtime/api/api_assistant.h"

#include <gtest/gtest.h>

#include <thread>

#include "appdb/manifest.h"
#include "assistant/claude.h"
#include "assistant/engine.h"
#include "assistant/errors.h"
#include "assistant/openrouter.h"
#include "assistant/rule.h"
#include "assistant/test_support.h"
#include "base/log.h"
#include "base/uuid.h"
#include "crypto/credentials.h"
#include "fake_model.h"
#include "runtime/api/api_records.h"
#include "runtime/assistant/assistant_engine.h"
#include "runtime/assistant/assistant_relay.h"
#include "runtime/assistant/assistant_store.h"
#include "runtime/test_util.h"

namespace orvane::runtime {
namespace {

using assistant::testing::ScriptedBackend;
using testing::Answer;

// Drives the assistant's endpoints over HTTP against a server started afresh by the fixture. Most
// tests put a backend behind the runtime with Install, build an app through the design endpoint,
// ask for something, and hand the returned proposalId to Apply. They then check the outcome in the
// design or records, opened through rt_. Requests and test code share the proposal store and the
// opened app objects inside rt_, so a test can plant a proposal or change a role and the next
// request meets it. Install has to come before the request it should answer, but building an app
// needs no assistant.
class AssistantApiTest : public testing::ApiTest {
 protected:
  void SetUp() override {
    // A key left in the environment of whoever runs the tests could make DefaultBackend choose a
    // real model, and the offline sentences would then fail. The variables are removed for the
    // whole process and are not put back.
    for (const char* v : {"ANTHROPIC_API_KEY", "OPENROUTER_API_KEY",
                          "OPENROUTER_LIGHT_MODEL", "OPENROUTER_MODEL"})
      unsetenv(v);
    // Handlers have to be in the options before Start, because the options are moved into it. The
    // record handlers are registered as well, since several tests create and list records over
    // HTTP.
    ServeOptions so;
    RegisterAssistantHandlers(so.handlers);
    RegisterRecordHandlers(so.handlers);
    Start(std::move(so));
  }

  // Replaces the runtime's assistant, so a test can call it again and again and keep one server
  // and one app. The backend is shared: a test that holds on to its own pointer can still script
  // replies or read the calls made to it.
  void Install(std::shared_ptr<assistant::Backend> backend) {
    rt_->SetAssistant(
        std::make_shared<EngineAssistant>(std::move(backend), rt_));
  }

  // An app with tasks (name, status, due_date, notes).
  std::string NewJobsApp() {
    Answer created = Call("POST", "/api/apps", R"({"name":"Jobs"})");
    // The helper returns a string, and gtest's ASSERT macros only work in functions that return
    // void, so failures here are recorded with EXPECT and the test goes on.
    EXPECT_EQ(created.status, 201);
    const std::string app = created.body.Find("uuid")->as_string();
    // The operations are listed in dependency order: the document type first, then the fields and
    // the view that name it. Later tests lean on the details, such as name being required and
    // status storing "open" and "done" under the labels "Open" and "Done".
    Answer changed =
        Call("POST", "/api/apps/" + app + "/design/change", R"({"operations":[
      {"op":"add_document_type","params":{"documentType":{"name":"task","label":"Task","titleField":"name"}}},
      {"op":"add_field","params":{"documentType":"task","field":{"name":"name","label":"Name","type":"text","required":true}}},
      {"op":"add_field","params":{"documentType":"task","field":{"name":"status","label":"Status","type":"select","options":[{"value":"open","label":"Open"},{"value":"done","label":"Done"}]}}},
      {"op":"add_field","params":{"documentType":"task","field":{"name":"due_date","label":"Due date","type":"date"}}},
      {"op":"add_view","params":{"view":{"name":"tasks","documentType":"task"}}}]})");
    EXPECT_EQ(changed.status, 200) << json::WriteCompact(changed.body);
    return app;
  }

  // The body goes through the JSON writer and not through string joining, so a message with quotes
  // in it stays valid JSON.
  Answer Ask(const std::string& app, std::string_view message) {
    return Call(
        "POST", "/api/apps/" + app + "/assistant",
        json::WriteCompact(json::Object{{"message", json::Value(message)}}));
  }
  Answer Apply(const std::string& app, std::string_view id) {
    return Call(
        "POST", "/api/apps/" + app + "/assistant/apply",
        json::WriteCompact(json::Object{{"proposalId", json::Value(id)}}));
  }
  // An empty result means that the answer offered nothing to apply. Tests use it both ways: to
  // take the id for Apply, and to check that a plain answer stored no proposal.
  std::string Id(const Answer& a) {
    const json::Value* id = a.body.Find("proposalId");
    return id != nullptr && id->is_string() ? id->as_string() : std::string();
  }
  // Fetches the app's bundle anew at each call, so a check made after an apply sees the changed
  // design and not one read earlier.
  design::BundlePtr Design(const std::string& app) {
    auto opened = rt_->OpenApp(app);
    EXPECT_TRUE(opened.has_value());
    return (*opened)->Bundle();
  }
  // A failed listing gives -1, so it cannot pass for an empty collection in the tests that expect
  // 0.
  int64_t Count(const std::string& app, std::string_view type) {
    auto opened = rt_->OpenApp(app);
    documents::ListOptions o;
    auto docs = (*opened)->store->List(type, o);
    return docs ? static_cast<int64_t>(docs->size()) : -1;
  }
};

// The design sentences run one after another on a single app, each applied before the next is
// asked, so every later sentence is judged against the design the earlier ones left behind.
TEST_F(AssistantApiTest, OfflineRuleBackendAnswersItsSentences) {
  Install(assistant::DefaultBackend());
  const std::string app = NewJobsApp();

  // The sentence says "tasks" while the type is called "task". Finding the new field on the "task"
  // form shows that the plural was matched to the type.
  Answer add = Ask(app, "add a priority field to tasks");
  ASSERT_EQ(add.status, 200);
  ASSERT_FALSE(Id(add).empty()) << json::WriteCompact(add.body);
  EXPECT_EQ(add.body.Find("proposal")->Find("operations")->as_array().size(),
            1u);
  ASSERT_EQ(Apply(app, Id(add)).status, 200);
  EXPECT_NE(Design(app)->FormFor("task")->FieldByName("priority"), nullptr);

  // The field is named by its label here, "due date", and has to be traced to the stored name
  // due_date. The existing field becomes required; no second one is expected.
  Answer require = Ask(app, "require the due date on tasks");
  ASSERT_FALSE(Id(require).empty()) << json::WriteCompact(require.body);
  ASSERT_EQ(Apply(app, Id(require)).status, 200);
  EXPECT_TRUE(Design(app)->FormFor("task")->FieldByName("due_date")->required);

  // The view's name is derived from the type and the grouping field: "task" and "status" give
  // "task_by_status". Being grouped, it is shown as a board.
  Answer board = Ask(app, "create a view of tasks grouped by status");
  ASSERT_FALSE(Id(board).empty()) << json::WriteCompact(board.body);
  ASSERT_EQ(Apply(app, Id(board)).status, 200);
  ASSERT_TRUE(Design(app)->views.contains("task_by_status"));
  EXPECT_EQ(Design(app)->views.at("task_by_status").display_mode, "board");

  // Hiding records is only explained: nothing is stored to apply.
  Answer hide = Ask(app, "hide salaries from editors");
  EXPECT_EQ(hide.status, 200);
  EXPECT_TRUE(Id(hide).empty());
  EXPECT_NE(hide.body.Find("message")->as_string().find("Settings"),
            std::string::npos);

  Answer help = Ask(app, "what's the weather like");
  EXPECT_EQ(help.body.Find("message")->as_string(), assistant::kRuleHelp);

  // A whole app from one sentence, then applied.
  Answer proposed = Call(
      "POST", "/api/assistant/new-app",
      R"({"message":"create a CRM app with customers, contacts and tasks"})");
  ASSERT_EQ(proposed.status, 200) << json::WriteCompact(proposed.body);
  EXPECT_EQ(proposed.body.Find("name")->as_string(), "CRM");
  // Three nouns in the sentence, customers, contacts and tasks, give three document types. The
  // three example records are only counted in the proposal; they come into being at apply, where
  // one customer is found.
  EXPECT_EQ(proposed.body.Find("documentTypes")->as_array().size(), 3u);
  EXPECT_EQ(proposed.body.Find("sampleDocs")->number_text(), "3");
  // A proposed app has no uuid yet, so it is applied through an endpoint of its own that takes
  // only the proposal's id. The answer is 201 with the new app's uuid, where applying to an
  // existing app answers 200.
  Answer made = Call("POST", "/api/assistant/new-app/apply",
                     json::WriteCompact(json::Object{
                         {"proposalId", *proposed.body.Find("proposalId")}}));
  ASSERT_EQ(made.status, 201) << json::WriteCompact(made.body);
  const std::string crm = made.body.Find("uuid")->as_string();
  // The request did not say whether the app should be standalone, so this pins the default.
  EXPECT_TRUE(made.body.Find("standalone")->as_bool());
  EXPECT_EQ(Count(crm, "customer"), 1);
  EXPECT_EQ(Design(crm)->forms.size(), 3u);
}

TEST_F(AssistantApiTest, AProposalIsAppliedOnceEvenFromTwoTabs) {
  auto backend = std::make_shared<ScriptedBackend>();
  std::string rows;
  for (int i = 0; i < 20; ++i) {
    if (i > 0) rows += ",";
    // The raw string stops inside the open quote of the name, and the last piece closes it. For i
    // = 0 the row reads {"type":"task","payload":{"name":"T0"}}.
    rows +=
        R"({"type":"task","payload":{"name":"T)" + std::to_string(i) + R"("}})";
  }
  backend->Add(
      R"({"message":"Twenty tasks.","proposal":{"summary":"Add tasks","dataUpdates":[)" +
      rows + "]}}");
  Install(backend);
  const std::string app = NewJobsApp();
  Answer asked = Ask(app, "add twenty tasks");
  const std::string id = Id(asked);
  ASSERT_FALSE(id.empty()) << json::WriteCompact(asked.body);
  // The card carries a count of the rows to add. number_text compares the number as it is written
  // in the JSON, hence the string "20".
  EXPECT_EQ(asked.body.Find("proposal")
                ->Find("addData")
                ->Find("count")
                ->number_text(),
            "20");
  // The vector has its full size before the threads start and each thread writes only its own
  // element, so no lock is needed. The results are read after both joins.
  std::vector<int> statuses(2);
  std::thread a([&] { statuses[0] = Apply(app, id).status; });
  std::thread b([&] { statuses[1] = Apply(app, id).status; });
  a.join();
  b.join();
  // Either thread may win, so the statuses are sorted before they are compared. One apply gets 200
  // and the other finds the proposal gone, 404.
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<int>{200, 404}));
  // Twenty and not forty: the losing request must not have written rows of its own before it was
  // turned away.
  EXPECT_EQ(Count(app, "task"), 20);
  Answer again = Apply(app, id);
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.body.Find("error")->as_string(),
            "runtime: proposal not found");
}

TEST_F(AssistantApiTest, AStaleProposalAnswersConflictAndGoes) {
  auto backend = std::make_shared<ScriptedBackend>();
  // The proposed update replaces the status field with a version that has only the "open" option.
  // Applied over a form changed in the meantime, it would rest on a form the person was not shown.
  backend->Add(
      R"({"message":"ok","proposal":{"operations":[{"op":"update_field","params":{"documentType":"task","name":"status","field":{"name":"status","label":"State","type":"select","options":[{"value":"open","label":"Open"}]}}}]}})");
  Install(backend);
  const std::string app = NewJobsApp();
  const std::string id = Id(Ask(app, "relabel status"));
  ASSERT_FALSE(id.empty());
  // The form moves on in another tab.
  ASSERT_EQ(
      Call(
          "POST", "/api/apps/" + app + "/design/change",
          R"({"operations":[{"op":"add_field","params":{"documentType":"task","field":{"name":"x","type":"text"}}}]})")
          .status,
      200);
  // The other tab added a field x and left status alone, yet the proposal counts as stale. A
  // change elsewhere in the same form is enough; the two need not touch the same field.
  Answer stale = Apply(app, id);
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.body.Find("code")->as_string(), "proposal_stale");
  EXPECT_FALSE(stale.body.Find("stale")->as_array().empty());
  // The conflict used the proposal up, so a second try answers 404 and not 409 again. The person
  // has to ask anew.
  EXPECT_EQ(Apply(app, id).status, 404);
}

TEST_F(AssistantApiTest, RightsAreCheckedAgainAtApply) {
  auto backend = std::make_shared<ScriptedBackend>();
  const std::string change =
      R"({"message":"ok","proposal":{"operations":[{"op":"add_field","params":{"documentType":"task","field":{"name":"x","type":"text"}}}]}})";
  backend->Add(change);
  Install(backend);
  const std::string app = NewJobsApp();
  const std::string id = Id(Ask(app, "add x"));
  ASSERT_FALSE(id.empty());
  // The app turns out to be shared, and the asker's role no longer allows a
  // design change (a role the program does not know counts as reader).
  auto opened = rt_->OpenApp(app);
  // This handle is the app object the server works with too. Turning standalone off on it makes
  // the role count, because a standalone app has no permissions to check.
  ASSERT_TRUE(opened.has_value());
  (*opened)->standalone = false;
  ASSERT_TRUE(appdb::SetManifestValue(*(*opened)->db, "self_role", "visitor"));
  // The proposal was made while the change was allowed, so a check at ask time alone would let it
  // through. A refusal for rights leaves the proposal stored, unlike a stale one, which is why the
  // later apply with the role restored succeeds.
  Answer refused = Apply(app, id);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(Design(app)->FormFor("task")->FieldByName("x"), nullptr);
  // With the role back, the proposal kept can be applied.
  ASSERT_TRUE(appdb::SetManifestValue(*(*opened)->db, "self_role", "designer"));
  EXPECT_EQ(Apply(app, id).status, 200);
}

TEST_F(AssistantApiTest, DataQuestionsAreAnsweredFromTheRecords) {
  auto backend = std::make_shared<ScriptedBackend>();
  // The model gives an empty message and two queries, so the text of the answer has to come from
  // the records. The first query filters on open tasks, the second counts tasks for each status.
  backend->Add(
      R"({"message":"","dataQueries":[{"documentType":"task","filter":{"field":"status","op":"eq","value":"open"}},{"documentType":"task","aggregate":"count","groupBy":"status"}]})");
  Install(backend);
  const std::string app = NewJobsApp();
  for (std::string_view s : {"open", "open", "done"}) {
    // The first piece ends inside the open quote of the status value and the last piece closes it,
    // so the loop stores two open tasks and one done.
    Call("POST", "/api/apps/" + app + "/docs",
         std::string(R"({"type":"task","payload":{"name":"x","status":")") +
             std::string(s) + "\"}}");
  }
  Answer a = Ask(app, "how many open tasks, and by status?");
  ASSERT_EQ(a.status, 200);
  EXPECT_TRUE(Id(a).empty());
  const std::string message = a.body.Find("message")->as_string();
  // The blank line is the join between the two answers, one for each query.
  EXPECT_NE(message.find("\n\n"), std::string::npos) << message;
  // Two queries were asked but only one entry comes back under "queries". Its count of 2 fits the
  // two open records among open, open and done.
  ASSERT_EQ(a.body.Find("queries")->as_array().size(), 1u);
  EXPECT_EQ(a.body.Find("queries")->as_array()[0].Find("count")->number_text(),
            "2");
}

TEST_F(AssistantApiTest, NewAppExamplesFireNoWorkflow) {
  Install(assistant::DefaultBackend());
  // The proposal is built by hand and put straight into the store. No model or rule takes part, so
  // the test controls exactly which workflow and which examples reach the apply.
  assistant::NewAppProposal p;
  p.name = "Orders";
  p.application =
      design::ParseApplication(
          json::Parse(
              R"({"name":"Orders","documentTypes":[{"name":"order","label":"Order","titleField":"name"},{"name":"log","label":"Log"}]})")
              ->as_object())
          .value();
  p.forms.push_back(
      design::ParseForm(
          json::Parse(
              R"({"documentType":"order","fields":[{"name":"name","type":"text"}]})")
              ->as_object())
          .value());
  p.forms.push_back(
      design::ParseForm(
          json::Parse(
              R"({"documentType":"log","fields":[{"name":"note","type":"text"}]})")
              ->as_object())
          .value());
  // The workflow listens for new orders and writes a log record for each. If creating the examples
  // set it off, the two orders below would leave two logs.
  p.workflows.push_back(
      json::Parse(
          R"({"name":"Log orders","trigger":{"kind":"document_created","documentType":"order"},"steps":[{"op":"create_document","params":{"type":"log","title":"Echo"}}]})")
          ->as_object());
  // The second example has no title of its own, only a name in its payload, and still has to be
  // created.
  p.sample_docs = {
      {"order", "First", json::Object{{"name", json::Value("First")}}},
      {"order", "", json::Object{{"name", json::Value("Second")}}}};
  rt_->Proposals().PutNewApp("0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e6f", p);
  Answer made = Call(
      "POST", "/api/assistant/new-app/apply",
      R"({"proposalId":"0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e6f","standalone":true})");
  ASSERT_EQ(made.status, 201) << json::WriteCompact(made.body);
  const std::string app = made.body.Find("uuid")->as_string();
  // Only the two examples: the workflow that would log each did not run.
  EXPECT_EQ(Count(app, "order"), 2);
  EXPECT_EQ(Count(app, "log"), 0);
  auto opened = rt_->OpenApp(app);
  // An empty log collection alone would not prove much, since a queued run could still write
  // later. The queue itself therefore has to be empty too.
  auto queued = (*opened)->db->Query("SELECT count(*) FROM workflow_queue");
  ASSERT_TRUE(queued.has_value());
  EXPECT_EQ((*queued)[0].Int64(0), 0);
  // Although it did not run for the examples, the workflow is part of the new app's design.
  EXPECT_EQ(Design(app)->workflows.size(), 1u);
  Answer again =
      Call("POST", "/api/assistant/new-app/apply",
           R"({"proposalId":"0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e6f"})");
  // This endpoint words its 404 differently from the apply on an existing app, so the two texts
  // are checked separately.
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.body.Find("error")->as_string(),
            "proposal not found (already applied, or lost to a restart)");
}

// The offline rule backend speaks set phrases about the design and writes
// no workflows, so the compile endpoint is not offered while only it would
// answer: not alone, and not behind a relay with no session to relay on.
TEST_F(AssistantApiTest, WorkflowsAreCompiledOnlyWithAModelBehind) {
  const std::string app = NewJobsApp();
  struct Case {
    std::string name;
    std::shared_ptr<assistant::Backend> backend;
    int status;
  };
  // Without a session the relay falls back on the backend it wraps, so it is judged by that one:
  // 503 over the rules, 200 over a model. No reply is scripted for the model cases; their 200
  // shows that the endpoint is offered, not that a workflow was compiled.
  const std::vector<Case> cases = {
      {"the rule backend", std::make_shared<assistant::RuleBackend>(), 503},
      {"a relay without a session over the rule backend",
       std::make_shared<HostedAssistantBackend>(
           rt_, std::make_shared<assistant::RuleBackend>()),
       503},
      {"a model", std::make_shared<ScriptedBackend>(), 200},
      {"a relay without a session over a model",
       std::make_shared<HostedAssistantBackend>(
           rt_, std::make_shared<ScriptedBackend>()),
       200},
  };
  for (const Case& c : cases) {
    Install(c.backend);
    Answer a = Call("POST", "/api/apps/" + app + "/workflows/compile",
                    R"({"prompt":"email me"})");
    EXPECT_EQ(a.status, c.status)
        << c.name << ": " << json::WriteCompact(a.body);
    if (c.status == 503) {
      EXPECT_EQ(a.body.Find("error")->as_string(),
                "the assistant is not available on this installation")
          << c.name;
    }
  }
}

// With nothing installed, the chat still answers 200 and explains itself in a sentence, while the
// new-app and compile endpoints answer 503.
TEST_F(AssistantApiTest, WithoutAnAssistant) {
  const std::string app = NewJobsApp();
  Answer chat = Ask(app, "hi");
  EXPECT_EQ(chat.status, 200);
  EXPECT_EQ(chat.body.Find("message")->as_string(), kAssistantNotConfigured);
  EXPECT_EQ(
      Call("POST", "/api/assistant/new-app", R"({"message":"a crm"})").status,
      503);
  Answer compile = Call("POST", "/api/apps/" + app + "/workflows/compile",
                        R"({"prompt":"email me"})");
  EXPECT_EQ(compile.status, 503);
  EXPECT_EQ(compile.body.Find("error")->as_string(),
            "the assistant is not available on this installation");
  // Bad bodies are refused before anything is asked.
  EXPECT_EQ(Ask(app, "").status, 422);
  EXPECT_EQ(
      Call("POST", "/api/apps/" + app + "/assistant/apply", R"({})").status,
      422);
  // A prompt of nothing but spaces counts as empty. The 422 in place of the 503 above shows that
  // the body is checked before the assistant is looked for.
  EXPECT_EQ(Call("POST", "/api/apps/" + app + "/workflows/compile",
                 R"({"prompt":"   "})")
                .status,
            422);
  // A role that is a number makes the body the wrong shape, which is 400. A well-formed body that
  // lacks its content gets 422.
  EXPECT_EQ(Call("POST", "/api/apps/" + app + "/assistant",
                 R"({"message":"x","history":[{"role":1}]})")
                .status,
            400);
}

// Each failure of the language model reaches the person as a sentence.
TEST_F(AssistantApiTest, ModelFailuresAsThePersonSeesThem) {
  // Set up before any request, so that it captures the log lines of the whole test for the key
  // check at the end.
  base::LogCapture quiet;
  auto fake = fakes::FakeModel::Start().value();
  // The real client code runs here, but base_url points it at the fake model on this machine, so
  // the tests cover how it reads streams and statuses without calling the service.
  auto backend = std::make_shared<assistant::ClaudeBackend>();
  backend->api_key = "secret-test-key";
  backend->base_url = fake->Origin();
  Install(backend);
  struct Case {
    std::string name;
    fakes::ModelReply reply;
    std::string sentence;
  };
  // The text is an unfinished JSON object and the stop reason says the length limit was reached.
  // The reason must win over the broken JSON, giving the "too big" sentence and not the "garbled"
  // one.
  fakes::ModelReply cut{.pieces = {"{\"message\":\"x\""},
                        .stop_reason = "max_tokens"};
  // A default reply has no pieces at all. The stream itself is in order but holds no text, so it
  // counts as garbled and not as unreachable.
  fakes::ModelReply empty;
  fakes::ModelReply no_end{.pieces = {"{"}, .no_end = true};
  fakes::ModelReply errored{.pieces = {"{"},
                            .error_event = true,
                            .error_type = "overloaded_error",
                            .error_message = "x"};
  fakes::ModelReply bad{.pieces = {"{"}, .bad_json = true};
  // The shift gives 1,048,576, so the line asked for is 1,048,577 long, one more than 1 Mi. An
  // overlong line ends in the same sentence as a broken connection.
  fakes::ModelReply long_line{.pieces = {"{"}, .long_line = (1u << 20) + 1};
  fakes::ModelReply down{
      .status = 500,
      .error_body = R"({"error":{"type":"api_error","message":"down"}})"};
  // An error status has to be handled without any JSON body to explain it.
  fakes::ModelReply down_bare{.status = 503};
  const std::vector<Case> cases = {
      {"cut at the limit", cut, std::string(assistant::say::kTooBig)},
      {"no text", empty, std::string(assistant::say::kGarbled)},
      {"no end", no_end, std::string(assistant::say::kUnreachable)},
      {"error event", errored, std::string(assistant::say::kUnreachable)},
      {"bad json", bad, std::string(assistant::say::kUnreachable)},
      {"long line", long_line, std::string(assistant::say::kUnreachable)},
      {"error status", down, std::string(assistant::say::kUnreachable)},
      {"error status without body", down_bare,
       std::string(assistant::say::kUnreachable)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset comes before each new script so that the reply of the previous case cannot answer this
    // one.
    fake->Reset();
    fake->Script("", c.reply);
    Answer a = Call("POST", "/api/assistant/new-app", R"({"message":"a crm"})");
    EXPECT_EQ(a.status, 422);
    EXPECT_EQ(a.body.Find("error")->as_string(), c.sentence);
  }
  // The chat answers a failure with its fixed sentence, too.
  const std::string app = NewJobsApp();
  fake->Reset();
  fake->Script("", down);
  // The same 500 from the model that gave 422 on the new-app endpoint gives 502 here: each
  // endpoint has its own status for a failed model.
  Answer chat = Ask(app, "hi");
  EXPECT_EQ(chat.status, 502);
  EXPECT_EQ(chat.body.Find("error")->as_string(),
            "The assistant couldn't do that just now. Try again in a moment.");
  // No key is ever logged.
  for (const std::string& line : quiet.Messages())
    EXPECT_EQ(line.find("secret-test-key"), std::string::npos) << line;
}

// A model service that refuses the key, has no credit left for it or does
// not know the model is said in its own sentence on every road, with a code
// that tells the page not to offer a retry.
TEST_F(AssistantApiTest, RefusalsOfTheModelServiceAreSaidPlainly) {
  base::LogCapture quiet;
  auto fake = fakes::FakeModel::Start().value();
  const std::string app = NewJobsApp();
  struct Case {
    std::string name;
    fakes::ModelReply reply;
    std::string code;
    assistant::Refusal refusal;
  };
  // Neither the status nor the error type is enough alone. The 400 with invalid_request_error is a
  // general error whose message tells that credit ran out, and it has to end in the same code as
  // the 402. Both 401 and 403 end as a rejected key.
  const std::vector<Case> cases = {
      {"key rejected",
       {.status = 401,
        .error_body =
            R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})"},
       "key_rejected",
       assistant::Refusal::kKeyRejected},
      {"key without rights",
       {.status = 403,
        .error_body =
            R"({"error":{"type":"permission_error","message":"not allowed"}})"},
       "key_rejected",
       assistant::Refusal::kKeyRejected},
      {"credit used up",
       {.status = 400,
        .error_body =
            R"({"error":{"type":"invalid_request_error","message":"Your credit balance is too low to access the API."}})"},
       "no_credit",
       assistant::Refusal::kNoCredit},
      {"billing",
       {.status = 402,
        .error_body = R"({"error":{"type":"billing_error","message":"pay"}})"},
       "no_credit",
       assistant::Refusal::kNoCredit},
      {"unknown model",
       {.status = 404,
        .error_body =
            R"({"error":{"type":"not_found_error","message":"model: claude-nope"}})"},
       "unknown_model",
       assistant::Refusal::kUnknownModel},
  };
  // The whole table runs once for each client, since each has its own reading of error replies and
  // both must arrive at the same codes and sentences.
  for (bool router : {false, true}) {
    std::shared_ptr<assistant::Backend> backend;
    if (router) {
      auto r = std::make_shared<assistant::OpenRouterBackend>();
      r->api_key = "secret-test-key";
      r->base_url = fake->RouterBase();
      backend = r;
    } else {
      auto c = std::make_shared<assistant::ClaudeBackend>();
      c->api_key = "secret-test-key";
      c->base_url = fake->Origin();
      backend = c;
    }
    Install(backend);
    for (const Case& c : cases) {
      // The router says only a message; its type lives in that message.
      if (router && c.name == "key without rights") continue;
      SCOPED_TRACE(std::string(router ? "router: " : "messages: ") + c.name);
      fake->Reset();
      fakes::ModelReply reply = c.reply;
      // The router reports an unknown model with 400 and a message only, so the 404 reply of the
      // table is swapped for one in that form. The expected code and sentence stay those of the
      // table.
      if (router && c.name == "unknown model") {
        reply = {
            .status = 400,
            .error_body =
                R"({"error":{"message":"nope/x is not a valid model ID","code":400}})"};
      }
      // Scripted once for the four requests that follow: the plain chat, the streamed chat, the
      // new app and the workflow compile. Each of them has to meet the same refusal.
      fake->Script("", reply);
      const std::string sentence(assistant::RefusalSentence(c.refusal));
      Answer chat = Ask(app, "hi");
      EXPECT_EQ(chat.status, 502);
      EXPECT_EQ(chat.body.Find("error")->as_string(), sentence);
      ASSERT_NE(chat.body.Find("code"), nullptr);
      EXPECT_EQ(chat.body.Find("code")->as_string(), c.code);
      // The request is written out by hand because it needs an Accept header that asks for an
      // event stream. It must then bring the server's token itself.
      auto stream = testing::RawRoundTrip(
          port_,
          testing::RawRequest("POST", "/api/apps/" + app + "/assistant", port_,
                              "Authorization: Bearer " + server_->token() +
                                  "\r\nAccept: text/event-stream\r\n",
                              R"({"message":"hi"})"));
      // In a stream the refusal comes as an error event, and the code has to be in its data, so
      // that a page reading the stream can decide about a retry as it does for a plain answer.
      EXPECT_NE(stream.body.find("event: error\ndata: "), std::string::npos);
      EXPECT_NE(stream.body.find("\"code\":\"" + c.code + "\""),
                std::string::npos)
          << stream.body;
      Answer made =
          Call("POST", "/api/assistant/new-app", R"({"message":"a crm"})");
      EXPECT_EQ(made.status, 422);
      EXPECT_EQ(made.body.Find("error")->as_string(), sentence);
      Answer compiled = Call("POST", "/api/apps/" + app + "/workflows/compile",
                             R"({"prompt":"email me when a task is done"})");
      // The compile endpoint reports the refusal as an ordinary answer: status 200 with the
      // sentence under "message", where the chat gives 502 and the new app 422 with it under
      // "error".
      EXPECT_EQ(compiled.status, 200);
      EXPECT_EQ(compiled.body.Find("message")->as_string(), sentence);
    }
  }
  // A plain failure is still one to try again: no code.
  fake->Reset();
  fake->Script("", {.status = 500});
  // The router client from the last round of the loop is still installed and answers here. The
  // code has to be absent altogether, since its presence is what marks a refusal.
  Answer down = Ask(app, "hi");
  EXPECT_EQ(down.status, 502);
  EXPECT_EQ(down.body.Find("code"), nullptr);
  for (const std::string& line : quiet.Messages())
    EXPECT_EQ(line.find("secret-test-key"), std::string::npos) << line;
}

// What a proposal names is held to the app before it is offered: views
// grouped, sorted or filtered by fields the form lacks are refused (after
// the model's one corrected attempt), records keep only the keys their form
// has and never land in a collection the model did not name, the offline
// rules ask for a field's name instead of making one up, choice labels
// become stored values, people read as their names, and a change too large
// to make says how many records it would go through.
TEST_F(AssistantApiTest, ProposalsAreHeldToTheApp) {
  // Set before any app is made, so that the last case can expect "me" on the card to read as this
  // name.
  ASSERT_TRUE(rt_->Profile().SetLocalUser("Ann Lee", "ann@example.com"));
  const std::string grouped_by_missing =
      R"({"message":"A board by priority.","proposal":{"summary":"Board","operations":[{"op":"add_view","params":{"view":{"name":"by_priority","documentType":"task","displayMode":"board","groupBy":{"field":"priority_level"}}}}]}})";
  // One row is one conversation on an app of its own. The number of model replies also steers the
  // checks: none selects the offline rules, and two means that the app must have sent the first
  // reply back for correction.
  struct Case {
    std::string name;
    std::string message;
    // The model's replies in order; none: the offline rules answer.
    std::vector<std::string> model;
    bool proposed;
    // A piece of the message, or of the card when proposed.
    std::string says;
    // Checked after the proposal is applied (or at once when none is).
    std::function<void(const std::string& app)> then = nullptr;
  };
  // Returns a copy of the view, or nothing when the design has none by that name, so callers do
  // not hold a reference into a bundle that may be gone.
  auto view_of = [&](const std::string& app, const std::string& name) {
    auto b = Design(app);
    return b->views.contains(name)
               ? std::optional<design::View>(b->views.at(name))
               : std::nullopt;
  };
  const std::vector<Case> cases = {
      {"offline: a board grouped by a field the form lacks",
       "create a view of task grouped by priority",
       {},
       false,
       "That change would not apply to this app, so nothing was changed: the "
       "Task form has no \u201cpriority\u201d field to group by",
       [&](const std::string& app) {
         // The name checked is the one the rules would derive from "task" and "priority", so its
         // absence shows that the refused view was not stored under it.
         EXPECT_FALSE(view_of(app, "task_by_priority"));
       }},
      {"a model's board by a missing field, refused twice",
       "a board by priority",
       {grouped_by_missing, grouped_by_missing},
       false,
       "nothing was changed: the Task form has no \u201cpriority_level\u201d "
       "field to group by"},
      {"a model's board by a missing field, corrected",
       "a board by priority",
       {grouped_by_missing,
        R"({"message":"A board by status.","proposal":{"summary":"Board","operations":[{"op":"add_view","params":{"view":{"name":"by_status","documentType":"task","displayMode":"board","groupBy":{"field":"status"}}}}]}})"},
       true,
       "Board",
       [&](const std::string& app) {
         // Only the second reply groups by a field the form has, so finding by_status grouped by
         // status means the corrected attempt was the one applied.
         auto v = view_of(app, "by_status");
         ASSERT_TRUE(v && v->group_by);
         EXPECT_EQ(v->group_by->field, "status");
       }},
      {"records of a collection the app does not have",
       "add a task",
       {R"({"message":"Added Call Ann.","proposal":{"summary":"Add","dataUpdates":[{"type":"taks","payload":{"name":"Call Ann","status":"open"}}]}})"},
       false,
       "This app has no \u201ctaks\u201d collection, so I have not added those "
       "records. Which collection should they go in?",
       [&](const std::string& app) { EXPECT_EQ(Count(app, "task"), 0); }},
      {"records named by their collection's label keep only the form's keys",
       "add a task",
       {R"({"message":"Added.","proposal":{"summary":"Add","dataUpdates":[{"type":"Task","payload":{"name":"Call Ann","status":"open","priority_level":"high","colour":"red"}}]}})"},
       true,
       "Left out \u201ccolour\u201d and \u201cpriority_level\u201d: the Task "
       "form has no such fields.",
       [&](const std::string& app) {
         // The model gave the label "Task" where the type is "task", and four keys where the form
         // knows two of them. The record must land in "task" with name and status only. It is the
         // sole record because the loop below cleared the two it seeded.
         auto opened = rt_->OpenApp(app);
         auto docs = (*opened)->store->List("task", {});
         ASSERT_TRUE(docs && docs->size() == 1u);
         EXPECT_EQ(json::WriteCompact(*(*docs)[0].payload),
                   R"({"name":"Call Ann","status":"open"})");
       }},
      {"offline: a field without a name",
       "add a field to tasks",
       {},
       false,
       "What should the new field on task be called?"},
      {"offline: \"new\" is no name",
       "add new field to tasks",
       {},
       false,
       "What should the new field on task be called?"},
      {"offline: a kind of field is no name",
       "add a text field to tasks",
       {},
       false,
       "What should the new text field on task be called?"},
      {"offline: a name after \"new\"",
       "add a new start date field to tasks",
       {},
       true,
       "Start Date",
       [&](const std::string& app) {
         EXPECT_NE(Design(app)->FormFor("task")->FieldByName("start_date"),
                   nullptr);
       }},
      {"offline: a filter on a choice's label",
       "create a view of tasks where status is Done",
       {},
       true,
       "",
       [&](const std::string& app) {
         // A view with a filter and no grouping is named "task_view". The person wrote the label
         // "Done", and the filter must hold the stored value "done", or it would match no record.
         auto v = view_of(app, "task_view");
         ASSERT_TRUE(v && v->filter);
         EXPECT_EQ(
             json::WriteCompact(design::FilterToJson(v->filter)),
             R"({"kind":"condition","field":"status","op":"eq","value":"done"})");
       }},
      {"a model's record change filtered by a label in capitals",
       "reopen the finished tasks",
       {R"({"message":"Reopening.","proposal":{"summary":"Reopen","dataChanges":[{"documentType":"task","filter":{"field":"status","op":"in","value":["DONE"]},"set":{"status":"open"}}]}})"},
       true,
       "Status \u2192 Open",
       [&](const std::string& app) {
         // Both seeded tasks are done. If "DONE" were not turned into the stored "done", the
         // filter would match nothing and both would still be done after the apply.
         auto opened = rt_->OpenApp(app);
         auto docs = (*opened)->store->List("task", {});
         ASSERT_TRUE(docs.has_value());
         for (const model::Document& d : *docs)
           EXPECT_EQ(d.payload->Find("status")->as_string(), "open") << d.title;
       }},
      {"a person set by a record change reads as their name",
       "make me the owner of Call Ann",
       {R"({"message":"Done.","proposal":{"summary":"Owner","dataChanges":[{"documentType":"task","filter":{"field":"name","op":"eq","value":"Call Ann"},"set":{"owner":"me"}}]}})"},
       true,
       "Owner \u2192 Ann Lee"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto backend = std::make_shared<ScriptedBackend>();
    for (const std::string& r : c.model) backend->Add(r);
    Install(c.model.empty() ? assistant::DefaultBackend()
                            : std::shared_ptr<assistant::Backend>(backend));
    // Each case gets a new app, so views, fields and records of an earlier case cannot sway this
    // one.
    const std::string app = NewJobsApp();
    ASSERT_EQ(
        Call(
            "POST", "/api/apps/" + app + "/design/change",
            R"({"operations":[{"op":"add_field","params":{"documentType":"task","field":{"name":"owner","label":"Owner","type":"person"}}}]})")
            .status,
        200);
    // Two finished tasks give the record changes something to work on: the reopening case needs
    // both, and the owner case finds one of them by name.
    for (const char* done : {"Call Ann", "Order tiles"}) {
      ASSERT_EQ(
          Call("POST", "/api/apps/" + app + "/docs",
               json::WriteCompact(json::Object{
                   {"type", json::Value("task")},
                   {"payload", json::Object{{"name", json::Value(done)},
                                            {"status", json::Value("done")}}}}))
              .status,
          201);
    }
    // The choice hangs on the case's name: one that begins with "records" starts from an empty
    // collection. Renaming such a case, or starting another name with that word, changes what it
    // tests.
    if (c.name.starts_with("records")) {
      // Those cases count the records the proposal adds.
      auto opened = rt_->OpenApp(app);
      auto docs = (*opened)->store->List("task", {});
      ASSERT_TRUE(docs.has_value());
      for (const model::Document& d : *docs)
        ASSERT_TRUE((*opened)->store->Delete(d.uuid, d.revision_id));
    }
    Answer a = Ask(app, c.message);
    ASSERT_EQ(a.status, 200) << json::WriteCompact(a.body);
    const std::string said = json::WriteCompact(a.body);
    EXPECT_EQ(!Id(a).empty(), c.proposed) << said;
    if (!c.says.empty()) {
      // What a proposal says may stand in its card and not in the message, so the whole body is
      // searched when one is offered. Without one, the message alone must hold the text.
      const std::string shown = c.proposed
                                    ? json::WriteCompact(a.body)
                                    : a.body.Find("message")->as_string();
      EXPECT_NE(shown.find(c.says), std::string::npos) << said;
    }
    if (c.proposed) {
      Answer applied = Apply(app, Id(a));
      EXPECT_EQ(applied.status, 200) << json::WriteCompact(applied.body);
    }
    // Exactly two calls also proves the limit: when the second reply is wrong as well, the model
    // is not asked a third time. The refusal has to be the last turn the model sees, so that it
    // knows what to correct.
    if (c.model.size() == 2) {
      // The corrected attempt saw the refusal.
      ASSERT_EQ(backend->calls().size(), 2u);
      EXPECT_TRUE(backend->calls()[1].turns.back().content.starts_with(
          "The app refused that change: "));
    }
    // Runs after the apply, so it sees the design and records as the proposal left them.
    if (c.then) c.then(app);
  }

  // A view grouped by a missing field is refused by the design change too.
  const std::string app = NewJobsApp();
  Answer stored = Call(
      "POST", "/api/apps/" + app + "/design/change",
      R"({"operations":[{"op":"add_view","params":{"view":{"name":"b","documentType":"task","groupBy":{"field":"priority"}}}}]})");
  EXPECT_EQ(stored.status, 422) << json::WriteCompact(stored.body);
}

// A change of a collection too large to go through in one go gets a card of
// its own that says how many records it would go through.
TEST_F(AssistantApiTest, AChangeTooLargeSaysHowManyRecords) {
  auto backend = std::make_shared<ScriptedBackend>();
  // The change has no filter, so it covers every task in the collection.
  backend->Add(
      R"({"message":"Closing all.","proposal":{"summary":"Close","dataChanges":[{"documentType":"task","set":{"status":"done"}}]}})");
  Install(backend);
  const std::string app = NewJobsApp();
  auto opened = rt_->OpenApp(app);
  // The records are written in one batch directly in the store, which spares the test 5002 HTTP
  // requests. An error from any Create ends the batch and shows in the result checked below.
  auto written =
      (*opened)->store->RunBatch([&](documents::Batch& b) -> base::Status {
        for (int i = 0; i < 5002; ++i) {
          model::Document d;
          d.app_uuid = app;
          d.type = "task";
          d.title = "T" + std::to_string(i);
          d.payload = json::Object{{"name", json::Value(d.title)}};
          ORVANE_RETURN_IF_ERROR(b.Create(d));
        }
        return base::Ok();
      });
  ASSERT_TRUE(written.has_value()) << written.error().message();
  Answer a = Ask(app, "close every task");
  ASSERT_EQ(a.status, 200);
  const json::Value* cd = a.body.Find("proposal")->Find("changeData");
  ASSERT_NE(cd, nullptr) << json::WriteCompact(a.body);
  // Canonical writing gives the keys a fixed order, so the object can be compared as one piece of
  // text. The count is the full 5002 and is not cut off at a limit.
  EXPECT_EQ(json::WriteCanonical(*cd->Find("tooLarge")),
            R"([{"count":5002,"documentType":"task","label":"Task"}])");
}

TEST_F(AssistantApiTest, NewAppAsAnEventStream) {
  auto fake = fakes::FakeModel::Start().value();
  fake->Script(
      "",
      fakes::ModelReply::Text(
          R"({"message":"A little shop.","app":{"name":"Shop","documentTypes":[{"name":"item","label":"Item","titleField":"name"}],"forms":[{"documentType":"item","fields":[{"name":"name","type":"text"}]}]}})",
          9));
  auto backend = std::make_shared<assistant::ClaudeBackend>();
  backend->api_key = "k";
  backend->base_url = fake->Origin();
  Install(backend);
  // Each header ends with its own line break, as the raw request needs. The Accept header is what
  // turns the answer into a stream.
  std::string extra = "Authorization: Bearer " + server_->token() +
                      "\r\nAccept: text/event-stream\r\n";
  auto r = testing::RawRoundTrip(
      port_, testing::RawRequest("POST", "/api/assistant/new-app", port_, extra,
                                 R"({"message":"a shop"})"));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.GetOr("Content-Type"), "text/event-stream");
  std::string streamed;
  std::string last_event;
  // Steps through the stream by its "event: " marks, 7 characters long, with the data after a
  // 6-character "data: ". For "event: message" at position 0 the line ends at 14, so the name is
  // the 7 characters from 7. It relies on one data line for each event.
  for (size_t at = 0; (at = r.body.find("event: ", at)) != std::string::npos;) {
    const size_t nl = r.body.find('\n', at);
    last_event = r.body.substr(at + 7, nl - at - 7);
    const size_t data = r.body.find("data: ", nl) + 6;
    const size_t end = r.body.find('\n', data);
    auto v = json::Parse(r.body.substr(data, end - data));
    ASSERT_TRUE(v.has_value());
    // Only message events are joined, so the person sees the message's text grow and none of the
    // JSON of the app around it.
    if (last_event == "message") streamed += v->Find("text")->as_string();
    at = end;
  }
  EXPECT_EQ(streamed, "A little shop.");
  EXPECT_EQ(last_event, "proposal");
  // A streamed proposal is stored just as a plain one is, ready for the apply endpoint.
  EXPECT_EQ(rt_->Proposals().NewAppCount(), 1u);
}

TEST_F(AssistantApiTest, AnApplyThatWroteNothingIsNotApplied) {
  auto backend = std::make_shared<ScriptedBackend>();
  Install(backend);
  const std::string app = NewJobsApp();
  auto opened = rt_->OpenApp(app).value();
  struct Case {
    std::string name;
    std::vector<assistant::DataUpdate> rows;
    bool applied, partial;
    int64_t created, skipped;
  };
  const json::Object good{{"name", json::Value("A")}};
  // Breaks the form twice: "not an option" is not a choice of status, and the required name is
  // missing.
  const json::Object bad{{"status", json::Value("not an option")}};
  // The rows are judged one by one, so a bad row does not undo a good one: a good and a bad row
  // give one created and one skipped. In the last case one row has bad values and the other names
  // no type, so both are skipped.
  const std::vector<Case> cases = {
      {"all written", {{"", "task", "", good}}, true, false, 1, 0},
      {"half written",
       {{"", "task", "", good}, {"", "task", "", bad}},
       true,
       true,
       1,
       1},
      {"nothing written",
       {{"", "task", "", bad}, {"", "", "", good}},
       false,
       false,
       0,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = base::NewUUID();
    // Planted directly under a new id with an empty design part, so the outcome depends on the
    // data rows alone.
    rt_->Proposals().Put(id, StoredProposal{.app_uuid = opened->uuid,
                                            .proposal = json::Object{},
                                            .data = c.rows});
    Answer a = Apply(app, id);
    // The status is 200 even when nothing was written, so a caller has to read "applied".
    // "partial" is true only when some rows were written and others skipped; with nothing written
    // it is false.
    ASSERT_EQ(a.status, 200) << json::WriteCompact(a.body);
    EXPECT_EQ(a.body.Find("applied")->as_bool(), c.applied);
    EXPECT_EQ(a.body.Find("partial")->as_bool(), c.partial);
    // The count is that of this apply and not of the app: the second case expects 1 although the
    // first has already left a record there.
    EXPECT_EQ(a.body.Find("created")->number_text(), std::to_string(c.created));
    EXPECT_EQ(a.body.Find("skipped")->number_text(), std::to_string(c.skipped));
    EXPECT_EQ(a.body.Find("changeDocUuid")->as_string(), "");
  }
}

TEST_F(AssistantApiTest, TheRequestContextOfAnApp) {
  const std::string app = NewJobsApp();
  auto opened = rt_->OpenApp(app).value();
  // One more task than the three titles taken from a collection. With the loose record below, 3 +
  // 1 titles are expected where five records exist.
  for (int i = 0; i < 4; ++i) {
    Call("POST", "/api/apps/" + app + "/docs",
         R"({"type":"task","payload":{"name":"Task )" + std::to_string(i) +
             R"("}})");
  }
  // This type has records but no place in the design, and it still has to be listed for the model,
  // after the designed ones.
  Call("POST", "/api/apps/" + app + "/docs",
       R"({"type":"stored_only","title":"Loose","payload":{}})");
  assistant::AssistantContext ctx = BuildAssistantContext(*opened);
  EXPECT_EQ(ctx.app_name, "Jobs");
  EXPECT_FALSE(ctx.permissions.has_value());  // a device-only app
  EXPECT_EQ(ctx.doc_types, (std::vector<std::string>{"task", "stored_only"}));
  ASSERT_TRUE(ctx.record_counts.has_value());
  EXPECT_EQ(ctx.record_counts->at("task"), 4);
  // At most three titles from each collection.
  EXPECT_EQ(ctx.recent_doc_titles.size(), 4u);

  // Set directly on the opened app, because roles are only looked at when an app is not
  // standalone.
  opened->standalone = false;
  struct Role {
    std::string role;
    bool design, write;
  };
  // Owner and designer may change the design and write; an editor may only write; a reader may do
  // neither. "guest" is not a known role and gets a reader's rights.
  for (const Role& r : std::vector<Role>{{"owner", true, true},
                                         {"designer", true, true},
                                         {"editor", false, true},
                                         {"reader", false, false},
                                         {"guest", false, false}}) {
    ASSERT_TRUE(appdb::SetManifestValue(*opened->db, "self_role", r.role));
    // The context is built again for each role, since it is a snapshot and does not follow the
    // manifest.
    ctx = BuildAssistantContext(*opened);
    ASSERT_TRUE(ctx.permissions.has_value()) << r.role;
    EXPECT_EQ(ctx.permissions->design, r.design) << r.role;
    EXPECT_EQ(ctx.permissions->write, r.write) << r.role;
  }
  // The loop leaves the role at "guest", which may not change the design. Making the app
  // standalone again lets the design change below go through.
  opened->standalone = true;

  // A form with access rules keeps every count from the model.
  ASSERT_EQ(
      Call(
          "POST", "/api/apps/" + app + "/design/change",
          R"({"operations":[{"op":"add_field","params":{"documentType":"task","field":{"name":"owner","type":"person"}}},
                   {"op":"update_form_access","params":{"documentType":"task","access":{"readers":[{"fields":["owner"]}]}}}]})")
          .status,
      200);
  // The whole set of counts is missing, not just the count for the form with the rule.
  EXPECT_FALSE(BuildAssistantContext(*opened).record_counts.has_value());

  // An empty zone falls back to UTC; a named one is passed through, as the Paris check shows.
  assistant::WorkflowContext w = WorkflowContextFor(*opened, "");
  EXPECT_EQ(w.tz, "UTC");
  EXPECT_TRUE(w.standalone);
  EXPECT_TRUE(w.self.starts_with("user:"));
  ASSERT_FALSE(w.members.empty());
  // The person using the app comes first among the members.
  EXPECT_EQ(w.members[0].identity, w.self);
  EXPECT_EQ(WorkflowContextFor(*opened, "Europe/Paris").tz, "Europe/Paris");

  assistant::PeopleSources people = PeopleSourcesFor(rt_.get(), *opened);
  // Surrounding spaces and capitals do not matter: "  Me " finds the person using the app.
  EXPECT_EQ(people.members_named("  Me "), (std::vector<std::string>{w.self}));
  EXPECT_TRUE(people.members_named("Bob").empty());
  EXPECT_FALSE(people.name_of(w.self).empty());
  // An identity nobody here knows gives an empty name and not the raw id, so callers can tell that
  // there is no name to show.
  EXPECT_EQ(people.name_of("user:someone-else"), "");
}

// A workflow writer that compiles nothing but tells what it was given.
class EchoWriter : public assistant::BasicWorkflowWriter {
 public:
  bool Compiles() const override { return true; }
  // Only hands its arguments back. "tz" would be empty if the context came without its workflow
  // part, and "editing" tells whether an existing workflow was passed along.
  base::Result<json::Value> ProposeWorkflows(
      assistant::Engine&, const base::CancelToken&, std::string_view sentence,
      const std::optional<json::Object>& existing,
      const assistant::AssistantContext& ctx) override {
    return json::Value(
        json::Object{{"sentence", json::Value(sentence)},
                     {"tz", json::Value(ctx.workflow ? ctx.workflow->tz : "")},
                     {"editing", json::Value(existing.has_value())}});
  }
  // The strings returned are notes for the person; the proposal itself is left as it was. With the
  // zone Europe/Oslo and two sentences the note reads "zone Europe/Oslo, 2 sentences".
  std::vector<std::string> CompileNewAppWorkflows(
      assistant::Engine&, const base::CancelToken&, assistant::NewAppProposal&,
      const std::vector<std::string>& sentences,
      const std::optional<assistant::WorkflowContext>& wctx) override {
    return {"zone " + (wctx ? wctx->tz : std::string("none")) + ", " +
            std::to_string(sentences.size()) + " sentences"};
  }
};

TEST_F(AssistantApiTest, TheWorkflowWriterIsReachedThroughItsSeam) {
  auto backend = std::make_shared<ScriptedBackend>();
  // The model describes the app's workflows as plain sentences. Turning them into workflows is the
  // writer's part, so the two here should reach it as two sentences.
  backend->Add(
      R"({"message":"An app.","app":{"name":"A","workflows":["x","y"]}})");
  rt_->SetAssistant(std::make_shared<EngineAssistant>(
      backend, rt_, nullptr, std::make_shared<EchoWriter>()));
  const std::string app = NewJobsApp();
  Answer compiled =
      Call("POST", "/api/apps/" + app + "/workflows/compile",
           R"({"prompt":"  email me  ","existing":{"name":"W"}})");
  ASSERT_EQ(compiled.status, 200) << json::WriteCompact(compiled.body);
  // The prompt arrives with its spaces. A prompt of spaces alone is refused, but one with content
  // is not trimmed on the way.
  EXPECT_EQ(compiled.body.Find("sentence")->as_string(), "  email me  ");
  // The request named no time zone, so the writer is given UTC.
  EXPECT_EQ(compiled.body.Find("tz")->as_string(), "UTC");
  EXPECT_TRUE(compiled.body.Find("editing")->as_bool());
  Answer made = Call("POST", "/api/assistant/new-app",
                     R"({"message":"an app","tz":"Europe/Oslo"})");
  ASSERT_EQ(made.status, 200) << json::WriteCompact(made.body);
  // The zone comes from the request body this time, and the writer's note is added to the model's
  // message after a blank line.
  EXPECT_EQ(made.body.Find("message")->as_string(),
            "An app.\n\nzone Europe/Oslo, 2 sentences");
}

// The events of a server-sent stream, in order: name and decoded data.
std::vector<std::pair<std::string, json::Value>> EventsOf(
    const std::string& body) {
  std::vector<std::pair<std::string, json::Value>> out;
  for (size_t at = 0; (at = body.find("event: ", at)) != std::string::npos;) {
    const size_t nl = body.find('\n', at);
    const size_t data = body.find("data: ", nl) + 6;
    const size_t end = body.find('\n', data);
    // Data that cannot be parsed becomes a default value and the event is kept, so the number and
    // order of events stay right for the caller's checks.
    auto v = json::Parse(body.substr(data, end - data));
    out.emplace_back(body.substr(at + 7, nl - at - 7),
                     v ? std::move(*v) : json::Value());
    at = end;
  }
  return out;
}

TEST_F(AssistantApiTest, ChatAsAnEventStream) {
  auto fake = fakes::FakeModel::Start().value();
  auto backend = std::make_shared<assistant::ClaudeBackend>();
  backend->api_key = "k";
  backend->base_url = fake->Origin();
  Install(backend);
  const std::string app = NewJobsApp();
  std::string extra = "Authorization: Bearer " + server_->token() +
                      "\r\nAccept: text/event-stream\r\n";
  auto stream = [&](std::string_view message) {
    auto r = testing::RawRoundTrip(
        port_, testing::RawRequest(
                   "POST", "/api/apps/" + app + "/assistant", port_, extra,
                   json::WriteCompact(
                       json::Object{{"message", json::Value(message)}})));
    // A stream answers 200 even when the model fails, because the status goes out before the
    // outcome is known. The failure's own status travels in the error event.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers.GetOr("Content-Type"), "text/event-stream");
    return EventsOf(r.body);
  };

  // The message arrives piece by piece as the model writes it; then the
  // whole answer, the same object a plain request gets, with its proposal
  // stored to apply.
  fake->Script(
      "",
      fakes::ModelReply::Text(
          R"({"message":"Two tasks \"for\" you.","proposal":{"summary":"Add two tasks","dataUpdates":[{"type":"task","payload":{"name":"Call Ann"}},{"type":"task","payload":{"name":"Order tiles"}}]}})",
          11));
  auto events = stream("add two tasks");
  // Two message pieces and the closing reply are the least that can show streaming at work.
  ASSERT_GE(events.size(), 3u);
  std::string streamed;
  size_t pieces = 0;
  // Leaves out the last event, which is the reply. Writing i + 1 < size, and not i < size - 1,
  // avoids wrapping round on an unsigned size of zero.
  for (size_t i = 0; i + 1 < events.size(); ++i) {
    ASSERT_EQ(events[i].first, "message");
    streamed += events[i].second.Find("text")->as_string();
    ++pieces;
  }
  // The quotes are escaped in the model's JSON and must arrive decoded, wherever the pieces happen
  // to be cut.
  EXPECT_EQ(streamed, "Two tasks \"for\" you.");
  EXPECT_GT(pieces, 1u);
  ASSERT_EQ(events.back().first, "reply");
  const json::Value& reply = events.back().second;
  EXPECT_EQ(reply.Find("message")->as_string(), "Two tasks \"for\" you.");
  EXPECT_EQ(
      reply.Find("proposal")->Find("addData")->Find("count")->number_text(),
      "2");
  // The proposal id from the stream goes to the ordinary apply endpoint, which shows that the
  // streamed answer stored its proposal as well.
  Answer applied = Apply(app, reply.Find("proposalId")->as_string());
  EXPECT_EQ(applied.status, 200);
  EXPECT_EQ(Count(app, "task"), 2);

  // A failure ends the stream with its sentence and the status a plain
  // request would have answered; what arrived before it stays sent.
  fake->Reset();
  fake->Script("", fakes::ModelReply{.pieces = {"{\"message\":\"Half of"},
                                     .error_event = true,
                                     .error_type = "overloaded_error",
                                     .error_message = "x"});
  events = stream("and again");
  // One piece of text and the error, and no reply event after them: the error is what closes a
  // failed stream.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "message");
  EXPECT_EQ(events[0].second.Find("text")->as_string(), "Half of");
  EXPECT_EQ(events[1].first, "error");
  EXPECT_EQ(events[1].second.Find("status")->number_text(), "502");
  EXPECT_EQ(events[1].second.Find("error")->as_string(),
            "The assistant couldn't do that just now. Try again in a moment.");

  // Without the header the same chat answers one JSON object.
  fake->Reset();
  fake->Script("", fakes::ModelReply::Text(R"({"message":"Plain."})", 3));
  Answer plain = Ask(app, "plain");
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.body.Find("message")->as_string(), "Plain.");
}

TEST_F(AssistantApiTest, TheIdentityAnswerSaysWhenTheAssistantWorksOffline) {
  // Reads the mode anew through the identity endpoint, so each check reflects the assistant
  // installed at that moment.
  auto mode = [&] {
    Answer me = Call("GET", "/api/me");
    EXPECT_EQ(me.status, 200);
    return me.body.Find("assistant")->as_string();
  };
  EXPECT_EQ(mode(), "none");
  Install(assistant::DefaultBackend());
  EXPECT_EQ(mode(), "offline");
  // Kept in a variable because it is used twice: installed alone here, and at the end as the
  // backend behind a relay.
  auto model = std::make_shared<assistant::ClaudeBackend>();
  model->api_key = "k";
  Install(model);
  EXPECT_EQ(mode(), "model");
  // The relay answers from the account's server while signed in to it and
  // the server has a model (RelayTest tells those apart); a server named
  // without a session, or one that cannot be reached, leaves the offline
  // backend answering.
  Install(std::make_shared<HostedAssistantBackend>(
      rt_, std::make_shared<assistant::RuleBackend>()));
  EXPECT_EQ(mode(), "offline");
  // A port on this machine where no server is expected to listen, so the attempt to reach the
  // account's server fails.
  const std::string origin = "http://127.0.0.1:9";
  ASSERT_TRUE(rt_->Profile()
                  .SetSetting(profile::kSettingServerOrigin, origin)
                  .has_value());
  EXPECT_EQ(mode(), "offline");
  // The two times lie one and two hours ahead, so the session does not count as expired. Session
  // and token use the same origin as the setting; with all three in place, what is left to make
  // the mode "offline" is that the server cannot be reached.
  ASSERT_TRUE(rt_->Profile().SaveSession(
      origin, "user-1", NowMillis() + 3'600'000, NowMillis() + 7'200'000));
  ASSERT_TRUE(crypto::SaveAccessToken(rt_->KeyStore(), origin, "token-1"));
  EXPECT_EQ(mode(), "offline");
  // A key of the program's own answers whatever the account server has.
  Install(std::make_shared<HostedAssistantBackend>(rt_, model));
  EXPECT_EQ(mode(), "model");
}

TEST_F(AssistantApiTest, ConversationsAreListedForTheirAuthorAlone) {
  const std::string app = NewJobsApp();
  auto opened = rt_->OpenApp(app);
  ASSERT_TRUE(opened.has_value());
  // Conversations are ordinary records of the type system:chat, created through the same endpoint
  // as others. The author is whoever the opened app's identity is at that moment.
  auto chat = [&](std::string_view title) {
    Answer a = Call(
        "POST", "/api/apps/" + app + "/docs",
        json::WriteCompact(json::Object{{"type", json::Value("system:chat")},
                                        {"title", json::Value(title)},
                                        {"payload", json::Object{}}}));
    EXPECT_EQ(a.status, 201) << json::WriteCompact(a.body);
  };
  chat("mine");
  // Another member of the app, an owner too, keeps a conversation of theirs.
  security::Identity other = security::NewIdentity(
      "0190a5b2-0000-7000-8000-00000000beef", "dev", {}, {});
  // The other member is given the highest role on purpose: even an owner must not see someone
  // else's conversations.
  other.role = "owner";
  (*opened)->SetIdentity(other);
  // Written after the app's identity was switched to the other member, so this conversation is
  // theirs and the earlier one belongs to the local person.
  chat("theirs");
  auto titles = [&] {
    Answer list = Call("GET", "/api/apps/" + app + "/doctype/system:chat/docs");
    std::vector<std::string> out;
    for (const json::Value& d : list.body.Find("docs")->as_array())
      out.push_back(d.Find("title")->as_string());
    return out;
  };
  // Both conversations lie in the same app, so a list of one shows the filter by author at work.
  // Switching the identity back then gives the other one.
  EXPECT_EQ(titles(), std::vector<std::string>{"theirs"});
  (*opened)->SetIdentity(*rt_->LocalIdentity());
  EXPECT_EQ(titles(), std::vector<std::string>{"mine"});
}

TEST(ProposalStoreTest, BoundedExpiredAndDroppedWithTheApp) {
  ProposalStore store;
  int64_t now = 1'000'000;
  // The clock reads the local variable by reference, so moving "now" on ages the stored proposals
  // without waiting.
  store.SetClockForTesting([&] { return now; });
  for (size_t i = 0; i < ProposalStore::kMaxPerApp + 5; ++i) {
    // Gives every proposal a time of its own, so there is no doubt which is the oldest when the
    // limit is passed. Five over the limit means that a0 to a4 have to go.
    ++now;
    store.Put("a" + std::to_string(i), StoredProposal{.app_uuid = "app-a"});
  }
  // The limit holds for each app by itself, so this one does not push out a proposal of app-a.
  store.Put("b0", StoredProposal{.app_uuid = "app-b"});
  EXPECT_EQ(store.Count("app-a"), ProposalStore::kMaxPerApp);
  EXPECT_FALSE(store.Claim("a0", "app-a").has_value());  // the oldest went
  EXPECT_FALSE(store.Claim("b0", "app-a").has_value());  // another app's
  // Succeeds after the failed claim for the wrong app, so a mismatch must leave the proposal where
  // it is. Only a claim that matches takes it out.
  EXPECT_TRUE(store.Claim("b0", "app-b").has_value());
  EXPECT_FALSE(store.Claim("b0", "app-b").has_value());  // claimed once
  store.DropApp("app-a");
  EXPECT_EQ(store.Count("app-a"), 0u);
  store.Put("late", StoredProposal{.app_uuid = "app-c"});
  // One millisecond past the lifetime, the nearest point at which the proposal must be gone.
  now += ProposalStore::kLifetimeMs + 1;
  EXPECT_FALSE(store.Claim("late", "app-c").has_value());
  // The names go in as "b", "a" and "a" comes out first, so the list is sorted and the answer does
  // not depend on the order in which stale parts were found.
  EXPECT_EQ(
      StaleProposalBody({"b", "a"}).Find("stale")->as_array()[0].as_string(),
      "a");
  // With nothing stale the field is still there as an empty list, not null, so a reader can go
  // through it without a check.
  EXPECT_EQ(json::WriteCompact(*StaleProposalBody({}).Find("stale")), "[]");
}

}  // namespace
}  // namespace orvane::runtime
