// The two sentinel errors of workflow definitions. A definition that cannot be
// parsed or checked fails with "invalid workflow definition: ..." (kind
// kValidation); a step whose op the engine does not know fails with
// "... unknown workflow operation: ..." instead. Callers tell them apart with
// IsInvalidDefinition and IsUnknownOperation, never by the text: both marks
// survive every Wrap.
#ifndef ORVANE_WORKFLOWS_ERRORS_H_
#define ORVANE_WORKFLOWS_ERRORS_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::workflows {

inline constexpr std::string_view kErrInvalidDefinition =
    "invalid workflow definition";
inline constexpr std::string_view kErrUnknownOperation =
    "unknown workflow operation";

// The payload that marks the two sentinels.
struct DefinitionFault {
  bool unknown_operation = false;
};

// "invalid workflow definition: <detail>".
base::Error InvalidDefinition(std::string_view detail);
// "unknown workflow operation: <detail>".
base::Error UnknownOperation(std::string_view detail);

bool IsInvalidDefinition(const base::Error& err);
bool IsUnknownOperation(const base::Error& err);

}  // namespace orvane::workflows

#endif  // ORVANE_WORKFLOWS_ERRORS_H_
