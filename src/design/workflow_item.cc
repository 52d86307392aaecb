/*
 * Wraps a stored workflow object without judging its content, reads two texts out of it, and
 * leaves the check for a name and a trigger to ValidateWorkflow.
 */
#include "design/workflow_item.h"

#include <fmt/format.h>

#include "design/messages.h"

namespace orvane::design {

std::string Workflow::Name() const {
  const json::Value* v = raw.Find("name");
  return v != nullptr && v->is_string() ? v->as_string() : "";
}

// A trigger that is plain text, such as "x", also gives "", as there is no key to find inside it.
std::string Workflow::TriggerDocumentType() const {
  const json::Value* trigger = raw.Find("trigger");
  if (trigger == nullptr) return "";
  const json::Value* type = trigger->Find("documentType");
  return type != nullptr && type->is_string() ? type->as_string() : "";
}

base::Result<Workflow> ParseWorkflow(const json::Object* payload) {
  if (payload == nullptr) {
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      std::string(msg::kWorkflowNilPayload));
  }
  return Workflow{*payload};
}

base::Status ValidateWorkflow(const Workflow* w) {
  auto fail = [](std::string m) {
    return base::Fail(base::ErrorKind::kValidation, std::move(m));
  };
  if (w == nullptr) return fail(std::string(msg::kWorkflowNil));
  // A name that isn't text, such as 7, reads as "" and so counts as missing. It is checked first
  // because the trigger message quotes it.
  const std::string name = w->Name();
  if (name.empty()) return fail(std::string(msg::kWorkflowNoName));
  const json::Value* trigger = w->raw.Find("trigger");
  // Null, {} and "" count as no trigger; 0, false and [] pass.
  const bool missing = trigger == nullptr || trigger->is_null() ||
                       (trigger->is_object() && trigger->as_object().empty()) ||
                       (trigger->is_string() && trigger->as_string().empty());
  if (missing) return fail(fmt::format(msg::kWorkflowNoTrigger, name));
  return base::Ok();
}

}  // namespace orvane::design
