/*
 * Table tests for the parser and the order built on it: one list pairs texts with the numbers or
 * nullopt they must give, the other pairs two texts with the sign of their comparison. Each row
 * runs under its own trace, so a failure names the texts that caused it.
 */
#include "selfupdate/version.h"

#include <gtest/gtest.h>

namespace orvane::selfupdate {
namespace {

TEST(VersionTest, ParsesVersionTexts) {
  struct Case {
    std::string_view text;
    std::optional<VersionTriple> want;
  };
  // The two 19-digit rows sit on either side of the int64_t limit: the largest value parses, one
  // more must give nullopt.
  const Case cases[] = {
      {"1.2.3", VersionTriple{1, 2, 3}},
      {"v1.2.3", VersionTriple{1, 2, 3}},
      {"1.2", VersionTriple{1, 2, 0}},
      {"7", VersionTriple{7, 0, 0}},
      {"01.2", VersionTriple{1, 2, 0}},
      {" \t1.2.3\n", VersionTriple{1, 2, 3}},
      {"1.2.3-beta.1", VersionTriple{1, 2, 3}},
      {"1.2.3+build.7", VersionTriple{1, 2, 3}},
      {"9223372036854775807.0.1", VersionTriple{INT64_MAX, 0, 1}},
      {"V1.2.3", std::nullopt},
      {"vv1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1..2", std::nullopt},
      {"1.", std::nullopt},
      {".1", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"dev", std::nullopt},
      {"-1.2", std::nullopt},
      {"+1.2", std::nullopt},
      {"1.2a", std::nullopt},
      {"1. 2", std::nullopt},
      {"9223372036854775808", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseVersion(c.text), c.want);
  }
}

TEST(VersionTest, OrdersVersionsAsNumbers) {
  struct Case {
    std::string_view a, b;
    int want;
  };
  // "1.10.0" against "1.9.0" tells a numeric order from a textual one, where "1" would sort before
  // "9".
  const Case cases[] = {
      {"1.2", "1.2.0", 0},
      {"v1.2.3", "1.2.3", 0},
      {"1.2.3-beta.1", "1.2.3", 0},
      {"1.2.3+build.7", "1.2.3", 0},
      {"1.10.0", "1.9.0", 1},
      {"1.9.9", "1.10.0", -1},
      {"2", "1.99.99", 1},
      {"0.1.33", "0.1.32", 1},
      {"01.2", "1.2", 0},
      {"1.2.3\n", "1.2.3", 0},
      // Texts that are no version sort below every version and alike.
      {"dev", "0.0.0", -1},
      {"0.0.1", "dev", 1},
      {"dev", "V1.2.3", 0},
      {"", "1.2.3.4", 0},
      {"1..2", "0.0.0", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + std::string(c.b));
    EXPECT_EQ(CompareVersions(c.a, c.b), c.want);
    // Swapping the arguments must flip the sign, so each row also checks the opposite branch, and
    // rows with 0 check symmetry.
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.want);
  }
}

}  // namespace
}  // namespace orvane::selfupdate
