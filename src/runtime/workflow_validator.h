// The record validator every app's store runs: the design validator, plus,
// for writes of a workflow definition, the workflow engine's own checks (the
// definition must parse, and must not fire again on its own write).
#ifndef ORVANE_RUNTIME_WORKFLOW_VALIDATOR_H_
#define ORVANE_RUNTIME_WORKFLOW_VALIDATOR_H_

#include <memory>

#include "documents/hooks.h"

namespace orvane::runtime {

class WorkflowAwareValidator : public documents::Validator {
 public:
  explicit WorkflowAwareValidator(std::shared_ptr<documents::Validator> inner)
      : inner_(std::move(inner)) {}

  // A "design:workflow" record created, updated or written by a conflict
  // resolution is parsed and refused when it would re-run itself; any other
  // write of one (trash, restore, repair) passes; every other record goes to
  // the design validator.
  base::Status Validate(const model::Document& doc,
                        const model::Document* previous,
                        const model::Operation& op) override;

 private:
  std::shared_ptr<documents::Validator> inner_;
};

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_WORKFLOW_VALIDATOR_H_
