// New-app proposals: a table of model replies and the proposal or failure
// each gives, the repairs of the draft, and the message streamed through the
// messages-service stand-in.
#include "assistant/newapp.h"

#include <gtest/gtest.h>

#include "assistant/claude.h"
#include "assistant/engine.h"
#include "assistant/errors.h"
#include "assistant/test_support.h"
#include "base/log.h"
#include "fake_model.h"

namespace orvane::assistant {
namespace {

using testing::ScriptedBackend;

// One draft that sets off each repair: an icon with a space, a date as title field, an empty title
// field, a broad role in a field rule, a card and a navigation entry on views that do not exist,
// and an automation sentence. Changing it affects both tests that use it.
const char kGoodApp[] =
    R"({"message":"A small CRM.","app":{"name":"CRM","icon":"Users Blue",
  "documentTypes":[
    {"name":"customer","label":"Customer","titleField":"name"},
    {"name":"visit","label":"Visit","titleField":"when"},
    {"name":"note","label":"Note"}],
  "forms":[
    {"documentType":"customer","fields":[{"name":"name","type":"text"},{"name":"status","type":"select","options":["lead","won"]},{"name":"owner","type":"person"}],
     "access":{"readers":[{"audience":["role:editor","role:manager"],"fields":["owner"]}]}},
    {"documentType":"visit","fields":[{"name":"when","type":"date"},{"name":"title","type":"text"}]},
    {"documentType":"note","fields":[{"name":"body","type":"textarea"},{"name":"heading","type":"text"}]}],
  "views":[{"name":"customers","documentType":"customer"},{"name":"visits","documentType":"visit"}],
  "dashboards":[{"name":"overview","widgets":[
    {"id":"n","type":"stat","documentType":"customer","agg":"count","size":"small"},
    {"id":"b","type":"bar","documentType":"customer","field":"status"},
    {"id":"l","type":"table","view":"no_such_view"}]}],
  "navigation":[{"dashboard":"overview","label":"Overview"},{"view":"customers","label":"Customers"},
                {"view":"ghosts","label":"Ghosts"}],
  "sampleDocs":[{"type":"customer","title":"Acme","payload":{"name":"Acme"}}],
  "workflows":["email me when a customer is won"]}})";

TEST(NewAppTest, IconsAreNormalised) {
  struct Case {
    std::string in, out;
  };
  // The rows separate similar inputs. In "users blue" the space vanishes and the colour melts into
  // the glyph, while "USERS-BLUE!" keeps its dash and only loses case and the mark. "-teal" loses
  // its dash first and is then a bare colour, so it gets the "database" glyph.
  for (const Case& c : std::vector<Case>{{"users-blue", "users-blue"},
                                         {"users blue", "usersblue-teal"},
                                         {"USERS-BLUE!", "users-blue"},
                                         {"purple", "database-purple"},
                                         {"", "database-teal"},
                                         {"---", "database-teal"},
                                         {"users-pink", "users-pink-teal"},
                                         {"-teal", "database-teal"}}) {
    EXPECT_EQ(NormalizeAppIcon(c.in), c.out) << c.in;
  }
}

