/*
 * Answers automation requests without compiling any. A chat sentence and a new app's sentences are
 * quoted back as text, while the two calls that would yield workflows decline, one with false and
 * one with an error. The engine, cancel token and context go unused and the class keeps no state,
 * so calls may come in any order.
 */
#include "assistant/text.h"
#include "assistant/workflow_writer.h"
#include "base/quote.h"

namespace orvane::assistant {

std::string QuotedSentence(std::string_view sentence) {
  return base::Quote(sentence);
}

base::Result<Reply> BasicWorkflowWriter::ProposeWorkflowFromChat(
    Engine&, const base::CancelToken&, std::string_view sentence,
    std::string_view, Reply reply, const AssistantContext&) {
  // Tested before the reply is touched, so a blank sentence never ends up as a message that quotes
  // nothing.
  if (IsBlank(sentence)) {
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      "compile workflow: empty prompt");
  }
  // A proposal the reply came in with must not travel beside a message saying nothing was set up;
  // the reply's other fields pass through.
  reply.proposal.reset();
  reply.message =
      "Setting up automations from the chat is not available in this version "
      "yet. You can add it yourself on the workflow screen — the sentence to "
      "start from is " +
      QuotedSentence(sentence) + ".";
  return reply;
}

bool BasicWorkflowWriter::FoldWorkflowIntoDesign(Engine&,
                                                 const base::CancelToken&,
                                                 Reply&, Proposal&,
                                                 std::string_view,
                                                 const AssistantContext&) {
  // False with both the reply and the proposal left as they came.
  return false;
}

std::vector<std::string> BasicWorkflowWriter::CompileNewAppWorkflows(
    Engine&, const base::CancelToken&, NewAppProposal&,
    const std::vector<std::string>& sentences,
    const std::optional<WorkflowContext>&) {
  std::vector<std::string> notes;
  for (const std::string& s : sentences) {
    const std::string_view t = Trim(s);
    // Blank sentences leave no note, so notes and sentences do not match by position.
    if (t.empty()) continue;
    notes.push_back("I did not set up " + QuotedSentence(t) +
                    " yet - add it on the workflow screen once the app "
                    "exists.");
  }
  return notes;
}

base::Result<json::Value> BasicWorkflowWriter::ProposeWorkflows(
    Engine&, const base::CancelToken&, std::string_view sentence,
    const std::optional<json::Object>&, const AssistantContext&) {
  if (IsBlank(sentence)) {
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      "compile workflow: empty prompt");
  }
  return base::Fail(base::ErrorKind::kUnsupported,
                    "compile workflow: not available in this version");
}

}  // namespace orvane::assistant
