// The workflow writer behind one interface: turning an automation sentence
// of a chat reply into a workflow proposal, folding a sentence into a
// proposal's design change, building a new app's automations, and the
// compile endpoint's sentence-to-definitions answer.
//
// The engine calls only this interface. The form given here
// (BasicWorkflowWriter) builds no workflow: a chat sentence is answered with
// a plain sentence saying automations cannot be set up from the chat in this
// version, a fold never happens, a new app's sentences come back as notes,
// and the compile endpoint is not offered (Compiles is false). A workflow
// compiler replaces it by being handed to the engine.
#ifndef ORVANE_ASSISTANT_WORKFLOW_WRITER_H_
#define ORVANE_ASSISTANT_WORKFLOW_WRITER_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/context.h"
#include "assistant/reply.h"
#include "base/cancel.h"
#include "base/error.h"
#include "base/json.h"

namespace orvane::assistant {

class Engine;

class WorkflowWriter {
 public:
  virtual ~WorkflowWriter() = default;

  // The reply to a chat reply that carries an automation sentence and no
  // proposal. Fails only for an empty sentence.
  virtual base::Result<Reply> ProposeWorkflowFromChat(
      Engine& engine, const base::CancelToken& cancel,
      std::string_view sentence, std::string_view replaces, Reply reply,
      const AssistantContext& ctx) = 0;

  // Adds the sentence's workflows to the proposal's design change; true when
  // merged. The reply's usage grows by any compile that ran.
  virtual bool FoldWorkflowIntoDesign(Engine& engine,
                                      const base::CancelToken& cancel,
                                      Reply& reply, Proposal& proposal,
                                      std::string_view sentence,
                                      const AssistantContext& ctx) = 0;

  // Builds a new app's automations into `proposal.workflows`; the notes for
  // sentences not built.
  virtual std::vector<std::string> CompileNewAppWorkflows(
      Engine& engine, const base::CancelToken& cancel, NewAppProposal& proposal,
      const std::vector<std::string>& sentences,
      const std::optional<WorkflowContext>& wctx) = 0;

  // Whether the compile endpoint is offered.
  virtual bool Compiles() const = 0;
  // The compile endpoint's answer (the workflow proposal as JSON). Error:
  // "compile workflow: empty prompt".
  virtual base::Result<json::Value> ProposeWorkflows(
      Engine& engine, const base::CancelToken& cancel,
      std::string_view sentence, const std::optional<json::Object>& existing,
      const AssistantContext& ctx) = 0;
};

class BasicWorkflowWriter : public WorkflowWriter {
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
  bool Compiles() const override { return false; }
  base::Result<json::Value> ProposeWorkflows(
      Engine& engine, const base::CancelToken& cancel,
      std::string_view sentence, const std::optional<json::Object>& existing,
      const AssistantContext& ctx) override;
};

// A sentence in double quotes with backslash escapes, for the notes.
std::string QuotedSentence(std::string_view sentence);

}  // namespace orvane::assistant

#endif  // ORVANE_ASSISTANT_WORKFLOW_WRITER_H_
