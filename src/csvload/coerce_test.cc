// Cell text into record values, and the date and time readers beneath.
#include "csvload/coerce.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include "base/json.h"
#include "csvload/dates.h"
#include "csvload/errors.h"
#include "csvload/timeval.h"

namespace orvane::csvload {
namespace {

using ::testing::ElementsAre;

// Every field built here is named "f". The payload is keyed by field name, so a test that puts
// several fields in one plan must rename them first, as the RowPayload tests do.
design::Field F(std::string type, std::string label = "",
                std::string unit = "") {
  design::Field f;
  f.name = "f";
  f.type = std::move(type);
  f.label = std::move(label);
  f.unit = std::move(unit);
  return f;
}

// One row of the table below. The token is the column's date order written as a sample date, so
// "02/01/2006" means day before month, and "" means that no order was chosen.
struct CoerceCase {
  std::string name;
  std::string cell;
  design::Field field;
  std::string token;
  // A text value keeps its JSON quotes here while numbers and booleans stand bare, so a case also
  // pins the type of the value: 12.5 and "12.5" would not compare equal.
  std::string
      want;  // the compact JSON of the value, or the error's text after "!"
};

// Names the case in listings and failures instead of dumping its bytes.
void PrintTo(const CoerceCase& c, std::ostream* os) { *os << c.name; }

class CoerceTable : public ::testing::TestWithParam<CoerceCase> {};

// Values and errors are folded into one string so that a single comparison serves both. The "!" in
// front keeps an error text from passing for a value.
TEST_P(CoerceTable, ReadsTheCell) {
  const CoerceCase& c = GetParam();
  auto v = Coerce(c.cell, c.token, c.field);
  std::string got = v ? json::WriteCompact(*v) : "!" + v.error().message();
  EXPECT_EQ(got, c.want) << c.cell;
}

// Built from the shared message, so the cases that expect it follow any change to its wording.
const std::string kAmbiguous = "!" + std::string(kAmbiguousDateMessage);

// The cases come in near pairs that mark the limits of each reader. "1.234,56" is a number beside
// a euro sign or EUR but refused bare, and "1,234,56" fails for its uneven groups. "$ -" is zero,
// yet a lone "-" is no number. Ratings are cut toward zero: 4.7 gives 4 and -2.5 gives -2. With no
// token even 25/03/2024 stays ambiguous, although 25 can only be a day. Dotted dates are read day
// first whatever the token says. Two-digit years turn at 30: 29 gives 2029, 30 gives 1930.
INSTANTIATE_TEST_SUITE_P(
    Cells, CoerceTable,
    ::testing::Values(
        CoerceCase{"DollarsAndCents", "$1,234.56", F("number"), "", "1234.56"},
        CoerceCase{"Parentheses", "(1,234.56)", F("number"), "", "-1234.56"},
        CoerceCase{"TrailingMinus", "1,234.56-", F("currency"), "", "-1234.56"},
        CoerceCase{"SignBeforeParens", "$(12.50)", F("number"), "", "-12.5"},
        CoerceCase{"CodeBeforeParens", "USD (12.50)", F("number"), "", "-12.5"},
        CoerceCase{"AccountingZero", "$ -", F("number"), "", "0"},
        CoerceCase{"LoneDash", "-", F("number"), "", "!not a number"},
        CoerceCase{"PlainPadded", " -12.50 ", F("number"), "", "-12.5"},
        CoerceCase{"DollarThenMinus", "$-5", F("number"), "", "-5"},
        CoerceCase{"MinusThenDollar", "-$5", F("number"), "", "-5"},
        CoerceCase{"TwoPoints", "12.5.3", F("number"), "", "!not a number"},
        CoerceCase{"BareDollar", "$", F("number"), "", "!not a number"},
        CoerceCase{"EuroAfter", "1.234,56 €", F("number"), "", "1234.56"},
        CoerceCase{"EuroBefore", "€1.234,56", F("number"), "", "1234.56"},
        CoerceCase{"EurCode", "1.234,56 EUR", F("number"), "", "1234.56"},
        CoerceCase{"DecimalCommaBare", "1.234,56", F("number"), "",
                   "!not a number"},
        CoerceCase{"BadThousands", "1,234,56", F("number"), "",
                   "!not a number"},
        CoerceCase{"SwissApostrophe", "CHF 1'234.50", F("number"), "",
                   "1234.5"},
        CoerceCase{"AustralianDollar", "AU$ 12.50", F("number"), "", "12.5"},
        CoerceCase{"CodeAfter", "12.50 NZD", F("number"), "", "12.5"},
        CoerceCase{"DeclaredUnit", "12 kg", F("number", "Weight (kg)"), "",
                   "12"},
        CoerceCase{"OtherUnit", "12 lb", F("number", "Weight (kg)"), "",
                   "!not a number"},
        CoerceCase{"PercentUnit", "45%", F("number", "", "%"), "", "45"},
        CoerceCase{"PercentNoUnit", "45%", F("number"), "", "!not a number"},
        CoerceCase{"Minutes", "1:30", F("number", "Duration (minutes)"), "",
                   "90"},
        CoerceCase{"Rating", "4.7", F("rating"), "", "4"},
        CoerceCase{"NegativeRating", "-2.5", F("nps"), "", "-2"},
        CoerceCase{"Yes", "Yes", F("checkbox"), "", "true"},
        CoerceCase{"On", "ON", F("checkbox"), "", "true"},
        CoerceCase{"Tick", "\xE2\x9C\x93", F("checkbox"), "", "true"},
        CoerceCase{"Deny", "Deny", F("checkbox"), "", "false"},
        CoerceCase{"Continue", "continue", F("checkbox"), "", "true"},
        CoerceCase{"Maybe", "maybe", F("checkbox"), "", "!not a yes/no value"},
        CoerceCase{"OwnLabel", "vegan", F("checkbox", "Dietary needs (Vegan)"),
                   "", "true"},
        CoerceCase{"DayFirst", "04/03/2024", F("date"), "02/01/2006",
                   "\"2024-03-04\""},
        CoerceCase{"DayFirstShort", "4/3/24", F("date"), "02/01/2006",
                   "\"2024-03-04\""},
        CoerceCase{"YearFirstDespiteToken", "2024-03-04", F("date"),
                   "02/01/2006", "\"2024-03-04\""},
        CoerceCase{"MonthNameDespiteToken", "March 4, 2024", F("date"),
                   "02/01/2006", "\"2024-03-04\""},
        CoerceCase{"WrongOrder", "13/13/2024", F("date"), "02/01/2006",
                   "!does not match the date order chosen for this column "
                   "(day/month/year)"},
        CoerceCase{"NoToken", "04/03/2024", F("date"), "", kAmbiguous},
        CoerceCase{"NoTokenProven", "25/03/2024", F("date"), "", kAmbiguous},
        CoerceCase{"IsoPadded", " 2024-03-04 ", F("date"), "",
                   "\"2024-03-04\""},
        CoerceCase{"IsoImpossible", "2024-02-30", F("date"), "",
                   "!not a recognizable date"},
        CoerceCase{"IsoWithLetters", "2024-0a-04", F("date"), "", kAmbiguous},
        CoerceCase{"UnpaddedYearFirst", "2024-3-4", F("date"), "",
                   "!not a recognizable date"},
        CoerceCase{"SlashYearFirst", "2024/3/4", F("date"), "",
                   "\"2024-03-04\""},
        CoerceCase{"Dotted", "4.3.2024", F("date"), "01/02/2006",
                   "\"2024-03-04\""},
        CoerceCase{"DottedUnreal", "31.2.2024", F("date"), "",
                   "!not a real date (day.month.year)"},
        CoerceCase{"Century29", "4-Mar-29", F("date"), "", "\"2029-03-04\""},
        CoerceCase{"Century30", "4-Mar-30", F("date"), "", "\"1930-03-04\""},
        CoerceCase{"Weekday", "Monday, March 4, 2024", F("date"), "",
                   "\"2024-03-04\""},
        CoerceCase{"YearlessBirthday", "Mar 5", F("date", "Birthday"), "",
                   "\"0000-03-05\""},
        CoerceCase{"Offset", "2024-03-04 10:30:00 +0530", F("datetime"), "",
                   "\"2024-03-04T10:30:00+05:30\""},
        CoerceCase{"UtcWord", "2024-03-04 10:30 UTC", F("datetime"), "",
                   "\"2024-03-04T10:30:00Z\""},
        CoerceCase{"Afternoon", "2024-03-04 2:05 PM", F("datetime"), "",
                   "\"2024-03-04T14:05:00\""},
        CoerceCase{"LabelledUtc", "2024-03-04 2:05 PM",
                   F("datetime", "Created (UTC)"), "",
                   "\"2024-03-04T14:05:00Z\""},
        CoerceCase{"Epoch", "1700000000", F("datetime"), "",
                   "\"2023-11-14T22:13:20Z\""},
        CoerceCase{"AccessTime", "12/30/1899 9:05:00 AM", F("text"), "",
                   "\"9:05 AM\""},
        CoerceCase{"AccessTimeSeconds", "12/30/1899 09:05:30", F("text"), "",
                   "\"9:05:30\""},
        CoerceCase{"TrailingSeparator", "Apples, Pears,", F("text"), "",
                   "\"Apples, Pears\""},
        CoerceCase{"TextareaKeeps", "Apples, Pears,", F("textarea"), "",
                   "\"Apples, Pears,\""},
        CoerceCase{"AccessLink", "Site#https://a.example#", F("url"), "",
                   "\"https://a.example\""}),
    [](const auto& info) { return info.param.name; });

// What is stored is the option's own value, never the cell's spelling: "ACTIVE" matches the value
// and "active member" the label, and both give "active".
TEST(Coerce, OptionsMatchByValueThenLabelIgnoringCase) {
  design::Field f = F("select");
  f.options = {{"active", "Active member", ""}};
  EXPECT_EQ(json::WriteCompact(*Coerce("ACTIVE", "", f)), "\"active\"");
  EXPECT_EQ(json::WriteCompact(*Coerce("active member", "", f)), "\"active\"");
  // The refusal lists the options by value, so "active" appears in it and not "Active member".
  auto gone = Coerce("gone", "", f);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().message(), "not one of the field's options (active)");
  design::Field m = F("multiselect");
  // These options have blank labels, so they can match by value alone.
  m.options = {{"Red", "", ""}, {"Blue", "", ""}, {"Friends", "", ""}};
  EXPECT_EQ(json::WriteCompact(*Coerce("Red; Blue", "", m)),
            "[\"Red\",\"Blue\"]");
  // Here " ::: " parts the items and the leading "* " is dropped from each. "myContacts" is not
  // among the options, yet it is left out silently instead of failing the cell.
  EXPECT_EQ(json::WriteCompact(*Coerce("* myContacts ::: * Friends", "", m)),
            "[\"Friends\"]");
}

// The error carries the date that could not be ordered, without the "10:00" that followed it in
// the cell. The pointer is asserted before use because AsAmbiguousDate gives null for other
// errors.
TEST(Coerce, AmbiguousDatesCarryTheirValue) {
  auto v = Coerce("04/03/2024 10:00", "", F("datetime"));
  ASSERT_FALSE(v.has_value());
  const AmbiguousDate* a = AsAmbiguousDate(v.error());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->value, "04/03/2024");
}

