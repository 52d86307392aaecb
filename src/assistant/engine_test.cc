// The chat engine over tables of model replies: what survives the checks,
// what is repaired, which sentence replaces a reply that claims what its
// proposal does not carry, and when the one corrected attempt runs.
#include "assistant/engine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "assistant/claude.h"
#include "assistant/openrouter.h"
#include "assistant/rule.h"
#include "assistant/test_support.h"
#include "assistant/text.h"
#include "base/log.h"

namespace orvane::assistant {
namespace {

using testing::JobsContext;
using testing::ScriptedBackend;

// What one reply must look like. proposal, refusal and calls are compared for each case, so a row
// that leaves them out still asserts their defaults: no proposal, no refusal, one call. The
// strings, bullets, rows and questions are skipped at their defaults. Everything about the
// proposal's content is looked at only when the reply carries one.
struct Expect {
  std::string message{};      // exact, unless empty
  std::string message_has{};  // a part of the message
  bool proposal = false;
  std::vector<std::string> ops{};  // the change's operations, in order
  std::string warning_has{};       // a part of some warning
  size_t bullets = SIZE_MAX;       // SIZE_MAX: not checked
  size_t rows = SIZE_MAX;
  // Unlike bullets and rows, the default here is a check of its own: a proposal that carries
  // filler fails a row that does not name a count.
  int64_t filler = -1;  // the filler count; -1: none
  size_t questions = SIZE_MAX;
  bool refusal = false;
  size_t calls = 1;
};

// One scripted exchange: the answers are handed out in the order the engine asks for them. Cases()
// fills the members by position, so a new member belongs at the end, with a default, or the rows
// there shift.
struct Case {
  std::string name;
  std::vector<std::string> answers;
  Expect want;
  // The person's own words, which can decide the outcome: an access change is held back under
  // "make the list tidier" and kept under "only the assignee can see their tasks".
  std::string message = "please do it";
  // Unset runs the case with no permission set at all. In a set one the first flag is the right to
  // change the design, the second the right to write records.
  std::optional<Permissions> permissions = std::nullopt;
};

// Builds n record objects joined by commas, without the array brackets, so the caller can splice
// them into a dataUpdates list. Rows(2, "task") gives payload names "Row 0" and "Row 1". Each
// record carries the same docUuid, which the test expects to find blank in the proposal. The type
// goes in unescaped, so it must need no JSON escaping.
std::string Rows(int n, std::string_view type) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ",";
    out += R"({"docUuid":"0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e6f","type":")" +
           std::string(type) + R"(","payload":{"name":"Row )" +
           std::to_string(i) + R"("}})";
  }
  return out;
}

