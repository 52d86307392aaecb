// The analysis of an upload, for a new record type and onto an existing one.
#include "csvload/analysis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "csvload/dates.h"
#include "csvload/test_support.h"
#include "csvload/words.h"

namespace orvane::csvload {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing_util::F;

// The pointer reaches into the analysis passed in, so it lasts only as long as that does. A
// temporary from Analyze works because it lives to the end of the whole expectation statement. An
// unknown header gives null, which the tests dereference unchecked.
const AnalysisColumn* Col(const Analysis& a, std::string_view header) {
  for (const auto& c : a.columns) {
    if (c.column == header) return &c;
  }
  return nullptr;
}

// The callback gets the row index from 0 to n - 1, so a test can place a value at an exact row.
std::vector<Row> Rows(size_t n, const std::function<Row(size_t)>& row) {
  std::vector<Row> out;
  for (size_t i = 0; i < n; ++i) out.push_back(row(i));
  return out;
}

TEST(AnalysisTest, NewTypeJudgesTheWholeFile) {
  // A money column filled in only 4 of the first 200 rows.
  auto money = [](size_t n_values, bool one_plain) {
    return Rows(300, [&](size_t i) -> Row {
      // Values go to rows 3, 78, 153 and 228 when n_values is 4, and to row 3 alone when it is 1;
      // the other cells stay empty. Row 3 reads "$13.50".
      std::string v;
      if (i % 75 == 3 && i / 75 < n_values)
        v = "$1" + std::to_string(i) + ".50";
      // Row 78 is one of the rows that already has a value, so the count of filled rows stays at 4
      // and only the missing symbol differs.
      if (one_plain && i == 78) v = "12.50";
      return {"r" + std::to_string(i), v};
    });
  };
  Row headers = {"Id", "Extra"};
  Analysis a = Analyze("t", headers, money(4, false), {});
  EXPECT_EQ(Col(a, "Extra")->type, "currency");
  EXPECT_EQ(Col(a, "Extra")->reason,
            "only 4 rows have a value, and every one in the whole file carries "
            "a currency symbol");
  // A single value with a symbol is too little evidence for a currency column.
  EXPECT_EQ(Col(Analyze("t", headers, money(1, false), {}), "Extra")->type,
            "text");
  // One plain number among four values is enough to lose the currency type.
  EXPECT_EQ(Col(Analyze("t", headers, money(4, true), {}), "Extra")->type,
            "text");

  // Choices are judged over the whole file: 12 values stay a list, 13 do not.
  auto choices = [](size_t distinct) {
    // The first 200 rows repeat three kinds, so the column starts out looking like a short list.
    // The last 60 rows cycle through all the distinct values, which puts the 12 or 13 in reach
    // only of a reading that goes past row 200.
    return Rows(260, [&](size_t i) -> Row {
      return {
          "r" + std::to_string(i),
          "Kind" + std::string(1, static_cast<char>(
                                      'A' + (i < 200 ? i % 3 : i % distinct)))};
    });
  };
  Analysis twelve = Analyze("t", {"Id", "Kind"}, choices(12), {});
  EXPECT_EQ(Col(twelve, "Kind")->type, "select");
  EXPECT_EQ(Col(twelve, "Kind")->options.size(), 12u);
  EXPECT_THAT(Col(twelve, "Kind")->reason,
              HasSubstr(" (all 12 values found across the whole file)"));
  Analysis thirteen = Analyze("t", {"Id", "Kind"}, choices(13), {});
  EXPECT_EQ(Col(thirteen, "Kind")->type, "text");
  EXPECT_EQ(Col(thirteen, "Kind")->reason,
            "looked like a dropdown at first, but the whole file has 13 "
            "distinct values; treated as text");
  EXPECT_TRUE(thirteen.doc_type_new);
  // Both row counts are of data rows alone; the headers are passed separately.
  EXPECT_EQ(thirteen.rows_read, 260);
}

TEST(AnalysisTest, DateOrderSettledAcrossColumns) {
  Row headers = {"Start", "End", "Due"};
  // "Start" settles day-first; "End" and "Due" are ambiguous.
  std::vector<Row> rows = {{"25/03/2024", "03/04/2024", "01/02/2024"},
                           {"02/03/2024", "05/04/2024", "02/02/2024"}};
  // 25 cannot be a month, so "Start" has one possible reading. Neither other column holds a number
  // above 12, so they borrow that order and no question remains.
  Analysis a = Analyze("t", headers, rows, {});
  EXPECT_TRUE(a.questions.empty());
  EXPECT_FALSE(Col(a, "End")->needs_date_format);
  EXPECT_EQ(Col(a, "End")->reason,
            "every value is a date, read day/month/year like \"Start\", which "
            "can only be read that way");
  // A second column settling the other order leaves every open column asked.
  rows[1][2] = "02/13/2024";
  Analysis b = Analyze("t", headers, rows, {});
  EXPECT_THAT(b.questions, ElementsAre(DateFormatQuestion("End")));
  // The date in the question is a fixed example and not a cell from the upload, whose dates are in
  // 2024.
  EXPECT_EQ(DateFormatQuestion("End"),
            "Column \"End\": is 03/04/2026 the 3rd of April or March 4th? I "
            "will not guess \xE2\x80\x94 the wrong rows look exactly like the "
            "right ones.");
}

TEST(AnalysisTest, OntoAnExistingType) {
  std::vector<design::Field> fields = {
      F("name", "Name", "text", true),     F("email", "Email", "email"),
      F("size", "Size", "select"),         F("phone", "Phone", "text", true),
      F("score", "Score", "number", true), F("total", "Total", "computed")};
  // Only the select field gets options. The cell "small" differs from "Small" in case alone and
  // counts as known, which leaves "Huge" as the one new option.
  fields[2].options = {{"Small", "", ""}, {"Large", "", ""}};
  Row headers = {"Order #", "Customer", "Email", "Size", "Total"};
  std::vector<Row> rows = {{"A1", "Ada", "a@x.test", "small", "3"},
                           {"A2", "Bo", "b@x.test", "Huge", "4"}};
  Analysis a = Analyze("client", headers, rows, fields);
  EXPECT_FALSE(a.doc_type_new);
  EXPECT_EQ(Col(a, "Email")->reason, "matches an existing field on this type");
  EXPECT_THAT(Col(a, "Size")->new_options, ElementsAre("Huge"));
  // The required text fields go to the unmapped text columns, a code last.
  EXPECT_EQ(Col(a, "Customer")->field, "name");
  EXPECT_EQ(Col(a, "Order #")->field, "phone");
  EXPECT_THAT(Col(a, "Customer")->reason,
              HasSubstr("nothing else supplies \"Name\""));
  // A computed field takes no column; the new column's name is made free.
  EXPECT_EQ(Col(a, "Total")->field, "total_2");
  EXPECT_FALSE(Col(a, "Total")->existing);
  EXPECT_THAT(Col(a, "Total")->reason,
              HasSubstr("new field on this type \xE2\x80\x94 "));
  // "Email" and "Size" are the two matches. Columns placed to fill a required field do not count,
  // so 2 of 5 columns match and the upload is called unrelated.
  EXPECT_EQ(a.matched_columns, 2);
  EXPECT_TRUE(a.unrelated);
  // "Score" is a required number, and the text columns were not offered to it, so it ends as a
  // question instead of a mapping.
  EXPECT_THAT(a.questions,
              ElementsAre("\"Score\" is required on \"client\" but no column "
                          "supplies it \xE2\x80\x94 every row would be "
                          "rejected. Map a column to it, or make the field "
                          "optional."));
  // One field: never unrelated; four fields and two matches of five columns:
  // unrelated; three matches: not.
  EXPECT_FALSE(Analyze("c", {"x", "y", "z"}, rows, {F("q")}).unrelated);
  std::vector<design::Field> four = {F("a"), F("b"), F("c"), F("d")};
  EXPECT_TRUE(Analyze("c", {"a", "b", "x", "y", "z"}, rows, four).unrelated);
  EXPECT_FALSE(Analyze("c", {"a", "b", "c", "y", "z"}, rows, four).unrelated);
}

TEST(AnalysisTest, KeyCandidatesAndSections) {
  Row headers = {"Invoice", "Qty", "Unit Price", "Code", "When"};
  // The analysis is put together by hand so that the column types are fixed and only the choice of
  // keys is under test.
  Analysis a;
  for (auto [h, type] : std::vector<std::pair<std::string, std::string>>{
           {"Invoice", "number"},
           {"Qty", "number"},
           {"Unit Price", "number"},
           {"Code", "text"},
           {"When", "date"}}) {
    AnalysisColumn c;
    c.column = h;
    c.field = NormalizeHeader(h);
    c.type = type;
    a.columns.push_back(c);
  }
  std::vector<Row> rows = {{"7.0", "1", "2", "A-1", "2024-01-01"},
                           {"8.0", "2", "3", "B-2", "2024-01-02"},
                           {"9.0", "3", "4", "C-3", "2024-01-03"}};
  // Every column holds three distinct values, so uniqueness alone decides nothing. "Qty" and "Unit
  // Price" drop out as measures and "When" as a date. "Invoice" stays because 7.0, 8.0 and 9.0 are
  // whole numbers.
  EXPECT_THAT(WithKeyCandidates(a, headers, rows).key_candidates,
              ElementsAre("invoice", "code"));
  // One fractional value is enough to rule a number column out as a key.
  rows[0][0] = "7.5";
  EXPECT_THAT(WithKeyCandidates(a, headers, rows).key_candidates,
              ElementsAre("code"));
  EXPECT_TRUE(a.key_candidates.empty());  // a new analysis is given back
  Analysis s = WithSections(a, headers, {"", "Money", "Money", "", ""});
  EXPECT_EQ(Col(s, "Qty")->section, "Money");
  EXPECT_EQ(Col(s, "Code")->section, "");
  // Two sections against five headers do not line up, so none is applied: the first column stays
  // blank although the list starts with "x".
  EXPECT_EQ(WithSections(a, headers, {"x", "y"}).columns[0].section, "");
}

TEST(AnalysisTest, ColumnsThatDoNotFitLeaveAmbiguousDatesOut) {
  std::vector<design::Field> fields = {F("when", "When", "date"),
                                       F("n", "N", "number")};
  Row headers = {"When", "N"};
  Plan plan = BuildPlan("t", headers, fields, nullptr);
  std::vector<Row> rows = {{"03/04/2024", "1"}, {"04/05/2024", "x"}};
  // Both dates could be read in either order, yet "When" is not reported as a misfit. "N" is,
  // because "x" is no number.
  EXPECT_THAT(ColumnsThatDoNotFit(rows, "", plan), ElementsAre("N"));
  rows[1][1] = "2";
  EXPECT_THAT(ColumnsThatDoNotFit(rows, "", plan), ElementsAre());
  // 25 can only be a day, so this one row settles the order for the whole column.
  rows.push_back({"25/12/2024", "3"});
  EXPECT_EQ(ResolveDateLayout(rows, plan), std::string(kDayFirst));
  // These are the headers that the key test above relies on: the first two name measures and are
  // kept from being keys, the last is not.
  EXPECT_TRUE(MeasureHeader("Qty"));
  EXPECT_TRUE(MeasureHeader("Unit Price"));
  EXPECT_FALSE(MeasureHeader("Invoice"));
}

}  // namespace
}  // namespace orvane::csvload
