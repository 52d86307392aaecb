// The runtime's view of the assistant: a chat request and its answer, and
// the interface an assistant answers through. The no-op form says that no
// assistant is installed; the engine's adapter (assistant_engine.h) is the
// real one.
#ifndef ORVANE_RUNTIME_ASSISTANT_ASSISTANT_H_
#define ORVANE_RUNTIME_ASSISTANT_ASSISTANT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/records.h"
#include "base/cancel.h"
#include "base/error.h"
#include "base/json.h"
#include "design/filter.h"
#include "runtime/app/app.h"

namespace orvane::runtime {

// One earlier turn of a conversation with the assistant.
struct AssistantTurn {
  std::string role;
  std::string content;
};

// What a chat request carries beside its message.
struct AssistantCall {
  base::CancelToken cancel;
  std::string tz;  // the asker's IANA time zone; empty when not given
  // Receives the reply's text piece by piece while the model writes it (may
  // be empty); the reply itself is what counts in the end.
  std::function<void(std::string_view)> on_text{};
};

// A data question that matched records, which the page can open as a list.
struct AssistantQuery {
  std::string document_type;
  design::FilterPtr filter;  // record and person names already made ids
  int64_t count = 0;
};

// The chat answer. The page gets the message, the proposal card, its id and
// the questions; what applying the proposal would write stays here.
struct AssistantReply {
  std::string message;
  json::Value proposal;  // null when the reply proposes nothing
  std::string proposal_id;
  std::vector<AssistantQuery> queries;
  std::vector<assistant::DataUpdate> data_rows;
  std::vector<assistant::PendingChange> data_changes;

  json::Value ToJSON() const;
};

// The runtime's view of the assistant. The no-op form answers that no
// assistant is installed; the engine's adapter (assistant_engine.h) also
// designs new apps and compiles workflows.
class Assistant {
 public:
  virtual ~Assistant() = default;
  virtual base::Result<AssistantReply> Propose(
      const AssistantCall& call, App& app, std::string_view message,
      const std::vector<AssistantTurn>& turns) = 0;
};

inline constexpr std::string_view kAssistantNotConfigured =
    "The assistant is not configured on this installation yet. You can keep "
    "working — documents, views, and history all work without it.";

class NoopAssistant : public Assistant {
 public:
  base::Result<AssistantReply> Propose(
      const AssistantCall&, App&, std::string_view,
      const std::vector<AssistantTurn>&) override {
    AssistantReply r;
    r.message = std::string(kAssistantNotConfigured);
    return r;
  }
};

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_ASSISTANT_ASSISTANT_H_
