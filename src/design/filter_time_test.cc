/*
 * Checks that named windows such as "today" or "last_7_days" give the right instants and date
 * comparisons in a given zone. In the window tests a fixed UTC moment and a zone name go through
 * At into the function under test, so those results depend neither on the clock nor on the
 * machine's zone. The TZ tests instead read the process environment, and one of them changes it
 * and puts it back. Conditions are written as JSON text, read by F and compared after resolving.
 * The named zones must exist in the time zone database.
 */
#include "design/filter_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "design/test_json.h"
#include "design/values.h"

namespace orvane::design {
namespace {

using test_json::J;
using test_json::Obj;

// Text that ParseDateText cannot read must not be passed, since its result is dereferenced
// unchecked. An unknown zone is recorded as a failure and gives a null zone.
ZonedTime At(const char* zone, const char* utc) {
  auto z = LocateZone(zone);
  EXPECT_TRUE(z.has_value()) << zone;
  return ZonedTime{*ParseDateText(utc), z ? *z : nullptr};
}

int64_t Ms(const char* utc) { return *ParseDateText(utc); }

// Text that is no filter records a failure and gives null, which ResolveTimeValues hands back as
// null.
FilterPtr F(std::string_view text) {
  auto f = FilterFromJson(J(text));
  EXPECT_TRUE(f.has_value()) << text;
  return f ? *f : nullptr;
}

TEST(WithinWindowTest, WindowsInNamedZonesAcrossDaylightSaving) {
  struct Case {
    const char* zone;
    const char* now;  // UTC
    const char* window;
    const char* start;  // UTC instants
    const char* end;
    // The expected length is stated apart from the two instants, so a wrong offset on one side of
    // a clock change shows up as 24 instead of 23 or 25.
    int64_t hours;
  };
  // Windows of days count today in. For last_7_days in Berlin on 27 October the start is local
  // midnight of the 21st, 22:00Z on the 20th in summer time. The end is the midnight after the
  // 27th, 23:00Z in winter time, which makes 7 * 24 + 1 = 169 hours. next_7_days likewise starts
  // at today's midnight, not tomorrow's.
  const Case cases[] = {
      // New York springs forward on Sunday 2024-03-10: that day lasts 23 hours.
      {"America/New_York", "2024-03-10T16:00:00Z", "today",
       "2024-03-10T05:00:00Z", "2024-03-11T04:00:00Z", 23},
      {"America/New_York", "2024-03-11T16:00:00Z", "yesterday",
       "2024-03-10T05:00:00Z", "2024-03-11T04:00:00Z", 23},
      {"America/New_York", "2024-03-09T16:00:00Z", "tomorrow",
       "2024-03-10T05:00:00Z", "2024-03-11T04:00:00Z", 23},
      // Berlin falls back on Sunday 2024-10-27: that day lasts 25 hours.
      {"Europe/Berlin", "2024-10-27T12:00:00Z", "today", "2024-10-26T22:00:00Z",
       "2024-10-27T23:00:00Z", 25},
      // Late evening in New York is already the next day in UTC; the zone's
      // calendar counts.
      {"America/New_York", "2024-03-11T03:30:00Z", "today",
       "2024-03-10T05:00:00Z", "2024-03-11T04:00:00Z", 23},
      // Weeks start on Monday: on a Sunday this_week began six days before.
      {"America/New_York", "2024-03-10T16:00:00Z", "this_week",
       "2024-03-04T05:00:00Z", "2024-03-11T04:00:00Z", 7 * 24 - 1},
      {"America/New_York", "2024-03-11T16:00:00Z", "this_week",
       "2024-03-11T04:00:00Z", "2024-03-18T04:00:00Z", 7 * 24},
      {"America/New_York", "2024-03-11T16:00:00Z", "last_week",
       "2024-03-04T05:00:00Z", "2024-03-11T04:00:00Z", 7 * 24 - 1},
      {"Europe/Berlin", "2024-10-27T12:00:00Z", "last_7_days",
       "2024-10-20T22:00:00Z", "2024-10-27T23:00:00Z", 7 * 24 + 1},
      {"Europe/Berlin", "2024-10-27T12:00:00Z", "next_7_days",
       "2024-10-26T22:00:00Z", "2024-11-02T23:00:00Z", 7 * 24 + 1},
      {"Europe/Berlin", "2024-10-27T12:00:00Z", "this_month",
       "2024-09-30T22:00:00Z", "2024-10-31T23:00:00Z", 31 * 24 + 1},
      {"Europe/Berlin", "2024-03-15T12:00:00Z", "last_month",
       "2024-01-31T23:00:00Z", "2024-02-29T23:00:00Z", 29 * 24},
      {"UTC", "2024-06-01T00:00:00Z", "this_year", "2024-01-01T00:00:00Z",
       "2025-01-01T00:00:00Z", 366 * 24},
      {"UTC", "2024-06-01T00:00:00Z", "last_30_days", "2024-05-03T00:00:00Z",
       "2024-06-02T00:00:00Z", 30 * 24},
      // Sao Paulo's clocks jumped from midnight to 01:00 on 2018-11-04: the day
      // starts at 01:00.
      {"America/Sao_Paulo", "2018-11-04T15:00:00Z", "today",
       "2018-11-04T03:00:00Z", "2018-11-05T02:00:00Z", 23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.now + " " + c.window);
    auto w = WithinWindow(c.window, At(c.zone, c.now));
    // The window is dereferenced below, so a missing one has to end the test here.
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(w->start_ms, Ms(c.start));
    EXPECT_EQ(w->end_ms, Ms(c.end));
    EXPECT_EQ((w->end_ms - w->start_ms) / 3'600'000, c.hours);
  }
  // A name that follows the pattern but is not in kWithinTokens is no window, although
  // WindowPhrase still has words for it.
  EXPECT_FALSE(
      WithinWindow("last_90_days", At("UTC", "2024-06-01")).has_value());
  EXPECT_FALSE(LocateZone("Mars/Olympus").has_value());
}

TEST(ZoneFromTZTest, ReadsTheVariableAsTheCLibraryDoes) {
  struct Case {
    const char* tz;
    std::string zone;
  } cases[] = {
      {"Europe/Berlin", "Europe/Berlin"},
      {":America/New_York", "America/New_York"},
      {"/usr/share/zoneinfo/Asia/Tokyo", "Asia/Tokyo"},
      {"", "UTC"},
      {"Not/AZone", "UTC"},
      {"/etc/nothing-here", "UTC"},
  };
  // A leading ":" and a zoneinfo path both lead to the plain zone name, while an empty value, an
  // unknown name and a path outside the zoneinfo folder all end at UTC.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    const date::time_zone* z = ZoneFromTZ(c.tz);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->name(), c.zone);
  }
  // Without a value the result is the machine's own zone, so the test can only ask that there is
  // one.
  EXPECT_NE(ZoneFromTZ(nullptr), nullptr);
}

// The process's local zone, in which filters resolve windows, is the one TZ
// names before the system's.
TEST(ZoneFromTZTest, LocalZoneFollowsTZ) {
  const char* before = std::getenv("TZ");
  // The text is copied because the pointer from getenv may no longer be valid after setenv. The
  // optional also keeps an unset variable apart from an empty one: unset means the system's zone,
  // empty means UTC.
  const std::optional<std::string> saved =
      before ? std::optional<std::string>(before) : std::nullopt;
  ASSERT_EQ(setenv("TZ", "Pacific/Auckland", 1), 0);
  EXPECT_EQ(LocalZone()->name(), "Pacific/Auckland");
  EXPECT_EQ(NowLocal().zone->name(), "Pacific/Auckland");
  // A second zone in the same process shows that LocalZone reads TZ again and does not keep its
  // first answer.
  ASSERT_EQ(setenv("TZ", "America/Sao_Paulo", 1), 0);
  EXPECT_EQ(LocalZone()->name(), "America/Sao_Paulo");
  if (saved) {
    setenv("TZ", saved->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
}

TEST(ResolveTimeValuesTest, WindowsBecomeDateComparisons) {
  const ZonedTime t =
      At("America/New_York", "2024-03-11T03:30:00Z");  // 10 March, 23:30
  FilterPtr f = F(R"({"kind":"and","children":[
      {"kind":"condition","field":"due","op":"within","value":"today"},
      {"field":"due","op":"not_within","value":"this_week"},
      {"field":"due","op":"within","value":"someday"},
      {"field":"n","op":"eq","value":2}]})");
  // "today" becomes a range from 10 March up to but not including 11 March. "not_within" becomes
  // the days outside the week of 4 to 10 March, and records without a date match it too. The
  // unknown window "someday" becomes "empty and not_empty", which no record can meet. The plain
  // condition on "n" passes through unchanged.
  FilterPtr r = ResolveTimeValues(f, t);
  EXPECT_EQ(
      json::WriteCompact(FilterToJson(r)),
      R"({"kind":"and","children":[)"
      R"({"kind":"and","children":[{"field":"due","op":"gte","value":"2024-03-10"},)"
      R"({"field":"due","op":"lt","value":"2024-03-11"}]},)"
      R"({"kind":"or","children":[{"field":"due","op":"empty"},)"
      R"({"field":"due","op":"lt","value":"2024-03-04"},)"
      R"({"field":"due","op":"gte","value":"2024-03-11"}]},)"
      R"({"kind":"and","children":[{"field":"due","op":"empty"},)"
      R"({"field":"due","op":"not_empty"}]},)"
      R"({"field":"n","op":"eq","value":2}]})");
  EXPECT_EQ(ResolveTimeValues(nullptr, t), nullptr);

  FilterPtr before = ResolveTimeValues(
      F(R"({"field":"d","op":"within","value":"before_today"})"), t);
  // "before_today" has no natural beginning, so its start is the earliest date text, 0001-01-01.
  EXPECT_EQ(before->children[0]->value->as_string(), "0001-01-01");
}

TEST(ResolveTimeValuesTest, AnniversaryOfLeapDayInCommonYear) {
  const ZonedTime feb2023 = At("Europe/London", "2023-02-15T12:00:00Z");
  FilterPtr r = ResolveTimeValues(
      F(R"({"field":"born","op":"anniversary","value":"this_month"})"),
      feb2023);
  ASSERT_EQ(r->kind, "or");
  // The conditions carry month and day without a year, one for each day of the window. February
  // 2023 has no 29th, so that day is added at the end, or people born on a leap day would be
  // missed.
  ASSERT_EQ(r->children.size(), 29u);  // 28 days, then 29 February once
  EXPECT_EQ(r->children[0]->value->as_string(), "-02-01");
  EXPECT_EQ(r->children[28]->value->as_string(), "-02-29");

  const json::Object leap = Obj(R"({"born":"1992-02-29"})");
  const json::Object other = Obj(R"({"born":"1992-03-01T08:00:00Z"})");
  // The date inside the list falls in February, yet the record must not match: only a single date
  // value counts as an anniversary.
  const json::Object list = Obj(R"({"born":["1992-02-10"]})");
  EXPECT_TRUE(EvalFilter(r, RecordFields{"", 0, 0, &leap}));
  EXPECT_FALSE(EvalFilter(r, RecordFields{"", 0, 0, &other}));
  EXPECT_FALSE(EvalFilter(r, RecordFields{"", 0, 0, &list}));

  // A window of a year or more only asks for a value.
  FilterPtr year = ResolveTimeValues(
      F(R"({"field":"born","op":"anniversary","value":"this_year"})"), feb2023);
  EXPECT_EQ(json::WriteCompact(FilterToJson(year)),
            R"({"field":"born","op":"not_empty"})");
  FilterPtr week = ResolveTimeValues(
      F(R"({"field":"born","op":"anniversary","value":"this_week"})"), feb2023);
  // 15 February 2023 is a Wednesday, so the week runs from the 13th to the 19th. It gives seven
  // conditions and no extra one for 29 February.
  EXPECT_EQ(week->children.size(), 7u);
}

TEST(AnniversaryRankTest, DaysUntilTheAnniversary) {
  struct Case {
    const char* window;
    const char* value;
    const char* now;
    std::pair<int, bool> want;
  };
  // The rank counts from the first day of the window, and here 16:00Z is still the same day in New
  // York. With a window starting on 10 March, the 12th has rank 2. In 2023 a leap-day birthday
  // counts as 28 February, which is 3 days after the 25th. Text without a year, a window of a
  // whole year and an unknown window all give {0, false}, so a 0 means "today" only when the flag
  // is true.
  const Case cases[] = {
      {"next_7_days", "1990-03-12", "2024-03-10T16:00:00Z", {2, true}},
      {"next_7_days", "1990-03-10", "2024-03-10T16:00:00Z", {0, true}},
      {"next_7_days", "1990-04-12", "2024-03-10T16:00:00Z", {0, false}},
      {"next_7_days", "1992-02-29", "2023-02-25T16:00:00Z", {3, true}},
      {"next_7_days", "03-12", "2024-03-10T16:00:00Z", {0, false}},
      {"this_year", "1990-03-12", "2024-03-10T16:00:00Z", {0, false}},
      {"someday", "1990-03-12", "2024-03-10T16:00:00Z", {0, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnniversaryRank(c.window, c.value, At("America/New_York", c.now)),
              c.want)
        << c.window << " " << c.value;
  }
}

TEST(WindowPhraseTest, Words) {
  // "last_90_days" gets its words although WithinWindow refuses it, so the phrase must not depend
  // on the list of known windows.
  const std::pair<const char*, const char*> cases[] = {
      {"today", "today"},
      {"before_today", "before today"},
      {"last_7_days", "in the last 7 days"},
      {"next_30_days", "in the next 30 days"},
      {"last_90_days", "in the last 90 days"},
      {"this_week", "this week"},
      {"last_month", "last month"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(WindowPhrase(name), want);
}

}  // namespace
}  // namespace orvane::design
