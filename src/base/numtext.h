// Number-to-text and text-to-number conversions shared by the whole program.
// All of them are locale-independent (they never look at LC_NUMERIC) and use
// the shortest text that reads back to the same double.
#ifndef ORVANE_BASE_NUMTEXT_H_
#define ORVANE_BASE_NUMTEXT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::base {

// The canonical JSON form of a computed double: plain decimal when it is 0 or
// its magnitude is in [1e-6, 1e21), otherwise exponent form with a signed
// exponent without leading zeros (1e+21, 1.5e-7, 2e-10). NaN and infinities
// cannot be encoded (kInvalidArgument).
Result<std::string> FormatCanonicalNumber(double d);

// The general value-text form: shortest digits, exponent form when the decimal
// exponent is below -4 or at least 6, with a sign and at least two exponent
// digits (1e+06, 1.234567e+06, 123456, 0.0001, 1e-05). NaN and infinities give
// "NaN", "+Inf" and "-Inf".
std::string FormatValueText(double d);

// Plain decimal notation with the fewest digits that read back to the same
// double, never an exponent (2.5, 100000000000000000000, 0.0000001). NaN and
// infinities as FormatValueText.
std::string FormatPlainDecimal(double d);

// Reads a whole text as a decimal floating-point number: optional sign (+ or
// -), digits with an optional point and fraction (".5" and "5." too), optional
// exponent with e or E. Nothing may surround it. A value too large for a double
// gives nullopt; one too small gives zero.
std::optional<double> ParseDouble(std::string_view text);

// The general floating-point syntax: what ParseDouble accepts, plus hexadecimal
// forms with a binary exponent ("0x1.8p3", optionally signed) and, in any case,
// "inf", "infinity" (either optionally signed) and "nan". Overflow still gives
// nullopt.
std::optional<double> ParseDoubleGeneral(std::string_view text);

// Reads a whole text as a base-10 signed 64-bit integer with an optional sign;
// nullopt when it is not one or does not fit.
std::optional<int64_t> ParseInt64(std::string_view text);

}  // namespace orvane::base

#endif  // ORVANE_BASE_NUMTEXT_H_
