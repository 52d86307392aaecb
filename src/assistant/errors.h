// The failures of the assistant that carry a sentence for the person: an
// assistant error (a sentence, and a diagnostic for the log) and a reply in
// which the model designed no app (its own words). Both travel as payloads,
// so they survive any wrapping.
#ifndef ORVANE_ASSISTANT_ERRORS_H_
#define ORVANE_ASSISTANT_ERRORS_H_

#include <optional>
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

// A model service that refused the call for a reason trying again cannot
// mend: the key it was sent, the key's credit, or the model it was asked for.
enum class Refusal { kKeyRejected, kNoCredit, kUnknownModel };
struct ServiceRefusal {
  Refusal kind;
};

// The refusal an error answer of a model service stands for: its status and
// the type and message of its error object (each may be empty).
std::optional<Refusal> RefusalOf(int status, std::string_view type,
                                 std::string_view message);
// The sentence the person reads.
std::string_view RefusalSentence(Refusal r);
// The code the account server's relay sends a refusal under, and back.
std::string_view RefusalCode(Refusal r);
std::optional<Refusal> RefusalFromCode(std::string_view code);
// `text` carrying the refusal as its payload.
base::Error MakeRefusalError(Refusal r, std::string text);
const ServiceRefusal* AsRefusal(const base::Error& e);

// No language model stands behind the assistant for work only a model can
// do (the offline rules write no workflows).
struct NoModel {};
base::Error MakeNoModelError(std::string text);
bool IsNoModel(const base::Error& e);

base::Error MakeAssistantError(std::string msg, std::string diag);
base::Error MakeNoApplicationError(std::string msg);

// The sentence to show and the text to log, when the error carries one of
// the three (a refusal's sentence with the service's own words to log).
struct UserFacing {
  std::string message;
  std::string diagnostics;
  bool ok = false;
};
UserFacing UserMessage(const base::Error& e);

}  // namespace orvane::assistant

#endif  // ORVANE_ASSISTANT_ERRORS_H_
