// The workflow compiler against a scripted model: what each reply becomes,
// the one corrected attempt (refused then corrected; refused twice), the
// failures as the person reads them, and what the model is told.
#include "assistant/workflow_compiler.h"

#include <gtest/gtest.h>

#include "assistant/compiling_workflow_writer.h"
#include "assistant/engine.h"
#include "assistant/test_support.h"
#include "base/log.h"

namespace orvane::assistant {
namespace {

using testing::J;
using testing::JobsContext;
using testing::ScriptedBackend;

// A definition on new tasks with the given steps.
std::string OnTask(std::string_view name, std::string_view steps) {
  // The steps are pasted in as they are, so they must be JSON objects joined by commas, without
  // brackets. The name is not escaped and must hold no quotes.
  return R"({"name":")" + std::string(name) +
         R"(","trigger":{"kind":"document_created","documentType":"task"},"steps":[)" +
         std::string(steps) + "]}";
}
// A step that passes every check, since its one token starts with "doc". Definitions built on it
// alone are accepted.
const std::string kNotify =
    R"({"op":"notify_user","params":{"message":"New task {{doc.title}}"}})";
// Refused when it stands alone, because its result goes unused. It stores that result as "open",
// the name the repeated-step case below loops over.
const std::string kLookOnly =
    R"({"op":"query_documents","params":{"type":"task","as":"open"}})";

// A compiler with its own scripted model. Tests make a fresh one for each case so that queued
// replies and recorded calls do not carry over. The model must stay declared before the engine,
// which is built from it.
struct Compiler {
  std::shared_ptr<ScriptedBackend> model = std::make_shared<ScriptedBackend>();
  Engine engine{model, nullptr};
  AssistantContext ctx = JobsContext();

  // Uses EXPECT because the ASSERT macros return without a value and cannot be used in a function
  // that returns a proposal. On an error the caller gets an empty proposal and its own checks fail
  // in turn.
  WorkflowProposal Compile(std::string_view sentence,
                           const json::Object* edited = nullptr) {
    auto p =
        ProposeWorkflows(engine, base::CancelToken(), sentence, edited, ctx);
    EXPECT_TRUE(p.has_value());
    return p ? *p : WorkflowProposal{};
  }
  // Puts a reply together by pasting text. A definition may be the bare word null, and `extra`
  // must begin with a comma, as it lands right after the workflows list. The message is not
  // escaped.
  std::string Reply(std::string_view message, std::vector<std::string> defs,
                    std::string_view extra = "") {
    std::string list;
    for (const std::string& d : defs) list += (list.empty() ? "" : ",") + d;
    return R"({"message":")" + std::string(message) + R"(","workflows":[)" +
           list + "]" + std::string(extra) + "}";
  }
};

// Null and empty lists both give no names here, so a test that must tell them apart has to look at
// the optional itself.
std::vector<std::string> Names(const WorkflowProposal& p) {
  std::vector<std::string> out;
  if (p.workflows) {
    for (const CompiledWorkflow& w : *p.workflows) out.push_back(w.name);
  }
  return out;
}

TEST(WorkflowCompiler, WhatARepliesBecomes) {
  {
    // A blank sentence has to fail before anything is sent, hence the check that the model
    // recorded no call.
    Compiler c;
    EXPECT_FALSE(
        ProposeWorkflows(c.engine, base::CancelToken(), " \t ", nullptr, c.ctx)
            .has_value());
    EXPECT_TRUE(c.model->calls().empty());
  }
  // None of these replies earns a refusal; they differ in how the message and the list are tidied.
  // In the case with nulls C is third and is kept, while D is fourth and is left out although only
  // one definition was compiled.
  struct Case {
    std::string name, reply, message;
    std::vector<std::string> workflows;
  } cases[] = {
      {"at most three of five",
       Compiler().Reply("Five.", {OnTask("A", kNotify), OnTask("B", kNotify),
                                  OnTask("C", kNotify), OnTask("D", kNotify),
                                  OnTask("E", kNotify)}),
       "Five.",
       {"A", "B", "C"}},
      {"nulls are skipped but keep their places",
       Compiler().Reply(
           "x", {"null", "null", OnTask("C", kNotify), OnTask("D", kNotify)}),
       "x",
       {"C"}},
      {"a done opening goes",
       Compiler().Reply("done! It tells you about new tasks.",
                        {OnTask("A", kNotify)}),
       "It tells you about new tasks.",
       {"A"}},
      {"all set alone leaves the default",
       Compiler().Reply("All set.", {OnTask("A", kNotify)}),
       "Here's what I built.",
       {"A"}},
      {"a word that merely begins with done stays",
       Compiler().Reply("Doneness is checked daily.", {OnTask("A", kNotify)}),
       "Doneness is checked daily.",
       {"A"}},
      {"a question and no message",
       R"({"message":"","workflows":[],"questions":[{"text":"Which person?",
           "options":[{"label":"Assignee","prompt":"email the assignee"}]}]})",
       "One thing to settle first.",
       {}},
      {"nothing usable",
       R"({"message":" ","workflows":[]})",
       "I couldn't turn that into a workflow. Say what should happen and when "
       "\u2014 for example, \"every time a customer application is submitted, "
       "email the assigned rep\".",
       {}},
  };
  for (const Case& k : cases) {
    Compiler c;
    c.model->Add(k.reply);
    WorkflowProposal p = c.Compile("tell me about new tasks");
    EXPECT_EQ(p.message, k.message) << k.name;
    EXPECT_EQ(Names(p), k.workflows) << k.name;
    // One call each shows that a reply without workflows is not taken for a refusal and does not
    // set off the corrected attempt.
    EXPECT_EQ(c.model->calls().size(), 1u) << k.name;
  }
}

