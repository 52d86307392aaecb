/*
 * Picks the check for a record about to be written from its operation and its type. Design records
 * are parsed and checked by their own rules, and other records by the form the loaded bundle holds
 * for their type. The bundle is loaded only on the paths that need it, and an error in parsing or
 * loading is returned in place of a verdict.
 */
#include "design/validator.h"

#include "design/change.h"
#include "design/record_check.h"

namespace orvane::design {

Validator::Validator(BundleLoader loader)
    : load_([loader = std::move(loader)]() -> base::Result<BundlePtr> {
        return loader();
      }) {}

base::Status Validator::Validate(const model::Document& doc,
                                 const model::Document* previous,
                                 const model::Operation& op) {
  // Other operations, such as a delete, pass unchecked, so a record that breaks its rules can
  // still be removed.
  if (op != model::kOpCreate && op != model::kOpUpdate &&
      op != model::kOpResolveConflict)
    return base::Ok();
  // A record without a payload is checked as an empty object, so its required fields still count
  // as missing.
  static const json::Object kEmpty;
  const json::Object& payload = doc.payload ? *doc.payload : kEmpty;
  if (IsDesignType(doc.type)) {
    if (doc.type == kTypeForm) {
      ORVANE_ASSIGN_OR_RETURN(Form f, ParseForm(payload));
      return ValidateForm(&f);
    }
    if (doc.type == kTypeView) {
      ORVANE_ASSIGN_OR_RETURN(View v, ParseView(payload));
      ORVANE_ASSIGN_OR_RETURN(BundlePtr b, load_(), "load design bundle");
      return ValidateView(&v, b != nullptr ? b->App() : nullptr);
    }
    if (doc.type == kTypeChange) {
      ORVANE_ASSIGN_OR_RETURN(Change c, ParseChange(payload));
      return ValidateChange(&c);
    }
    if (doc.type == kTypeWorkflow) {
      ORVANE_ASSIGN_OR_RETURN(Workflow w, ParseWorkflow(&payload));
      return ValidateWorkflow(&w);
    }
    if (doc.type == kTypeApplication) {
      ORVANE_ASSIGN_OR_RETURN(Application a, ParseApplication(payload));
      return ValidateApplication(&a);
    }
    // Design types with no rules here are accepted as they are.
    return base::Ok();
  }
  if (doc.type.starts_with("system:")) return base::Ok();
  ORVANE_ASSIGN_OR_RETURN(BundlePtr b, load_(), "load design bundle");
  const Form* form = b != nullptr ? b->FormFor(doc.type) : nullptr;
  if (form == nullptr) return base::Ok();
  RecordFields record{doc.title, doc.created_at, doc.updated_at, &payload};
  if (op == model::kOpUpdate && previous != nullptr) {
    RecordFields prev{previous->title, previous->created_at,
                      previous->updated_at,
                      previous->payload ? &*previous->payload : &kEmpty};
    return ValidateDocumentUpdate(form, &record, &prev);
  }
  // A create or a resolved conflict is checked with no earlier record, even when the caller passed
  // one.
  return ValidateDocumentUpdate(form, &record, nullptr);
}

}  // namespace orvane::design
