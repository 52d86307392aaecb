/*
 * Checks the list PDF from view data to printed page. The data tests build views, forms and rows
 * from JSON, pass them through ListFromViewData, CapList, ParseTotals and ListTotals, and compare
 * headers and cell texts. The render tests draw small tables, read the bytes back with poppler and
 * compare the lines, so they depend on what is printed and not on how it is drawn. A ListSource
 * holds plain pointers to the view and form, so both must outlive it in a test.
 */
#include "pdf/list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "design/test_json.h"
#include "pdf/read_back_test_util.h"

namespace orvane::pdf {
namespace {

using design::test_json::J;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Optional;

// JSON that does not parse marks the test failed but lets it run on with a default view, because
// EXPECT does not return. The error is streamed only on failure, when there is one to read.
design::View ViewOf(std::string_view json) {
  auto v = design::ViewFromJson(J(json));
  EXPECT_TRUE(v.has_value()) << v.error().message();
  return v ? *v : design::View();
}

// Takes just the array of fields and wraps it in the rest of the form's JSON.
design::Form FormOf(std::string_view fields) {
  auto f = design::FormFromJson(
      J(R"({"documentType":"deal","fields":)" + std::string(fields) + "}"));
  EXPECT_TRUE(f.has_value()) << f.error().message();
  return f ? *f : design::Form();
}

// The raw string needs its j delimiter: "Name (first)" has a parenthesis right before a quote,
// which would end a plain one. The fields sig, secret and title are expected to stay out of the
// default columns.
const char* const kFields = R"j([
    {"name":"first","label":"Name (first)","type":"text"},
    {"name":"last","label":"Name (last)","type":"text"},
    {"name":"amount","label":"Amount","type":"currency"},
    {"name":"rate","label":"Rate","type":"number","unit":"%"},
    {"name":"qty","label":"Qty","type":"number","decimals":1},
    {"name":"notes","label":"Notes","type":"text"},
    {"name":"stage","label":"Stage","type":"select",
     "options":[{"value":"won","label":"Won"},{"value":"lost","label":"Lost"}]},
    {"name":"sig","type":"signature"},
    {"name":"secret","type":"hidden"},
    {"name":"title","type":"text"}])j";

// Labels with a common beginning or ending shrink to the shared words, ignoring case and the kind
// of dash; labels with nothing in common are joined by " + ". "Name" and "Last name" are joined
// too, although one label is the shared word itself.
TEST(TitleHeaderTest, JoinsOrSharesTheLabels) {
  struct {
    const char* title;
    const char* suffix;
    const char* want;
  } cases[] = {
      {"Name (first)", "Name (last)", "Name"},
      {"Name - first", "name \u2013 last", "Name"},
      {"Contact: main", "Contact: other", "Contact"},
      {"Company", "City", "Company + City"},
      {"First name", "Last name", "Name"},
      {"customer first name", "Customer last name", "Customer name"},
      {"Shop owner first name", "Shop manager last name", "Shop name"},
      {"Given name", "Family title", "Given name + Family title"},
      {"Name", "Last name", "Name + Last name"},
      {"", "", "Title"},
      {" ", "City", "City"},
      {" Name ", "", "Name"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(layout::TitleHeader(c.title, c.suffix), c.want)
        << c.title << " / " << c.suffix;
  }
}

TEST(ColumnWidthsTest, ScalesUpOrSharesWhatIsLeft) {
  // The natural widths add up to 91, so each is scaled by 273 / 91 = 3.
  EXPECT_THAT(layout::ColumnWidths({13, 26, 52}, 273),
              ElementsAre(39, 78, 156));
  // 513 does not fit. An equal share is 273 / 3 = 91, so 13 keeps its width and the other two
  // split the remaining 260.
  EXPECT_THAT(layout::ColumnWidths({13, 200, 300}, 273),
              ElementsAre(13, 130, 130));
  // Placed over three passes: 10 and 50, then 100; 200 gets what is left.
  EXPECT_THAT(layout::ColumnWidths({10, 200, 50, 100}, 273),
              ElementsAre(10, 113, 50, 100));
  // Zero widths have no ratio to scale by, so the table is split evenly.
  EXPECT_THAT(layout::ColumnWidths({0, 0}, 273), ElementsAre(136.5, 136.5));
  EXPECT_TRUE(layout::ColumnWidths({}, 273).empty());
}

TEST(ListFromViewDataTest, ViewColumnsWithOneTitleColumnAndLabels) {
  design::Form form = FormOf(kFields);
  // The repeated title field and the empty name must give no column. The title column stands where
  // "first" is listed, and "owner", which the form lacks, is headed by its own name.
  design::View view = ViewOf(R"({"name":"Deals","documentType":"deal",
      "columns":[{"field":"amount"},{"field":"first"},{"field":""},
                 {"field":"first","label":"Again"},{"field":"stage","label":"Step"},
                 {"field":"owner"},{"field":"rate"}]})");
  ListSource src{&view, &form, "first", "last"};
  // The title column prints the row's "title", not the fields behind it. An empty label for stage
  // falls back to the option's label, while owner's label replaces the stored id. The string
  // between the rows is skipped, and the title 7 prints as empty because it is not a string.
  json::Value data = J(R"({"rows":[
      {"title":"Ada Byron","fields":{"amount":"12.5","stage":"won","rate":3,
                                     "owner":"user:x"},
       "labels":{"owner":"Ada","stage":""}},
      "not a row",
      {"title":7,"fields":{"stage":["lost","other"]}}]})");
  ListTable t = ListFromViewData(src, data);
  EXPECT_THAT(t.headers,
              ElementsAre("Amount", "Name", "Step", "owner", "Rate"));
  EXPECT_THAT(t.rows, ElementsAre(ElementsAre("$12.50", "Ada Byron", "Won",
                                              "Ada", "3%"),
                                  ElementsAre("", "", "Lost, other", "", "")));
  // Data with neither "rows" nor "groups" yields no rows rather than an error.
  EXPECT_TRUE(ListFromViewData(src, J(R"({"view":{}})")).rows.empty());
}

