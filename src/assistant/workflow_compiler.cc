/*
 * Turns a person's sentence into checked workflow definitions by way of a language model.
 * ProposeWorkflows drives the turn: it builds the system prompt, calls the engine, reads the reply
 * with ParseWorkflowReply and passes it to FinishWorkflows, which returns a proposal and a list of
 * refusals. With no refusals the proposal goes out; otherwise they are sent back as a new user
 * turn and the second reply takes the same path. A failed first call or an unreadable first reply
 * becomes a sentence in the proposal, except that a missing model stays an error.
 * WorkflowProposalToJson and WorkflowChange turn a proposal into JSON or a design change.
 */
#include "assistant/workflow_compiler.h"

#include <fmt/format.h>

#include <map>

#include "assistant/decode.h"
#include "assistant/engine.h"
#include "assistant/errors.h"
#include "assistant/prompt.h"
#include "assistant/text.h"
#include "assistant/wire.h"
#include "assistant/workflow_catalog.h"
#include "base/log.h"
#include "base/quote.h"
#include "workflows/definition_helpers.h"
#include "workflows/definition_repairs.h"

namespace orvane::assistant {
namespace {

constexpr std::string_view kArea = "workflow compile";

// Empty on purpose: the type itself is the mark. It travels as an error payload, and
// IsGarbledReply asks only whether it is present.
struct GarbledReply {};

// Every failure in ParseWorkflowReply is built here. The error kind alone could not tell a garbled
// reply apart, because an empty prompt is also reported as kInvalidArgument.
base::Error Garbled(std::string message) {
  return base::Error(base::ErrorKind::kInvalidArgument, std::move(message))
      .WithPayload(GarbledReply{});
}

// The first decode error leaves at once, so a half-read list is never returned; ParseWorkflowReply
// then turns that error into a garbled reply as a whole.
base::Result<std::vector<WorkflowQuestion>> ReadQuestions(
    const json::Object& o) {
  std::vector<json::Object> items;
  ORVANE_RETURN_IF_ERROR(decode::ObjectList(o, "questions", items));
  std::vector<WorkflowQuestion> out;
  for (const json::Object& q : items) {
    WorkflowQuestion wq;
    ORVANE_RETURN_IF_ERROR(decode::Text(q, "text", wq.text));
    std::vector<json::Object> options;
    ORVANE_RETURN_IF_ERROR(decode::ObjectList(q, "options", options));
    for (const json::Object& opt : options) {
      WorkflowOption wo;
      ORVANE_RETURN_IF_ERROR(decode::Text(opt, "label", wo.label));
      ORVANE_RETURN_IF_ERROR(decode::Text(opt, "prompt", wo.prompt));
      wq.options.push_back(std::move(wo));
    }
    out.push_back(std::move(wq));
  }
  return out;
}

// Keeps "no list" and "empty list" apart: nullopt is written as null, an empty vector as [].
json::Value TextsJson(const std::optional<std::vector<std::string>>& list) {
  if (!list) return json::Value();
  json::Array out;
  for (const std::string& s : *list) out.push_back(json::Value(s));
  return out;
}

// Refusals are written without a closing stop, and ProposeWorkflows puts another sentence right
// after one. "writes or sends" becomes "writes or sends."; text that already ends in a stop, "!"
// or "?" is only trimmed, and empty text stays empty.
std::string WithFullStop(std::string_view s) {
  std::string out(Trim(s));
  if (!out.empty() && !out.ends_with('.') && !out.ends_with('!') &&
      !out.ends_with('?'))
    out += '.';
  return out;
}

// The people and zone the model is told about.
std::string PeopleBlock(const WorkflowContext& w) {
  json::Object o{{"tz", json::Value(w.tz)}};
  // An empty member list is written as null, not as [].
  if (w.members.empty()) {
    o.Set("people", json::Value());
  } else {
    json::Array people;
    for (const Member& m : w.members) {
      people.push_back(json::Object{{"identity", json::Value(m.identity)},
                                    {"name", json::Value(m.name)},
                                    {"email", json::Value(m.email)},
                                    {"kind", json::Value(m.kind)}});
    }
    o.Set("people", json::Value(std::move(people)));
  }
  // "you" depends on the identity alone: without it the block is left out, even if an email is
  // set.
  if (!w.self.empty()) {
    o.Set("you", json::Object{{"identity", json::Value(w.self)},
                              {"email", json::Value(w.self_email)}});
  }
  if (w.standalone) o.Set("note", json::Value(texts::kStandaloneNote));
  return json::WriteCompact(json::Value(std::move(o)));
}

// nullopt means there is no workflow context; FinishWorkflows passes that on to CompleteDefinition
// as a null pointer.
std::optional<workflows::WriterContext> WriterFor(const AssistantContext& ctx) {
  if (!ctx.workflow) return std::nullopt;
  const WorkflowContext& w = *ctx.workflow;
  return workflows::WriterContext{.tz = w.tz,
                                  .self = w.self,
                                  .prefer_hosted = w.prefer_hosted,
                                  .standalone = w.standalone};
}

// Ends the user turn that lists the refusals. A model may ignore the ban on such words, which is
// why ProposeWorkflows still runs TalksAboutTheRepair on the second message.
constexpr std::string_view kRepairClose =
    "\n\nReturn the corrected JSON only, in the same shape. The person never "
    "saw the refused attempt, so write \"message\" as a first answer: never "
    "say \"Fixed\", \"now\" or \"corrected\".";

// Only s is lowered, so the prefix must be given in lower case or it will not match.
bool StartsWithFolded(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  return LowerAscii(s.substr(0, prefix.size())) == prefix;
}

}  // namespace

// The order of the Set calls is the order of the keys in the output, and a test pins it. Usage is
// deliberately not among them.
json::Value WorkflowProposalToJson(const WorkflowProposal& p) {
  json::Object o;
  // A present but empty list is written as [], an absent one as null, so a reader can tell
  // "nothing came of it" from "refused or failed". Questions below follow the same rule.
  if (p.workflows) {
    json::Array list;
    for (const CompiledWorkflow& w : *p.workflows) {
      json::Array lines;
      for (const workflows::Line& l : w.lines) lines.push_back(l.ToJSON());
      list.push_back(json::Object{{"definition", json::Value(w.definition)},
                                  {"name", json::Value(w.name)},
                                  {"lines", json::Value(std::move(lines))},
                                  {"summary", json::Value(w.summary)}});
    }
    o.Set("workflows", json::Value(std::move(list)));
  } else {
    o.Set("workflows", json::Value());
  }
  o.Set("message", json::Value(p.message));
  o.Set("unsupported", TextsJson(p.unsupported));
  o.Set("warnings", TextsJson(p.warnings));
  if (p.questions) {
    json::Array list;
    for (const WorkflowQuestion& q : *p.questions) {
      json::Array options;
      for (const WorkflowOption& opt : q.options) {
        options.push_back(json::Object{{"label", json::Value(opt.label)},
                                       {"prompt", json::Value(opt.prompt)}});
      }
      list.push_back(
          json::Object{{"text", json::Value(q.text)},
                       {"options", json::Value(std::move(options))}});
    }
    o.Set("questions", json::Value(std::move(list)));
  } else {
    o.Set("questions", json::Value());
  }
  // Unlike the lists, an empty reasoning drops its key altogether.
  if (!p.reasoning.empty()) o.Set("reasoning", json::Value(p.reasoning));
  return o;
}

bool IsGarbledReply(const base::Error& e) {
  return e.Payload<GarbledReply>() != nullptr;
}

// Reads a reply in stages: find an object in the text, parse it, then decode its members. A
// failure at any stage carries the garbled mark, so the caller needs no separate handling for
// prose, broken JSON or a member of the wrong kind.
base::Result<WireWorkflowReply> ParseWorkflowReply(std::string_view text) {
  std::optional<std::string_view> obj = ExtractJSON(text);
  if (!obj) return base::Fail(Garbled("no JSON object in completion"));
  auto value = json::Parse(*obj);
  if (!value) return base::Fail(Garbled(value.error().message()));
  if (!value->is_object()) return base::Fail(Garbled("not an object"));
  const json::Object& o = value->as_object();
  WireWorkflowReply r;
  // The decode macros return from this lambda, not from the function, so all their errors meet in
  // one place below and are marked there.
  auto read = [&]() -> base::Status {
    ORVANE_RETURN_IF_ERROR(decode::Text(o, "message", r.message));
    if (const json::Value* list = decode::Member(o, "workflows")) {
      if (!list->is_array())
        return base::Fail(decode::WrongKind("workflows", "list", *list));
      for (const json::Value& item : list->as_array()) {
        // A null keeps its place in the list instead of being dropped, because FinishWorkflows
        // counts places, not definitions, against its limit.
        if (item.is_null()) {
          r.workflows.push_back(std::nullopt);
        } else if (item.is_object()) {
          r.workflows.push_back(item.as_object());
        } else {
          return base::Fail(decode::WrongKind("workflows", "object", item));
        }
      }
    }
    ORVANE_RETURN_IF_ERROR(decode::TextList(o, "unsupported", r.unsupported));
    ORVANE_ASSIGN_OR_RETURN(r.questions, ReadQuestions(o));
    ORVANE_RETURN_IF_ERROR(decode::Text(o, "reasoning", r.reasoning));
    return base::Ok();
  };
  if (auto st = read(); !st) return base::Fail(Garbled(st.error().message()));
  return r;
}

std::string NotDoneYet(std::string_view message) {
  // The width is in bytes and differs by separator: the two long dashes take three bytes each in
  // UTF-8. It is set only on a match.
  auto separator = [](std::string_view rest, size_t* width) {
    for (std::string_view s :
         {" ", ".", "!", ",", ":", ";", "\u2014", "\u2013", "-"}) {
      if (rest.starts_with(s)) {
        *width = s.size();
        return true;
      }
    }
    return false;
  };
  for (std::string_view opening : {"done", "all set"}) {
    if (!StartsWithFolded(message, opening)) continue;
    std::string_view rest = message.substr(opening.size());
    size_t w = 0;
    // The opening must be a whole word. For "Doneness" the rest is "ness", which starts with no
    // separator, so the message is returned untouched.
    if (!rest.empty() && !separator(rest, &w)) continue;
    while (!rest.empty() && separator(rest, &w)) rest.remove_prefix(w);
    return UpperFirst(rest);
  }
  return std::string(message);
}

// Matches substrings of the lowered message, so a listed word counts wherever it stands, also
// inside a longer word.
bool TalksAboutTheRepair(std::string_view message) {
  const std::string m = LowerText(message);
  for (std::string_view w :
       {"corrected", "correction", "fixed", "swapped", "refused",
        "couldn't run", "could not run", "replaced"}) {
    if (m.find(w) != std::string::npos) return true;
  }
  return false;
}

// Picks the sentence by testing the error's marks in turn, with the unreachable case as the
// fallback for whatever none of them claims. The raw reply is used only in the log line for
// garbled replies, so callers without one pass an empty string.
std::string CompileFailureMessage(const base::Error& err,
                                  std::string_view raw) {
  if (AsTruncated(err) != nullptr) {
    base::Logf(kArea, "the definition overflowed the token budget ({})",
               err.message());
    return "That's more than I can build in one go. Try saying one thing that "
           "should happen, turn it on, and add the next one after.";
  }
  // The stop reason splits the empty reply in two: stopped by length means the request was too
  // big, anything else means the model simply gave nothing.
  if (const EmptyCompletion* e = AsEmpty(err)) {
    if (LengthStop(e->stop_reason)) return std::string(say::kTooMuch);
    return std::string(say::kCouldNotDraft);
  }
  if (IsGarbledReply(err)) {
    // Cut to 200 characters so that a long reply does not fill the log.
    base::Logf(kArea, "reply was not JSON ({}); raw: {}", err.message(),
               CutChars(raw, 200));
    return "The assistant's answer came back garbled, so nothing was built. "
           "Try building it again \u2014 if it keeps happening that's a bug on "
           "our side, not a problem with how you said it.";
  }
  if (const ServiceRefusal* r = AsRefusal(err)) {
    base::Logf(kArea, "the model service refused ({})", err.message());
    return std::string(RefusalSentence(r->kind));
  }
  base::Logf(kArea, "could not reach the assistant ({})", err.message());
  return "I couldn't reach the assistant just now, so nothing was built. "
         "Nothing is wrong with how you said it \u2014 try again in a moment.";
}

workflows::Labels WorkflowLabels(const AssistantContext& ctx) {
  // The lookup holds this map through a shared_ptr, so it stays alive with the callback after this
  // function returns. If two members share an identity, the later name wins.
  auto names = std::make_shared<std::map<std::string, std::string>>();
  if (ctx.workflow) {
    for (const Member& m : ctx.workflow->members) (*names)[m.identity] = m.name;
  }
  workflows::Labels labels = workflows::BundleLabels(
      ctx.bundle, [names](std::string_view id) -> std::string {
        // An unknown identity gives an empty string; it is not an error.
        auto it = names->find(std::string(id));
        return it == names->end() ? std::string() : it->second;
      });
  labels.viewer = ctx.workflow ? ctx.workflow->self : std::string();
  return labels;
}

std::optional<design::Change> WorkflowChange(const WorkflowProposal& p,
                                             std::string_view replaced) {
  // Null and empty lists both mean there is nothing to store, so no change without operations is
  // produced.
  if (!p.workflows || p.workflows->empty()) return std::nullopt;
  design::Change change;
  std::vector<std::string> names;
  for (size_t i = 0; i < p.workflows->size(); ++i) {
    const CompiledWorkflow& w = (*p.workflows)[i];
    names.push_back(w.name);
    design::ChangeOperation op;
    // Only the first workflow can take the place of the replaced one. With `replaced` = "Old" and
    // workflows A and B, the operations are update_workflow on "Old" with A's definition, then
    // add_workflow with B's.
    if (i == 0 && !replaced.empty()) {
      op.op = "update_workflow";
      op.params.Set("name", json::Value(replaced));
    } else {
      op.op = "add_workflow";
    }
    op.params.Set("workflow", json::Value(w.definition));
    change.operations.push_back(std::move(op));
  }
  std::string joined;
  for (const std::string& n : names) {
    if (!joined.empty()) joined += ", ";
    joined += n;
  }
  // The joined names serve the add case, as in "add workflow A, B"; an update is summed up by the
  // name of the workflow it replaces.
  change.summary = replaced.empty()
                       ? "add workflow " + joined
                       : "update workflow " + std::string(replaced);
  return change;
}

// The fixed instructions come first and what depends on the request after them. ProposeWorkflows
// builds this once and uses it for both attempts, so the model answers the retry under the same
// rules.
std::string WorkflowSystemPrompt(const json::Object* edited,
                                 const AssistantContext& ctx) {
  std::string out(texts::kWorkflowOpening);
  out += "\n\n";
  out += TodayBlock();
  out += "\n\n";
  out += texts::WorkflowCatalog();
  out += "\n\nThe app's current design:\n";
  out += AppContextBlock(ctx);
  if (ctx.workflow) {
    out += "\n\nPeople and zone:\n";
    out += PeopleBlock(*ctx.workflow);
  }
  if (edited != nullptr) {
    out +=
        "\n\nThe person is editing this workflow; answer with the whole "
        "corrected definition:\n";
    out += json::WriteCompact(json::Value(*edited));
  }
  return out;
}

// Each definition is completed, parsed and then checked; its first failure adds one refusal and
// moves on to the next definition. A reply can therefore give accepted workflows and refusals
// together, and the caller decides what to do with the mix.
std::pair<WorkflowProposal, std::vector<std::string>> FinishWorkflows(
    std::string_view sentence, const json::Object* edited,
    const WireWorkflowReply& reply, const AssistantContext& ctx) {
  WorkflowProposal p;
  std::vector<std::string> refusals;
  const design::Bundle* bundle = ctx.Bundle();
  // Trimming has to come first: NotDoneYet looks only at the very start, so leading blanks would
  // hide a "Done!".
  p.message =
      workflows::FieldNamesInWords(NotDoneYet(Trim(reply.message)), bundle);
  p.unsupported = workflows::NonEmptyStrings(reply.unsupported);
  for (std::string& u : *p.unsupported)
    u = workflows::FieldNamesInWords(u, bundle);
  p.reasoning = std::string(Trim(reply.reasoning));
  p.questions = reply.questions;
  // Present but empty from here on, which tells a reply that was read from a failed one, whose
  // lists stay null.
  p.warnings.emplace();
  p.workflows.emplace();

  const workflows::Labels labels = WorkflowLabels(ctx);
  workflows::CheckContext check{.bundle = bundle,
                                .collections = ctx.doc_types,
                                .standalone = ctx.standalone};
  // All of the reply's definitions are gathered before the first is checked, so a check on one can
  // also see those that come after it.
  for (const auto& w : reply.workflows) {
    if (w) check.siblings.push_back(*w);
  }
  const std::optional<workflows::WriterContext> writer = WriterFor(ctx);
  // The limit is on places, and nulls use theirs up: for [null, null, C, D] C sits at index 2 and
  // is compiled, D at index 3 is not reached.
  for (size_t at = 0; at < reply.workflows.size() && at < 3; ++at) {
    if (!reply.workflows[at]) continue;
    auto completed =
        workflows::CompleteDefinition(*reply.workflows[at], sentence, edited,
                                      writer ? &*writer : nullptr, check);
    if (!completed) {
      refusals.push_back(completed.error().message());
      continue;
    }
    // Warnings are taken over before the remaining checks, so they stay in the proposal even if
    // this definition is refused further down.
    for (std::string& warning : completed->warnings)
      p.warnings->push_back(std::move(warning));
    // Parses the completed definition, not the model's own text, so the checks below judge what
    // would be stored.
    auto def = workflows::ParseDefinitionMap(completed->definition);
    if (!def) {
      refusals.push_back(def.error().message());
      continue;
    }
    // Starts true and is cleared by the first step that does something else. One query followed by
    // a notification passes; one query alone is refused.
    bool only_queries = true;
    for (const workflows::Step& s : def->steps)
      only_queries = only_queries && s.op == "query_documents";
    if (only_queries) {
      refusals.emplace_back(
          "the workflow only looks records up and never uses what it finds, "
          "so nothing would happen when it runs: add a step that notifies, "
          "writes or sends");
      continue;
    }
    if (std::vector<std::string> unknown = def->UnknownTokens();
        !unknown.empty()) {
      std::string joined;
      for (const std::string& t : unknown) {
        if (!joined.empty()) joined += ", ";
        joined += t;
      }
      // These refusals are read by the model, so they say how to repair the definition as well as
      // what is wrong. In a format string a doubled brace prints one brace, so the four around
      // calc.<name> come out as two.
      refusals.push_back(fmt::format(
          "{} is not something a workflow can fill in, so the message would "
          "go out with the braces in it: tokens start with doc, prev, actor, "
          "owner, today, now, ai, seq or query, or are {{{{calc.<name>}}}} "
          "naming an entry in that same step's \"calcs\"",
          joined));
      continue;
    }
    // The two wordings differ because the cures do: a workflow that creates its own trigger's kind
    // needs another kind of record, while one that writes back to its record can be cured by
    // narrowing the trigger.
    if (def->RetriggersItself()) {
      refusals.emplace_back(
          def->trigger.kind == "document_created"
              ? "this creates the very kind of record it listens for, so each "
                "one it makes would trigger it again and it would never stop: "
                "create a different kind of record, or say in \"unsupported\" "
                "that this needs making by hand \u2014 a trigger condition is "
                "not enough, because the new record can still satisfy it"
              : "this writes back to the record that triggered it, on a "
                "trigger that would fire again on its own write, so it would "
                "run forever: narrow the trigger with \"onlyOnEnter\": true, "
                "or list in \"changed\" the fields it should react to (not "
                "fields this workflow itself writes)");
      continue;
    }
    if (auto pick = def->SelfPickingFanOut()) {
      // The step index counts from zero and is shown from one: index 1 reads "step 2".
      refusals.push_back(fmt::format(
          "step {} repeats over {} but then targets one record picked out of "
          "{}, so it would act on the same record every time and leave the "
          "rest untouched: inside forEach, use {{{{doc.uuid}}}} for the record "
          "being acted on",
          pick->step + 1, base::Quote(pick->query), base::Quote(pick->query)));
      continue;
    }
    // Nothing reads `completed` after this, so its definition can be moved out; the lines and the
    // summary are made from the parsed form.
    p.workflows->push_back(CompiledWorkflow{
        std::move(completed->definition), def->name,
        workflows::Describe(&*def, labels), workflows::Summary(&*def, labels)});
  }
  // Keeps the promise that a message is never empty. What was built goes before open questions,
  // and the request to say more is left for when there is neither. "All set." is stripped to
  // nothing above and so ends up here.
  if (p.message.empty()) {
    if (!p.workflows->empty()) {
      p.message = "Here's what I built.";
    } else if (!p.questions->empty()) {
      p.message = "One thing to settle first.";
    } else {
      p.message =
          "I couldn't turn that into a workflow. Say what should happen and "
          "when \u2014 for example, \"every time a customer application is "
          "submitted, email the assigned rep\".";
    }
  }
  return {std::move(p), std::move(refusals)};
}

// Only two cases return an error: a blank sentence, caught before any model call, and a first call
// that fails for want of a model.
base::Result<WorkflowProposal> ProposeWorkflows(Engine& engine,
                                                const base::CancelToken& cancel,
                                                std::string_view sentence,
                                                const json::Object* edited,
                                                const AssistantContext& ctx) {
  const std::string trimmed(Trim(sentence));
  if (trimmed.empty()) {
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      "compile workflow: empty prompt");
  }
  const std::string system = WorkflowSystemPrompt(edited, ctx);
  std::vector<Turn> turns = {Turn{"user", trimmed}};
  Usage usage;
  // Leaves all four lists null, which marks the failure in the JSON. Usage is captured by
  // reference, so the proposal gets the total as it stands when the lambda runs.
  auto failed = [&](const base::Error& err, std::string_view raw) {
    WorkflowProposal p;
    p.message = CompileFailureMessage(err, raw);
    p.usage = usage;
    return p;
  };
  Metered first =
      engine.CompleteMeteredOn(engine.backend(), cancel, system, turns);
  usage += first.usage;
  // Without a model nothing is built, and the caller says so in its own way.
  if (!first.text && IsNoModel(first.text.error()))
    return base::Fail(first.text.error());
  if (!first.text) return failed(first.text.error(), "");
  auto wire = ParseWorkflowReply(*first.text);
  if (!wire) return failed(wire.error(), *first.text);
  // The trimmed sentence is passed on, so the stored prompt has no stray blanks.
  auto [p1, r1] = FinishWorkflows(trimmed, edited, *wire, ctx);
  p1.usage = usage;
  // No refusals is enough, even with no workflows: a reply that only asks a question is a finished
  // answer. The move is spelled out because a structured binding is not moved implicitly on
  // return.
  if (r1.empty()) return std::move(p1);

