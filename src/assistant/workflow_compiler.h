// The workflow compiler: one plain sentence ("every time a customer
// application is submitted, email the assigned rep") becomes at most three
// workflow definitions the workflow engine can run. The app's main model
// answers with strict JSON; each definition is completed, repaired and
// checked against the design and the engine's own refusals, read back in
// plain lines, and refused definitions get exactly one corrected attempt.
// Nothing is saved: a definition becomes a workflow only when the person
// turns it on through an ordinary design change.
#ifndef ORVANE_ASSISTANT_WORKFLOW_COMPILER_H_
#define ORVANE_ASSISTANT_WORKFLOW_COMPILER_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assistant/backend.h"
#include "assistant/context.h"
#include "base/cancel.h"
#include "base/error.h"
#include "base/json.h"
#include "design/change.h"
#include "workflows/describe.h"
#include "workflows/labels.h"

namespace orvane::assistant {

class Engine;

struct WorkflowOption {
  std::string label;
  std::string prompt;  // the whole sentence rewritten with this answer
};

struct WorkflowQuestion {
  std::string text;
  std::vector<WorkflowOption> options;
};

struct CompiledWorkflow {
  json::Object definition;  // as the app would store it
  std::string name;
  std::vector<workflows::Line> lines;
  std::string summary;
};

// The compiler's answer. A list left null is written as null: all four when
// the model was unreachable or its reply unusable, the workflows when
// definitions were still refused after the corrected attempt.
struct WorkflowProposal {
  std::optional<std::vector<CompiledWorkflow>> workflows;
  std::string message;  // never empty
  std::optional<std::vector<std::string>> unsupported;
  std::optional<std::vector<std::string>> warnings;
  std::optional<std::vector<WorkflowQuestion>> questions;
  std::string reasoning;  // left out of the JSON when empty
  Usage usage;            // of the model calls (not written)
};

json::Value WorkflowProposalToJson(const WorkflowProposal& p);

// The JSON object the model answers with.
struct WireWorkflowReply {
  std::string message;
  std::vector<std::optional<json::Object>> workflows;  // nullopt: a null
  std::vector<std::string> unsupported;
  std::vector<WorkflowQuestion> questions;
  std::string reasoning;
};

// The first JSON object of the text read as a reply; a failure carries the
// garbled-reply mark (IsGarbledReply).
base::Result<WireWorkflowReply> ParseWorkflowReply(std::string_view text);
bool IsGarbledReply(const base::Error& e);

// The compile turn. The only error is "compile workflow: empty prompt";
// every other failure is told in the proposal's message.
base::Result<WorkflowProposal> ProposeWorkflows(Engine& engine,
                                                const base::CancelToken& cancel,
                                                std::string_view sentence,
                                                const json::Object* edited,
                                                const AssistantContext& ctx);

std::string WorkflowSystemPrompt(const json::Object* edited,
                                 const AssistantContext& ctx);

// One model reply made into a proposal, and the refusals (in definition
// order) to send back to the model.
std::pair<WorkflowProposal, std::vector<std::string>> FinishWorkflows(
    std::string_view sentence, const json::Object* edited,
    const WireWorkflowReply& reply, const AssistantContext& ctx);

// The sentence for a failed model call or an unusable reply.
std::string CompileFailureMessage(const base::Error& err, std::string_view raw);
// The message without a leading claim of being done ("Done!", "All set.").
std::string NotDoneYet(std::string_view message);
// Whether the message speaks of a correction.
bool TalksAboutTheRepair(std::string_view message);

// The naming context for the read-back: the design's words, the app's
// members by name, the asker as the reader.
workflows::Labels WorkflowLabels(const AssistantContext& ctx);

// The design change storing the proposal's workflows: the first one replaces
// the workflow named `replaced` when given, the others are added. None
// without workflows.
std::optional<design::Change> WorkflowChange(const WorkflowProposal& p,
                                             std::string_view replaced);

}  // namespace orvane::assistant

#endif  // ORVANE_ASSISTANT_WORKFLOW_COMPILER_H_