TEST(ListFromViewDataTest, FormFieldsWhenTheViewHasNoColumns) {
  design::Form form = FormOf(kFields);
  design::View view = ViewOf(R"({"name":"All","documentType":"deal"})");
  ListSource src{&view, &form, "first", ""};
  // With no suffix field, "last" stays a column of its own. The field named "title" is left out
  // although its type is text.
  ListTable t = ListFromViewData(src, J(R"({"rows":[]})"));
  // The title field is the title column, put first; hidden kinds left out.
  EXPECT_THAT(t.headers, ElementsAre("Name (first)", "Name (last)", "Amount",
                                     "Rate", "Qty", "Notes", "Stage"));
  // No form and no columns: the title column alone.
  ListSource bare{&view, nullptr, "", ""};
  EXPECT_THAT(ListFromViewData(bare, J(R"({"rows":[{"title":"x"}]})")).rows,
              ElementsAre(ElementsAre("x")));
}

TEST(ListFromViewDataTest, GroupsByAFieldThatIsNoColumn) {
  design::Form form = FormOf(kFields);
  design::View view = ViewOf(R"({"name":"Board","documentType":"deal",
      "columns":[{"field":"amount"}],"groupBy":{"field":"stage"}})");
  ListSource src{&view, &form, "first", "last"};
  // Amounts come both as a number and as a string, and both must print as money. The last group
  // has an empty key, so its label is what the group column shows.
  json::Value data = J(R"j({"groups":[
      {"key":"won","label":"Won","docs":[
          {"title":"A","fields":{"amount":10}},{"title":"B","fields":{"amount":"5"}}]},
      {"key":"","label":"(none)","docs":[{"title":"C","fields":{}}]}]})j");
  ListTable t = ListFromViewData(src, data);
  EXPECT_THAT(t.headers, ElementsAre("Stage", "Name", "Amount"));
  EXPECT_THAT(t.rows, ElementsAre(ElementsAre("Won", "A", "$10.00"),
                                  ElementsAre("Won", "B", "$5.00"),
                                  ElementsAre("(none)", "C", "")));
  // "Totals" moves to the group column and leaves the title cell empty. The sum is 10 + 5; the row
  // without an amount adds nothing.
  EXPECT_THAT(ListTotals(src, data, {{"amount", "sum"}}),
              Optional(ElementsAre("Totals", "", "Sum $15.00")));
  // Grouped by a column that is shown: no extra column.
  design::View shown = ViewOf(R"({"name":"B","documentType":"deal",
      "columns":[{"field":"stage"}],"groupBy":{"field":"stage"}})");
  ListSource src2{&shown, &form, "first", "last"};
  EXPECT_THAT(ListFromViewData(src2, data).headers,
              ElementsAre("Name", "Stage"));
}

