// The assistant engine: one chat message about one app becomes a Reply (a
// message, and at most one of: data questions, one checked proposal, an
// automation), and one sentence about a new app becomes a NewAppProposal.
// The engine asks a language model for a strict JSON reply, then checks and
// repairs what came back against the app's design and the asking person's
// rights; a design change the app refuses gets one corrected attempt.
//
// Threads: the engine's fields are set once; any number of requests may
// call it at the same time, each on its own thread.
#ifndef ORVANE_ASSISTANT_ENGINE_H_
#define ORVANE_ASSISTANT_ENGINE_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/backend.h"
#include "assistant/context.h"
#include "assistant/record_work.h"
#include "assistant/reply.h"
#include "assistant/wire.h"
#include "assistant/workflow_writer.h"
#include "base/cancel.h"
#include "base/error.h"
#include "design/cache.h"

namespace orvane::assistant {

// The fixed sentences of the engine.
namespace say {
inline constexpr std::string_view kTooMuch =
    "That was a lot to draft at once — try asking for fewer records (for "
    "example, “add 10 example records”).";
inline constexpr std::string_view kCouldNotDraft =
    "I couldn’t draft that just now. Try again, or rephrase what you’d like.";
inline constexpr std::string_view kNoChangeNotJSON =
    "I can propose changes to this app — a field, a view, or example records "
    "— but I didn't produce one for that. Try rephrasing what you'd like.";
inline constexpr std::string_view kNoChangeJSON =
    "I can propose changes to this app — a field, a view, an automation, or "
    "example records — but I didn't produce one for that. Try rephrasing what "
    "you'd like.";
inline constexpr std::string_view kNothingSurvived =
    "I couldn't turn that into a change to apply. Try describing the field, "
    "view, or example records you'd like.";
inline constexpr std::string_view kHeldBackAccess =
    "That would change who can see or edit these records, so I have not set "
    "it up yet. If that is what you want, say it plainly - for example \"only "
    "the technician can see their jobs\" - and I will propose the rule.";
inline constexpr std::string_view kDesignerNote =
    "Changing the app's design needs the designer role, which you do not "
    "have here - ask the app's designer, or I can change records and answer "
    "questions.";
inline constexpr std::string_view kEditorNote =
    "Changing records needs the editor role, which you do not have here - you "
    "can still ask me questions about the data.";
inline constexpr std::string_view kAutomationLater =
    " Once this is applied, tell me and I will set up the automatic email you "
    "asked for.";
// New apps.
inline constexpr std::string_view kTooBig =
    "That's a bigger app than I can design in one go. Try naming the three or "
    "four things you most need to track — we can add the rest once it exists.";
inline constexpr std::string_view kGarbled =
    "The assistant's answer came back garbled. Try again — if it keeps "
    "happening, that's a bug on our side, not a problem with your "
    "description.";
inline constexpr std::string_view kUnreachable =
    "I couldn't reach the assistant just now. Try again in a moment.";
inline constexpr std::string_view kNotBuildable =
    "The assistant drafted an app I couldn't build. Try again, or describe "
    "what you want to track a little more simply.";
inline constexpr std::string_view kNoApp =
    "The assistant couldn't design an app from that description — try "
    "describing the records you want to track, e.g. \"track equipment loans "
    "with a due date\".";
}  // namespace say

class Engine {
 public:
  // `light`, when given, answers every chat proposal instead of `backend`.
  // Null `records` and `workflows` give the basic forms.
  Engine(std::shared_ptr<Backend> backend, std::shared_ptr<Backend> light,
         std::shared_ptr<const RecordWork> records = nullptr,
         std::shared_ptr<WorkflowWriter> workflows = nullptr);

  // The only entry for chat. Fails only when the model call fails with
  // anything but an empty or truncated completion ("assistant propose: ...").
  // `on_text` (may be null) receives the reply's message text piece by piece
  // while the model writes its first attempt; the reply's own message is
  // what counts in the end (a data answer or a corrected attempt replaces
  // it).
  base::Result<Reply> Propose(const base::CancelToken& cancel,
                              std::string_view message,
                              const std::vector<Turn>& turns,
                              const AssistantContext& ctx,
                              const TextCallback& on_text = nullptr);

