// Readings of record and operand values shared by filters, record checks and
// the other subsystems: as a number, as a date, as text.
#ifndef ORVANE_DESIGN_VALUES_H_
#define ORVANE_DESIGN_VALUES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace orvane::design {

// How the numbers inside a value are held: as their exact decimal text (record
// payloads) or as doubles (operands read from a design item). Only the text
// form differs.
enum class NumberForm { kExactText, kDouble };

// The value as a finite number. Numbers and text that parse whole as a
// floating-point number (sign, digits, point, exponent, or a hexadecimal form
// with a binary exponent) read; the words for infinity and not-a-number, values
// out of range, booleans, lists, objects and null do not. Text is not trimmed.
std::optional<double> ToNumber(const json::Value& v);
std::optional<double> ParseNumberText(std::string_view text);

// A date text in one of three layouts (RFC 3339 date-time with zone;
// year-month-day; date-time without zone, read as UTC) as milliseconds since
// the epoch.
std::optional<int64_t> ParseDateText(std::string_view text);

// The value as epoch milliseconds: a number (cut toward zero, held within 64
// bits) or a date text. `v` may be null for a missing value.
std::optional<int64_t> ToMillis(const json::Value* v);

// The text form of a value: text itself, numbers as held, true/false, lists "[a
// b]" with
// "<nil>" for null elements, objects "map[k:v ...]" in key order; a missing
// value (nullptr) gives "".
std::string ValueText(const json::Value* v,
                      NumberForm numbers = NumberForm::kExactText);
inline std::string ValueText(const json::Value& v,
                             NumberForm numbers = NumberForm::kExactText) {
  return ValueText(&v, numbers);
}

// The text without leading and trailing white space (ASCII and Unicode spaces).
// The one trim of titles, labels and names typed by people.
std::string_view TrimSpace(std::string_view s);

// True when the text is empty or white space only, as TrimSpace sees it.
bool IsBlank(std::string_view s);

// The number of characters (code points) of UTF-8 text; a byte that begins
// no valid character counts as one.
size_t CharCount(std::string_view s);

// The text with its first character in upper case (Unicode simple mapping);
// text that does not begin with a valid character comes back unchanged.
std::string UpperFirst(std::string_view s);

// Unicode simple lower-casing of UTF-8 text.
std::string LowerText(std::string_view s);

// Whether the lower-cased `needle` occurs in the lower-cased `hay`.
bool ContainsFolded(std::string_view hay, std::string_view needle);

// Double to int64 without undefined behaviour: cut toward zero and held within
// the range.
int64_t ClampToInt64(double d);

}  // namespace orvane::design

#endif  // ORVANE_DESIGN_VALUES_H_
