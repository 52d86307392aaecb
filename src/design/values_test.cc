/*
 * Pins down how record and operand values are read as numbers, dates and milliseconds, written as
 * text, and trimmed and lower-cased. The first three tests walk tables of cases, each pairing an
 * input with the wanted result, and stream the input into the failure message so that a broken row
 * can be found. JSON inputs go through J, which makes the quotes inside a raw literal part of the
 * case.
 */
#include "design/values.h"

#include <gtest/gtest.h>

#include <limits>

#include "design/test_json.h"

namespace orvane::design {
namespace {

using test_json::J;

TEST(ToNumberTest, ReadsOnlyFiniteNumbers) {
  struct Case {
    const char* json;
    std::optional<double> want;
  };
  // 12.5 arrives once as a JSON number and once as JSON text, and both must read alike. The
  // hexadecimal case is 1.5 times 2 to the power 1, hence 3. 1e400 fails in both forms because the
  // largest double is about 1.8e308.
  const Case cases[] = {
      {"12.5", 12.5},
      {R"("12.5")", 12.5},
      {R"("007")", 7},
      {R"("1e3")", 1000},
      {R"("-2")", -2},
      {R"("+2")", 2},
      {R"(".5")", 0.5},
      {R"("0x1.8p1")", 3},         // hexadecimal floating point stays a number
      {R"(" 12")", std::nullopt},  // not trimmed
      {R"("12 kg")", std::nullopt},
      {R"("")", std::nullopt},
      // Infinity and not-a-number are words, not numbers: a number field must
      // not take them.
      {R"("NaN")", std::nullopt},
      {R"("nan")", std::nullopt},
      {R"("Inf")", std::nullopt},
      {R"("-infinity")", std::nullopt},
      {R"("1e400")", std::nullopt},
      {"1e400", std::nullopt},
      {"true", std::nullopt},
      {"[1]", std::nullopt},
      {"null", std::nullopt},
      {R"({"a":1})", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToNumber(J(c.json)), c.want) << c.json;
  }
}

TEST(ParseDateTextTest, ThreeLayouts) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  };
  // A zone offset is taken off to reach UTC: 12:30 at +02:00 is 10:30Z, 7200000 less than the Z
  // row, and at -05:00 it is 17:30Z, 18000000 more. Times before 1970 come out negative.
  const Case cases[] = {
      {"2024-02-29", 1709164800000},
      {"2023-02-29", std::nullopt},
      {"2024-03-10T12:30:00Z", 1710073800000},
      {"2024-03-10T12:30:00.250Z", 1710073800250},
      {"2024-03-10T12:30:00+02:00", 1710066600000},
      {"2024-03-10T12:30:00-05:00", 1710091800000},
      {"2024-03-10T12:30:00", 1710073800000},  // no zone: UTC
      {"2024-03-10T12:30", std::nullopt},      // no seconds
      {"2024-03-10 12:30:00", std::nullopt},   // space before the time
      {"2024-03-10 and more", std::nullopt},
      {"2024-3-10", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-03-10T24:00:00Z", std::nullopt},
      {"1969-12-31", -86400000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseDateText(c.text), c.want) << c.text;
}

TEST(ValueTextTest, TextForms) {
  struct Case {
    const char* json;
    NumberForm form;
    const char* want;
  };
  // Exact text keeps the final zero of 1.50, while a double turns to an exponent for 1000000 but
  // not for 123456.
  const Case cases[] = {
      {R"("a b")", NumberForm::kExactText, "a b"},
      {"1.50", NumberForm::kExactText, "1.50"},
      {"1000000", NumberForm::kDouble, "1e+06"},
      {"0.00001", NumberForm::kDouble, "1e-05"},
      {"123456", NumberForm::kDouble, "123456"},
      {"true", NumberForm::kExactText, "true"},
      {R"(["a","b c",null])", NumberForm::kExactText, "[a b c <nil>]"},
      {R"({"b":1,"a":"x"})", NumberForm::kExactText, "map[a:x b:1]"},
      {"null", NumberForm::kExactText, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ValueText(J(c.json), c.form), c.want) << c.json;
  EXPECT_EQ(ValueText(nullptr), "");
}

TEST(ToMillisTest, NumbersAreGuardedWhenCut) {
  EXPECT_EQ(ToMillis(nullptr), std::nullopt);
  // The cast makes the result of J something whose address can be taken; a temporary lives until
  // the full expression ends, which covers the call.
  EXPECT_EQ(ToMillis(&static_cast<const json::Value&>(J("1.9"))), 1);
  EXPECT_EQ(ToMillis(&static_cast<const json::Value&>(J("-1.9"))), -1);
  // Far beyond 64 bits: held at the end of the range instead of undefined
  // conversion.
  json::Value huge = J("1e300");
  EXPECT_EQ(ToMillis(&huge), std::numeric_limits<int64_t>::max());
  json::Value date = J(R"("1970-01-02")");
  EXPECT_EQ(ToMillis(&date), 86400000);
}

TEST(TextHelpersTest, TrimAndLower) {
  // U+00A0 and U+3000 take several bytes in UTF-8, so trimming must drop whole characters. The
  // inner space stays.
  EXPECT_EQ(TrimSpace("\u00a0 x y\t\n"), "x y");
  EXPECT_EQ(TrimSpace(" \u3000"), "");
  EXPECT_EQ(LowerText("HeLLo \u00c9COLE"), "hello \u00e9cole");
}

}  // namespace
}  // namespace orvane::design