TEST(WorkflowCompiler, ACompiledDefinitionIsCompletedAndReadBack) {
  Compiler c;
  // Without this the context has no workflow part, no writer reaches CompleteDefinition, and the
  // zone checked below would have no source.
  c.ctx.workflow.emplace();
  c.ctx.workflow->tz = "Europe/Oslo";
  // The first unsupported entry has blanks to trim and a field name to put into words; the second
  // is empty and must vanish. Reasoning is padded to show that it is trimmed too.
  c.model->Add(c.Reply("A notification for each new task.",
                       {OnTask("New Task Alert", kNotify)},
                       R"(,"unsupported":["  texts about due_date ",""],
                          "reasoning":"  Because. ")"));
  WorkflowProposal p = c.Compile("  tell me about new tasks  ");
  ASSERT_EQ(Names(p), std::vector<std::string>{"New Task Alert"});
  const CompiledWorkflow& w = (*p.workflows)[0];
  // The model's definition has none of these three members, so finding them shows that completion
  // added them. The prompt is the sentence without its outer blanks.
  EXPECT_EQ(w.definition.Find("prompt")->as_string(),
            "tell me about new tasks");
  EXPECT_EQ(w.definition.Find("tz")->as_string(), "Europe/Oslo");
  EXPECT_EQ(w.definition.Find("scope")->as_string(), "local");
  ASSERT_FALSE(w.lines.empty());
  EXPECT_EQ(w.lines[0].kind, "when");
  EXPECT_FALSE(w.summary.empty());
  EXPECT_EQ(*p.unsupported, std::vector<std::string>{"texts about Due date"});
  EXPECT_EQ(p.reasoning, "Because.");
  // The first and last positions agree when the key occurs once, but also when it is missing; the
  // key list below settles that it is there.
  EXPECT_EQ(
      json::WriteCompact(WorkflowProposalToJson(p)).find("\"reasoning\""),
      json::WriteCompact(WorkflowProposalToJson(p)).rfind("\"reasoning\""));
  // The keys in their order.
  json::Value out = WorkflowProposalToJson(p);
  // Walking the object gives the keys as they were set, so this fails if the Set calls in
  // WorkflowProposalToJson are reordered.
  std::vector<std::string> keys;
  for (const auto& [k, v] : out.as_object()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"workflows", "message", "unsupported",
                                      "warnings", "questions", "reasoning"}));
}

