// How a stored value becomes the text people read in a PDF: the record PDF,
// the list PDF and the fields of a PDF a workflow asks for all print values
// through these rules, so a value reads the same wherever it is printed.
#ifndef ORVANE_PDF_VALUE_TEXT_H_
#define ORVANE_PDF_VALUE_TEXT_H_

#include <string>

#include "base/json.h"
#include "design/field.h"

namespace orvane::pdf {

// A value of a form field as text: money, numbers with their decimals and
// unit, short dates, choice labels, else ChoiceValueString. `field` and
// `value` may be null (no field; no value).
std::string FieldValueString(const design::Field* field,
                             const json::Value* value);

// A value with choice values named by their option labels (also the retired
// options of a field that stopped being a choice), else RecordValueString.
std::string ChoiceValueString(const design::Field* field,
                              const json::Value* value);

// Any value as plain text: nothing for null, "Yes"/"No", numbers as stored,
// text trimmed, lists and objects (values in key order) as their non-empty
// element texts joined with ", ".
std::string RecordValueString(const json::Value* value);

// "1234567.5" as "1,234,567.5": "," every three digits of the whole part of
// a plain decimal text, a leading "-" kept in front.
std::string GroupThousands(std::string_view number);

// A finite number read from a JSON number or from text after trimming.
std::optional<double> ReadNumber(const json::Value* value);

}  // namespace orvane::pdf

#endif  // ORVANE_PDF_VALUE_TEXT_H_