TEST(CapListTest, CutsAndSaysSo) {
  std::vector<TextRow> rows(2500, TextRow{"x"});
  CappedList cut = CapList("Deals", rows, 2000);
  EXPECT_EQ(cut.title, "Deals (first 2,000 of 2,500)");
  EXPECT_EQ(cut.rows.size(), 2000u);
  EXPECT_EQ(cut.matching, 2500u);
  // Exactly as many rows as the limit is not a cut, so the title stays as it was.
  CappedList whole = CapList("Deals", std::vector<TextRow>(2000), 2000);
  EXPECT_EQ(whole.title, "Deals");
  EXPECT_EQ(whole.matching, 2000u);
  // Rows already selected by the view's paging, with the count it reported.
  CappedList paged = CapList("D", std::vector<TextRow>(2000), 2000, 1234567);
  // The count passed in wins over rows.size(), which is 2,000 here and would have hidden the cut.
  EXPECT_EQ(paged.title, "D (first 2,000 of 1,234,567)");
  EXPECT_EQ(paged.rows.size(), 2000u);
}

TEST(ParseTotalsTest, KeepsValidPairs) {
  // Spaces around both halves are trimmed and the later rate pair replaces the earlier one.
  // "bogus" has no colon, "median" is no known stat and ":sum" has no field, so these are dropped
  // without spoiling the rest.
  EXPECT_EQ(
      ParseTotals(" amount : sum , rate:avg,bogus,x:median,:sum,rate:max"),
      (TotalsRequest{{"amount", "sum"}, {"rate", "max"}}));
  // The field is "a" and the stat "b:sum", which is not a known one.
  EXPECT_EQ(ParseTotals("a:b:sum"), std::nullopt);  // split at the first ":"
  EXPECT_EQ(ParseTotals(""), std::nullopt);
  EXPECT_EQ(ParseTotals(",,"), std::nullopt);
  // Stat names are case-sensitive.
  EXPECT_EQ(ParseTotals("a:SUM"), std::nullopt);
}

TEST(ListTotalsTest, NumberAndMoneyColumnsOnly) {
  design::Form form = FormOf(kFields);
  design::View view = ViewOf(R"({"name":"D","documentType":"deal",
      "columns":[{"field":"amount"},{"field":"notes"},{"field":"rate"},
                 {"field":"qty"}]})");
  ListSource src{&view, &form, "first", ""};
  // The amounts add up to 1000.125 - 0.5 = 999.625, a tie that must round up to 999.63. " 2 "
  // counts as a number, so the rate average is 5 / 3 = 1.67, while "n/a", "x" and null are passed
  // over. Notes holds numbers but is a text field, so it gets no total.
  json::Value data = J(R"({"rows":[
      {"title":"a","fields":{"amount":"1000.125","notes":5,"rate":1,"qty":"x"}},
      {"title":"b","fields":{"amount":-0.5,"notes":6,"rate":" 2 ","qty":null}},
      {"title":"c","fields":{"amount":"n/a","rate":2}}]})");
  auto totals = ParseTotals("amount:sum,notes:sum,rate:avg,bogus,qty:max");
  ASSERT_TRUE(totals.has_value());
  // Qty holds no number: its cell stays empty but the row is drawn.
  EXPECT_THAT(
      ListTotals(src, data, *totals),
      Optional(ElementsAre("Totals", "Sum $999.63", "", "Average 1.67%", "")));
  EXPECT_THAT(ListTotals(src, data, {{"rate", "min"}}),
              Optional(ElementsAre("Totals", "", "", "Min 1%", "")));
  // The qty column has no numbers to sum and shows an empty cell, not a zero.
  EXPECT_THAT(ListTotals(src, data, {{"rate", "max"}, {"qty", "sum"}}),
              Optional(ElementsAre("Totals", "", "", "Max 2%", "")));
  // The one field asked for is text, so there is no totals row at all.
  EXPECT_EQ(ListTotals(src, data, {{"notes", "sum"}}), std::nullopt);
  ListSource no_form{&view, nullptr, "first", ""};
  EXPECT_EQ(ListTotals(no_form, data, {{"amount", "sum"}}), std::nullopt);
}

