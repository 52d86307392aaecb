/*
 * Replaces calc objects inside a JSON value with the numbers they produce. EvalCalcs walks objects
 * and lists through Eval, which hands each calc object to EvalInner; that evaluates its operands
 * through Eval again, so the two recurse into each other and share one Budget per value.
 * ValidateCalcsAt checks the shape alone and does no arithmetic. SetNamedCalcs substitutes tokens
 * before it evaluates, because a token has to become a value before it can serve as an operand.
 */
#include "workflows/calc.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

#include "base/numtext.h"
#include "base/quote.h"
#include "design/values.h"
#include "workflows/errors.h"
#include "workflows/template.h"
#include "workflows/values.h"

namespace orvane::workflows {
namespace {

// ValidateCalcsAt accepts these names, but EvalInner has its own chain of comparisons, so a new op
// must be added in both. The array size must match the list: a spare slot would hold an empty
// name, and KnownOp would then accept a missing op.
constexpr std::array<std::string_view, 9> kCalcOps = {
    "add", "subtract", "multiply",     "divide", "min",
    "max", "round",    "days_between", "percent"};

bool KnownOp(std::string_view op) {
  for (std::string_view o : kCalcOps) {
    if (o == op) return true;
  }
  return false;
}

base::Error CalcError(std::string msg) {
  return base::Error(base::ErrorKind::kInvalidArgument, std::move(msg));
}

// Passed by reference through the recursion, so sibling and nested calculations draw on the same
// count.
struct Budget {
  int steps_left = kMaxCalcSteps;
};

base::Result<json::Value> Eval(const json::Value& v, int depth, Budget& b);

base::Result<double> EvalInner(const json::Object& calc, int depth, Budget& b) {
  // The outermost calc is at depth 0, so depths 0 to 15 are evaluated and a seventeenth level is
  // refused.
  if (depth >= kMaxCalcDepth) {
    return base::Fail(
        CalcError(fmt::format("calc nested more than {} deep", kMaxCalcDepth)));
  }
  // The 10000th calculation brings the count to 0 and passes; the next brings it to -1 and fails.
  if (--b.steps_left < 0) {
    return base::Fail(CalcError(fmt::format(
        "calculation too large: more than {} calculations", kMaxCalcSteps)));
  }
  const json::Value* op_v = calc.Find("op");
  std::string op =
      op_v != nullptr && op_v->is_string() ? op_v->as_string() : "";
  const json::Value* of = calc.Find("of");
  std::vector<json::Value> operands;
  if (of != nullptr && of->is_array()) {
    if (of->as_array().size() > kMaxCalcOperands) {
      return base::Fail(CalcError(
          fmt::format("calc {}: more than {} operands", op, kMaxCalcOperands)));
    }
    for (const json::Value& e : of->as_array()) {
      ORVANE_ASSIGN_OR_RETURN(json::Value x, Eval(e, depth + 1, b));
      operands.push_back(std::move(x));
    }
  }
  // Handled ahead of the number conversion because its operands are dates; it returns without
  // reading "decimals".
  if (op == "days_between") {
    if (operands.size() != 2)
      return base::Fail(CalcError("calc days_between needs exactly two dates"));
    auto a = design::ToMillis(&operands[0]);
    auto c = design::ToMillis(&operands[1]);
    if (!a || !c) {
      return base::Fail(CalcError(
          fmt::format("calc days_between: {} and {} are not both dates",
                      Stringify(operands[0]), Stringify(operands[1]))));
    }
    // Second date minus first, rounded to whole days: 36 hours is 1.5 and gives 2, and an earlier
    // second date gives a negative count.
    return std::round(static_cast<double>(*c - *a) / 86400000.0);
  }
  std::vector<double> n;
  n.reserve(operands.size());
  for (const json::Value& x : operands) {
    // Null and blank text count as 0, so [1,"2",""] adds up to 3, and a blank divisor ends in the
    // division by zero error.
    if (x.is_null() || (x.is_string() && IsBlank(x.as_string()))) {
      n.push_back(0);
      continue;
    }
    auto d =
        (x.is_number() || x.is_string()) ? design::ToNumber(x) : std::nullopt;
    if (!d) {
      return base::Fail(CalcError(
          fmt::format("calc {}: {} is not a number", op, Stringify(x))));
    }
    n.push_back(*d);
  }
  // The branches below read n[0], so an empty list must stop here. An "of" that is missing or not
  // a list also arrives as empty.
  if (n.empty())
    return base::Fail(
        CalcError(fmt::format("calc {}: nothing to calculate", op)));
  double r = 0;
  if (op == "add") {
    for (double x : n) r += x;
  } else if (op == "subtract") {
    r = n[0];
    for (size_t i = 1; i < n.size(); ++i) r -= n[i];
  } else if (op == "multiply") {
    r = 1;
    for (double x : n) r *= x;
  } else if (op == "divide") {
    r = n[0];
    for (size_t i = 1; i < n.size(); ++i) {
      if (n[i] == 0)
        return base::Fail(CalcError("calc divide: division by zero"));
      r /= n[i];
    }
  } else if (op == "min" || op == "max") {
    r = n[0];
    for (double x : n) r = op == "min" ? std::min(r, x) : std::max(r, x);
  } else if (op == "round") {
    // Only the first operand is used; the rounding itself happens in the "decimals" step below.
    r = n[0];
  } else if (op == "percent") {
    if (n.size() != 2)
      return base::Fail(CalcError("calc percent needs [percent, of]"));
    r = n[0] / 100 * n[1];
  } else {
    return base::Fail(CalcError("unknown calc op " + base::Quote(op)));
  }
  const json::Value* dec = calc.Find("decimals");
  // "round" comes here even without "decimals", other ops only when it is present and not null.
  // With -2 places, 1234 is scaled by 0.01 to 12.34, rounded to 12 and scaled back to 1200.
  if (op == "round" || (dec != nullptr && !dec->is_null())) {
    int64_t d = ToInt(dec);
    // Beyond 308 places either way a double has nothing left to round.
    d = std::clamp<int64_t>(d, -308, 308);
    const double scale = std::pow(10.0, static_cast<double>(d));
    // When scaling would overflow, r stays as it is: 1e10 at 308 places would need 1e318.
    if (std::isfinite(r * scale) && scale != 0)
      r = std::round(r * scale) / scale;
  }
  r = TidyFloat(r);
  if (!std::isfinite(r)) {
    return base::Fail(CalcError(
        fmt::format("calc {}: the result is not a finite number", op)));
  }
  return r;
}

base::Result<json::Value> Eval(const json::Value& v, int depth, Budget& b) {
  if (IsCalcObject(v)) {
    const json::Value& inner = *v.Find("calc");
    // A calc whose content is not an object is treated as an empty one, so it fails for having
    // nothing to calculate.
    static const json::Object kEmpty;
    ORVANE_ASSIGN_OR_RETURN(
        double r,
        EvalInner(inner.is_object() ? inner.as_object() : kEmpty, depth, b));
    return NumberValue(r);
  }
  if (v.is_object()) {
    json::Object out;
    out.reserve(v.as_object().size());
    for (const auto& [k, e] : v.as_object()) {
      auto x = Eval(e, depth, b);
      // Each enclosing key is put before the error on the way out, as in "payload: total: ...";
      // list positions add nothing.
      if (!x) return base::Fail(std::move(x).error().Wrap(k));
      out.Set(k, std::move(*x));
    }
    return json::Value(std::move(out));
  }
  if (v.is_array()) {
    json::Array out;
    out.reserve(v.as_array().size());
    for (const json::Value& e : v.as_array()) {
      ORVANE_ASSIGN_OR_RETURN(json::Value x, Eval(e, depth, b));
      out.push_back(std::move(x));
    }
    return json::Value(std::move(out));
  }
  return v;
}

}  // namespace

bool IsCalcObject(const json::Value& v) {
  return v.is_object() && v.as_object().size() == 1 &&
         v.as_object().Contains("calc");
}

base::Status ValidateCalcsAt(const json::Value& v, int depth) {
  if (IsCalcObject(v)) {
    const json::Value& inner = *v.Find("calc");
    if (!inner.is_object())
      return base::Fail(InvalidDefinition("calc must be an object"));
    const json::Value* op = inner.Find("op");
    std::string op_text =
        op != nullptr && op->is_string() ? op->as_string() : "";
    if (!KnownOp(op_text)) {
      return base::Fail(
          InvalidDefinition("unknown calc op " + base::Quote(op_text)));
    }
    // For a walk started at depth 0, depths 0 to 3 are the four levels allowed.
    if (depth > 3) {
      return base::Fail(InvalidDefinition(
          "calc nested more than 4 deep; split it into two steps"));
    }
    const json::Value* of = inner.Find("of");
    if (of == nullptr || !of->is_array()) {
      return base::Fail(InvalidDefinition("calc " + base::Quote(op_text) +
                                          " needs a list in \"of\""));
    }
    // Operand counts and values are not looked at: percent with three operands passes here and
    // fails in EvalInner when it runs.
    for (const json::Value& e : of->as_array())
      ORVANE_RETURN_IF_ERROR(ValidateCalcsAt(e, depth + 1));
    return base::Ok();
  }
  if (v.is_object()) {
    for (const auto& [k, e] : v.as_object())
      ORVANE_RETURN_IF_ERROR(ValidateCalcsAt(e, depth));
  } else if (v.is_array()) {
    for (const json::Value& e : v.as_array())
      ORVANE_RETURN_IF_ERROR(ValidateCalcsAt(e, depth));
  }
  return base::Ok();
}

base::Result<json::Value> EvalCalcs(const json::Value& v) {
  Budget b;
  return Eval(v, 0, b);
}

base::Result<double> EvalCalc(const json::Object& calc) {
  Budget b;
  return EvalInner(calc, 0, b);
}

double TidyFloat(double x) {
  if (!std::isfinite(x)) return x;
  char buf[64];
  // Fifteen digits drop binary noise such as the tail of 0.30000000000000004.
  std::snprintf(buf, sizeof buf, "%.15g", x);
  auto back = base::ParseDouble(buf);
  return back ? *back : x;
}

std::string NumberString(double x) {
  // The bound also keeps the cast within int64_t's range, and the cast turns negative zero into
  // "0".
  if (std::isfinite(x) && x == std::trunc(x) && std::fabs(x) < 1e15)
    return std::to_string(static_cast<int64_t>(x));
  return base::FormatPlainDecimal(x);
}

base::Result<json::Value> NumberValue(double x) {
  if (!std::isfinite(x)) {
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      "the result is not a finite number");
  }
  return json::Value::NumberFromText(NumberString(x));
}

json::Value NumberValueOr(double x) {
  auto v = NumberValue(x);
  return v ? std::move(*v) : json::Value();
}

base::Status TemplateContext::SetNamedCalcs(const json::Value* calcs_param) {
  // Cleared before substitution, so the new calculations cannot read results of an earlier call,
  // and a failure leaves no table behind.
  this->calcs = nullptr;
  if (calcs_param == nullptr || !calcs_param->is_object() ||
      calcs_param->as_object().empty())
    return base::Ok();
  auto table = std::make_shared<NamedCalcs>();
  for (const auto& [name, raw] : calcs_param->as_object()) {
    json::Value substituted = SubstituteValue(raw, *this);
    auto v = EvalCalcs(substituted);
    if (!v) return base::Fail(std::move(v).error().Wrap(name));
    (*table)[name] = std::move(*v);
  }
  // Set only once every entry has succeeded; until then no entry can see another, whatever their
  // order.
  this->calcs = std::move(table);
  return base::Ok();
}

}  // namespace orvane::workflows
