#include "assistant/errors.h"

#include <utility>

namespace orvane::assistant {

base::Error MakeAssistantError(std::string msg, std::string diag) {
  std::string text = msg;
  return base::Error(base::ErrorKind::kInternal, std::move(text))
      .WithPayload(AssistantError{std::move(msg), std::move(diag)});
}

base::Error MakeNoApplicationError(std::string msg) {
  std::string text = msg;
  return base::Error(base::ErrorKind::kInternal, std::move(text))
      .WithPayload(NoApplicationError{std::move(msg)});
}

UserFacing UserMessage(const base::Error& e) {
  if (const auto* a = e.Payload<AssistantError>()) {
    return UserFacing{a->msg, a->diag, true};
  }
  if (const auto* n = e.Payload<NoApplicationError>()) {
    return UserFacing{n->msg, "", true};
  }
  return {};
}

}  // namespace orvane::assistant
