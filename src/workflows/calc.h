// Calculations inside a step's parameters: an object whose only key is "calc"
// ({"calc": {"op", "of", "decimals"}}) is replaced by its result when the step
// runs, and the step's "calcs" parameter names calculations that its texts
// read as "calc.<name>" tokens.
//
// Every evaluation is bounded: a calculation written in a definition nests at
// most four levels (checked when it is saved), but a token can bring a record's
// own values into a step, so evaluation also stops at kMaxCalcDepth levels,
// kMaxCalcOperands operands per calculation and kMaxCalcSteps calculations per
// value, each with an error the run log shows.
#ifndef ORVANE_WORKFLOWS_CALC_H_
#define ORVANE_WORKFLOWS_CALC_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace orvane::workflows {

inline constexpr int kMaxCalcDepth = 16;
inline constexpr size_t kMaxCalcOperands = 10000;
inline constexpr int kMaxCalcSteps = 10000;

// True for an object whose only key is "calc".
bool IsCalcObject(const json::Value& v);

// The check made when a definition is saved: known ops, "of" lists, at most
// four levels ("invalid workflow definition: ..." sentences).
base::Status ValidateCalcsAt(const json::Value& v, int depth);

// A copy of the value with every calc object replaced by its result. A failure
// under key k reads "k: <error>".
base::Result<json::Value> EvalCalcs(const json::Value& v);
// The result of one calculation (the object under "calc").
base::Result<double> EvalCalc(const json::Object& calc);

// x written with 15 significant digits and read back (0.1 + 0.2 gives 0.3).
double TidyFloat(double x);
// A whole number below 10^15 as its digits, anything else as plain decimal
// without an exponent.
std::string NumberString(double x);
// A computed number as a JSON number held in NumberString's text; the
// infinities and not-a-number are refused.
base::Result<json::Value> NumberValue(double x);
// NumberValue, or null for a number that is not finite.
json::Value NumberValueOr(double x);

}  // namespace orvane::workflows

#endif  // ORVANE_WORKFLOWS_CALC_H_
