/*
 * Lets filters and update checks that work on RecordFields run on a model::Document, by viewing
 * its title, times and payload in place.
 */
#include "design/record_document.h"

#include "design/record_check.h"

namespace orvane::design {

RecordFields FieldsOf(const model::Document& doc) {
  // A document without a payload gives a null payload pointer.
  return RecordFields{doc.title, doc.created_at, doc.updated_at,
                      doc.payload ? &*doc.payload : nullptr};
}

bool EvalFilter(const Filter* f, const model::Document& doc) {
  return EvalFilter(f, FieldsOf(doc));
}

base::Status ValidateDocumentUpdate(const Form* form,
                                    const model::Document* record,
                                    const model::Document* previous) {
  if (record == nullptr) return base::Ok();
  // Both views need names: the check takes their addresses.
  const RecordFields now = FieldsOf(*record);
  if (previous == nullptr) return ValidateDocumentUpdate(form, &now, nullptr);
  const RecordFields before = FieldsOf(*previous);
  return ValidateDocumentUpdate(form, &now, &before);
}

}  // namespace orvane::design
