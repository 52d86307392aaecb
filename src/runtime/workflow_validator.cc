/*
 * Routes a record by its type: workflow definitions are checked here and never reach the inner
 * validator, which sees every other type.
 */
#include "runtime/workflow_validator.h"

#include "workflows/workflows.h"

namespace orvane::runtime {

base::Status WorkflowAwareValidator::Validate(const model::Document& doc,
                                              const model::Document* previous,
                                              const model::Operation& op) {
  if (doc.type != workflows::kWorkflowType)
    return inner_->Validate(doc, previous, op);
  // Returns before parsing, so a definition that does not parse can still be trashed or restored.
  if (op != model::kOpCreate && op != model::kOpUpdate &&
      op != model::kOpResolveConflict)
    return base::Ok();
  auto def = workflows::ParseDefinition(&doc);
  if (!def) return base::Fail(std::move(def).error());
  if (def->RetriggersItself()) {
    // The escaped bytes are UTF-8 curly quotes around the workflow's name.
    return base::Fail(
        base::ErrorKind::kValidation,
        "\xE2\x80\x9C" + def->name +
            "\xE2\x80\x9D would re-run itself forever: its own change matches "
            "its own trigger. Give it a condition that stops being true, or "
            "have it write a different record.");
  }
  return base::Ok();
}

}  // namespace orvane::runtime
