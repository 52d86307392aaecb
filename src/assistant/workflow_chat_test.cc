// Automations asked for in the chat and for a new app, through the workflow
// writer with a scripted model.
#include <gtest/gtest.h>

#include "assistant/compiling_workflow_writer.h"
#include "assistant/engine.h"
#include "assistant/test_support.h"
#include "assistant/workflow_compiler.h"
#include "base/log.h"
#include "design/form.h"

namespace orvane::assistant {
namespace {

using testing::J;
using testing::JobsContext;
using testing::ScriptedBackend;

// The name and field are pasted into the JSON unescaped, so they must hold no quotes or
// backslashes. An empty field means "name", which makes the message {{doc.payload.name}}.
std::string OnTask(std::string_view name, std::string_view field = "") {
  return R"({"name":")" + std::string(name) +
         R"(","trigger":{"kind":"document_created","documentType":"task"},
      "steps":[{"op":"notify_user","params":{"message":"{{doc.payload.)" +
         std::string(field.empty() ? "name" : field) + R"(}}"}}]})";
}
// Each of defs must already be JSON text; it goes in unquoted, joined by commas. An empty list
// gives "workflows":[].
std::string Answer(std::string_view message, std::vector<std::string> defs) {
  std::string list;
  for (const std::string& d : defs) list += (list.empty() ? "" : ",") + d;
  return R"({"message":")" + std::string(message) + R"(","workflows":[)" +
         list + "]}";
}

// Each scenario makes its own Chat, so scripted answers and recorded calls do not leak into the
// next. The model must be declared before the engine, since members are initialized in declaration
// order and the engine is built from it.
struct Chat {
  std::shared_ptr<ScriptedBackend> model = std::make_shared<ScriptedBackend>();
  Engine engine{model, nullptr};
  CompilingWorkflowWriter writer;
  AssistantContext ctx = JobsContext();

  Chat() {
    // The app already has one workflow, "Daily digest".
    design::Bundle b = *ctx.bundle;
    design::Workflow w{J(R"({"name":"Daily digest","trigger":{"kind":"manual"},
        "steps":[{"op":"notify_user","params":{}}]})")
                           .as_object()};
    b.workflows.emplace("Daily digest", w);
    // The bundle is shared as const, so the workflow is added to a copy, which then replaces the
    // pointer.
    ctx.bundle = std::make_shared<const design::Bundle>(std::move(b));
  }
  Reply Ask(std::string_view sentence, std::string_view replaces = "") {
    auto r = writer.ProposeWorkflowFromChat(engine, base::CancelToken(),
                                            sentence, replaces, {}, ctx);
    // ASSERT macros return without a value and cannot be used in a function that returns a Reply;
    // a failure is recorded here and an empty Reply goes back.
    EXPECT_TRUE(r.has_value());
    return r ? *r : Reply{};
  }
};

// Needs a proposal with a change set. The name is added only when it lies at the top of params, so
// "add_workflow" stands alone while an update reads "update_workflow Daily digest".
std::vector<std::string> Ops(const Proposal& p) {
  std::vector<std::string> out;
  for (const design::ChangeOperation& op : p.change->operations) {
    out.push_back(op.op);
    if (const json::Value* n = op.params.Find("name"))
      out.back() += " " + n->as_string();
  }
  return out;
}

