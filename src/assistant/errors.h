// The failures of the assistant that carry a sentence for the person: an
// assistant error (a sentence, and a diagnostic for the log) and a reply in
// which the model designed no app (its own words). Both travel as payloads,
// so they survive any wrapping.
#ifndef ORVANE_ASSISTANT_ERRORS_H_
#define ORVANE_ASSISTANT_ERRORS_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::assistant {

struct AssistantError {
  std::string msg;   // for the person
  std::string diag;  // for the log
};

struct NoApplicationError {
  std::string msg;  // the model's own words
};

base::Error MakeAssistantError(std::string msg, std::string diag);
base::Error MakeNoApplicationError(std::string msg);

// The sentence to show and the text to log, when the error carries either.
struct UserFacing {
  std::string message;
  std::string diagnostics;
  bool ok = false;
};
UserFacing UserMessage(const base::Error& e);

}  // namespace orvane::assistant

#endif  // ORVANE_ASSISTANT_ERRORS_H_