TEST(ListTotalsTest, StatTexts) {
  design::Form form = FormOf(R"([
      {"name":"n","type":"number"},
      {"name":"d","type":"number","decimals":3,"unit":" kg"},
      {"name":"big","type":"number"}])");
  design::View view = ViewOf(R"({"name":"S","documentType":"deal",
      "columns":[{"field":"n"},{"field":"d"},{"field":"big"}]})");
  ListSource src{&view, &form, "", ""};
  // The n values add up to 3.999, which rounds to 4.00 and prints as "4" because n sets no
  // decimals. The d values add up to 1234.4999 and keep their three decimals as "1,234.500".
  json::Value data = J(R"({"rows":[
      {"fields":{"n":2.5,"d":1234.5,"big":1000000}},
      {"fields":{"n":0.499,"d":-0.0001,"big":2500000.25}},
      {"fields":{"n":"1","d":"0","big":0}}]})");
  EXPECT_THAT(
      ListTotals(src, data, {{"n", "sum"}, {"d", "sum"}, {"big", "sum"}}),
      Optional(ElementsAre("Totals", "Sum 4", "Sum 1,234.500 kg",
                           "Sum 3,500,000.25")));
  // The smallest d is -0.0001, which rounds to zero and must print without a minus sign.
  EXPECT_THAT(
      ListTotals(src, data, {{"n", "avg"}, {"d", "min"}}),
      Optional(ElementsAre("Totals", "Average 1.33", "Min 0.000 kg", "")));
}

// Bytes that poppler cannot open come back as no lines, so check the size before indexing.
std::vector<std::string> Lines(const std::string& pdf) {
  return testing::AllLines(testing::ReadBack(pdf));
}

TEST(RenderListTest, TableWithTotalsReadsBack) {
  const TextRow totals{"Totals", "Sum $6.00"};
  // The second row is one cell short and leaves its last column blank; the third has one too many,
  // which is not printed. The Chinese character comes back as "." while the accented letter
  // survives.
  auto pdf = RenderListWithTotals("Deals", {"Name", "Amount", "Notes"},
                                  {{"Ada", "$1.00", "<script>x</script>"},
                                   {"\u00c9mile \u4e2d", "$2.00"},
                                   {"Zed", "$3.00", "n", "extra cell"}},
                                  &totals);
  ASSERT_TRUE(pdf.has_value()) << pdf.error().message();
  auto pages = testing::ReadBack(*pdf);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NEAR(pages[0].width_pt, 841.9, 0.5);  // landscape A4
  EXPECT_NEAR(pages[0].height_pt, 595.3, 0.5);
  EXPECT_THAT(
      pages[0].lines,
      ElementsAre("Deals", "Name Amount Notes", "Ada $1.00 <script>x</script>",
                  "\u00c9mile . $2.00", "Zed $3.00 n", "Totals Sum $6.00"));
}

TEST(RenderListTest, PagesRepeatTitleAndHeaderAndTotalsFollow) {
  std::vector<TextRow> rows;
  for (int i = 0; i < 120; ++i)
    rows.push_back({"row " + std::to_string(i), "1"});
  TextRow totals{"Totals", "Sum 120"};
  auto pdf = RenderListWithTotals("Big", {"Name", "N"}, rows, &totals);
  ASSERT_TRUE(pdf.has_value());
  auto pages = testing::ReadBack(*pdf);
  // Enough rows for several pages; with fewer, the repeated header would go untested.
  ASSERT_GE(pages.size(), 4u);
  std::vector<std::string> names;
  for (const auto& p : pages) {
    ASSERT_GE(p.lines.size(), 2u);
    EXPECT_EQ(p.lines[0], "Big");
    EXPECT_EQ(p.lines[1], "Name N");
    // Title and header take the first two lines of a page, so rows start at index 2.
    for (size_t i = 2; i < p.lines.size(); ++i) names.push_back(p.lines[i]);
  }
  ASSERT_EQ(names.size(), 121u);  // every row once, in order, then totals
  for (int i = 0; i < 120; ++i)
    EXPECT_EQ(names[i], "row " + std::to_string(i) + " 1");
  EXPECT_EQ(names.back(), "Totals Sum 120");
}

TEST(RenderListTest, WideCellsAreCutWithAMark) {
  std::string wide(400, 'w');
  auto pdf = RenderListWithTotals("", {"A", "B"}, {{"short", wide}}, nullptr);
  ASSERT_TRUE(pdf.has_value());
  auto lines = Lines(*pdf);
  // Title, header and one row: the wide cell is cut on its line, not wrapped onto more. No totals
  // are passed, so no line follows the row.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "List");
  ASSERT_THAT(lines[2], HasSubstr("\u2026"));
  EXPECT_TRUE(lines[2].starts_with("short www"));
  EXPECT_LT(lines[2].size(), 400u);

  EXPECT_THAT(Lines(*RenderListWithTotals("T", {}, {}, nullptr)),
              ElementsAre("T", "Nothing to show."));
}

}  // namespace
}  // namespace orvane::pdf
