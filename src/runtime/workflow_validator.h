// The record validator every app's store runs: the design validator, plus,
// for writes of a workflow definition, the workflow's own checks.
#ifndef ORVANE_RUNTIME_WORKFLOW_VALIDATOR_H_
#define ORVANE_RUNTIME_WORKFLOW_VALIDATOR_H_

#include <functional>
#include <memory>

#include "documents/hooks.h"

namespace orvane::runtime {

class WorkflowAwareValidator : public documents::Validator {
 public:
  // Checks one workflow definition record; Ok lets it through.
  using Check = std::function<base::Status(const model::Document&)>;

  // `check` may be empty: until the workflow engine is installed a workflow
  // record is checked by the design validator alone.
  WorkflowAwareValidator(std::shared_ptr<documents::Validator> inner,
                         Check check)
      : inner_(std::move(inner)), check_(std::move(check)) {}

  base::Status Validate(const model::Document& doc,
                        const model::Document* previous,
                        const model::Operation& op) override;

 private:
  std::shared_ptr<documents::Validator> inner_;
  Check check_;
};

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_WORKFLOW_VALIDATOR_H_