TEST(WorkflowCompiler, OneCorrectedAttempt) {
  // Refused, then corrected: the corrected workflow, the first message kept
  // when the second speaks of the fix, the model told the refusal.
  {
    Compiler c;
    c.model->Add(
        c.Reply("I will list open tasks.", {OnTask("Open", kLookOnly)}));
    // The same lookup followed by a notification is no longer only a query, so it passes. The
    // message contains "Fixed", which makes TalksAboutTheRepair reject it in favour of the first
    // one.
    c.model->Add(c.Reply("Fixed it: now it notifies.",
                         {OnTask("Open", kLookOnly + "," + kNotify)}));
    WorkflowProposal p = c.Compile("tell me about open tasks");
    EXPECT_EQ(Names(p), std::vector<std::string>{"Open"});
    EXPECT_EQ(p.message, "I will list open tasks.");
    auto calls = c.model->calls();
    ASSERT_EQ(calls.size(), 2u);
    // Asserted because the next lines index into the turns. The three are the sentence, the
    // refused reply and the refusals.
    ASSERT_EQ(calls[1].turns.size(), 3u);
    EXPECT_EQ(calls[1].turns[1].role, "assistant");
    // Compares only the opening, so the closing instructions can be reworded without breaking this
    // test.
    EXPECT_TRUE(calls[1].turns[2].content.starts_with(
        "The app refused that definition:\n- the workflow only looks records "
        "up and never uses what it finds"));
  }
  // Refused twice: the first refusal named, no workflows, the first
  // attempt's warnings and unsupported lines kept.
  {
    // Must be in place before the compile, since the second refusal is told only in the log and
    // not to the person.
    base::LogCapture log;
    Compiler c;
    // "Open" is refused. "Colour" sets a field that draws the one warning expected below, and the
    // second reply has no such definition, so finding the warning shows that it came from the
    // first attempt.
    c.model->Add(c.Reply(
        "Listing.",
        {OnTask("Open", kLookOnly),
         OnTask(
             "Colour",
             R"({"op":"update_document","params":{"set":{"colour":"red"}}},)" +
                 kNotify)},
        R"(,"unsupported":["texts"])"));
    c.model->Add(c.Reply("Again.", {OnTask("Open", kLookOnly)}));
    WorkflowProposal p = c.Compile("tell me about open tasks");
    EXPECT_FALSE(p.workflows.has_value());
    // The refusal itself ends in "sends" with no stop; WithFullStop supplies the one before "Try".
    EXPECT_EQ(
        p.message,
        "I couldn't build that: the workflow only looks records up and "
        "never uses what it finds, so nothing would happen when it runs: "
        "add a step that notifies, writes or sends. Try saying it another "
        "way, or check the app has what it needs.");
    EXPECT_EQ(*p.unsupported, std::vector<std::string>{"texts"});
    ASSERT_EQ(p.warnings->size(), 1u);
    EXPECT_TRUE((*p.warnings)[0].find("\u201ccolour\u201d") !=
                std::string::npos);
    // null rather than [] is what marks the definitions as refused.
    EXPECT_EQ(json::WriteCompact(*WorkflowProposalToJson(p).Find("workflows")),
              "null");
    bool logged = false;
    for (const std::string& m : log.Messages())
      logged =
          logged ||
          m.starts_with("workflow compile: second attempt still refused: ");
    EXPECT_TRUE(logged);
  }
}

// Calls FinishWorkflows directly, since no model is needed to see how a single definition is
// judged.
TEST(WorkflowCompiler, RefusalsTheModelIsTold) {
  // Only the start of each refusal is given. In the token case both names are expected, in the
  // order they occur, and calc.sum is unknown because its step has no "calcs" entry. In the
  // repeated-step case the lookup is step 1, so the update at fault is step 2.
  struct Case {
    std::string name, definition, refusal;
  } cases[] = {
      {"a collection the app lacks",
       R"({"name":"X","trigger":{"kind":"document_created","documentType":"ghost"},"steps":[)" +
           kNotify + "]}",
       "there is no \u201cghost\u201d collection in this app"},
      {"tokens nothing fills",
       OnTask(
           "X",
           R"({"op":"notify_user","params":{"message":"{{record.name}} {{calc.sum}}"}})"),
       "{{record.name}}, {{calc.sum}} is not something a workflow can fill in"},
      {"a record that makes its own kind",
       OnTask(
           "X",
           R"({"op":"create_document","params":{"type":"task","payload":{"name":"again"}}})"),
       "this creates the very kind of record it listens for"},
      {"a repeated step that picks one record",
       OnTask("X", kLookOnly +
                       R"(,{"op":"update_document","params":{"forEach":"open",
           "doc":"{{query.open.first.uuid}}","set":{"status":"done"}}})"),
       "step 2 repeats over \"open\" but then targets one record picked out of "
       "\"open\""},
      {"an engine refusal",
       R"({"name":"X","trigger":{"kind":"never"},"steps":[]})",
       "invalid workflow definition: "},
  };
  for (const Case& k : cases) {
    Compiler c;
    WireWorkflowReply reply;
    reply.workflows.push_back(J(k.definition).as_object());
    auto [p, refusals] = FinishWorkflows("s", nullptr, reply, c.ctx);
    // Exactly one refusal for each definition, because the first failure ends its checks.
    ASSERT_EQ(refusals.size(), 1u) << k.name;
    EXPECT_TRUE(refusals[0].starts_with(k.refusal))
        << k.name << ": " << refusals[0];
    // The list is present but empty here; it becomes null only in ProposeWorkflows, after a second
    // failure.
    EXPECT_TRUE(p.workflows->empty());
  }
}

