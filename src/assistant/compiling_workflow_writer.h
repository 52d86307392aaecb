// The workflow writer in full: the compile endpoint's answer, automations
// from the chat made into a proposal or folded into a proposal's design
// change, and a new app's automations compiled against its design.
#ifndef ORVANE_ASSISTANT_COMPILING_WORKFLOW_WRITER_H_
#define ORVANE_ASSISTANT_COMPILING_WORKFLOW_WRITER_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/workflow_writer.h"

namespace orvane::assistant {

class CompilingWorkflowWriter : public WorkflowWriter {
 public:
  base::Result<Reply> ProposeWorkflowFromChat(
      Engine& engine, const base::CancelToken& cancel,
      std::string_view sentence, std::string_view replaces, Reply reply,
      const AssistantContext& ctx) override;
  bool FoldWorkflowIntoDesign(Engine& engine, const base::CancelToken& cancel,
                              Reply& reply, Proposal& proposal,
                              std::string_view sentence,
                              const AssistantContext& ctx) override;
  std::vector<std::string> CompileNewAppWorkflows(
      Engine& engine, const base::CancelToken& cancel, NewAppProposal& proposal,
      const std::vector<std::string>& sentences,
      const std::optional<WorkflowContext>& wctx) override;
  bool Compiles() const override { return true; }
  base::Result<json::Value> ProposeWorkflows(
      Engine& engine, const base::CancelToken& cancel,
      std::string_view sentence, const std::optional<json::Object>& existing,
      const AssistantContext& ctx) override;
};

// The name when the design has a workflow of exactly that name, else empty.
std::string ExistingWorkflowName(std::string_view name,
                                 const AssistantContext& ctx);
// The new app's zone and people: the one given, else UTC preferring the
// server.
WorkflowContext NewAppWorkflowContext(
    const std::optional<WorkflowContext>& given);

}  // namespace orvane::assistant

#endif  // ORVANE_ASSISTANT_COMPILING_WORKFLOW_WRITER_H_