// Each row stops at a different point of the path: the prose rows at parsing, the next two at the
// absent app, then the application check, the form check and the example's type. The brace in
// "Hello { there" is all that turns a passed-on answer into a garbled one.
TEST(NewAppTest, RepliesAndWhatTheyBecome) {
  base::LogCapture quiet;
  struct Case {
    std::string name;
    std::string reply;
    std::string error;      // the person's sentence; "" for a proposal
    bool question = false;  // a NoApplicationError
  };
  const std::vector<Case> cases = {
      {"prose", "Hello! What do you keep records of?",
       "Hello! What do you keep records of?", true},
      {"prose with a brace", "Hello { there", std::string(say::kGarbled)},
      {"a message and no app", R"({"message":"What do you track?"})",
       "What do you track?", true},
      {"no message and no app", R"({"message":""})", std::string(say::kNoApp),
       true},
      {"an invalid application", R"({"message":"x","app":{"name":""}})",
       std::string(say::kNotBuildable)},
      {"a broken form",
       R"({"message":"x","app":{"name":"A","forms":[{"documentType":"a","fields":[{"name":"x","type":"colour"}]}]}})",
       std::string(say::kNotBuildable)},
      {"a sample of an unknown type",
       R"({"message":"x","app":{"name":"A","documentTypes":[{"name":"a"}],"sampleDocs":[{"type":"b"}]}})",
       std::string(say::kNotBuildable)},
      {"a good app", kGoodApp, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto backend = std::make_shared<ScriptedBackend>();
    // One scripted reply per engine, so the rows cannot influence each other.
    backend->Add(c.reply);
    Engine engine(backend, nullptr);
    auto p = engine.ProposeNewApp(base::CancelToken(), "a crm");
    // An empty `error` means that a proposal is expected; its content is checked in the next test.
    if (c.error.empty()) {
      ASSERT_TRUE(p.has_value()) << UserMessage(p.error()).diagnostics;
      continue;
    }
    ASSERT_FALSE(p.has_value());
    UserFacing u = UserMessage(p.error());
    EXPECT_TRUE(u.ok);
    EXPECT_EQ(u.message, c.error);
    // Compares in both directions: a question must carry the payload, and a plain failure must
    // not, even where the sentence shown is right.
    EXPECT_EQ(p.error().Payload<NoApplicationError>() != nullptr, c.question);
  }
}

TEST(NewAppTest, TheDraftIsRepaired) {
  // Has to exist before the proposal is made, because a dropped navigation entry leaves its trace
  // only in the log.
  base::LogCapture log;
  auto backend = std::make_shared<ScriptedBackend>();
  backend->Add(kGoodApp);
  Engine engine(backend, nullptr);
  auto p = engine.ProposeNewApp(base::CancelToken(), "a crm");
  ASSERT_TRUE(p.has_value()) << p.error().message();
  // "Users Blue" has no dash, so "blue" is not seen as the colour and the default one is added.
  EXPECT_EQ(p->icon, "usersblue-teal");
  // A date title field gets a new first field; "name" is free there.
  EXPECT_EQ(p->application.document_types[1].title_field, "name");
  // The form does have a text field "title", but it is not used: the type named a title field,
  // "when", and only an empty one is filled from existing fields.
  EXPECT_EQ(p->forms[1].fields[0].name, "name");
  // It stays required because the draft has no visit example that lacks a title.
  EXPECT_TRUE(p->forms[1].fields[0].required);
  // An empty title field takes the form's first text field.
  EXPECT_EQ(p->application.document_types[2].title_field, "heading");
  // Broad roles leave rules that name a field.
  EXPECT_EQ(p->forms[0].access->readers[0].audience,
            (std::vector<std::string>{"role:manager"}));
  // The list card of a view the app does not have is left out; the other
  // cards stay.
  ASSERT_EQ(p->dashboards.size(), 1u);
  EXPECT_EQ(p->dashboards[0].widgets.size(), 2u);
  // The navigation entry of a view that is not there goes.
  EXPECT_EQ(p->application.navigation.size(), 2u);
  // The automation sentence is noted, not built, in this version.
  EXPECT_NE(
      p->message.find("A small CRM.\n\nI did not set up \"email me when a "
                      "customer is won\" yet"),
      std::string::npos)
      << p->message;
  // The entry is searched for in all messages, since other repairs of the same draft, such as the
  // card left out, log too.
  bool logged_nav = false;
  for (const std::string& m : log.Messages())
    logged_nav =
        logged_nav ||
        m.find("dropped navigation entry {View:ghosts") != std::string::npos;
  EXPECT_TRUE(logged_nav);
}

// Failures of the completion itself, before there is any draft to parse. Each must give its own
// sentence and a diagnostic, after the expected number of calls.
TEST(NewAppTest, CompletionFailures) {
  base::LogCapture quiet;
  struct Case {
    std::string name;
    // Queued in order, one for each call to the backend.
    std::vector<base::Error> errors;
    std::string message;
    size_t calls;
  };
  // The stop reason decides between the two empty cases. At "max_tokens" the first empty answer is
  // final, so one error is queued; after "end_turn" the model is asked once more, so two are
  // queued and two calls expected. The cut case carries a partial text that the diagnostic must
  // not repeat.
  const std::vector<Case> cases = {
      {"cut",
       {TruncatedCompletionError("claude", "max_tokens", "{\"message\"")},
       std::string(say::kTooBig),
       1},
      {"empty at the limit",
       {EmptyCompletionError("claude", "max_tokens")},
       std::string(say::kTooBig),
       1},
      {"empty twice",
       {EmptyCompletionError("claude", "end_turn"),
        EmptyCompletionError("claude", "end_turn")},
       std::string(say::kGarbled),
       2},
      {"unreachable",
       {base::Error(base::ErrorKind::kIo, "claude backend: request: x")},
       std::string(say::kUnreachable),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto backend = std::make_shared<ScriptedBackend>();
    for (const base::Error& e : c.errors) backend->AddError(e);
    Engine engine(backend, nullptr);
    auto p = engine.ProposeNewApp(base::CancelToken(), "x");
    ASSERT_FALSE(p.has_value());
    UserFacing u = UserMessage(p.error());
    EXPECT_EQ(u.message, c.message);
    EXPECT_FALSE(u.diagnostics.empty());
    // The diagnostic never carries the model's own text.
    EXPECT_EQ(u.diagnostics.find("{\"message\""), std::string::npos);
    // Guards the retry rule: a cut or unreachable completion must not be asked for again.
    EXPECT_EQ(backend->calls().size(), c.calls);
  }
}

// Runs the real client against a local fake service, so the message passes through the streaming
// path and the final parse, and both results can be compared.
TEST(NewAppTest, TheMessageStreamsWhileTheModelWrites) {
  auto fake = fakes::FakeModel::Start().value();
  // Pieces cut inside the key, after a backslash and inside a \u escape.
  fake->Script("", fakes::ModelReply{
                       .pieces = {R"({"mess)", R"(age": "Caf\)", R"(u00e9 \)",
                                  R"("ok\)", R"(" fine", "app":{"name":"Caf)",
                                  R"(e","documentTypes":[{"name":"a"}]}})"}});
  auto backend = std::make_shared<ClaudeBackend>();
  backend->api_key = "k";
  // Sends the backend to the fake instead of the public service.
  backend->base_url = fake->Origin();
  Engine engine(backend, nullptr);
  // The pieces are copied into strings, because the callback is only handed a view.
  std::vector<std::string> pieces;
  auto p = engine.ProposeNewAppStream(
      base::CancelToken(), "a cafe",
      [&](std::string_view t) { pieces.emplace_back(t); });
  ASSERT_TRUE(p.has_value()) << p.error().message();
  std::string streamed;
  for (const std::string& s : pieces) {
    // Where a fragment yields no finished character yet, as after a lone backslash, the callback
    // must not be called with empty text.
    EXPECT_FALSE(s.empty());
    streamed += s;
  }
  EXPECT_EQ(streamed, "Caf\xC3\xA9 \"ok\" fine");
  // The proposal's message comes from parsing the whole reply, so this shows that both ways decode
  // the escapes alike.
  EXPECT_EQ(p->message, "Caf\xC3\xA9 \"ok\" fine");
  // The name was cut between two pieces as well, and arrives whole.
  EXPECT_EQ(p->name, "Cafe");
}

}  // namespace
}  // namespace orvane::assistant