  // One corrected attempt, told every refusal of the first.
  std::string refused = "The app refused that definition:\n- ";
  for (size_t i = 0; i < r1.size(); ++i) {
    if (i > 0) refused += "\n- ";
    refused += r1[i];
  }
  refused += kRepairClose;
  // The model's own reply goes back word for word ahead of the refusals, so the second call sees
  // what it is correcting: sentence, reply, refusals.
  turns.push_back(Turn{"assistant", *first.text});
  turns.push_back(Turn{"user", std::move(refused)});
  Metered second =
      engine.CompleteMeteredOn(engine.backend(), cancel, system, turns);
  usage += second.usage;
  // Set only if the second reply arrives, parses and has no refusal at all. A single refusal
  // discards the whole second attempt, along with any workflows in it that passed.
  std::optional<WorkflowProposal> p2;
  if (second.text) {
    if (auto wire2 = ParseWorkflowReply(*second.text)) {
      auto [p, r2] = FinishWorkflows(trimmed, edited, *wire2, ctx);
      if (r2.empty()) {
        p2 = std::move(p);
      } else {
        std::string joined;
        for (const std::string& r : r2) {
          if (!joined.empty()) joined += "; ";
          joined += r;
        }
        base::Logf(kArea, "second attempt still refused: {}", joined);
      }
    }
  }
  // Falls back to the first proposal with its warnings, unsupported lines, questions and
  // reasoning, but drops its workflows, including any that passed. r1 cannot be empty here, so its
  // first entry exists.
  if (!p2) {
    p1.workflows.reset();
    p1.message = "I couldn't build that: " + WithFullStop(r1[0]) +
                 " Try saying it another way, or check the app has what it "
                 "needs.";
    // Written again because the value set earlier covered the first call only.
    p1.usage = usage;
    return std::move(p1);
  }
  // The person never saw the refused attempt, so a message about a correction would puzzle them;
  // the first attempt's message takes its place.
  if (!p1.message.empty() && TalksAboutTheRepair(p2->message))
    p2->message = p1.message;
  p2->usage = usage;
  return std::move(*p2);
}

}  // namespace orvane::assistant
