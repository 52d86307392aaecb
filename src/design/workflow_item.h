// The workflow design item: a workflow definition held whole as its stored JSON
// object, so every key and every number's text survives; the workflow engine
// owns its format.
#ifndef ORVANE_DESIGN_WORKFLOW_ITEM_H_
#define ORVANE_DESIGN_WORKFLOW_ITEM_H_

#include <string>

#include "base/error.h"
#include "base/json.h"

namespace orvane::design {

struct Workflow {
  json::Object raw;

  // The text at "name", else "".
  std::string Name() const;
  // The text at "documentType" inside "trigger", else "".
  std::string TriggerDocumentType() const;
};

// A deep copy of the payload; a null payload fails.
base::Result<Workflow> ParseWorkflow(const json::Object* payload);

base::Status ValidateWorkflow(const Workflow* w);

}  // namespace orvane::design

#endif  // ORVANE_DESIGN_WORKFLOW_ITEM_H_