// One wide row exercises the rules that depend on the column's field, on a neighbouring column, or
// on an earlier column with the same field.
TEST(RowPayload, NullsTwinsAndProblems) {
  Plan plan;
  design::Field amount = F("number");
  amount.name = "amount";
  design::Field note = F("text");
  note.name = "note";
  design::Field when = F("datetime");
  when.name = "when";
  design::Field day = F("date");
  day.name = "day";
  // The number in each entry is the cell's position in the row. "Skipped" and "Clock" have no
  // field, so neither adds a key of its own, and "Again" shares its field with "Amount".
  plan.columns = {{"Amount", 0, amount}, {"Note", 1, note},
                  {"When", 2, when},     {"Skipped", 3, std::nullopt},
                  {"Day", 4, day},       {"Clock", 5, std::nullopt},
                  {"Again", 6, amount}};
  // Column 2 (When) takes its time from column 5 (Clock): "2000-03-05" and "9:30" become
  // 2000-03-05T09:30:00, even though Clock itself is not imported.
  plan.twins[2] = 5;
  RowResult r = RowPayload(
      7, {"N/A", "N/A", "2000-03-05", "x", "0000-00-00", "9:30", "oops"}, "",
      plan);
  // "N/A" counts as no value in the number column but stays as written in the text column. The
  // all-zero date leaves neither a key nor a problem.
  EXPECT_EQ(json::WriteCompact(json::Value(r.payload)),
            "{\"note\":\"N/A\",\"when\":\"2000-03-05T09:30:00\"}");
  ASSERT_EQ(r.problems.size(), 1u);
  // The problem names the column by its header, which tells "Again" from "Amount" although both
  // fill the same field. The row number is the one passed in.
  EXPECT_EQ(r.problems[0].String(),
            "row 7, column \"Again\": not a number (value \"oops\")");
  // When two columns fill one field and both hold a value, the later one wins: 1 is replaced by 2.
  // The empty cells add no keys.
  RowResult later = RowPayload(8, {"1", "", "", "", "", "", "2"}, "", plan);
  EXPECT_EQ(json::WriteCompact(json::Value(later.payload)), "{\"amount\":2}");
  // The first and third cells count as shortened and "5" does not, hence 2 of 3. The note quotes
  // the first such cell as its example.
  std::vector<Row> rows = {{"1.23457E+11"}, {"5"}, {"1.2E+12"}};
  Plan p2;
  p2.columns = {{"Id", 0, amount}};
  EXPECT_THAT(
      p2.ShortenedNumberNotes(rows),
      ElementsAre(
          "In \"Id\", 2 of 3 rows hold a number Excel shortened before the "
          "file "
          "was saved (like 1.23457E+11), so their last digits are gone. They "
          "are "
          "kept exactly as written. To get the full numbers, open the original "
          "spreadsheet, format that column as Text, and save the CSV again."));
}

