// The assistant's endpoints: the chat of one app and the apply of its
// proposals, a new app from one sentence (answered at once or as an event
// stream that shows the message while the model writes it) and its apply,
// and the workflow compile of one app.
#ifndef ORVANE_RUNTIME_API_API_ASSISTANT_H_
#define ORVANE_RUNTIME_API_API_ASSISTANT_H_

#include <map>
#include <string>

#include "assistant/reply.h"
#include "base/error.h"
#include "base/json.h"
#include "runtime/api/handler_table.h"

namespace orvane::runtime {

// Adds the handlers of this file under their route-table keys.
void RegisterAssistantHandlers(HandlerTable& handlers);

// The sentence shown for a failed assistant request: the failure's own
// sentence when it carries one, else a fixed one. The diagnostic (or the
// failure's text) goes to the log under "assistant <where>".
std::string AssistantUserError(std::string_view where, const base::Error& err);

// Stores a new-app proposal and gives the summary the page shows.
json::Value StoreNewAppProposal(ApiHost& s, assistant::NewAppProposal p);

// The labels of the proposal's collections whose forms carry access rules.
std::vector<std::string> ProposalRestricted(const assistant::NewAppProposal* p);

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_API_API_ASSISTANT_H_