std::vector<Case> Cases() {
  // One operation that applies to the test app, used wherever a row needs a change that survives.
  // It is a bare object: the literal before it opens the operations array, and the "]}}" after it
  // closes the array, the proposal and the reply.
  const std::string add_field =
      R"({"op":"add_field","params":{"documentType":"task","field":{"name":"priority","label":"Priority","type":"text"}}})";
  // Designated initialisers must follow the order in which Expect declares its members. A row
  // whose change the app refuses needs a second answer and calls = 2, since the engine then asks
  // for a corrected attempt. An unknown operation, or a change the person has no right to make, is
  // dropped without that second call, so those rows give one answer and keep the default.
  return {
      {"data question wins over a proposal",
       {R"({"message":"","dataQuery":{"documentType":"task"},"proposal":{"operations":[)" +
        add_field + "]}}"},
       {.proposal = false, .questions = 1}},
      {"questions without a collection do not count",
       {R"({"message":"","dataQueries":[{"documentType":""},{"documentType":"task","aggregate":"count"}]})"},
       {.questions = 1}},
      {"a question names its collection by label",
       {R"({"message":"","dataQuery":{"documentType":"TASK","aggregate":"count"}})"},
       {.questions = 1}},
      {"an add_field proposal loses the model's bullets",
       {R"({"message":"I can add a priority field.","proposal":{"summary":"Add priority","bullets":["Adds priority"],"operations":[)" +
        add_field + "]}}"},
       {.message = "I can add a priority field.",
        .proposal = true,
        .ops = {"add_field"},
        .bullets = 0}},
      {"a rename keeps the model's bullets",
       {R"({"message":"Renamed.","proposal":{"summary":"s","bullets":["b1","b2"],"operations":[)" +
        add_field +
        R"(,{"op":"rename_view","params":{"name":"tasks","label":"All tasks"}}]}})"},
       {.proposal = true, .ops = {"add_field", "rename_view"}, .bullets = 2}},
      {"flat params are read",
       {R"({"message":"ok","proposal":{"operations":[{"op":"add_field","documentType":"task","field":{"name":"p2","type":"text"}}]}})"},
       {.proposal = true, .ops = {"add_field"}}},
      {"an unknown operation drops the change with a warning and no retry",
       {R"({"message":"ok","proposal":{"operations":[{"op":"paint_it","params":{}}]}})"},
       {.proposal = true,
        .ops = {},
        .warning_has =
            "the proposed operations were invalid and have been removed: "}},
      {"a refused change is retried once and kept when the retry fails",
       {R"({"message":"I'll add it.","proposal":{"operations":[{"op":"add_field","params":{"documentType":"nope","field":{"name":"x","type":"text"}}}]}})",
        R"({"message":"I'll add it again.","proposal":{"operations":[{"op":"add_field","params":{"documentType":"nope","field":{"name":"x","type":"text"}}}]}})"},
       {.message_has =
            "That change would not apply to this app, so nothing was "
            "changed: ",
        .proposal = false,
        .refusal = true,
        .calls = 2}},
      {"a refused change is replaced by the corrected attempt",
       {R"({"message":"Adding.","proposal":{"operations":[{"op":"add_field","params":{"documentType":"nope","field":{"name":"x","type":"text"}}}]}})",
        R"({"message":"Adding priority.","proposal":{"operations":[)" +
            add_field + "]}}"},
       {.message = "Adding priority.",
        .proposal = true,
        .ops = {"add_field"},
        .calls = 2}},
      {"a refused change beside surviving records keeps the records",
       {R"({"message":"ok","proposal":{"operations":[{"op":"add_field","params":{"documentType":"nope","field":{"name":"x","type":"text"}}}],"dataUpdates":[)" +
            Rows(1, "task") + "]}}",
        R"({"message":"nothing new"})"},
       {.proposal = true,
        .ops = {},
        .warning_has =
            "That change would not apply to this app, so I have left "
            "it out: ",
        .rows = 1,
        .refusal = true,
        .calls = 2}},
      {"prose that claims a change",
       {"I've added the field for you."},
       {.message = std::string(say::kNoChangeNotJSON)}},
      {"prose without a claim is shown",
       {"  Happy to help with tasks.  "},
       {.message = "Happy to help with tasks."}},
      {"JSON without a proposal that claims a change",
       {R"({"message":"I'll add a priority field now."})"},
       {.message = std::string(say::kNoChangeJSON)}},
      {"a conditional offer is no claim",
       {R"({"message":"If you want, I'll add a priority field."})"},
       {.message = "If you want, I'll add a priority field."}},
      {"120 proposed records keep the first 100",
       {R"({"message":"Here they are.","proposal":{"dataUpdates":[)" +
        Rows(120, "task") + "]}}"},
       {.proposal = true, .rows = 100}},
      {"a record without type takes the only form its keys fit",
       {R"({"message":"x","proposal":{"dataUpdates":[{"payload":{"email":"a@b.c"}}]}})"},
       {.proposal = true, .rows = 1}},
      {"a record without type takes the form that leaves out fewest fields",
       {R"({"message":"x","proposal":{"dataUpdates":[{"payload":{"name":"A"}}]}})"},
       {.proposal = true, .rows = 1}},
      {"a record whose keys fit no form is dropped",
       {R"({"message":"x","proposal":{"dataUpdates":[{"payload":{"colour":"red"}}]}})"},
       {.proposal = false}},
      {"filler counts are capped at 50",
       {R"({"message":"x","proposal":{"addData":{"documentType":"task","count":500}}})"},
       {.proposal = true, .filler = 50}},
      {"add_documents becomes filler",
       {R"({"message":"x","proposal":{"operations":[{"op":"add_documents","params":{"documentType":"contact","count":12}}]}})"},
       {.proposal = true, .ops = {}, .filler = 12}},
      {"filler of an unknown type",
       {R"({"message":"x","proposal":{"addData":{"documentType":"widget","count":5}}})"},
       {.message = "I don't know a \"widget\" record type in this app — create "
                   "that type first, then I can add example data."}},
      {"a zero filler count is ignored",
       {R"({"message":"Fine.","proposal":{"addData":{"documentType":"task","count":0}}})"},
       {.message = "Fine.", .proposal = false}},
      {"access change without intent is held back",
       {R"({"message":"Done.","proposal":{"operations":[{"op":"update_form_access","params":{"documentType":"task","access":{"readers":[{"audience":["role:editor"],"fields":["assignee"]}]}}}]}})"},
       {.message = std::string(say::kHeldBackAccess),
        .proposal = true,
        .ops = {},
        .warning_has = "Security-affecting operations were removed"},
       "make the list tidier"},
      {"access change the person asked for stays, narrowed",
       {R"({"message":"Done.","proposal":{"operations":[{"op":"update_form_access","params":{"documentType":"task","access":{"readers":[{"audience":["role:editor","role:manager"],"fields":["assignee"]}]}}}]}})"},
       {.proposal = true,
        .ops = {"update_form_access"},
        .warning_has = "Security-sensitive change"},
       "only the assignee can see their tasks"},
      {"without design rights: no change and no retry",
       {R"({"message":"Adding.","proposal":{"operations":[)" + add_field +
        "]}}"},
       {.message_has = std::string(say::kDesignerNote), .proposal = false},
       "add priority",
       Permissions{false, true}},
      {"without write rights: no records",
       {R"({"message":"Here.","proposal":{"dataUpdates":[)" + Rows(2, "task") +
        "]}}"},
       {.message_has = std::string(say::kEditorNote), .proposal = false},
       "add two",
       Permissions{true, false}},
      {"an automation alone goes to the workflow writer",
       {R"({"message":"I'll remind you.","workflow":"remind me every Monday"})"},
       {.message_has = "not available in this version", .proposal = false}},
      {"an automation beside a proposal that could not be folded",
       {R"({"message":"Adding a field","workflow":"email me when done","proposal":{"operations":[)" +
        add_field + "]}}"},
       {.message = "Adding a field." + std::string(say::kAutomationLater),
        .proposal = true,
        .ops = {"add_field"}}},
      {"an empty message and an unfolded automation",
       {R"({"message":"","workflow":"email me","proposal":{"operations":[)" +
        add_field + "]}}"},
       {.message = std::string(Trim(say::kAutomationLater)),
        .proposal = true,
        .ops = {"add_field"}}},
      {"a claim with nothing left is replaced",
       {R"({"message":"I've updated the records.","proposal":{"summary":"s","dataChanges":[{"documentType":"task","set":{"status":"done"}}]}})"},
       {.message = std::string(say::kNothingSurvived), .proposal = false}},
  };
}

// Runs each row against its own backend and engine, so an answer left unused in one case cannot be
// served to the next. The checks go from the reply inwards: message, presence of a proposal,
// number of calls, then the proposal's content.
TEST(EngineTest, RepliesThroughTheChecks) {
  base::LogCapture quiet;
  for (const Case& c : Cases()) {
    // Failures in the loop come from the same source lines for each row; the trace tells which row
    // failed.
    SCOPED_TRACE(c.name);
    auto backend = std::make_shared<ScriptedBackend>();
    for (const std::string& a : c.answers) backend->Add(a);
    // The second argument is the light backend. Without one, the scripted backend gets the chat
    // call, and its call count covers the whole exchange.
    Engine engine(backend, nullptr);
    AssistantContext ctx = JobsContext();
    // Replaces whatever the shared context came with, also when the case has no permissions set.
    ctx.permissions = c.permissions;
    auto reply = engine.Propose(base::CancelToken(), c.message, {}, ctx);
    // The lines below dereference the reply, so a failure here has to leave the test; the rows
    // after it are then not run.
    ASSERT_TRUE(reply.has_value()) << reply.error().message();
    const Expect& w = c.want;
    if (!w.message.empty()) {
      EXPECT_EQ(reply->message, w.message);
    }
    if (!w.message_has.empty()) {
      EXPECT_NE(reply->message.find(w.message_has), std::string::npos)
          << reply->message;
    }
    // Compared without a condition, so a proposal or refusal nobody expected fails the row.
    EXPECT_EQ(reply->proposal.has_value(), w.proposal);
    EXPECT_EQ(reply->refusal.has_value(), w.refusal);
    // The only check that tells a corrected attempt from a first reply accepted as it was, since
    // both can end in the same proposal.
    EXPECT_EQ(backend->calls().size(), w.calls);
    if (w.questions != SIZE_MAX) {
      EXPECT_EQ(reply->Questions().size(), w.questions);
    }
    // Guards the dereference below. It also means that ops, warning_has, bullets, rows and filler
    // have no effect in a row that expects no proposal.
    if (!reply->proposal) continue;
    const Proposal& p = *reply->proposal;
    // Only the length of the id is held to, not its form or value.
    EXPECT_EQ(p.id.size(), 36u);
    // Stays empty when the proposal has no change, so a row that lists operations fails on a
    // missing change instead of skipping the check.
    std::vector<std::string> ops;
    if (p.change)
      for (const auto& op : p.change->operations) ops.push_back(op.op);
    // A change that is present is compared even when the row lists no operations, so one that
    // should have been emptied but kept an operation is caught.
    if (!w.ops.empty() || p.change) {
      EXPECT_EQ(ops, w.ops);
    }
    if (!w.warning_has.empty()) {
      // A match in one warning is enough, wherever it stands in the list, so further warnings do
      // not break a row. On failure only the first warning is printed.
      bool found = false;
      for (const std::string& s : p.warnings)
        found = found || s.find(w.warning_has) != std::string::npos;
      EXPECT_TRUE(found) << (p.warnings.empty() ? "" : p.warnings[0]);
    }
    if (w.bullets != SIZE_MAX) {
      EXPECT_EQ(p.bullets.size(), w.bullets);
    }
    if (w.rows != SIZE_MAX) {
      EXPECT_EQ(p.data_updates.size(), w.rows);
      // Rows() sends a docUuid with each record; none of them may reach the proposal. This is
      // looked at only in rows that set a record count.
      for (const DataUpdate& u : p.data_updates) {
        EXPECT_EQ(u.doc_uuid, "");
      }
    }
    // Maps missing sample data to -1, so one comparison covers both the count and the absence: a
    // request for 500 must arrive as 50, and a proposal without filler as -1.
    EXPECT_EQ(p.sample_data ? p.sample_data->count : -1, w.filler);
  }
}

// Follows one refused change through its corrected attempt: the first answer adds a field to
// "nope", which the app refuses, the second adds it to "task". What the second call was sent and
// what the reply reports as usage are both checked.
TEST(EngineTest, CorrectedAttemptSeesItsRefusalAndSumsUsage) {
  base::LogCapture quiet;
  auto backend = std::make_shared<ScriptedBackend>();
  backend->Add(
      R"({"message":"x","proposal":{"operations":[{"op":"add_field","params":{"documentType":"nope","field":{"name":"x","type":"text"}}}]}})",
      Usage{10, 5, 15});
  backend->Add(
      R"({"message":"y","proposal":{"operations":[{"op":"add_field","params":{"documentType":"task","field":{"name":"x","type":"text"}}}]}})",
      Usage{20, 7, 27});
  Engine engine(backend, nullptr);
  auto reply = engine.Propose(base::CancelToken(), "add x", {}, JobsContext());
  ASSERT_TRUE(reply.has_value());
  // Both calls count, the refused one too: 10 + 20, 5 + 7 and 15 + 27.
  EXPECT_EQ(reply->usage, (Usage{30, 12, 42}));
  auto calls = backend->calls();
  // These two stop the test on failure, because the lines below index the second call and its
  // third turn.
  ASSERT_EQ(calls.size(), 2u);
  ASSERT_EQ(calls[1].turns.size(), 3u);
  // The refused attempt stands in the conversation as the assistant's turn, so the refusal after
  // it has something to refer to.
  EXPECT_EQ(calls[1].turns[1].role, "assistant");
  // Only the fixed opening and ending are matched; the reason between them may be reworded without
  // breaking this test.
  EXPECT_TRUE(
      calls[1].turns[2].content.starts_with("The app refused that change: "));
  EXPECT_TRUE(
      calls[1].turns[2].content.ends_with("\nReturn the corrected JSON only."));
  // The correction is asked for in the turns alone; the system prompt must be the same in both
  // calls.
  EXPECT_EQ(calls[0].system, calls[1].system);
}

// Tells apart the failures that become a sentence in a normal reply from those that make Propose
// itself fail, and counts the calls to show which of them is tried again.
TEST(EngineTest, CompletionFailures) {
  base::LogCapture quiet;
  struct FailCase {
    std::string name;
    // One error per expected call. A row that expects a second call has to queue a second error.
    std::vector<base::Error> errors;  // answered in order
    std::string message;  // the reply's message ("" = Propose fails)
    size_t calls;
  };
  // The stop reason picks the sentence: "max_tokens" and "length" mean the reply was too long,
  // others that it could not be drafted. Of these failures only an empty completion that did not
  // hit the limit is asked for again, and only once, hence two errors and two calls in that row.
  const std::vector<FailCase> cases = {
      {"cut at the limit",
       {TruncatedCompletionError("claude", "max_tokens", "{")},
       std::string(say::kTooMuch),
       1},
      {"cut for another reason",
       {TruncatedCompletionError("x", "other", "{")},
       std::string(say::kCouldNotDraft),
       1},
      {"empty at the limit",
       {EmptyCompletionError("x", "length")},
       std::string(say::kTooMuch),
       1},
      {"empty twice: asked once more",
       {EmptyCompletionError("x", "end_turn"),
        EmptyCompletionError("x", "end_turn")},
       std::string(say::kCouldNotDraft),
       2},
      {"the service failed",
       {base::Error(base::ErrorKind::kIo, "boom")},
       "",
       1},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto backend = std::make_shared<ScriptedBackend>();
    for (const base::Error& e : c.errors) backend->AddError(e);
    Engine engine(backend, nullptr);
    auto reply = engine.Propose(base::CancelToken(), "hi", {}, JobsContext());
    // Checked before the branch, so the count is also held for the row in which Propose fails.
    EXPECT_EQ(backend->calls().size(), c.calls);
    if (c.message.empty()) {
      ASSERT_FALSE(reply.has_value());
      // The service's error is passed on under a prefix that names the step, with its own text
      // kept.
      EXPECT_EQ(reply.error().message(), "assistant propose: boom");
      // There is no reply to read in this row, so the check of the message must be skipped.
      continue;
    }
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->message, c.message);
  }
}

// Sends about 200,000 bytes of history and checks which part goes out: the newest turns, as many
// as the budget holds, starting with the user and alternating in role up to the new message.
TEST(EngineTest, HistoryIsHeldToItsBudgetNewestFirst) {
  std::vector<Turn> history;
  // Each turn starts with its number, so a kept turn can be recognised. Its size is 2001 bytes for
  // one digit and 2002 for two. Even numbers are the user's, so turn 99 is the assistant's and the
  // new message can follow it without two user turns in a row.
  for (int i = 0; i < 100; ++i) {
    history.push_back(Turn{i % 2 == 0 ? "user" : "assistant",
                           std::to_string(i) + std::string(2000, 'x')});
  }
  auto backend = std::make_shared<ScriptedBackend>();
  Engine engine(backend, nullptr);
  ASSERT_TRUE(
      engine.Propose(base::CancelToken(), "now", history, JobsContext()));
  const std::vector<Turn> sent = backend->calls()[0].turns;
  size_t bytes = 0;
  // Stops one short of the end: the last turn is the new message, which is not part of the history
  // sum.
  for (size_t i = 0; i + 1 < sent.size(); ++i) bytes += sent[i].content.size();
  EXPECT_LE(bytes, kHistoryBudget);
  // The lower bound shows that the budget is really used. A turn that no longer fits leaves less
  // than 2002 bytes free, and giving up one more so that the list starts with the user leaves less
  // than 4004, well within the 6012 allowed here.
  EXPECT_GT(bytes, kHistoryBudget - 3 * 2004);
  EXPECT_EQ(sent.front().role, "user");
  // The turn just before the new message must be the newest one, so what is dropped is taken from
  // the old end.
  EXPECT_TRUE(sent[sent.size() - 2].content.starts_with("99"));
  EXPECT_EQ(sent.back().content, "now");
  for (size_t i = 1; i < sent.size(); ++i)
    EXPECT_NE(sent[i].role, sent[i - 1].role) << i;
}

// With both backends given, a chat message goes to the light one. The main backend has no answer
// queued and must not be called at all.
TEST(EngineTest, LightBackendAnswersChat) {
  auto main = std::make_shared<ScriptedBackend>();
  auto light = std::make_shared<ScriptedBackend>();
  light->Add(R"({"message":"from the light one"})");
  Engine engine(main, light);
  auto reply = engine.Propose(base::CancelToken(), "hi", {}, JobsContext());
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->message, "from the light one");
  EXPECT_TRUE(main->calls().empty());
}

// Fixes how the environment picks the backends: the router key wins over the Anthropic key, the
// offline rules step in when neither is set, and a light backend needs the router key as well as a
// light model name.
TEST(EngineTest, BackendsFromTheEnvironment) {
  // A null pointer stands for a variable that is not set, which is different from one set to an
  // empty string.
  struct EnvCase {
    const char* router;
    const char* anthropic;
    const char* light;
    std::string main_kind;
    bool has_light;
  };
  // The last two rows differ only in the router key: the same light model name gives a light
  // backend with it and none without it.
  const std::vector<EnvCase> cases = {
      {nullptr, nullptr, nullptr, "rule", false},
      {"r", nullptr, nullptr, "router", false},
      {nullptr, "a", nullptr, "claude", false},
      {"r", "a", "small", "router", true},
      {nullptr, "a", "small", "claude", false},
  };
  for (const EnvCase& c : cases) {
    // Unsets as well as sets, so that neither the row before nor the shell that started the test
    // decides a case.
    auto set = [](const char* name, const char* v) {
      if (v == nullptr) {
        unsetenv(name);
      } else {
        // The 1 asks setenv to overwrite; with 0 a value already present would stay.
        setenv(name, v, 1);
      }
    };
    set("OPENROUTER_API_KEY", c.router);
    set("ANTHROPIC_API_KEY", c.anthropic);
    set("OPENROUTER_LIGHT_MODEL", c.light);
    // Must come after the variables are set, since this call is what the row tests.
    auto b = DefaultBackend();
    // The concrete type is the only thing looked at, as the keys are made up and no call is sent.
    // A null or unexpected backend gives "?", which matches no row.
    std::string kind = dynamic_cast<RuleBackend*>(b.get())         ? "rule"
                       : dynamic_cast<OpenRouterBackend*>(b.get()) ? "router"
                       : dynamic_cast<ClaudeBackend*>(b.get())     ? "claude"
                                                                   : "?";
    EXPECT_EQ(kind, c.main_kind);
    EXPECT_EQ(DefaultLightBackend() != nullptr, c.has_light);
  }
  // Keeps the last row's values from reaching tests that run later in the same process.
  unsetenv("OPENROUTER_API_KEY");
  unsetenv("ANTHROPIC_API_KEY");
  unsetenv("OPENROUTER_LIGHT_MODEL");
}

}  // namespace
}  // namespace orvane::assistant