// A mark for "no value" must leave both the payload and the problem list empty. The marks are
// matched without regard to case or surrounding spaces, as " NULL " and "#div/0!" show.
TEST(RowPayload, NoValueMarksInAnyCaseAndExcelErrors) {
  design::Field amount = F("number");
  amount.name = "amount";
  Plan plan;
  plan.columns = {{"Amount", 0, amount}};
  for (const char* cell : {"n/a", " NULL ", "(null)", "\\n", "#N/A", "#div/0!",
                           "Not applicable", "--"}) {
    RowResult r = RowPayload(1, {cell}, "", plan);
    EXPECT_TRUE(r.payload.empty() && r.problems.empty()) << cell;
  }
  // Near misses of the marks above: a "#" or an opening parenthesis alone does not make a cell
  // empty, so each of these is reported as a problem.
  for (const char* cell : {"Nope", "#1", "(5"}) {
    EXPECT_EQ(RowPayload(1, {cell}, "", plan).problems.size(), 1u) << cell;
  }
  // Spellings around the edge of the rule: a missing plus sign, a small "e" with padding and a
  // minus, a lower exponent, a trailing letter, and a long number with all its digits written out.
  std::vector<Row> rows = {{"1E11"},
                           {" -1.23456e+99"},
                           {"1.2E+10"},
                           {"1.2E+1x"},
                           {"12345678901234"}};
  Plan p2;
  p2.columns = {{"Id", 0, amount}};
  std::vector<std::string> notes = p2.ShortenedNumberNotes(rows);
  // Asserted rather than expected, since notes[0] below must exist. The check after it pins how
  // many rows count, not which ones.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_THAT(notes[0], ::testing::HasSubstr("2 of 5 rows"));
}

