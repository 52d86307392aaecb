// The chat path of the engine: one model answer turned into a checked
// reply, with one corrected attempt after the app refused a design change.
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "assistant/claims.h"
#include "assistant/claude.h"
#include "assistant/dashboard_readback.h"
#include "assistant/dashboards.h"
#include "assistant/engine.h"
#include "assistant/messagescan.h"
#include "assistant/openrouter.h"
#include "assistant/plainwords.h"
#include "assistant/prompt.h"
#include "assistant/proposal_fit.h"
#include "assistant/rule.h"
#include "assistant/settings.h"
#include "assistant/text.h"
#include "base/log.h"
#include "base/uuid.h"

namespace orvane::assistant {
namespace {

constexpr std::string_view kArea = "assistant propose";

// The operations whose read-back the model's own bullets would only repeat.
bool DesignOnlyOp(std::string_view op) {
  static constexpr std::string_view kOps[] = {
      "add_view",          "add_field",         "remove_view",
      "update_view",       "add_workflow",      "remove_field",
      "update_field",      "add_dashboard",     "remove_workflow",
      "update_workflow",   "remove_dashboard",  "update_dashboard",
      "add_document_type", "set_related_order", "remove_document_type"};
  return std::find(std::begin(kOps), std::end(kOps), op) != std::end(kOps);
}

bool KnownType(const AssistantContext& ctx, std::string_view type) {
  if (type.empty()) return false;
  for (const std::string& t : ctx.doc_types)
    if (t == type) return true;
  return ctx.Bundle() != nullptr && ctx.Bundle()->FormFor(type) != nullptr;
}

std::string WithFullStop(std::string_view text) {
  std::string out(Trim(text));
  // Blank text stays empty, so the automation note that ProposeOnce adds does not follow a lone
  // full stop.
  if (!out.empty() && !out.ends_with(".")) out += ".";
  return out;
}

}  // namespace

// Missing collaborators are replaced by basic ones, and a missing backend is picked from the
// environment, so the other methods use backend_, records_ and workflows_ without a null check.
// light_ may stay null, and ProposeOnce then falls back to backend_.
Engine::Engine(std::shared_ptr<Backend> backend, std::shared_ptr<Backend> light,
               std::shared_ptr<const RecordWork> records,
               std::shared_ptr<WorkflowWriter> workflows)
    : backend_(std::move(backend)),
      light_(std::move(light)),
      records_(records ? std::move(records)
                       : std::make_shared<const BasicRecordWork>()),
      workflows_(workflows ? std::move(workflows)
                           : std::make_shared<BasicWorkflowWriter>()) {
  if (!backend_) backend_ = DefaultBackend();
}

// Takes the first key found, OpenRouter before Anthropic, and ends with the rule backend, so the
// result is not null even when no key is set.
std::shared_ptr<Backend> DefaultBackend() {
  if (const std::string key = Env("OPENROUTER_API_KEY"); !key.empty()) {
    auto b = std::make_shared<OpenRouterBackend>();
    b->api_key = key;
    return b;
  }
  if (const std::string key = Env("ANTHROPIC_API_KEY"); !key.empty()) {
    auto b = std::make_shared<ClaudeBackend>();
    b->api_key = key;
    return b;
  }
  return std::make_shared<RuleBackend>();
}

std::shared_ptr<Backend> DefaultLightBackend() {
  const std::string model = Env("OPENROUTER_LIGHT_MODEL");
  const std::string key = Env("OPENROUTER_API_KEY");
  if (model.empty() || key.empty()) return nullptr;
  auto b = std::make_shared<OpenRouterBackend>();
  b->api_key = key;
  b->model = model;
  return b;
}

// Asks once more with the same turns when the completion came back empty. Errors of other kinds
// return at once, and so does an empty answer stopped by its length, since the same prompt would
// meet the same limit. The second result carries the usage of both calls.
Metered Engine::CompleteMeteredOn(Backend& backend,
                                  const base::CancelToken& cancel,
                                  std::string_view system,
                                  const std::vector<Turn>& turns) {
  Metered first = CompleteMaybeMetered(backend, cancel, system, turns);
  if (first.text) return first;
  const EmptyCompletion* empty = AsEmpty(first.text.error());
  if (empty == nullptr || LengthStop(empty->stop_reason)) return first;
  Metered second = CompleteMaybeMetered(backend, cancel, system, turns);
  second.usage += first.usage;
  return second;
}

// Streams when there is a callback and the backend can; otherwise it is CompleteMeteredOn. The
// retry rule is the same as there.
Metered Engine::CompleteStreamedOn(Backend& backend,
                                   const base::CancelToken& cancel,
                                   std::string_view system,
                                   const std::vector<Turn>& turns,
                                   const TextCallback& on_text) {
  auto* streaming = dynamic_cast<StreamingBackend*>(&backend);
  if (!on_text || streaming == nullptr) {
    return CompleteMeteredOn(backend, cancel, system, turns);
  }
  // Each attempt starts a new scanner, so what an empty first answer left half read cannot mix
  // with the second. The caller gets the text the scanner picks out of the pieces, and pieces that
  // give none are not passed on.
  auto attempt = [&]() -> Metered {
    MessageScanner scanner;
    TextCallback piece = [&](std::string_view p) {
      std::string text = scanner.Write(p);
      if (!text.empty()) on_text(text);
    };
    if (auto* metered = dynamic_cast<MeteredStreamingBackend*>(&backend))
      return metered->CompleteStreamMetered(cancel, system, turns, piece);
    return Metered{streaming->CompleteStream(cancel, system, turns, piece),
                   Usage{}};
  };
  Metered first = attempt();
  if (first.text) return first;
  const EmptyCompletion* empty = AsEmpty(first.text.error());
  if (empty == nullptr || LengthStop(empty->stop_reason)) return first;
  Metered second = attempt();
  second.usage += first.usage;
  return second;
}

// Works out the design the change would leave, without touching the current one, and runs the
// dashboard checks on it. Without a current design it succeeds with a null pointer, so callers
// must test the pointer as well as the result.
base::Result<design::BundlePtr> Engine::DryRun(
    const design::Change& change, const AssistantContext& ctx) const {
  const design::Bundle* current = ctx.Bundle();
  if (current == nullptr) return design::BundlePtr();
  ORVANE_ASSIGN_OR_RETURN(design::AppliedChange applied,
                          design::ApplyChange(*current, change));
  auto after =
      std::make_shared<const design::Bundle>(std::move(applied.bundle));
  ORVANE_RETURN_IF_ERROR(
      CheckProposedDashboards(current, after.get(), &change));
  return design::BundlePtr(after);
}

// Picks the form that has all the payload's keys and the fewest fields besides. With the keys name
// and phone, a form of 5 fields scores 3 and one of 8 scores 6, so the first wins; a second form
// of 5 makes a tie, and the answer is empty rather than a guess.
std::string InferDocType(const json::Object& payload,
                         const AssistantContext& ctx) {
  const design::Bundle* b = ctx.Bundle();
  if (b == nullptr || payload.empty()) return "";
  std::string best;
  long best_score = 0;
  bool tie = false;
  for (const auto& [type, form] : b->forms) {
    bool all = true;
    for (const auto& [key, value] : payload) {
      if (form.FieldByName(key) == nullptr) {
        all = false;
        break;
      }
    }
    if (!all) continue;
    const long score = static_cast<long>(form.fields.size()) -
                       static_cast<long>(payload.size());
    if (best.empty() || score < best_score) {
      best = type;
      best_score = score;
      // A closer form cancels a tie among looser ones: scores 3, 3 and 1 end with the third form.
      tie = false;
    } else if (score == best_score) {
      tie = true;
    }
  }
  return tie ? "" : best;
}

// Compares without regard to case or outer blanks, and the first match in the app's order wins.
// The returned value is the type's name even when the label matched.
std::string TypeNamed(std::string_view name, const AssistantContext& ctx) {
  const design::Bundle* b = ctx.Bundle();
  if (b == nullptr || b->App() == nullptr || Trim(name).empty()) return "";
  const std::string wanted = LowerText(Trim(name));
  for (const design::DocTypeDef& d : b->App()->document_types) {
    if (LowerText(d.name) == wanted ||
        (!d.label.empty() && LowerText(d.label) == wanted))
      return d.name;
  }
  return "";
}

std::vector<DataUpdate> SanitizeDataUpdates(const std::vector<DataUpdate>& rows,
                                            const AssistantContext& ctx,
                                            std::vector<std::string>* unknown) {
  std::vector<DataUpdate> out;
  for (const DataUpdate& row : rows) {
    if (out.size() >= 100) break;
    if (row.payload.empty()) continue;
    std::string type = row.type;
    if (!KnownType(ctx, type)) {
      // A type the model named is the person's to settle, never a guess
      // from the record's keys: only a record without one is placed by its
      // keys.
      if (!Trim(type).empty()) {
        type = TypeNamed(type, ctx);
        if (type.empty()) {
          if (unknown != nullptr && std::find(unknown->begin(), unknown->end(),
                                              row.type) == unknown->end())
            unknown->push_back(row.type);
          continue;
        }
      } else {
        type = InferDocType(row.payload, ctx);
        if (type.empty()) continue;
      }
    }
    out.push_back(DataUpdate{"", type, row.title, row.payload});
  }
  return out;
}

std::string UnknownTypeQuestion(const std::vector<std::string>& types) {
  std::string names;
  for (size_t i = 0; i < types.size(); ++i) {
    if (i > 0) names += i + 1 == types.size() ? " or " : ", ";
    names += "\u201c" + types[i] + "\u201d";
  }
  return "This app has no " + names + " collection" +
         (types.size() == 1 ? "" : "s") +
         ", so I have not added those records. Which collection should they "
         "go in?";
}

// Walks back from the newest turn and stops at the first that no longer fits, so the result is an
// unbroken tail. Sizes 50 (user), 100 (assistant) and 200 (user) with a budget of 310 reach 300
// after two turns; the third would make 350. The tail then opens with the assistant's turn, which
// is dropped, leaving the last one. A newest turn over the budget leaves nothing.
std::vector<Turn> RecentTurns(const std::vector<Turn>& history, size_t budget) {
  size_t first = history.size();
  size_t used = 0;
  while (first > 0 && used + history[first - 1].content.size() <= budget) {
    used += history[first - 1].content.size();
    --first;
  }
  // A conversation the model reads starts with the person's turn.
  while (first < history.size() && history[first].role == "assistant") ++first;
  return std::vector<Turn>(history.begin() + static_cast<long>(first),
                           history.end());
}

void ResolveQueryTypes(const design::Bundle* bundle, Reply& reply) {
  if (bundle == nullptr || bundle->App() == nullptr) return;
  const design::Application& app = *bundle->App();
  auto resolve = [&](dataquery::Query& q) {
    if (q.document_type.empty() || bundle->FormFor(q.document_type) != nullptr)
      return;
    const std::string wanted = LowerText(q.document_type);
    // All names are tried before any label, so a label that equals another type's name cannot take
    // the query from it. Without a match the query keeps its type as written.
    for (const design::DocTypeDef& d : app.document_types) {
      if (LowerText(d.name) == wanted) {
        q.document_type = d.name;
        return;
      }
    }
    for (const design::DocTypeDef& d : app.document_types) {
      if (!d.label.empty() && LowerText(d.label) == wanted) {
        q.document_type = d.name;
        return;
      }
    }
  };
  if (reply.data_query) resolve(*reply.data_query);
  for (dataquery::Query& q : reply.data_queries) resolve(q);
}

base::Result<Reply> Engine::Propose(const base::CancelToken& cancel,
                                    std::string_view message,
                                    const std::vector<Turn>& turns,
                                    const AssistantContext& ctx,
                                    const TextCallback& on_text) {
  auto reply = ProposeCorrected(cancel, message, turns, ctx, on_text);
  if (reply) {
    // Runs once, on whichever attempt was chosen. Both designs are handed over because the reply
    // can speak of something the change adds or removes.
    PlainWords::For({reply->applied.get(), ctx.Bundle()}).Rewrite(*reply);
  }
  return reply;
}

base::Result<Reply> Engine::ProposeCorrected(const base::CancelToken& cancel,
                                             std::string_view message,
                                             const std::vector<Turn>& history,
                                             const AssistantContext& ctx,
                                             const TextCallback& on_text) {
  const std::string system = ProposeSystemPrompt(ctx);
  // The history is cut before the new message joins it, so the message itself is not trimmed away.
  std::vector<Turn> turns = RecentTurns(history, kHistoryBudget);
  turns.push_back(Turn{"user", std::string(message)});
  auto first = ProposeOnce(cancel, message, system, false, turns, ctx, on_text);
  if (!first || !first->refusal) return first;
  if (!ctx.MayDesign()) return first;
  std::vector<Turn> corrected = turns;
  // The model is shown its own JSON and then the app's reason, as the next two turns of the same
  // conversation.
  corrected.push_back(Turn{"assistant", first->refusal->raw});
  corrected.push_back(
      Turn{"user", "The app refused that change: " + first->refusal->reason +
                       "\nReturn the corrected JSON only."});
  // No callback is passed here, so the second attempt does not stream on top of text already
  // shown.
  auto second = ProposeOnce(cancel, message, system, true, corrected, ctx);
  // The second answer replaces the first only when it is JSON, was not refused and brings
  // something to apply; otherwise the person gets the first with its explanation. The usage of a
  // second answer is counted either way.
  if (second && second->from_json && !second->refusal &&
      second->HasSomethingToApply()) {
    second->usage += first->usage;
    return second;
  }
  base::Logf(kArea,
             "the corrected attempt did not help (err={}); keeping the "
             "refusal: {}",
             second ? std::string("<nil>") : second.error().message(),
             first->refusal->reason);
  if (second) first->usage += second->usage;
  return first;
}

// Makes one model call, with a retry if it comes back empty, and checks the answer in steps that
// build on each other: queries, a lone workflow, questions, the design change, records, security,
// sample data, workflow folding, permissions. Several steps return early, and what survives the
// rest becomes the proposal.
base::Result<Reply> Engine::ProposeOnce(const base::CancelToken& cancel,
                                        std::string_view message,
                                        std::string_view system, bool corrected,
                                        const std::vector<Turn>& turns,
                                        const AssistantContext& ctx,
                                        const TextCallback& on_text) {
  Backend& model = light_ ? *light_ : *backend_;
  Metered m = on_text
                  ? CompleteStreamedOn(model, cancel, system, turns, on_text)
                  : CompleteMeteredOn(model, cancel, system, turns);
  if (!m.text) {
    const base::Error& err = m.text.error();
    std::string_view stop;
    if (const TruncatedCompletion* t = AsTruncated(err)) {
      stop = t->stop_reason;
    } else if (const EmptyCompletion* e = AsEmpty(err)) {
      stop = e->stop_reason;
      base::Logf(kArea, "empty completion ({}): {}", stop, err.message());
    } else {
      return base::Fail(err.Wrap("assistant propose"));
    }
    Reply r;
    r.message =
        std::string(LengthStop(stop) ? say::kTooMuch : say::kCouldNotDraft);
    return r;
  }
  const std::string& raw = *m.text;
  auto decoded = ParseReply(raw);
  if (!decoded) {
    // The model's text itself stays out of the log.
    base::Logf(kArea, "reply was not JSON ({}); {} bytes",
               decoded.error().message(), raw.size());
    Reply r;
    const std::string_view trimmed = Trim(raw);
    // Prose is shown as it is unless it claims to have done something, because nothing can be
    // applied from it.
    r.message = ClaimsAction(trimmed) ? std::string(say::kNoChangeNotJSON)
                                      : std::string(trimmed);
    r.usage = m.usage;
    r.from_json = false;
    return r;
  }
  WireReply& wire = *decoded;
  Reply reply;
  reply.message = wire.message;
  reply.data_query = wire.data_query;
  reply.data_queries = wire.data_queries;
  reply.usage = m.usage;
  reply.prompt_chars = static_cast<int64_t>(system.size());
  reply.context_chars = static_cast<int64_t>(AppContextBlock(ctx).size());
  reply.from_json = true;
  // Types come first, because StoredChoices needs the type's own name to find the form whose
  // choices it uses.
  ResolveQueryTypes(ctx.Bundle(), reply);
  if (reply.data_query) {
    reply.data_query->filter =
        StoredChoices(ctx.Bundle(), reply.data_query->document_type,
                      reply.data_query->filter);
  }
  for (dataquery::Query& q : reply.data_queries)
    q.filter = StoredChoices(ctx.Bundle(), q.document_type, q.filter);

  std::string kept_sentence;
  // With a design proposal beside it, the workflow sentence is set aside and folded in further
  // down, once the change is settled. Clearing it keeps the next branch from treating the reply as
  // a workflow alone.
  if (!Trim(wire.workflow).empty() && wire.proposal) {
    kept_sentence = std::string(Trim(wire.workflow));
    wire.workflow.clear();
  }
  if (!wire.workflow.empty()) {
    // A corrected attempt does not write workflows: the reply goes back with nothing to apply, and
    // ProposeCorrected keeps the first answer.
    if (!corrected) {
      return workflows_->ProposeWorkflowFromChat(*this, cancel, wire.workflow,
                                                 wire.workflow_replaces,
                                                 std::move(reply), ctx);
    }
    return reply;
  }
  // A question comes before any change: a proposal in the same answer is not offered.
  if (!reply.Questions().empty()) return reply;
  if (!wire.proposal) {
    if (ClaimsAction(reply.message))
      reply.message = std::string(say::kNoChangeJSON);
    return reply;
  }

  WireProposal& wp = *wire.proposal;
  // Reworks the proposal in place, so it runs before the operations and data updates are read.
  wp.FoldAddDocumentsOps();
  Proposal p;
  p.id = base::NewUUID();
  p.summary = wp.summary;
  p.security_impact = wp.security_impact;
  p.warnings = wp.warnings;
  // The bullets go only when there are operations and all of them are design-only: add_field alone
  // drops them, add_field with update_form_access keeps them.
  bool keep_bullets = wp.operations.empty();
  for (const WireOperation& op : wp.operations)
    if (!DesignOnlyOp(op.op)) keep_bullets = true;
  if (keep_bullets) p.bullets = wp.bullets;
  std::vector<std::string> unknown_types;
  p.data_updates = SanitizeDataUpdates(wp.data_updates, ctx, &unknown_types);

  std::string plain_refusal;
  if (!wp.operations.empty()) {
    design::Change change;
    change.summary = wp.summary;
    for (WireOperation& op : wp.operations) {
      json::Object params = op.params ? std::move(*op.params) : json::Object();
      if (op.op == "update_form_access") NarrowAccessParams(params);
      change.operations.push_back(
          design::ChangeOperation{op.op, std::move(params)});
    }
    KeepWhatTheModelDidNotWrite(ctx.Bundle(), &change);
    // Three ends are possible. Operations that fail validation are dropped with a warning and no
    // second attempt; a change that fails the dry run sets refusal, which makes ProposeCorrected
    // ask again; one that passes becomes the proposal's change.
    if (auto st = design::ValidateChange(&change); !st) {
      p.warnings.push_back(
          "the proposed operations were invalid and have been removed: " +
          st.error().message());
    } else if (auto after = DryRun(change, ctx); !after) {
      reply.refusal = DesignRefusal{after.error().message(), raw};
      plain_refusal = PlainRefusal(after.error(), ctx.Bundle());
      p.warnings.push_back(
          "That change would not apply to this app, so I have left it out: " +
          plain_refusal);
    } else {
      // Filters are kept in the values records store, whatever the model
      // wrote; the design after the change is taken again when they moved.
      if (StoreChoicesInChange(after->get(), &change)) {
        if (auto again = DryRun(change, ctx)) after = std::move(again);
      }
      p.change = std::move(change);
      reply.applied = *after;
      ReadBackDashboards(ctx.Bundle(), reply.applied.get(), reply, p);
    }
  }

  // Records are checked against the design after the change. If it adds a priority field and a new
  // record fills it, the current form would lack the key and the value would be dropped.
  AssistantContext change_ctx = ctx;
  if (reply.applied) change_ctx.bundle = reply.applied;
  for (std::string& note :
       DropUnknownKeys(change_ctx.Bundle(), &p.data_updates))
    p.warnings.push_back(std::move(note));
  p.data_changes = records_->SanitizeDataChanges(wp.data_changes, change_ctx);
  for (DataChange& c : p.data_changes)
    c.filter = StoredChoices(change_ctx.Bundle(), c.document_type, c.filter);
  // Gets the person's own words and the design before the change. It has to follow the filling of
  // p and precede the reading of access_needs_confirming below.
  GuardSecurity(message, p, ctx);

  if (wp.add_data) {
    // A request for 200 examples becomes 50; zero or less adds none.
    const int64_t count = std::min<int64_t>(wp.add_data->count, 50);
    if (count > 0) {
      const std::string& type = wp.add_data->document_type;
      if (KnownType(ctx, type)) {
        p.sample_data = SampleDataIntent{type, count, wp.add_data->examples};
      } else {
        reply.message = "I don't know a \"" + type +
                        "\" record type in this app — create that type first, "
                        "then I can add example data.";
      }
    }
  }

  // With nothing left beside the refused change, the reply ends here without a proposal; refusal
  // stays set for ProposeCorrected. Surviving records go on as a proposal that carries the
  // warning.
  if (reply.refusal && !p.HasSomethingToApply()) {
    reply.message =
        "That change would not apply to this app, so nothing was changed: " +
        plain_refusal;
    return reply;
  }

  if (!corrected && !kept_sentence.empty()) {
    const bool folded = workflows_->FoldWorkflowIntoDesign(
        *this, cancel, reply, p, kept_sentence, ctx);
    // The design still stands when the workflow could not be folded in; the message just gains a
    // note about the automation.
    if (!folded) {
      reply.message = std::string(Trim(WithFullStop(reply.message) +
                                       std::string(say::kAutomationLater)));
    }
  }

  // Comes after the folding, so a workflow placed in the change is withheld with it. Someone who
  // may write but not design keeps the records and loses the change, with one note. Without a
  // permissions object nothing is removed here.
  if (ctx.permissions) {
    std::vector<std::string> notes;
    if (!ctx.permissions->design && p.change) {
      p.change.reset();
      notes.emplace_back(say::kDesignerNote);
    }
    if (!ctx.permissions->write &&
        (!p.data_updates.empty() || !p.data_changes.empty() || p.sample_data)) {
      p.data_updates.clear();
      p.data_changes.clear();
      p.sample_data.reset();
      notes.emplace_back(say::kEditorNote);
    }
    if (!notes.empty()) {
      std::string joined;
      for (const std::string& n : notes) {
        if (!joined.empty()) joined += "\n";
        joined += n;
      }
      reply.message =
          std::string(Trim(std::string(Trim(reply.message)) + "\n\n" + joined));
      if (!p.HasSomethingToApply()) return reply;
    }
  }

  // With other work to offer, the question rides along as a warning; otherwise it is the whole
  // answer.
  if (!unknown_types.empty()) {
    // Records of a collection the app does not have are a question for the
    // person.
    if (p.HasSomethingToApply()) {
      p.warnings.push_back(UnknownTypeQuestion(unknown_types));
    } else {
      reply.message = UnknownTypeQuestion(unknown_types);
      return reply;
    }
  }
  if (!p.HasSomethingToApply()) {
    // Held-back access is explained first; the claim check would otherwise hide the real reason.
    if (p.access_needs_confirming) {
      reply.message = std::string(say::kHeldBackAccess);
    } else if (ClaimsAction(reply.message)) {
      base::Logf(kArea,
                 "reply claimed a change but nothing survived ({} bytes)",
                 raw.size());
      reply.message = std::string(say::kNothingSurvived);
    }
  }
  // Warnings or a security note are reason enough for a proposal, so the person can learn why
  // nothing is there to apply.
  if (p.HasSomethingToApply() || !p.warnings.empty() ||
      !p.security_impact.empty())
    reply.proposal = std::move(p);
  return reply;
}

base::Result<json::Value> Engine::ProposeWorkflows(
    const base::CancelToken& cancel, std::string_view sentence,
    const std::optional<json::Object>& existing, const AssistantContext& ctx) {
  return workflows_->ProposeWorkflows(*this, cancel, sentence, existing, ctx);
}

}  // namespace orvane::assistant
