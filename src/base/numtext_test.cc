/*
 * Pins down the number conversions with tables of input and expected result, placed mostly at the
 * limits where a function changes its form or starts to refuse. The three formatters share many
 * inputs but switch to exponents at different points, or not at all. The parsers get a table of
 * accepted texts and a list of refused ones, and the canonical form is also parsed back.
 */
#include "base/numtext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvane::base {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(NumTextTest, CanonicalForm) {
  // 1e-6 is the smallest magnitude still written plainly and 1e21 the first large one with an
  // exponent. 9.5e-7 first comes out as 9.5e-07 and then loses the zero; 1e-100 has three exponent
  // digits and stays as it is.
  const std::pair<double, const char*> cases[] = {
      {0, "0"},
      {1, "1"},
      {1.5, "1.5"},
      {1e-6, "0.000001"},
      {9.5e-7, "9.5e-7"},
      {1.5e-7, "1.5e-7"},
      {2e-10, "2e-10"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {-1234.5678, "-1234.5678"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-100, "1e-100"},
      {1e300, "1e+300"},
  };
  for (const auto& [d, text] : cases) {
    auto s = FormatCanonicalNumber(d);
    ASSERT_TRUE(s.has_value()) << text;
    EXPECT_EQ(*s, text);
    // The text must give back exactly the same double, hence no tolerance.
    EXPECT_EQ(ParseDouble(*s), d) << text;
  }
  for (double bad : {std::nan(""), kInf, -kInf}) {
    auto s = FormatCanonicalNumber(bad);
    ASSERT_FALSE(s.has_value());
    EXPECT_TRUE(s.error().Is(ErrorKind::kInvalidArgument));
  }
}

TEST(NumTextTest, ValueTextForm) {
  // 999999 has decimal exponent 5 and stays plain, while 1e6 has 6 and switches; at the low end
  // 0.0001 has -4 and 1e-05 has -5. Exponents keep two digits here, unlike in the canonical form.
  const std::pair<double, const char*> cases[] = {
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {123456, "123456"},
      {999999, "999999"},
      {0.0001, "0.0001"},
      {1e-05, "1e-05"},
      {1.5e-5, "1.5e-05"},
      {0.5, "0.5"},
      {3, "3"},
      {-2.5, "-2.5"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {0, "0"},
      {std::nan(""), "NaN"},
      {kInf, "+Inf"},
      {-kInf, "-Inf"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(FormatValueText(d), text);
}

TEST(NumTextTest, PlainDecimalForm) {
  // 1.2345678901234567e19 has 17 shortest digits and exponent 19, so 19 - 16 = 3 zeros are
  // appended.
  const std::pair<double, const char*> cases[] = {
      {5, "5"},
      {0.5, "0.5"},
      {1000000, "1000000"},
      {2.5, "2.5"},
      {1e20, "100000000000000000000"},
      {1e15, "1000000000000000"},
      {1e-7, "0.0000001"},
      {-3.25, "-3.25"},
      {9.999999999999999e20, "999999999999999900000"},
      {1.2345678901234567e19, "12345678901234567000"},
      {0, "0"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(FormatPlainDecimal(d), text);
}

TEST(NumTextTest, ParseDoubleReadsWholeDecimalText) {
  const std::pair<const char*, double> good[] = {
      {"1e3", 1000},
      {"007", 7},
      {"7", 7},
      {"+5", 5},
      {"-5", -5},
      {".5", 0.5},
      {"5.", 5},
      {"1E+2", 100},
      {"1.50", 1.5},
      {"-0", -0.0},
      {"0e999999999999", 0},
      {"1e-400", 0},
      {"0.1", 0.1},
  };
  for (const auto& [text, d] : good) {
    auto v = ParseDouble(text);
    ASSERT_TRUE(v.has_value()) << text;
    EXPECT_EQ(*v, d) << text;
  }
  // Needs its own check because -0.0 == 0.0, so a table entry would pass with the sign lost.
  EXPECT_TRUE(std::signbit(*ParseDouble("-1e-400")));
  // 1e400 is well formed but too large; hexadecimal and word forms belong to ParseDoubleGeneral
  // alone.
  for (const char* bad :
       {"", " 1", "1 ", "12 kg", "1e", "e5", ".", "+-1", "-+1", "0x10", "inf",
        "nan", "1,5", "1e400", "--1", "1e+", "1.2.3"}) {
    EXPECT_EQ(ParseDouble(bad), std::nullopt) << bad;
  }
}

TEST(NumTextTest, ParseDoubleGeneralAlsoReadsHexAndWords) {
  const std::pair<const char*, double> good[] = {
      {"0x1p-2", 0.25}, {"-0x1.8p1", -3},    {"0X10P0", 16},
      {"+0x1p4", 16},   {"Inf", kInf},       {"-infinity", -kInf},
      {"INF", kInf},    {"+Infinity", kInf}, {"1e3", 1000},
      {"007", 7},
  };
  for (const auto& [text, d] : good) {
    auto v = ParseDoubleGeneral(text);
    ASSERT_TRUE(v.has_value()) << text;
    EXPECT_EQ(*v, d) << text;
  }
  // NaN is unequal to itself, so it cannot go in the table above.
  ASSERT_TRUE(ParseDoubleGeneral("NaN").has_value());
  EXPECT_TRUE(std::isnan(*ParseDoubleGeneral("nan")));
  // 0x10 fails for want of a binary exponent, and nan takes no sign.
  for (const char* bad :
       {"0x10", "0x", "0xp1", "+nan", "infin", "infinityy", "0x1p", "0x-1p1",
        "1e400", "0x1p99999", "12 kg", ""}) {
    EXPECT_EQ(ParseDoubleGeneral(bad), std::nullopt) << bad;
  }
  // Out of range like 0x1p99999 above, but the minus sign of the exponent makes it zero instead of
  // nullopt.
  EXPECT_EQ(ParseDoubleGeneral("0x1p-99999"), 0.0);
}

TEST(NumTextTest, ParseInt64) {
  // The minimum parses because from_chars sees its minus sign; 9223372036854775808 alone would not
  // fit.
  const std::pair<const char*, int64_t> good[] = {
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
  };
  for (const auto& [text, n] : good) EXPECT_EQ(ParseInt64(text), n) << text;
  for (const char* bad : {"9223372036854775808", "-9223372036854775809", "",
                          "+", "-", "1.0", " 1", "1 ", "+-1", "1e3", "0x10"}) {
    EXPECT_EQ(ParseInt64(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace orvane::base
