// Calendar repeats and duration texts.
#include "workflows/schedule.h"

#include <gtest/gtest.h>

#include "design/values.h"
#include "workflows/template.h"
#include "workflows/test_support.h"

namespace orvane::workflows {
namespace {

using testing_util::J;

// Parses a repeat for the tests. If the JSON is not an object the failure is recorded and an empty
// Repeat is returned, whose empty period fails Validate, so the calling test can carry on.
Repeat R(std::string_view json) {
  json::Value v = J(json);
  auto r = ParseRepeat(&v);
  EXPECT_TRUE(r.has_value()) << json;
  return r.value_or(Repeat{});
}

// A UTC wall time "YYYY-MM-DDTHH:MM:SS" as Unix ms.
int64_t T(std::string_view utc) {
  // A date text that cannot be read is recorded as a failure naming the text, and the test goes on
  // from moment 0.
  auto ms = design::ParseDateText(utc);
  EXPECT_TRUE(ms.has_value()) << utc;
  return ms.value_or(0);
}

// Passing no zone prints the moment in UTC, the form used in the expected strings.
std::string Utc(int64_t ms) { return RFC3339In(ms, nullptr); }

// Accepted rows cover a one-digit hour, mixed case, and a day given as a number or as padded text.
// Each refused row breaks a single field, because Validate stops at its first failure and a second
// fault would go unseen.
TEST(RepeatTest, ReadsAndChecksTheStoredForm) {
  struct Case {
    const char* json;
    const char* error;  // "" when valid
  } cases[] = {
      {R"({"every":"day","at":"9:05","tz":"UTC"})", ""},
      {R"({"every":"Week","on":"Monday","at":"17:30","tz":"Europe/Paris"})",
       ""},
      {R"({"every":"month","on":15,"at":"09:00","tz":"UTC"})", ""},
      {R"({"every":"month","on":" 15 ","at":"09:00","tz":"UTC"})", ""},
      {R"({"every":"month","on":15.9,"at":"09:00","tz":"UTC"})",
       "invalid workflow definition: month repeat needs a day of the month "
       "1–28 in \"on\" (got \"15.9\")"},
      {R"({"every":"month","on":29,"at":"09:00","tz":"UTC"})",
       "invalid workflow definition: month repeat needs a day of the month "
       "1–28 in \"on\" (got \"29\")"},
      {R"({"every":"quarter","on":"5th","at":"09:00","tz":"UTC"})",
       "invalid workflow definition: quarter repeat needs a day of the month "
       "1–28 in \"on\" (got \"5th\")"},
      {R"({"every":"quarter","on":0,"at":"09:00","tz":"UTC"})",
       "invalid workflow definition: quarter repeat needs a day of the month "
       "1–28 in \"on\" (got \"0\")"},
      {R"({"every":"year","at":"09:00","tz":"UTC"})",
       "invalid workflow definition: repeat \"every\" must be day, week, month "
       "or quarter (got \"year\")"},
      {R"({"every":"day","at":"24:00","tz":"UTC"})",
       "invalid workflow definition: repeat \"at\" must be HH:MM (got "
       "\"24:00\")"},
      {R"({"every":"day","at":"09:00:00","tz":"UTC"})",
       "invalid workflow definition: repeat \"at\" must be HH:MM (got "
       "\"09:00:00\")"},
      {R"({"every":"day","at":"","tz":"UTC"})",
       "invalid workflow definition: repeat \"at\" must be HH:MM (got \"\")"},
      {R"({"every":"day","at":"9:00"})",
       "invalid workflow definition: repeat needs a \"tz\" (an IANA zone such "
       "as America/Chicago)"},
      {R"({"every":"day","at":"9:00","tz":" UTC"})",
       "invalid workflow definition: unknown time zone \" UTC\""},
  };
  // Whole messages are compared, so rewording an error in Validate, Clock or Location means
  // changing the table as well. The failure is asserted before error() is read.
  for (const auto& c : cases) {
    auto st = R(c.json).Validate();
    if (std::string_view(c.error).empty()) {
      EXPECT_TRUE(st.has_value()) << c.json << ": " << st.error().message();
    } else {
      ASSERT_FALSE(st.has_value()) << c.json;
      EXPECT_EQ(st.error().message(), c.error);
    }
  }
  // Valid JSON that is a plain string is not an object, so no Repeat comes back at all, in
  // contrast to the rows above, which parse and fail later.
  json::Value text = J(R"("daily")");
  EXPECT_FALSE(ParseRepeat(&text).has_value());
}

// The rows step across the edges of each period. Monday at 10:00 has missed 09:00, so the day
// distance of 0 becomes 7. Late December tries day 28 of month 12, then month 13, which folds into
// January. Mid-February starts from month 1 of its quarter and moves to month 4; October moves to
// month 13. The rows starting exactly on an occurrence show that it is not returned again.
TEST(RepeatTest, NextIsStrictlyAfter) {
  struct Case {
    const char* repeat;
    const char* from;  // UTC
    const char* next;  // RFC 3339 in UTC
  } cases[] = {
      {R"({"every":"day","at":"09:00","tz":"UTC"})", "2024-05-06T08:59:00",
       "2024-05-06T09:00:00Z"},
      {R"({"every":"day","at":"09:00","tz":"UTC"})", "2024-05-06T09:00:00",
       "2024-05-07T09:00:00Z"},
      // 2024-05-06 is a Monday.
      {R"({"every":"week","on":"monday","at":"09:00","tz":"UTC"})",
       "2024-05-06T08:00:00", "2024-05-06T09:00:00Z"},
      {R"({"every":"week","on":"monday","at":"09:00","tz":"UTC"})",
       "2024-05-06T10:00:00", "2024-05-13T09:00:00Z"},
      {R"({"every":"month","on":28,"at":"09:00","tz":"UTC"})",
       "2024-12-31T10:00:00", "2025-01-28T09:00:00Z"},
      {R"({"every":"quarter","on":1,"at":"00:00","tz":"UTC"})",
       "2024-02-15T00:00:00", "2024-04-01T00:00:00Z"},
      {R"({"every":"quarter","on":1,"at":"00:00","tz":"UTC"})",
       "2024-10-01T00:00:00", "2025-01-01T00:00:00Z"},
      // A wall time the clocks skip moves by the gap.
      {R"({"every":"day","at":"02:30","tz":"America/New_York"})",
       "2024-03-10T05:00:00", "2024-03-10T06:30:00Z"},
      {R"({"every":"day","at":"02:30","tz":"Europe/Berlin"})",
       "2024-03-31T00:00:00", "2024-03-31T01:30:00Z"},
      // "Today" is the zone's: at 23:30 UTC on the 5th it is 08:30 on the
      // 6th in Tokyo, so that day's 9:00 is still ahead.
      {R"({"every":"day","at":"09:00","tz":"Asia/Tokyo"})",
       "2024-05-05T23:30:00", "2024-05-06T00:00:00Z"},
  };
  for (const auto& c : cases) {
    auto next = R(c.repeat).Next(T(c.from));
    // An assertion rather than an expectation, because the next line dereferences the optional.
    ASSERT_TRUE(next.has_value()) << c.repeat << " from " << c.from;
    EXPECT_EQ(Utc(*next), c.next) << c.repeat << " from " << c.from;
  }
  // Hour 25 fails validation, which Next reports as an empty result, not as an error.
  EXPECT_FALSE(
      R(R"({"every":"day","at":"25:00","tz":"UTC"})").Next(0).has_value());
}

// Checks the 12-hour clock at its awkward points, 00:15 as 12:15 am and 12:00 as 12:00 pm, and
// that the zone is appended for Paris but left out for UTC.
TEST(RepeatTest, DescribeAndOrdinals) {
  EXPECT_EQ(R(R"({"every":"day","at":"09:00","tz":"UTC"})").Describe(),
            "every day at 9:00 am");
  EXPECT_EQ(
      R(R"({"every":"week","on":"monday","at":"17:30","tz":"Europe/Paris"})")
          .Describe(),
      "every Monday at 5:30 pm (Europe/Paris)");
  EXPECT_EQ(
      R(R"({"every":"quarter","on":1,"at":"00:15","tz":"UTC"})").Describe(),
      "on the 1st of January, April, July and October at 12:15 am");
  EXPECT_EQ(
      R(R"({"every":"month","on":22,"at":"12:00","tz":"UTC"})").Describe(),
      "on the 22nd of every month at 12:00 pm");
  // 11, 12 and 13 sit beside 21, 22 and 23 because their last digits match while their suffixes
  // differ; "x" is no number and comes back unchanged.
  const char* want[][2] = {{"1", "1st"},   {"2", "2nd"},   {"3", "3rd"},
                           {"4", "4th"},   {"11", "11th"}, {"12", "12th"},
                           {"13", "13th"}, {"21", "21st"}, {"22", "22nd"},
                           {"23", "23rd"}, {"28", "28th"}, {"x", "x"}};
  for (const auto& w : want) EXPECT_EQ(Ordinal(w[0]), w[1]);
}

// Covers both directions separately, since a text need not survive a round trip: "30m" is written
// back as "30m0s".
TEST(DurationTest, ReadsAndWritesDurationTexts) {
  // Nanoseconds in one second, which lets the expected values below be written in seconds.
  constexpr int64_t s = 1'000'000'000;
  struct Case {
    const char* text;
    int64_t ns;
  } ok[] = {{"0", 0},
            {"30m", 1800 * s},
            {"1h30m", 5400 * s},
            {"1.5s", s * 3 / 2},
            {"-2h", -7200 * s},
            {"500ms", s / 2},
            {"2\xC2\xB5s", 2000},
            {".5h", 1800 * s}};
  // The fractional rows come out exact because 0.5 has an exact binary form.
  for (const auto& c : ok) {
    auto d = ParseDuration(c.text);
    ASSERT_TRUE(d.has_value()) << c.text << ": " << d.error().message();
    EXPECT_EQ(*d, c.ns) << c.text;
  }
  // Each text fails at a different point: nothing to read, no unit after the number, a blank taken
  // into the unit, days not among the units, a unit without digits, more than the 2562047 whole
  // hours that fit, and a sign alone.
  for (const char* bad : {"", "5", "5 m", "1d", "h", "9999999999999h", "+"})
    EXPECT_FALSE(ParseDuration(bad).has_value()) << bad;
  // The first two rows show that minutes appear only from 60 s upwards; half a second switches to
  // milliseconds, and the last row keeps its zero minutes between hours and seconds.
  EXPECT_EQ(DurationText(90 * s), "1m30s");
  EXPECT_EQ(DurationText(45 * s), "45s");
  EXPECT_EQ(DurationText(s * 3 / 2), "1.5s");
  EXPECT_EQ(DurationText(s / 2), "500ms");
  EXPECT_EQ(DurationText(3601 * s), "1h0m1s");
}

}  // namespace
}  // namespace orvane::workflows
