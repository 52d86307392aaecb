/*
 * Runs the parsing, classification, table and summary code on rows and CSV text built in memory,
 * so no service is needed. Some cases start from ReadRows or ClassifyRows and look at the plan
 * that comes out; others fill a TabPlan or TabTable by hand to reach one branch. CardTab builds
 * the card layout that the classification, summary and sibling tests share.
 */
#include "sheetimport/plan.h"

#include <gtest/gtest.h>

#include "csvload/errors.h"

namespace orvane::sheetimport {
namespace {

using csvload::Row;

TEST(ReadRows, ReadsTheServicesCSV) {
  struct Case {
    std::string name;
    std::string csv;
    std::vector<Row> rows;
  };
  // The name goes into each failure message, as the cases share one loop body.
  for (const auto& c : std::vector<Case>{
           {"a byte-order mark before the first field",
            "\xEF\xBB\xBFName,Email\r\nAnn,a@b\r\n",
            {{"Name", "Email"}, {"Ann", "a@b"}}},
           {"quoted commas, breaks and quotes",
            "\"a,b\",\"line\nbreak\",\"say \"\"hi\"\"\"\n",
            {{"a,b", "line\nbreak", "say \"hi\""}}},
           {"stray quotes are text", "x\"y,\"z\"q\"\n", {{"x\"y", "z\"q"}}},
           {"rows of any length and no empty lines",
            "a\n\n\nb,c,d\n\n",
            {{"a"}, {"b", "c", "d"}}},
           {"nothing", "", {}},
       }) {
    auto got = ReadRows(c.csv);
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(*got, c.rows) << c.name;
  }
}

TEST(ReadRows, RefusesTabsOverItsCapsRatherThanCutThem) {
  std::string many_rows;
  // The loop includes kMaxTabRows itself, so it writes 25001 rows, one over the cap.
  for (size_t i = 0; i <= kMaxTabRows; ++i) many_rows += "a\n";
  auto rows = ReadRows(many_rows);
  ASSERT_FALSE(rows.has_value());
  EXPECT_TRUE(csvload::Is(rows.error(), csvload::Sentinel::kTooManyRows));

  std::string wide_row(kMaxRowCells, ',');  // one cell more than the cap
  EXPECT_FALSE(ReadRows(wide_row + "\n").has_value());

  std::string many_cells;
  const std::string row(8191, ',');  // 8192 cells
  // 4 Mi / 8192 is 512 and the loop runs 513 times, which gives 4202496 cells. Neither the 513
  // rows nor the 8192 cells in a row reach their own caps, so only the total can be what refuses
  // this input.
  for (size_t i = 0; i <= kMaxTabCells / 8192; ++i) many_cells += row + "\n";
  rows = ReadRows(many_cells);
  ASSERT_FALSE(rows.has_value());
  EXPECT_TRUE(rows.error().Is(base::ErrorKind::kTooLarge));

  // 200 columns are a table like any other.
  std::string header, line;
  for (int i = 0; i < 200; ++i) {
    header += (i ? ",H" : "H") + std::to_string(i);
    line += (i ? "," : "") + std::to_string(i);
  }
  rows = ReadRows(header + "\n" + line + "\n");
  ASSERT_TRUE(rows.has_value());
  TabPlan plan = ClassifyRows(std::move(*rows), nullptr);
  EXPECT_EQ(plan.kind, Kind::kTable);
  // The blank name does not matter here, since TableOf uses it for cards only.
  auto t = TableOf(plan, "");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->headers.size(), 200u);
}

// Two cards side by side, each three columns wide: label, value and a blank column between. The
// first row holds the titles, so four labels give five rows and eight pairs. Both cards get the
// same labels and the same value.
std::vector<Row> CardTab(const std::vector<std::string>& labels,
                         std::string_view value = "v") {
  std::vector<Row> rows = {{"Card A", "", "", "Card B", "", ""}};
  for (const auto& l : labels) {
    rows.push_back({l, std::string(value), "", l, std::string(value), ""});
  }
  return rows;
}

TEST(Classify, SortsTabsIntoKinds) {
  std::vector<Row> table = {{"Name", "Email", "Amount", "Notes"}};
  for (int i = 0; i < 20; ++i) {
    table.push_back({"Person " + std::to_string(i), "p@x", "1", ""});
  }
  table.push_back({"Total", "", "20", ""});
  TabPlan plan = ClassifyRows(table, nullptr);
  EXPECT_EQ(plan.kind, Kind::kTable);
  EXPECT_EQ(plan.header_row, 0);
  // Of the 22 rows built, the total is dropped; the header and 20 people stay.
  EXPECT_EQ(plan.rows.size(), 21u);
  EXPECT_EQ(plan.dropped_summary_rows, std::vector<std::string>{"Total"});
  EXPECT_EQ(TableTitles(plan).size(), 20u);

  std::vector<Row> with_error = table;
  // Row 3 is Person 2, as row 0 is the header, and column 2 is the amount. That one cell is enough
  // to keep the tab from being a table, though its header is unchanged.
  with_error[3][2] = "#REF!";
  plan = ClassifyRows(with_error, nullptr);
  EXPECT_EQ(plan.kind, Kind::kCalculator);
  EXPECT_EQ(plan.error_cells, 1u);
  // A calculator keeps its rows but has no header row, so it has no titles.
  EXPECT_TRUE(TableTitles(plan).empty());

  std::vector<Row> cards = CardTab({"Email", "Phone", "City", "Zip"});
  // This is the Phone value of Card A. The cards are still found, so the error is counted without
  // changing the kind.
  cards[2][1] = "#N/A";
  plan = ClassifyRows(cards, nullptr);
  EXPECT_EQ(plan.kind, Kind::kCards);
  EXPECT_EQ(plan.cards.size(), 2u);
  EXPECT_EQ(plan.error_cells, 1u);

  plan = ClassifyRows({}, nullptr);
  EXPECT_EQ(plan.kind, Kind::kUnknown);
  EXPECT_TRUE(plan.rows.empty());
  // Rows of a single cell give neither cards nor a header row, so the tab stays unknown.
  plan = ClassifyRows({{"just one cell"}, {"and another"}}, nullptr);
  EXPECT_EQ(plan.kind, Kind::kUnknown);
}

// The plan of a tab and the reading its import goes through leave out the
// same totals, also a total that sums most columns.
TEST(Classify, TotalsAreLeftOutAsTheImportLeavesThemOut) {
  std::string csv = "Region,Rep,Units,Amount\n";
  for (int i = 0; i < 20; ++i) {
    csv += (i % 2 ? "North," : "South,") + std::string("Rep ") +
           std::to_string(i) + ",2,10.50\n";
  }
  // The sums fit the data: 20 * 2 is 40 and 20 * 10.50 is 210.00.
  csv += "Total,,40,210.00\n";
  auto rows = ReadRows(csv);
  ASSERT_TRUE(rows.has_value());
  TabPlan plan = ClassifyRows(std::move(*rows), nullptr);
  ASSERT_EQ(plan.kind, Kind::kTable);
  EXPECT_EQ(plan.dropped_summary_rows, std::vector<std::string>{"Total"});
  EXPECT_EQ(TableTitles(plan).size(), 20u);
  // The same text goes through the import's own reader, which must also end with 20 data rows.
  auto read =
      csvload::ReadAllRowsNoted(csv, csvload::kMaxRows, csvload::kMaxBytes);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->rows.size(), 20u);
}

