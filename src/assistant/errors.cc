/*
 * Sorts the error answers of a model service into the few refusals that a retry cannot mend, and
 * gives each a sentence for the person and a code for the wire. The Make functions attach a typed
 * payload to an ordinary error, and UserMessage later looks for those payloads to choose what to
 * show and what to log. An error without one of them yields an empty result with ok false, so the
 * caller has to supply its own wording.
 */
#include "assistant/errors.h"

#include <utility>

#include "assistant/text.h"

namespace orvane::assistant {

namespace {

// Only the text is lowered, so `what` must be given in lower case or it cannot match.
bool Mentions(std::string_view text, std::string_view what) {
  return LowerText(text).find(what) != std::string::npos;
}

}  // namespace

// The first match wins, so a 401 whose message speaks of a credit balance still counts as a
// rejected key.
std::optional<Refusal> RefusalOf(int status, std::string_view type,
                                 std::string_view message) {
  if (status == 401 || type == "authentication_error" ||
      type == "permission_error")
    return Refusal::kKeyRejected;
  if (status == 402 || type == "billing_error" ||
      type == "insufficient_quota" || Mentions(message, "credit balance"))
    return Refusal::kNoCredit;
  // A 404 alone is not enough, as a wrong path gives one too; its message has to mention a model.
  if (type == "not_found_error" ||
      (status == 404 && Mentions(message, "model")) ||
      Mentions(message, "not a valid model"))
    return Refusal::kUnknownModel;
  return std::nullopt;
}

std::string_view RefusalSentence(Refusal r) {
  switch (r) {
    case Refusal::kKeyRejected:
      return "The assistant isn’t set up on this server — its API key was "
             "rejected. Trying again won’t help until that is fixed.";
    case Refusal::kNoCredit:
      return "The assistant can’t answer on this server — its API key has no "
             "credit left with the model service. Trying again won’t help "
             "until that is topped up.";
    case Refusal::kUnknownModel:
      return "The assistant isn’t set up on this server — the model service "
             "has no model by the name it asks for. Trying again won’t help "
             "until that setting is fixed.";
  }
  return "";
}

std::string_view RefusalCode(Refusal r) {
  switch (r) {
    case Refusal::kKeyRejected:
      return "key_rejected";
    case Refusal::kNoCredit:
      return "no_credit";
    case Refusal::kUnknownModel:
      return "unknown_model";
  }
  return "";
}

// Searches through RefusalCode, so both directions share one table. A new kind must be added to
// this list as well, or its code reads back as nothing.
std::optional<Refusal> RefusalFromCode(std::string_view code) {
  for (Refusal r :
       {Refusal::kKeyRejected, Refusal::kNoCredit, Refusal::kUnknownModel})
    if (code == RefusalCode(r)) return r;
  return std::nullopt;
}

base::Error MakeRefusalError(Refusal r, std::string text) {
  return base::Error(base::ErrorKind::kInternal, std::move(text))
      .WithPayload(ServiceRefusal{r});
}

base::Error MakeNoModelError(std::string text) {
  return base::Error(base::ErrorKind::kInternal, std::move(text))
      .WithPayload(NoModel{});
}

bool IsNoModel(const base::Error& e) { return e.Payload<NoModel>() != nullptr; }

const ServiceRefusal* AsRefusal(const base::Error& e) {
  return e.Payload<ServiceRefusal>();
}

base::Error MakeAssistantError(std::string msg, std::string diag) {
  // Copied first, because msg itself is moved into the payload below.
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
  if (const ServiceRefusal* r = AsRefusal(e)) {
    return UserFacing{std::string(RefusalSentence(r->kind)), e.message(), true};
  }
  return {};
}

}  // namespace orvane::assistant
