// Checking a record's values against its form before it is written: required
// fields, the value each field type accepts, input masks and number ranges. An
// update never has to repair old data: unchanged values and choices the record
// already held pass even after the form changed.
#ifndef ORVANE_DESIGN_RECORD_CHECK_H_
#define ORVANE_DESIGN_RECORD_CHECK_H_

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/json.h"
#include "design/field.h"
#include "design/filter.h"
#include "design/form.h"

namespace orvane::design {

// The first problem of `record` under `form` (kValidation with one sentence),
// or nothing. `previous` is given for an update only. No form or no record:
// nothing to check.
base::Status ValidateDocumentUpdate(const Form* form,
                                    const RecordFields* record,
                                    const RecordFields* previous);

// The amount of a currency field's value as people read it ("$1,234.50",
// "€0.50",
// "-5.00 CHF"); false for other fields, unreadable amounts and amounts too
// large to count in cents.
std::pair<std::string, bool> MoneyText(const Field* field,
                                       const json::Value* value);

// The value tests behind the checks, exposed for their tests.
namespace check {
bool IsDateValue(const json::Value& v);
bool IsEmailValue(std::string_view text);
bool IsPhoneValue(std::string_view text);
std::string_view TrimPhoneExtension(std::string_view text);
bool IsURLValue(std::string_view text);
bool MatchesFormat(std::string_view mask, std::string_view text);
}  // namespace check

}  // namespace orvane::design

#endif  // ORVANE_DESIGN_RECORD_CHECK_H_