// Epoch values are taken with 10 digits as seconds or 13 as milliseconds, the latter losing their
// last three digits; 9 and 11 digits are refused. The range has a floor, which 0946684800 just
// meets and one second less misses, and a ceiling that shuts out 4102444800.
TEST(TimeValues, EpochClockDaysAndYearless) {
  EXPECT_TRUE(EpochMoment("0946684800").has_value());
  EXPECT_FALSE(EpochMoment("0946684799").has_value());
  EXPECT_EQ(EpochMoment("1700000000123"), 1700000000);
  EXPECT_FALSE(EpochMoment("170000000").has_value());
  EXPECT_FALSE(EpochMoment("17000000000").has_value());
  EXPECT_FALSE(EpochMoment("4102444800").has_value());
  // Read as hours, minutes and optional seconds: 1:30 is 60 + 30 = 90, and 0:45:30 is 45 + 30/60 =
  // 45.5. Without a colon there is no clock to read, so "90" is refused.
  EXPECT_EQ(ClockMinutes("1:30"), 90);
  EXPECT_EQ(ClockMinutes("0:45:30"), 45.5);
  EXPECT_FALSE(ClockMinutes("1:60").has_value());
  EXPECT_FALSE(ClockMinutes("90").has_value());
  // Zero may stand without a unit, but any other count here needs the letter d, in either case;
  // the full word "days" is not taken.
  EXPECT_EQ(DayCount("0"), 0);
  EXPECT_EQ(DayCount("3 d"), 3);
  EXPECT_EQ(DayCount("3D"), 3);
  EXPECT_FALSE(DayCount("3").has_value());
  EXPECT_FALSE(DayCount("3 days").has_value());
  // The clock comes back as written, only trimmed. The date 12/30/1899 is dropped because Access
  // puts a time without a date on that day; a real date such as 2000-03-05 makes the cell more
  // than a clock.
  EXPECT_EQ(BareClock(" 09:30 pm "), "09:30 pm");
  EXPECT_EQ(BareClock("12/30/1899 14:05"), "14:05");
  for (const char* bad : {"25:00", "13:00 PM", "0:30 AM", "2000-03-05 9:30"}) {
    EXPECT_FALSE(BareClock(bad).has_value()) << bad;
  }
  // Year 0000 stands for an unknown year. It is a leap year by the Gregorian rule, so Feb 29 is
  // kept while Feb 30 is refused.
  EXPECT_EQ(YearlessDay("Feb 29"), "0000-02-29");
  EXPECT_FALSE(YearlessDay("Feb 30").has_value());
  EXPECT_FALSE(YearlessDay("Mar 5TH").has_value());
  EXPECT_EQ(YearlessDay("Sept. 12"), "0000-09-12");
  EXPECT_EQ(YearlessDay("5th-Mar"), "0000-03-05");
}