TEST(WorkflowCompiler, FailuresAsThePersonReadsThem) {
  base::LogCapture quiet;
  struct Case {
    std::string name;
    // When set, the model call fails with this error; otherwise the call succeeds and `text` is
    // the reply.
    std::optional<base::Error> error;
    std::string text;  // the reply when there is no error
    std::string message;
  } cases[] = {
      {"cut at its limit",
       TruncatedCompletionError("claude", "max_tokens", "{\"mess"), "",
       "That's more than I can build in one go. Try saying one thing that "
       "should happen, turn it on, and add the next one after."},
      {"empty at its limit", EmptyCompletionError("claude", "length"), "",
       std::string(say::kTooMuch)},
      {"transport", base::Error(base::ErrorKind::kIo, "connection refused"), "",
       "I couldn't reach the assistant just now, so nothing was built. Nothing "
       "is wrong with how you said it \u2014 try again in a moment."},
      {"not JSON", std::nullopt, "Sure! I will do that.",
       "The assistant's answer came back garbled, so nothing was built. Try "
       "building it again \u2014 if it keeps happening that's a bug on our "
       "side, not a problem with how you said it."},
      {"the wrong kind inside", std::nullopt,
       R"({"message":"x","unsupported":"one string"})",
       "The assistant's answer came back garbled, so nothing was built. Try "
       "building it again \u2014 if it keeps happening that's a bug on our "
       "side, not a problem with how you said it."},
  };
  for (const Case& k : cases) {
    Compiler c;
    if (k.error) {
      c.model->AddError(*k.error);
    } else {
      c.model->Add(k.text);
    }
    WorkflowProposal p = c.Compile("email me");
    EXPECT_EQ(p.message, k.message) << k.name;
    json::Value out = WorkflowProposalToJson(p);
    // Compares the whole output: four nulls, and no reasoning key because it is empty. The
    // expected message is run through the same JSON writer, so quotes and dashes are escaped alike
    // on both sides.
    EXPECT_EQ(json::WriteCompact(out),
              R"({"workflows":null,"message":)" +
                  json::WriteCompact(json::Value(k.message)) +
                  R"(,"unsupported":null,"warnings":null,"questions":null})")
        << k.name;
    EXPECT_EQ(c.model->calls().size(), 1u) << k.name;  // no corrected attempt
  }
  // An empty answer not at its limit is asked once more.
  Compiler c;
  // Two errors are queued because two are used up. ProposeWorkflows itself stops at the first
  // failed call, so the repeat happens inside the engine's call; the case stopped by "length"
  // above is not repeated.
  c.model->AddError(EmptyCompletionError("claude", "end_turn"));
  c.model->AddError(EmptyCompletionError("claude", "end_turn"));
  EXPECT_EQ(c.Compile("email me").message, std::string(say::kCouldNotDraft));
  EXPECT_EQ(c.model->calls().size(), 2u);
}

TEST(WorkflowCompiler, WhatTheModelIsTold) {
  AssistantContext ctx = JobsContext();
  // Identity, email and the standalone flag are all set so that each optional part of the people
  // block is written.
  ctx.workflow = WorkflowContext{
      .tz = "Europe/Oslo",
      .members = {Member{"user:ann", "Ann", "ann@x.test", "user"}},
      .self = "user:ann",
      .self_email = "ann@x.test",
      .standalone = true};
  const json::Object edited = J(R"({"name":"Old one"})").as_object();
  const std::string system = WorkflowSystemPrompt(&edited, ctx);
  // The people block is compared as exact text, so a change to its key order in PeopleBlock fails
  // here. The piece stops partway through the note, leaving the rest of its wording free.
  for (
      std::string_view part :
      {"automation compiler", "Today is", "# The eight ops",
       "https://webhook.example.com", "<app-context>",
       R"({"tz":"Europe/Oslo","people":[{"identity":"user:ann","name":"Ann","email":"ann@x.test","kind":"user"}],"you":{"identity":"user:ann","email":"ann@x.test"},"note":"This app lives only on this computer)",
       R"({"name":"Old one"})"}) {
    EXPECT_NE(system.find(part), std::string::npos) << part;
  }
  // With neither a workflow context nor an edited definition, both headings must go as well, not
  // just their contents.
  ctx.workflow.reset();
  const std::string bare = WorkflowSystemPrompt(nullptr, ctx);
  EXPECT_EQ(bare.find("People and zone"), std::string::npos);
  EXPECT_EQ(bare.find("The person is editing"), std::string::npos);

  // The dash with its blanks is stripped as a run of separators, and the next letter is raised.
  // "done" alone is a whole claim and leaves nothing; "Donezo" goes on with a letter, so it is
  // kept.
  EXPECT_EQ(NotDoneYet("Done \u2014 it emails you."), "It emails you.");
  EXPECT_EQ(NotDoneYet("done"), "");
  EXPECT_EQ(NotDoneYet("Donezo"), "Donezo");
  // "swapped" is one of the listed words, so it counts anywhere in the sentence.
  EXPECT_TRUE(TalksAboutTheRepair("I swapped the field"));
  EXPECT_FALSE(TalksAboutTheRepair("It emails the rep"));
}

}  // namespace
}  // namespace orvane::assistant
