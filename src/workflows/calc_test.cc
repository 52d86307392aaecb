// Calculations: the table of results and errors, and their bounds.
#include "workflows/calc.h"

#include <gtest/gtest.h>

#include "workflows/template.h"
#include "workflows/test_support.h"

namespace orvane::workflows {
namespace {

using testing_util::J;

// A case expects success when error is empty and failure otherwise; result is compared only on
// success.
struct CalcCase {
  const char* name;
  const char* calc;    // the value evaluated
  const char* result;  // compact JSON of the result, or "" on error
  const char* error;
};

// GoogleTest finds this function through the argument's namespace, so it must stay beside
// CalcCase. Without it a failing case would be printed as the struct's raw bytes, which are only
// pointers.
void PrintTo(const CalcCase& c, std::ostream* os) { *os << c.name; }

class CalcTable : public ::testing::TestWithParam<CalcCase> {};

TEST_P(CalcTable, Evaluates) {
  const CalcCase& c = GetParam();
  auto v = EvalCalcs(J(c.calc));
  // The ASSERT lines end the case before an absent value or error is read. Results are compared as
  // exact text, so "3.0" in place of "3" would fail.
  if (std::string_view(c.error).empty()) {
    ASSERT_TRUE(v.has_value()) << v.error().message();
    EXPECT_EQ(json::WriteCompact(*v), c.result);
  } else {
    ASSERT_FALSE(v.has_value()) << json::WriteCompact(*v);
    EXPECT_EQ(v.error().message(), c.error);
  }
}

// Joins adjacent string literals, so both arguments must be literals: "add" and "[1]" become
// {"calc":{"op":"add","of":[1]}}. It has no place for "decimals", so cases that need it are
// written out in full.
#define C(op, of) R"({"calc":{"op":")" op R"(","of":)" of "}}"

// Each name becomes part of a test's name, so it must be unique and free of spaces and
// punctuation. Some rows pin down edges: "" counts as 0 while " 5" is refused; halves round away
// from zero, so -2.5 gives -3; "decimals" of 1.5 acts as 0, since one place would turn 2.75 into
// 2.8. An object with a second key beside "calc" is left as it is.
INSTANTIATE_TEST_SUITE_P(
    Calculations, CalcTable,
    ::testing::Values(
        CalcCase{"AddMixed", C("add", R"([1,"2",""])"), "3", ""},
        CalcCase{"AddNull", C("add", "[null,4]"), "4", ""},
        CalcCase{"AddWord", C("add", R"(["abc"])"), "",
                 "calc add: abc is not a number"},
        CalcCase{"AddPadded", C("add", R"([" 5"])"), "",
                 "calc add:  5 is not a number"},
        CalcCase{"AddBoolean", C("add", "[true]"), "",
                 "calc add: true is not a number"},
        CalcCase{"Tidied", C("add", "[0.1,0.2]"), "0.3", ""},
        CalcCase{"Subtract", C("subtract", "[10,3,2]"), "5", ""},
        CalcCase{"Multiply", C("multiply", "[2,2.5]"), "5", ""},
        CalcCase{"DivideByZero", C("divide", "[10,0]"), "",
                 "calc divide: division by zero"},
        CalcCase{"Divide", C("divide", "[10,4]"), "2.5", ""},
        CalcCase{"DivideThirds", C("divide", "[2,3]"), "0.666666666666667", ""},
        CalcCase{"DivideDecimals",
                 R"({"calc":{"op":"divide","of":[1,3],"decimals":2}})", "0.33",
                 ""},
        CalcCase{"MinMax", C("max", "[3,9,-1]"), "9", ""},
        CalcCase{"Min", C("min", "[3,9,-1]"), "-1", ""},
        CalcCase{"RoundHalfUp", C("round", "[2.5]"), "3", ""},
        CalcCase{"RoundHalfDown", C("round", "[-2.5]"), "-3", ""},
        CalcCase{"RoundTens",
                 R"({"calc":{"op":"round","of":[1234],"decimals":-2}})", "1200",
                 ""},
        CalcCase{"RoundFractionDecimals",
                 R"({"calc":{"op":"round","of":[2.75],"decimals":1.5}})", "3",
                 ""},
        CalcCase{"Percent", C("percent", "[15,200]"), "30", ""},
        CalcCase{"PercentThree", C("percent", "[1,2,3]"), "",
                 "calc percent needs [percent, of]"},
        CalcCase{"DaysBetween",
                 C("days_between", R"(["2024-03-01","2024-03-11"])"), "10", ""},
        CalcCase{"DaysBetweenBackwards",
                 C("days_between", R"(["2024-03-11","2024-03-01"])"), "-10",
                 ""},
        CalcCase{"DaysBetweenOne", C("days_between", R"(["2024-03-01"])"), "",
                 "calc days_between needs exactly two dates"},
        CalcCase{"DaysBetweenWords", C("days_between", R"(["soon","later"])"),
                 "", "calc days_between: soon and later are not both dates"},
        CalcCase{"Nothing", C("add", "[]"), "",
                 "calc add: nothing to calculate"},
        CalcCase{"UnknownOp", C("median", "[1]"), "",
                 "unknown calc op \"median\""},
        CalcCase{
            "Nested",
            R"({"calc":{"op":"multiply","of":[{"calc":{"op":"add","of":[1,2]}},4]}})",
            "12", ""},
        CalcCase{
            "InsideObjects",
            R"({"total":{"calc":{"op":"add","of":[1,1]}},"keep":{"calc":1,"x":2}})",
            R"({"total":2,"keep":{"calc":1,"x":2}})", ""},
        CalcCase{"ErrorNamesItsKey",
                 R"({"payload":{"total":{"calc":{"op":"divide","of":[1,0]}}}})",
                 "", "payload: total: calc divide: division by zero"},
        CalcCase{"Overflow", C("multiply", "[1e308,10]"), "",
                 "calc multiply: the result is not a finite number"}),
    [](const ::testing::TestParamInfo<CalcCase>& i) { return i.param.name; });

TEST(CalcBoundsTest, ValuesFromRecordsCannotNestOrGrowWithoutEnd) {
  // A record's own value can bring a calc object into a step; nesting beyond
  // what a definition may hold is refused, not recursed into.
  std::string deep = "1";
  // Eighteen levels, two past the limit. The outermost is at depth 0, so the seventeenth is the
  // first at depth 16 and is refused before its operands are read.
  for (int i = 0; i < kMaxCalcDepth + 2; ++i)
    deep = R"({"calc":{"op":"add","of":[)" + deep + "]}}";
  auto v = EvalCalcs(J(deep));
  ASSERT_FALSE(v.has_value());
  EXPECT_NE(v.error().message().find("calc nested more than"),
            std::string::npos);
  std::string wide = R"({"calc":{"op":"add","of":[)";
  // The <= writes 10001 operands, one more than allowed. Plain numbers cost no steps, so only the
  // operand bound can stop this list.
  for (size_t i = 0; i <= kMaxCalcOperands; ++i) wide += i ? ",1" : "1";
  wide += "]}}";
  auto w = EvalCalcs(J(wide));
  ASSERT_FALSE(w.has_value());
  EXPECT_NE(w.error().message().find("operands"), std::string::npos);
  // Many small calculations side by side run out of steps.
  std::string many = "[";
  // Writes 10001 calculations into a plain list, each at depth 0 with one operand, so neither of
  // the other bounds applies; the last one takes the step count from 0 to -1.
  for (int i = 0; i <= kMaxCalcSteps; ++i)
    many += std::string(i ? "," : "") + R"({"calc":{"op":"add","of":[1]}})";
  many += "]";
  auto m = EvalCalcs(J(many));
  ASSERT_FALSE(m.has_value());
  EXPECT_NE(m.error().message().find("calculation too large"),
            std::string::npos);
}

TEST(CalcTest, NumberStrings) {
  EXPECT_EQ(NumberString(3.0), "3");
  EXPECT_EQ(NumberString(2.5), "2.5");
  // 1e15 is the first whole number past NumberString's integer branch, and 1e20 would not fit in
  // int64_t; both must still come out without an exponent.
  EXPECT_EQ(NumberString(1e15), "1000000000000000");
  EXPECT_EQ(NumberString(1e20), "100000000000000000000");
  EXPECT_EQ(NumberString(0.0000001), "0.0000001");
  // An exact comparison: the raw sum is 0.30000000000000004, so this holds only if TidyFloat
  // returns the very double written as 0.3.
  EXPECT_EQ(TidyFloat(0.1 + 0.2), 0.3);
}

TEST(CalcTest, NamedCalcsCannotReadEachOther) {
  Env env;
  TemplateContext ctx;
  ctx.env = &env;
  // The amount is text, so the sums below also depend on "40" being read as the number 40.
  ctx.doc =
      testing_util::Ptr(testing_util::Rec("order", "A", R"({"amount":"40"})"));
  json::Value calcs =
      J(R"({"a":{"calc":{"op":"add","of":["{{doc.payload.amount}}",2]}},
                            "b":{"calc":{"op":"add","of":["{{calc.a}}",1]}}})");
  // "b" sees no "a": its operand stays token text, which is no number.
  auto st = ctx.SetNamedCalcs(&calcs);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "b: calc add: {{calc.a}} is not a number");
  // "a" is valid on its own, yet its result is not kept: one failing entry leaves the context
  // without any named results.
  EXPECT_EQ(ctx.calcs, nullptr);
  json::Value one =
      J(R"({"a":{"calc":{"op":"add","of":["{{doc.payload.amount}}",2]}}})");
  // The same context is used again, showing that a failed call does not block a later one.
  ASSERT_TRUE(ctx.SetNamedCalcs(&one).has_value());
  EXPECT_EQ(json::WriteCompact(*Resolve(ctx, "calc.a")), "42");
}

}  // namespace
}  // namespace orvane::workflows