TEST(Summary, SaysWhatEachTabHolds) {
  Plan plan;
  plan.title = "Book";
  // Two data rows remain under the header, one of them with a blank name. The summary below
  // therefore gives 3 rows but only 1 record.
  TabPlan table = ClassifyRows({{"Name", "Email", "Amount", "Notes"},
                                {"Ann", "a@x", "1", ""},
                                {"", "b@x", "2", ""},
                                {"Total", "", "3", ""}},
                               nullptr);
  table.tab = {"0", "People"};
  // Only the tab and the error are set, as in the plan of a tab whose fetch failed.
  TabPlan failed;
  failed.tab = {"9", "Gone"};
  failed.err = "no such tab (gid=9)";
  // Keys are row and column, both from 0: the first link sits on Card A's first value and the
  // second on Card B's second value.
  csvload::LinkMap links = {{{1, 1}, "https://a/"}, {{2, 4}, "https://b/"}};
  TabPlan one_card = ClassifyRows(
      CardTab({"Address", "Capacity", "Parking", "Hours"}), &links);
  one_card.tab = {"5", "Venues"};
  plan.tabs = {table, failed, one_card};
  // The card tab has 5 rows, 2 records and 2 * 4 = 8 fields. The totals add up the tabs: 1 + 0 + 2
  // records and 0 + 0 + 2 links. An error, dropped rows and fields show up only on the tabs that
  // have them.
  EXPECT_EQ(json::WriteCompact(Summary(plan)),
            "{\"title\":\"Book\",\"tabs\":["
            "{\"gid\":\"0\",\"name\":\"People\",\"kind\":\"table\",\"rows\":3,"
            "\"records\":1,\"links\":0,\"droppedSummaryRows\":[\"Total\"]},"
            "{\"gid\":\"9\",\"name\":\"Gone\",\"kind\":\"unknown\",\"rows\":0,"
            "\"records\":0,\"links\":0,\"error\":\"no such tab (gid=9)\"},"
            "{\"gid\":\"5\",\"name\":\"Venues\",\"kind\":\"cards\",\"rows\":5,"
            "\"records\":2,\"fields\":8,\"links\":2}],"
            "\"records\":3,\"links\":2}");

  // Eight card tabs of one kind and one of another: one group of eight.
  Plan many;
  const std::vector<std::string> detail = {"Name", "Email", "Phone", "City",
                                           "Zip",  "Role",  "Hours"};
  for (int i = 0; i < 9; ++i) {
    std::vector<std::string> labels = detail;
    if (i == 4) {
      labels = {"Region", "Count", "Total", "Average", "Name", "Max", "Min"};
    } else {
      // Each tab alters one of the seven labels, so T0 and T1 still share five, and T0 and T7,
      // which both alter the first, share six. T4 has only Name in common with the plain list and
      // must stay out of the group.
      labels[static_cast<size_t>(i) % labels.size()] += " " + std::to_string(i);
    }
    TabPlan t = ClassifyRows(CardTab(labels), nullptr);
    t.tab = {std::to_string(i), "T" + std::to_string(i)};
    many.tabs.push_back(t);
  }
  json::Value s = Summary(many);
  EXPECT_EQ(json::WriteCompact(*s.Find("sameKind")),
            "[[\"T0\",\"T1\",\"T2\",\"T3\",\"T5\",\"T6\",\"T7\",\"T8\"]]");
}

