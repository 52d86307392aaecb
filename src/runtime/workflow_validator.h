// The record validator every app's store runs: the design validator, plus,
// for writes of a workflow definition, the workflow's own checks.
#ifndef ORVANE_RUNTIME_WORKFLOW_VALIDATOR_H_
#define ORVANE_RUNTIME_WORKFLOW_VALIDATOR_H_

#include <memory>

#include "documents/hooks.h"

namespace orvane::runtime {

// Until the workflow engine is installed, a workflow record is checked by the
// design validator alone; the engine's own checks (a definition that fires
// itself forever) join here.
class WorkflowAwareValidator : public documents::Validator {
 public:
  explicit WorkflowAwareValidator(std::shared_ptr<documents::Validator> inner)
      : inner_(std::move(inner)) {}

  base::Status Validate(const model::Document& doc,
                        const model::Document* previous,
                        const model::Operation& op) override {
    return inner_->Validate(doc, previous, op);
  }

 private:
  std::shared_ptr<documents::Validator> inner_;
};

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_WORKFLOW_VALIDATOR_H_
