/*
 * Builds and recognises the two definition errors. Both have kind kValidation, so what separates
 * them is the flag in the DefinitionFault payload, which the two predicates read.
 */
#include "workflows/errors.h"

namespace orvane::workflows {

base::Error InvalidDefinition(std::string_view detail) {
  std::string msg(kErrInvalidDefinition);
  if (!detail.empty()) {
    msg += ": ";
    msg += detail;
  }
  return base::Error(base::ErrorKind::kValidation, std::move(msg))
      .WithPayload(DefinitionFault{false});
}

base::Error UnknownOperation(std::string_view detail) {
  std::string msg(kErrUnknownOperation);
  if (!detail.empty()) {
    msg += ": ";
    msg += detail;
  }
  return base::Error(base::ErrorKind::kValidation, std::move(msg))
      .WithPayload(DefinitionFault{true});
}

bool IsInvalidDefinition(const base::Error& err) {
  const auto* f = err.Payload<DefinitionFault>();
  // An error without the payload is neither of the two, even when its kind is kValidation.
  return f != nullptr && !f->unknown_operation;
}

bool IsUnknownOperation(const base::Error& err) {
  const auto* f = err.Payload<DefinitionFault>();
  return f != nullptr && f->unknown_operation;
}

}  // namespace orvane::workflows
