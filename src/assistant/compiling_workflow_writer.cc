/*
 * Turns plain sentences into workflows through assistant::ProposeWorkflows and hands the result on
 * as JSON, as a chat proposal, as extra operations in a design change already proposed, or as part
 * of a new app's proposal. The chat and folding paths dry-run the resulting change and offer it
 * only if that succeeds. The new-app path has no design yet, so it first builds a bundle from the
 * proposal's application, forms and views, then checks each definition by itself. Apart from the
 * JSON path, a compile that returns has its usage added before its outcome is judged, so unusable
 * answers are counted too.
 */
#include "assistant/compiling_workflow_writer.h"

#include "assistant/claims.h"
#include "assistant/engine.h"
#include "assistant/plainwords.h"
#include "assistant/text.h"
#include "assistant/workflow_compiler.h"
#include "base/log.h"
#include "base/uuid.h"
#include "design/workflow_item.h"
#include "workflows/definition_helpers.h"
#include "workflows/design_check.h"

namespace orvane::assistant {
namespace {

constexpr std::string_view kArea = "assistant new-app";

// The read-back line's kind as the start of a chat bullet.
std::string_view BulletPrefix(std::string_view kind) {
  if (kind == "when") return "When ";
  if (kind == "find") return "Find ";
  // An AI step reads as one more action, so it shares the prefix of "then". A kind not listed here
  // gets no prefix and its text stands alone.
  if (kind == "then" || kind == "uses_ai") return "Then ";
  if (kind == "only_if") return "Only if ";
  if (kind == "runs_on") return "Runs on ";
  return "";
}

std::string NotSetUp(std::string_view sentence, std::string_view reason) {
  return "I did not set up " + QuotedSentence(sentence) + " yet - " +
         std::string(reason) + ".";
}

// Fills the reason slot of NotSetUp, which supplies the dash before it and the full stop after it,
// so the text carries neither.
constexpr std::string_view kLater =
    "add it on the workflow screen once the app exists";

// An answer that holds workflows but still asks something does not count as compiled. The chat
// path keeps the same rule by looking at the questions first.
bool Compiled(const base::Result<WorkflowProposal>& r) {
  return r && r->workflows && !r->workflows->empty() &&
         (!r->questions || r->questions->empty());
}

}  // namespace

std::string ExistingWorkflowName(std::string_view name,
                                 const AssistantContext& ctx) {
  // An empty result tells the chat path to add a workflow instead of updating one, so an unknown
  // name or a null bundle falls back to adding.
  const design::Bundle* bundle = ctx.Bundle();
  if (name.empty() || bundle == nullptr) return "";
  return bundle->workflows.contains(name) ? std::string(name) : "";
}

WorkflowContext NewAppWorkflowContext(
    const std::optional<WorkflowContext>& given) {
  if (given) return *given;
  WorkflowContext w;
  w.tz = "UTC";
  w.prefer_hosted = true;
  return w;
}

base::Result<json::Value> CompilingWorkflowWriter::ProposeWorkflows(
    Engine& engine, const base::CancelToken& cancel, std::string_view sentence,
    const std::optional<json::Object>& existing, const AssistantContext& ctx) {
  ORVANE_ASSIGN_OR_RETURN(
      WorkflowProposal p,
      assistant::ProposeWorkflows(engine, cancel, sentence,
                                  existing ? &*existing : nullptr, ctx));
  return WorkflowProposalToJson(p);
}

base::Result<Reply> CompilingWorkflowWriter::ProposeWorkflowFromChat(
    Engine& engine, const base::CancelToken& cancel, std::string_view sentence,
    std::string_view replaces, Reply reply, const AssistantContext& ctx) {
  ORVANE_ASSIGN_OR_RETURN(
      WorkflowProposal wp,
      assistant::ProposeWorkflows(engine, cancel, sentence, nullptr, ctx));
  reply.usage += wp.usage;
  // Cleared before the checks, so each early return below sends a message without the proposal
  // that came in with the reply.
  reply.proposal.reset();
  const std::string message(Trim(wp.message));
  if (wp.questions && !wp.questions->empty()) {
    std::string out = message;
    for (const WorkflowQuestion& q : *wp.questions) {
      out += "\n\n" + q.text;
      for (const WorkflowOption& o : q.options) out += "\n\u2022 " + o.label;
    }
    out += "\n\nTell me which, and I'll set it up.";
    reply.message = std::string(Trim(out));
    return reply;
  }
  if (!wp.workflows || wp.workflows->empty()) {
    reply.message = message;
    return reply;
  }
  // Asked only after compiling, so a person without the designer role still gets the questions or
  // the explanation above, and is refused only when there is a workflow to add.
  if (!ctx.MayDesign()) {
    reply.message =
        "Setting that up changes the app's design, which needs the designer "
        "role. Ask the app's owner to add it \u2014 the sentence to give them "
        "is " +
        QuotedSentence(sentence) + ".";
    return reply;
  }
  const std::string replaced = ExistingWorkflowName(replaces, ctx);
  std::optional<design::Change> change = WorkflowChange(wp, replaced);
  auto after = engine.DryRun(*change, ctx);
  if (!after) {
    reply.message =
        "I built a workflow for that but the app would not accept it: " +
        PlainRefusal(after.error());
    return reply;
  }
  Proposal p;
  p.id = base::NewUUID();
  p.change = std::move(change);
  for (const std::string& w : wp.warnings.value_or(std::vector<std::string>{}))
    p.warnings.push_back(w);
  for (const std::string& u :
       wp.unsupported.value_or(std::vector<std::string>{}))
    p.warnings.push_back(u);
  std::string names;
  for (const CompiledWorkflow& w : *wp.workflows) {
    for (const workflows::Line& l : w.lines) {
      // A line of kind "find" with text "open orders" and sub "newest first" becomes "Find open
      // orders — newest first".
      std::string bullet = std::string(BulletPrefix(l.kind)) + l.text;
      if (!l.sub.empty()) bullet += " \u2014 " + l.sub;
      p.bullets.push_back(std::move(bullet));
    }
    if (!names.empty()) names += ", ";
    names += w.name;
  }
  p.summary =
      (replaced.empty() ? "Add workflow: " : "Update workflow: ") + names;
  reply.applied = *after;
  reply.proposal = std::move(p);
  // The change still waits for approval here, so a message that ClaimsAction flags is replaced by
  // the fixed text, as is an empty one.
  reply.message = message.empty() || ClaimsAction(message)
                      ? "Here's a workflow that does that \u2014 approve to "
                        "turn it on."
                      : message;
  return reply;
}

bool CompilingWorkflowWriter::FoldWorkflowIntoDesign(
    Engine& engine, const base::CancelToken& cancel, Reply& reply,
    Proposal& proposal, std::string_view sentence,
    const AssistantContext& ctx) {
  // The sentence is compiled against the design as it will be after the proposal, so both the
  // change and its dry-run result must be present.
  if (!proposal.change || !reply.applied || !ctx.MayDesign()) return false;
  // A copy of the context with the proposed design lets the workflow use what the proposal is only
  // about to add.
  AssistantContext after = ctx;
  after.bundle = reply.applied;
  auto wp =
      assistant::ProposeWorkflows(engine, cancel, sentence, nullptr, after);
  if (wp) reply.usage += wp->usage;
  if (!Compiled(wp)) return false;
  std::optional<design::Change> wf = WorkflowChange(*wp, "");
  if (!wf) return false;
  // Built apart from the proposal, so a false return leaves its change, bullets and warnings as
  // they were; only the usage may have grown. The design operations go first because the workflow
  // was compiled against their result.
  design::Change combined;
  combined.summary = proposal.change->summary;
  combined.operations = proposal.change->operations;
  for (design::ChangeOperation& op : wf->operations)
    combined.operations.push_back(std::move(op));
  // Run against the original context, not `after`: the combined change already contains the design
  // operations, and `after` would meet them a second time.
  auto applied = engine.DryRun(combined, ctx);
  if (!applied) return false;
  proposal.change = std::move(combined);
  reply.applied = *applied;
  for (const CompiledWorkflow& w : *wp->workflows)
    proposal.bullets.push_back("Automation: " + w.name);
  for (const std::string& w : wp->warnings.value_or(std::vector<std::string>{}))
    proposal.warnings.push_back(w);
  return true;
}

std::vector<std::string> CompilingWorkflowWriter::CompileNewAppWorkflows(
    Engine& engine, const base::CancelToken& cancel, NewAppProposal& proposal,
    const std::vector<std::string>& sentences,
    const std::optional<WorkflowContext>& wctx) {
  // Blank sentences are dropped before the limit of three is applied, so they take no place from
  // real ones.
  std::vector<std::string> kept;
  for (const std::string& s : sentences) {
    std::string_view t = Trim(s);
    if (!t.empty()) kept.emplace_back(t);
  }
  std::vector<std::string> notes;
  if (kept.empty()) return notes;
  // With five sentences, the fourth and fifth get a note here and the first three are compiled.
  // The notes must come before the resize, which discards those texts.
  for (size_t i = 3; i < kept.size(); ++i)
    notes.push_back(NotSetUp(kept[i], kLater));
  if (kept.size() > 3) kept.resize(3);
  auto bundle =
      design::NewBundle(proposal.application, proposal.forms, proposal.views);
  if (!bundle) {
    base::Logf(kArea, "workflows skipped, bundle: {}",
               bundle.error().message());
    for (const std::string& s : kept) notes.push_back(NotSetUp(s, kLater));
    return notes;
  }
  // No permissions are set, which means no restriction. The context stays the same for every
  // sentence, so a compile does not see workflows made from earlier ones; `names` catches repeated
  // names across them.
  AssistantContext ctx;
  ctx.bundle = std::make_shared<const design::Bundle>(std::move(*bundle));
  ctx.workflow = NewAppWorkflowContext(wctx);
  std::vector<std::string> names;
  for (const std::string& sentence : kept) {
    auto wp =
        assistant::ProposeWorkflows(engine, cancel, sentence, nullptr, ctx);
    if (wp) proposal.usage += wp->usage;
    if (Compiled(wp)) {
      for (const CompiledWorkflow& w : *wp->workflows) {
        const json::Value* name = w.definition.Find("name");
        const bool named =
            name != nullptr && name->is_string() && !name->as_string().empty();
        const bool reads = design::ParseWorkflow(&w.definition).has_value();
        // The test of `named` must stand before the search, which reads `name` and would otherwise
        // follow a null pointer or read a value that is not a string.
        if (!reads || !named ||
            std::find(names.begin(), names.end(), name->as_string()) !=
                names.end()) {
          notes.push_back(NotSetUp(sentence, kLater));
          continue;
        }
        names.push_back(name->as_string());
        proposal.workflows.push_back(w.definition);
        // A new app stays on this computer unless the person shares it; what
        // only the account server runs is then skipped, and is said so.
        if (auto def = workflows::ParseDefinitionMap(w.definition)) {
          // The workflow stays in the proposal; the note only tells the person which parts wait.
          if (!workflows::ServerOnlyPartList(*def).empty()) {
            notes.push_back("\u201c" + w.name +
                            "\u201d: while the app lives only on this "
                            "computer, " +
                            workflows::ServerOnlyParts(*def) +
                            " until it is shared to an account.");
          }
        }
      }
      for (const std::string& w :
           wp->warnings.value_or(std::vector<std::string>{}))
        notes.push_back(w);
      continue;
    }
    base::Logf(kArea, "workflow {} not built: err={}", QuotedSentence(sentence),
               wp ? std::string("<nil>") : wp.error().message());
    std::string reason(kLater);
    // Only the first question is quoted, without its closing full stops, so that it fits in the
    // brackets: "Pick a list." gives "it needs one more detail (Pick a list), so add it on the
    // workflow screen once the app exists".
    if (wp && wp->questions && !wp->questions->empty()) {
      std::string q(Trim((*wp->questions)[0].text));
      while (!q.empty() && (q.back() == '.' || q.back() == ' ')) q.pop_back();
      reason = q.empty() ? "it needs one more detail, so " + std::string(kLater)
                         : "it needs one more detail (" + q + "), so " +
                               std::string(kLater);
    }
    notes.push_back(NotSetUp(sentence, reason));
  }
  return notes;
}

}  // namespace orvane::assistant
