// The value rules of the history: what counts as empty, when two values are
// the same, and how a value reads as text.
#ifndef ORVANE_HISTORY_VALUES_H_
#define ORVANE_HISTORY_VALUES_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "design/field.h"

namespace orvane::history {

// The value with every number turned into a double and written back in its
// shortest form, so that numbers compare by value (3 and 3.0 alike); nullopt
// when a number does not fit a double.
std::optional<json::Value> NumbersAsDoubles(const json::Value& v);
// The same in place; false (the value then partly changed) when a number does
// not fit a double.
bool NumbersAsDoublesInPlace(json::Value& v);

// Absent (null pointer) or null, text that is blank after trimming white
// space, an empty list or an empty object. Numbers and booleans never are.
bool IsEmpty(const json::Value* v);

// Two empty values are the same; otherwise the values must be equal as their
// canonical encodings would be: objects whatever their member order, numbers
// by value once passed through NumbersAsDoubles.
bool SameValue(const json::Value* a, const json::Value* b);

// Absent or null: ""; text unchanged; "Yes"/"No"; a number with at most four
// decimals and no trailing zeros; a list or object as its canonical JSON.
std::string ScalarText(const json::Value* v);

// The label of the option whose value is `text` among the field's options (or
// its shelved options when it has none); the value when the label is empty;
// `text` itself when no option claims it or the field is unknown.
std::string OptionLabel(const design::Field* field, const std::string& text);

// "due_date" -> "Due Date": split at runs of "_", "-" and ".", each part's
// first character upper-cased, joined with spaces; a key without parts stays.
std::string HumanizeKey(std::string_view key);

}  // namespace orvane::history

#endif  // ORVANE_HISTORY_VALUES_H_