TEST(SourceColumn, NamesTheTabOfEachRow) {
  // The rows are one of full width, one without cells and one shorter than the header, to cover
  // each place the value can land.
  TabTable t{{"Name", "Email"}, {{"Ann", "a@x"}, {}, {"Bo"}}, {"", "Contact"}};
  WithSourceColumn(t, "Tab", "North");
  EXPECT_EQ(t.headers, (Row{"Name", "Tab", "Email"}));
  EXPECT_EQ(t.sections, (std::vector<std::string>{"", "", "Contact"}));
  EXPECT_EQ(t.rows, (std::vector<Row>{
                        {"Ann", "North", "a@x"}, {"North"}, {"Bo", "North"}}));
  TabTable same = t;
  // The header differs from Tab only in case and outer spaces, so it counts as present and South
  // is written nowhere.
  WithSourceColumn(same, " tab ", "South");
  EXPECT_EQ(same.headers, t.headers);
  EXPECT_EQ(same.rows, t.rows);
  for (auto [header, value] : std::vector<std::pair<std::string, std::string>>{
           {"", "North"}, {"Tab", ""}}) {
    TabTable u{{"Name"}, {{"Ann"}}, {}};
    WithSourceColumn(u, header, value);
    EXPECT_EQ(u.headers, Row{"Name"});
  }
}

TEST(TableOf, RefusesCardsBeyondWhatTheImportTakes) {
  TabPlan many;
  many.kind = Kind::kCards;
  csvload::BlockRecord card{"Title", 0, {{"", "Email", "a@x", ""}}};
  many.cards.assign(csvload::kMaxRows + 1, card);
  auto t = TableOf(many, "Name");
  ASSERT_FALSE(t.has_value());
  EXPECT_TRUE(csvload::Is(t.error(), csvload::Sentinel::kTooManyRows));
  // Exactly the cap is accepted, which pins the comparison as greater than, not greater or equal.
  many.cards.resize(csvload::kMaxRows);
  EXPECT_TRUE(TableOf(many, "Name").has_value());

  // Cards whose labels all differ make a column each.
  TabPlan wide;
  wide.kind = Kind::kCards;
  for (int i = 0; i < 2000; ++i) {
    csvload::BlockRecord c{"Card", 0, {}};
    for (int j = 0; j < 4; ++j) {
      // i * 4 + j runs from 0 to 7999 without repeats. With the name column that makes 8001
      // columns, which is under the column cap, but 8001 * 2000 cells is over the cell cap.
      c.fields.push_back({"", "L" + std::to_string(i * 4 + j), "v", ""});
    }
    wide.cards.push_back(std::move(c));
  }
  t = TableOf(wide, "Name");
  ASSERT_FALSE(t.has_value());
  EXPECT_TRUE(t.error().Is(base::ErrorKind::kTooLarge));
  EXPECT_EQ(t.error().message(),
            "the cards of this tab make a table of 8001 columns, more than the "
            "import can take");
}

TEST(SiblingTable, IsReadForTablesAndCardsOnly) {
  EXPECT_FALSE(SiblingTable("", "Name").has_value());
  EXPECT_FALSE(SiblingTable("Hours,Per\n3,#DIV/0!\n", "Name").has_value());
  // A lone cell has no header row, so TableOf gives no headers and there is no sibling table.
  EXPECT_FALSE(SiblingTable("one\n", "Name").has_value());
  auto table = SiblingTable("Name,Email\nAnn,a@x\n", "Name");
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->header, (Row{"Name", "Email"}));
  EXPECT_EQ(table->rows.size(), 1u);
  std::string cards;
  for (const auto& r : CardTab({"Email", "Phone", "City", "Zip"})) {
    // A plain join is valid CSV here, as no cell of CardTab holds a comma, a quote or a line
    // break.
    for (size_t i = 0; i < r.size(); ++i) cards += (i ? "," : "") + r[i];
    cards += "\n";
  }
  table = SiblingTable(cards, "Who");
  ASSERT_TRUE(table.has_value());
  // The given name heads the title column, and the labels that both cards share become one column
  // each, so two cards make two rows.
  EXPECT_EQ(table->header, (Row{"Who", "Email", "Phone", "City", "Zip"}));
  EXPECT_EQ(table->rows.size(), 2u);
}

}  // namespace
}  // namespace orvane::sheetimport
