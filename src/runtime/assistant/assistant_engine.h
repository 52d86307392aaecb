// The runtime's adapter between one open app and the assistant engine: it
// gathers the app's context for a request, asks the engine, answers data
// questions from the app's records, and turns a proposal into the card the
// page shows and the record writes the apply step makes. It writes nothing
// itself. The same object designs new apps and compiles workflows.
#ifndef ORVANE_RUNTIME_ASSISTANT_ASSISTANT_ENGINE_H_
#define ORVANE_RUNTIME_ASSISTANT_ASSISTANT_ENGINE_H_

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/engine.h"
#include "assistant/record_work.h"
#include "runtime/assistant/assistant_host.h"

namespace orvane::runtime {

// Optional operations of an installed assistant, asked for with
// dynamic_cast.
class NewAppProposer {
 public:
  virtual ~NewAppProposer() = default;
  virtual base::Result<assistant::NewAppProposal> ProposeNewApp(
      const base::CancelToken& cancel, std::string_view message,
      const assistant::WorkflowContext& wctx) = 0;
};
class NewAppStreamer {
 public:
  virtual ~NewAppStreamer() = default;
  virtual base::Result<assistant::NewAppProposal> ProposeNewAppStream(
      const base::CancelToken& cancel, std::string_view message,
      const assistant::TextCallback& on_text,
      const assistant::WorkflowContext& wctx) = 0;
};
class WorkflowCompiler {
 public:
  virtual ~WorkflowCompiler() = default;
  // False while no compiler is installed behind it.
  virtual bool CompilesWorkflows() const = 0;
  virtual base::Result<json::Value> CompileWorkflows(
      const base::CancelToken& cancel, App& app, std::string_view sentence,
      const std::optional<json::Object>& existing, std::string_view tz) = 0;
};

class EngineAssistant : public Assistant,
                        public NewAppProposer,
                        public NewAppStreamer,
                        public WorkflowCompiler {
 public:
  // `backend` null: the backend the environment chooses. The light backend
  // is always the environment's. Null `records` and `workflows`: the full
  // record work and workflow compiler. `host` gives the local user's name to
  // the people look-ups (may be empty).
  EngineAssistant(
      std::shared_ptr<assistant::Backend> backend,
      std::weak_ptr<AssistantHost> host,
      std::shared_ptr<const assistant::RecordWork> records = nullptr,
      std::shared_ptr<assistant::WorkflowWriter> workflows = nullptr);

  base::Result<AssistantReply> Propose(
      const AssistantCall& call, App& app, std::string_view message,
      const std::vector<AssistantTurn>& turns) override;
  base::Result<assistant::NewAppProposal> ProposeNewApp(
      const base::CancelToken& cancel, std::string_view message,
      const assistant::WorkflowContext& wctx) override;
  base::Result<assistant::NewAppProposal> ProposeNewAppStream(
      const base::CancelToken& cancel, std::string_view message,
      const assistant::TextCallback& on_text,
      const assistant::WorkflowContext& wctx) override;
  // Also false while only the offline rule backend would answer: it speaks
  // set phrases about the design and writes no workflows.
  bool CompilesWorkflows() const override;
  base::Result<json::Value> CompileWorkflows(
      const base::CancelToken& cancel, App& app, std::string_view sentence,
      const std::optional<json::Object>& existing,
      std::string_view tz) override;

  // Whether only the offline rule backend answers: no model key is set and
  // no account server with a model relays the calls.
  bool Offline();

  assistant::Engine& engine() { return engine_; }
  std::shared_ptr<const assistant::RecordWork> records() const {
    return records_;
  }

 private:
  std::shared_ptr<const assistant::RecordWork> records_;
  std::shared_ptr<assistant::Backend> backend_;
  std::shared_ptr<assistant::WorkflowWriter> workflows_;
  assistant::Engine engine_;
  // Compiles workflows: the main backend, but never the offline rules behind
  // a relay (they would answer a sentence about a workflow with chat help).
  assistant::Engine compiler_;
  std::weak_ptr<AssistantHost> host_;
};

// The app's context for one request (every read that fails leaves its part
// empty).
assistant::AssistantContext BuildAssistantContext(App& app);
// Who and where a request is for: the zone ("UTC" when empty) and the
// app's people.
assistant::WorkflowContext WorkflowContextFor(App& app, std::string_view tz);
// The people a request can name: only the asker ("me", "myself" or the
// local user's own name).
assistant::PeopleSources PeopleSourcesFor(AssistantHost* host, App& app);
// The app's live records of a collection, newest update first, at most
// 5001.
assistant::RecordLister RecordListerFor(App& app);
// The same, without the records of the `changed` collections that the app's
// current user may not write.
assistant::RecordLister WritableRecordListerFor(
    App& app, std::set<std::string, std::less<>> changed);
// Filler records for the intent, each checked against its form.
std::vector<assistant::DataUpdate> GenerateSampleRows(
    App& app, const assistant::SampleDataIntent& intent);

// The chat through the installed assistant: the design's revisions are
// taken first, and a reply that proposes something is stored under its id.
base::Result<AssistantReply> ProposeAndStore(
    AssistantHost& host, const AssistantCall& call, App& app,
    std::string_view message, const std::vector<AssistantTurn>& turns);

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_ASSISTANT_ASSISTANT_ENGINE_H_