  // A whole new app from one sentence; `on_text` (may be null) receives the
  // reply's message text piece by piece while the model writes. Failures
  // carry an AssistantError or a NoApplicationError.
  base::Result<NewAppProposal> ProposeNewAppStream(
      const base::CancelToken& cancel, std::string_view sentence,
      const TextCallback& on_text,
      const std::optional<WorkflowContext>& wctx = std::nullopt);
  base::Result<NewAppProposal> ProposeNewApp(
      const base::CancelToken& cancel, std::string_view sentence,
      const std::optional<WorkflowContext>& wctx = std::nullopt);

  // The compile endpoint's answer, through the workflow writer.
  bool CompilesWorkflows() const { return workflows_->Compiles(); }
  base::Result<json::Value> ProposeWorkflows(
      const base::CancelToken& cancel, std::string_view sentence,
      const std::optional<json::Object>& existing, const AssistantContext& ctx);

  // One model call with the engine's retry: an empty completion that did not
  // stop at its length is asked once more.
  Metered CompleteMeteredOn(Backend& backend, const base::CancelToken& cancel,
                            std::string_view system,
                            const std::vector<Turn>& turns);
  // The same, passing the reply's "message" text to `on_text` as the model
  // writes it when the backend can stream (else as CompleteMeteredOn).
  Metered CompleteStreamedOn(Backend& backend, const base::CancelToken& cancel,
                             std::string_view system,
                             const std::vector<Turn>& turns,
                             const TextCallback& on_text);

  // The design after the change, its dashboards checked; null (and no error)
  // without a design in the context.
  base::Result<design::BundlePtr> DryRun(const design::Change& change,
                                         const AssistantContext& ctx) const;

  Backend& backend() { return *backend_; }
  Backend* light() { return light_.get(); }
  const RecordWork& records() const { return *records_; }
  WorkflowWriter& workflows() { return *workflows_; }

 private:
  base::Result<Reply> ProposeCorrected(const base::CancelToken& cancel,
                                       std::string_view message,
                                       const std::vector<Turn>& turns,
                                       const AssistantContext& ctx,
                                       const TextCallback& on_text);
  base::Result<Reply> ProposeOnce(const base::CancelToken& cancel,
                                  std::string_view message,
                                  std::string_view system, bool corrected,
                                  const std::vector<Turn>& turns,
                                  const AssistantContext& ctx,
                                  const TextCallback& on_text = nullptr);
  Metered CompleteNewApp(const base::CancelToken& cancel,
                         std::string_view sentence,
                         const TextCallback& on_text);

  std::shared_ptr<Backend> backend_;
  std::shared_ptr<Backend> light_;
  std::shared_ptr<const RecordWork> records_;
  std::shared_ptr<WorkflowWriter> workflows_;
};

// The backend the environment chooses: the router with OPENROUTER_API_KEY,
// else the messages service with ANTHROPIC_API_KEY, else the rule backend.
std::shared_ptr<Backend> DefaultBackend();
// The router on OPENROUTER_LIGHT_MODEL when that and OPENROUTER_API_KEY are
// set; else null.
std::shared_ptr<Backend> DefaultLightBackend();

// The most bytes of earlier turns a chat call sends to the model.
inline constexpr size_t kHistoryBudget = 64 << 10;
// The newest turns whose contents fit `budget` bytes, in order, starting
// with a person's turn so that the turns still alternate.
std::vector<Turn> RecentTurns(const std::vector<Turn>& history, size_t budget);

// The proposal's records with their checks (exposed for tests).
// A record whose type matches no collection by name or label is left out
// and its type added to `unknown` (may be null); a record without a type is
// placed by its keys.
std::vector<DataUpdate> SanitizeDataUpdates(
    const std::vector<DataUpdate>& rows, const AssistantContext& ctx,
    std::vector<std::string>* unknown = nullptr);
std::string InferDocType(const json::Object& payload,
                         const AssistantContext& ctx);
void ResolveQueryTypes(const design::Bundle* bundle, Reply& reply);

}  // namespace orvane::assistant

#endif  // ORVANE_ASSISTANT_ENGINE_H_