// TwinIndex gives the position of the time column that completes a date column, or -1 when there
// is none.
TEST(TimeValues, TwinsPairDatesWithTheirTimes) {
  EXPECT_EQ(TwinIndex({"Date", "Time"}, 0), 1);
  // With several time columns the rest of the header decides: "Start Date" goes with "Start Time",
  // not with the nearest column.
  Row four = {"Start Date", "End Date", "Start Time", "End Time"};
  EXPECT_EQ(TwinIndex(four, 0), 2);
  EXPECT_EQ(TwinIndex(four, 1), 3);
  // A lone time column is accepted although its header has an extra word. "Update" finds no twin,
  // since its "date" is only the tail of another word.
  EXPECT_EQ(TwinIndex({"Date", "Start Time"}, 0), 1);
  EXPECT_EQ(TwinIndex({"Due date (local)", "Time"}, 0), -1);
  EXPECT_EQ(TwinIndex({"Update", "Time"}, 0), -1);
  // The twin's time is joined on only when the date has none of its own. Midnight counts as none,
  // so 00:00 gives way to 9:30, while 14:00 or a time with an offset stays. An empty twin changes
  // nothing.
  Row row = {"", "9:30"};
  EXPECT_EQ(WithTwinTime("2000-03-05", row, 1), "2000-03-05 9:30");
  EXPECT_EQ(WithTwinTime("2000-03-05 00:00", row, 1), "2000-03-05 9:30");
  EXPECT_EQ(WithTwinTime("2000-03-05 14:00", row, 1), "2000-03-05 14:00");
  EXPECT_EQ(WithTwinTime("2000-03-05 10:00 +0100", row, 1),
            "2000-03-05 10:00 +0100");
  EXPECT_EQ(WithTwinTime("2000-03-05", {"", ""}, 1), "2000-03-05");
}

}  // namespace
}  // namespace orvane::csvload
