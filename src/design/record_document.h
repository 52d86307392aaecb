// The record-store side of filters and record checks: a model::Document seen as
// the fields that conditions and checks read.
#ifndef ORVANE_DESIGN_RECORD_DOCUMENT_H_
#define ORVANE_DESIGN_RECORD_DOCUMENT_H_

#include "base/error.h"
#include "design/filter.h"
#include "design/form.h"
#include "model/document.h"

namespace orvane::design {

// A view of the document; valid while the document lives and is not changed.
RecordFields FieldsOf(const model::Document& doc);

bool EvalFilter(const Filter* f, const model::Document& doc);
inline bool EvalFilter(const FilterPtr& f, const model::Document& doc) {
  return EvalFilter(f.get(), doc);
}

// ValidateDocumentUpdate over documents; `previous` is given for an update
// only.
base::Status ValidateDocumentUpdate(const Form* form,
                                    const model::Document* record,
                                    const model::Document* previous);

}  // namespace orvane::design

#endif  // ORVANE_DESIGN_RECORD_DOCUMENT_H_