TEST(WorkflowsFromChat, ProposalsOfCompiledWorkflows) {
  {
    Chat c;
    c.model->Add(Answer("Done! You'll hear about new tasks.",
                        {OnTask("New Task Alert")}));
    // The name to replace matches no workflow in the app, so the result is an addition. The
    // opening "Done!" is cut from the message because the workflow still awaits approval.
    Reply r = c.Ask("tell me about new tasks", "No such workflow");
    ASSERT_TRUE(r.proposal.has_value());
    EXPECT_EQ(r.proposal->summary, "Add workflow: New Task Alert");
    EXPECT_EQ(Ops(*r.proposal), std::vector<std::string>{"add_workflow"});
    EXPECT_EQ(r.message, "You'll hear about new tasks.");
    EXPECT_FALSE(r.proposal->id.empty());
    ASSERT_FALSE(r.proposal->bullets.empty());
    EXPECT_TRUE(r.proposal->bullets[0].starts_with("When "));
    EXPECT_NE(r.applied, nullptr);
  }
  {
    Chat c;
    c.model->Add(Answer("I have set up both workflows.",
                        {OnTask("First"), OnTask("Second")}));
    Reply r = c.Ask("two things");
    ASSERT_TRUE(r.proposal.has_value());
    EXPECT_EQ(r.proposal->summary, "Add workflow: First, Second");
    EXPECT_EQ(Ops(*r.proposal),
              (std::vector<std::string>{"add_workflow", "add_workflow"}));
    // The model claimed the workflows were already set up, so its sentence is replaced by a fixed
    // one that asks for approval.
    EXPECT_EQ(r.message,
              "Here's a workflow that does that \u2014 approve to turn it on.");
    // Both read-backs, in order.
    size_t firsts = 0;
    for (const std::string& b : r.proposal->bullets)
      firsts += b.starts_with("When ") ? 1 : 0;
    EXPECT_EQ(firsts, 2u);
  }
  {
    Chat c;
    c.model->Add(Answer("It now runs on demand.",
                        {R"({"name":"Daily digest","trigger":{"kind":"manual"},
                           "steps":[{"op":"notify_user","params":{"message":"hi"}}]})"}));
    // This time the name to replace exists, which turns the same kind of answer into an update
    // instead of a name clash.
    Reply r = c.Ask("make the digest say hi", "Daily digest");
    ASSERT_TRUE(r.proposal.has_value());
    EXPECT_EQ(r.proposal->summary, "Update workflow: Daily digest");
    EXPECT_EQ(Ops(*r.proposal),
              std::vector<std::string>{"update_workflow Daily digest"});
    EXPECT_EQ(r.proposal->change->summary, "update workflow Daily digest");
  }
  {
    // A new workflow under a name already in use: the app refuses it.
    Chat c;
    c.model->Add(Answer("A digest.",
                        {R"({"name":"Daily digest","trigger":{"kind":"manual"},
                           "steps":[{"op":"notify_user","params":{}}]})"}));
    Reply r = c.Ask("another digest");
    EXPECT_FALSE(r.proposal.has_value());
    EXPECT_TRUE(r.message.starts_with(
        "I built a workflow for that but the app would not accept it: "))
        << r.message;
  }
}

TEST(WorkflowsFromChat, QuestionsRightsAndPlainAnswers) {
  {
    Chat c;
    // The reply joins the message, the question and the option labels into one text; the prompts
    // "a" and "b" are not shown.
    c.model->Add(R"({"message":"Which person should hear?","workflows":[],
        "questions":[{"text":"Who?","options":[{"label":"The assignee","prompt":"a"},
                                              {"label":"Me","prompt":"b"}]}]})");
    EXPECT_EQ(c.Ask("tell someone").message,
              "Which person should hear?\n\nWho?\n\u2022 The assignee\n\u2022 "
              "Me\n\nTell me which, and I'll set it up.");
  }
  {
    Chat c;
    // The right to write records is not enough, as a workflow is part of the design. The refusal
    // quotes the sentence with its quotes and backslash escaped.
    c.ctx.permissions = Permissions{.design = false, .write = true};
    c.model->Add(Answer("ok", {OnTask("Alert")}));
    Reply r = c.Ask("email \"the boss\" \\ now");
    EXPECT_FALSE(r.proposal.has_value());
    EXPECT_EQ(
        r.message,
        "Setting that up changes the app's design, which needs the "
        "designer role. Ask the app's owner to add it \u2014 the sentence "
        "to give them is \"email \\\"the boss\\\" \\\\ now\".");
  }
  {
    Chat c;
    c.model->Add(
        R"({"message":"This box sets up automations.","workflows":[]})");
    Reply r = c.Ask("hello");
    EXPECT_FALSE(r.proposal.has_value());
    EXPECT_EQ(r.message, "This box sets up automations.");
  }
}

TEST(WorkflowsFromChat, FoldedIntoADesignProposal) {
  Chat c;
  // The proposal adds a "priority" field; the automation uses it.
  design::Change add;
  add.summary = "add priority";
  add.operations.push_back(design::ChangeOperation{
      "add_field",
      J(R"({"documentType":"task","field":{"name":"priority","label":"Priority","type":"text"}})")
          .as_object()});
  // The dry run yields the design with "priority" in it. It goes into reply.applied so that the
  // automation is checked against an app that has the field.
  auto after = c.engine.DryRun(add, c.ctx);
  ASSERT_TRUE(after.has_value()) << after.error().message();
  Reply reply;
  reply.applied = *after;
  Proposal p;
  p.change = add;
  c.model->Add(Answer("Tells you the priority.",
                      {OnTask("Priority Alert", "priority")}));
  ASSERT_TRUE(c.writer.FoldWorkflowIntoDesign(
      c.engine, base::CancelToken(), reply, p, "tell me the priority", c.ctx));
  EXPECT_EQ(p.change->summary, "add priority");
  // The workflow comes after the field it reads, and reply.applied moves on to the design holding
  // both.
  ASSERT_EQ(p.change->operations.size(), 2u);
  EXPECT_EQ(p.change->operations[1].op, "add_workflow");
  EXPECT_EQ(p.bullets, std::vector<std::string>{"Automation: Priority Alert"});
  EXPECT_TRUE(reply.applied->workflows.contains("Priority Alert"));

  // A workflow the combined change cannot take leaves the proposal as it was.
  Proposal q;
  q.change = add;
  c.model->Add(
      Answer("x", {R"({"name":"Daily digest","trigger":{"kind":"manual"},
                               "steps":[{"op":"notify_user","params":{}}]})"}));
  // "Daily digest" is already taken, so the fold returns false and q keeps its single operation.
  EXPECT_FALSE(c.writer.FoldWorkflowIntoDesign(
      c.engine, base::CancelToken(), reply, q, "another digest", c.ctx));
  EXPECT_EQ(q.change->operations.size(), 1u);
}

TEST(WorkflowsForNewApps, SentencesBecomeWorkflowsOrNotes) {
  base::LogCapture quiet;
  Chat c;
  NewAppProposal app;
  app.application = *c.ctx.bundle->App();
  for (const auto& [t, f] : c.ctx.bundle->forms) app.forms.push_back(f);
  // Three answers are queued for six sentences: "one" succeeds, "two" comes back under a name
  // already used, and "three" comes back as a question.
  c.model->Add(Answer("a", {OnTask("Alert")}));
  c.model->Add(Answer("b", {OnTask("Alert")}));  // the same name again
  c.model->Add(
      R"({"message":"","workflows":[],"questions":[{"text":" Which person?.. ",
      "options":[]}]})");
  std::vector<std::string> notes = c.writer.CompileNewAppWorkflows(
      c.engine, base::CancelToken(), app,
      {"one", " ", "two", "three", "four", "five \"5\""}, std::nullopt);
  // The blank sentence costs no call, and the limit counts sentences tried rather than workflows
  // made: three calls leave one workflow, and "four" and "five" are never sent.
  EXPECT_EQ(c.model->calls().size(), 3u);
  ASSERT_EQ(app.workflows.size(), 1u);
  EXPECT_EQ(app.workflows[0].Find("name")->as_string(), "Alert");
  // The new app's zone: UTC, preferring the server.
  EXPECT_EQ(app.workflows[0].Find("tz")->as_string(), "UTC");
  // Sentences that were not tried come first, then the failures in their order. The question "
  // Which person?.. " loses its outer spaces and trailing dots but keeps its question mark.
  EXPECT_EQ(
      notes,
      (std::vector<std::string>{
          "I did not set up \"four\" yet - add it on the workflow screen "
          "once the app exists.",
          "I did not set up \"five \\\"5\\\"\" yet - add it on the "
          "workflow screen once the app exists.",
          "I did not set up \"two\" yet - add it on the workflow screen "
          "once the app exists.",
          "I did not set up \"three\" yet - it needs one more detail "
          "(Which person?), so add it on the workflow screen once the app "
          "exists."}));
}

TEST(WorkflowsForNewApps, WhatOnlyTheServerRunsIsSaid) {
  Chat c;
  NewAppProposal app;
  app.application = *c.ctx.bundle->App();
  for (const auto& [t, f] : c.ctx.bundle->forms) app.forms.push_back(f);
  c.model->Add(Answer("Emails you.", {R"({"name":"Mail New Tasks",
      "trigger":{"kind":"document_created","documentType":"task"},
      "steps":[{"op":"send_email","params":{"to":"{{owner.email}}","subject":"New"}}]})"}));
  // A step that cannot run on this computer does not cost the app its workflow: it is kept, and a
  // note says the email is skipped until the app is shared.
  std::vector<std::string> notes = c.writer.CompileNewAppWorkflows(
      c.engine, base::CancelToken(), app, {"email me new tasks"}, std::nullopt);
  EXPECT_EQ(app.workflows.size(), 1u);
  EXPECT_EQ(notes,
            std::vector<std::string>{
                "\u201cMail New Tasks\u201d: while the app lives only on "
                "this computer, the email will be skipped until it is "
                "shared to an account."});
}

}  // namespace
}  // namespace orvane::assistant
