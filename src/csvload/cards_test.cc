/*
 * Checks the three stages of card handling on small grids built in memory. Layout tests feed rows
 * to the reader and check which cards, sections and links come out. Grouping tests compare only
 * tab names, and table tests start from hand-made cards, so neither depends on the reader. The
 * expected tables also pin the order of columns and of joined values.
 */
#include "csvload/cards.h"

#include <gtest/gtest.h>

namespace orvane::csvload {
namespace {

// Rows of a card tab: titles in the first row at the given columns, then the
// label/value rows, every card alike.
std::vector<Row> CardRows(
    const std::vector<size_t>& columns,
    const std::vector<std::pair<std::string, std::string>>& pairs,
    size_t width) {
  // Every row starts with the full width of blank cells, so a test that needs a ragged row must
  // shorten it afterwards.
  std::vector<Row> rows(1 + pairs.size(), Row(width));
  for (size_t k = 0; k < columns.size(); ++k) {
    rows[0][columns[k]] = "Card " + std::to_string(k + 1);
    for (size_t r = 0; r < pairs.size(); ++r) {
      rows[r + 1][columns[k]] = pairs[r].first;
      // A card in the last column gets labels but no values. When cards stand one column apart,
      // the next card's labels overwrite these values.
      if (columns[k] + 1 < width) rows[r + 1][columns[k] + 1] = pairs[r].second;
    }
  }
  return rows;
}

// Four pairs are the fewest a card may have, so with the title row these grids sit exactly on both
// lower limits.
const std::vector<std::pair<std::string, std::string>> kFour = {
    {"Email", "a@b.test"}, {"Phone", "555"}, {"City", "Oslo"}, {"Zip", "0150"}};

TEST(CardLayout, IsRecognisedOnlyInEvenColumnsOverFiveRowsOrMore) {
  struct Case {
    std::string name;
    std::vector<Row> rows;
    size_t cards;
  };
  std::vector<Row> four_rows = CardRows({0, 3}, kFour, 6);
  // Leaves a title row and three pairs, one row short of the minimum.
  four_rows.pop_back();
  // The blank fourth pair keeps the tab at five rows, so the tab passes the row limit and it is
  // the count of three fields that rejects the cards.
  std::vector<Row> three_pairs =
      CardRows({0, 3}, {{"A", "1"}, {"B", "2"}, {"C", "3"}, {"", ""}}, 6);
  std::vector<Row> ragged = CardRows({0, 3, 6}, kFour, 8);
  // The third title is at column 6 and the title row now ends there. Its values in column 7 are
  // found only because the other rows are 8 wide.
  ragged[0].resize(7);  // a shorter title row: the widest row still counts
  // In the uneven case the titles are 3 and then 4 columns apart, which rejects the whole tab. In
  // the last case only the second card is lost: it starts at column 3 of 4 and has no value
  // column, while the first is still read.
  for (const auto& c : std::vector<Case>{
           {"three cards at 0, 3 and 6", CardRows({0, 3, 6}, kFour, 9), 3},
           {"the last card reaches the widest row", ragged, 3},
           {"cards one column apart", CardRows({0, 1}, kFour, 4), 0},
           {"uneven steps", CardRows({0, 3, 7}, kFour, 9), 0},
           {"a single card", CardRows({0}, kFour, 2), 1},
           {"a tab of four rows", four_rows, 0},
           {"cards of three pairs", three_pairs, 0},
           {"an empty first row", {{}, {"a"}, {"b"}, {"c"}, {"d"}}, 0},
           {"a last card one column wide", CardRows({0, 3}, kFour, 4), 1},
       }) {
    EXPECT_EQ(ReadTransposedBlocksWithLinks(c.rows, nullptr).size(), c.cards)
        << c.name;
  }
}

TEST(CardLayout, ReadsSectionsValuesAndLinks) {
  // "Contact" and "Home" have nothing to their right and become headings. The row with a value but
  // no label is skipped. That leaves five fields from eight rows below the title, some of them
  // shorter than the widest row.
  std::vector<Row> rows = {
      {"Ann Lee", "", "", ""}, {"Contact", "", "", ""},
      {"Phone", "", "x", "y"}, {"Email", "ann@b.test"},
      {"", "orphan value"},    {"Website", "ann.example"},
      {"Profile", "see site"}, {"Home", "", "", ""},
      {"City", "Oslo"},
  };
  // The keys are row and column from 0: the value cell of "Website" and the label cell of
  // "Profile".
  LinkMap links = {{{5, 1}, "https://ann.example/"},
                   {{6, 0}, "https://p.example/"}};
  auto cards = ReadTransposedBlocksWithLinks(rows, &links);
  // Stops the test here on failure, since the next line indexes the first card.
  ASSERT_EQ(cards.size(), 1u);
  const BlockRecord& card = cards[0];
  EXPECT_EQ(card.title, "Ann Lee");
  ASSERT_EQ(card.fields.size(), 5u);
  EXPECT_EQ(card.fields[0].section, "Contact");
  EXPECT_EQ(card.fields[0].label, "Phone");
  EXPECT_EQ(card.fields[0].value, "x");  // the first filled cell to the right
  EXPECT_EQ(card.fields[1].label, "Email");
  EXPECT_EQ(card.fields[2].link, "https://ann.example/");  // the value's link
  EXPECT_EQ(card.fields[3].link, "https://p.example/");    // else the label's
  EXPECT_EQ(card.fields[4].section, "Home");
  EXPECT_EQ(card.fields[4].label, "City");
  // Without links every link is empty.
  for (const auto& f : ReadTransposedBlocksWithLinks(rows, nullptr)[0].fields) {
    EXPECT_EQ(f.link, "");
  }
}

// Grouping looks at labels alone, so one card with the same dummy value throughout is enough, even
// with fewer fields than the reader would accept.
CardTab Tab(std::string name, const std::vector<std::string>& labels) {
  BlockRecord card{"Title", 0, {}};
  for (const auto& l : labels) card.fields.push_back({"", l, "v", ""});
  return CardTab{std::move(name), {card}};
}

// Keeps both the order of the groups and the order in which tabs joined, so the comparison covers
// the two.
std::vector<std::vector<std::string>> Names(
    const std::vector<std::vector<CardTab>>& groups) {
  std::vector<std::vector<std::string>> out;
  for (const auto& g : groups) {
    out.emplace_back();
    for (const auto& t : g) out.back().push_back(t.name);
  }
  return out;
}

TEST(SameKind, GroupsTabsSharingHalfTheirLabels) {
  struct Case {
    std::string name;
    std::vector<CardTab> tabs;
    std::vector<std::vector<std::string>> groups;
  };
  // In the chained case A and C share nothing. B shares 2 of 4 labels with A and joins in the
  // first pass, then C joins through B in the second, which is why the order is A, B, C. The
  // summary shares 2 of 7 labels with D1 and 1 of 6 with D2, both under half. The labels "" and
  // "--" normalise to nothing, so that tab matches no other.
  for (const auto& c : std::vector<Case>{
           {"three of four shared",
            {Tab("A", {"Name", "Email", "Phone", "City"}),
             Tab("B", {"name", "E mail", "Phone", "Zip"})},
            {{"A", "B"}}},
           {"chained likeness",
            {Tab("A", {"a", "b", "c", "d"}), Tab("C", {"e", "f", "g", "h"}),
             Tab("B", {"c", "d", "e", "f"})},
            {{"A", "B", "C"}}},
           {"a summary shares too little",
            {Tab("D1",
                 {"name", "email", "phone", "city", "zip", "role", "hours"}),
             Tab("Summary", {"region", "count", "total", "name", "hours",
                             "average", "max"}),
             Tab("D2", {"name", "email", "phone", "city", "zip", "role"})},
            {{"D1", "D2"}, {"Summary"}}},
           {"a tab without labels stays alone",
            {Tab("A", {"a", "b"}), Tab("Empty", {"", "--"}),
             Tab("B", {"a", "b"})},
            {{"A", "B"}, {"Empty"}}},
           {"nothing", {}, {}},
       }) {
    EXPECT_EQ(Names(GroupSameKind(c.tabs)), c.groups) << c.name;
  }
}

// The column is left at 0 because building a table does not read it.
BlockRecord Card(std::string title, std::vector<BlockField> fields) {
  return BlockRecord{std::move(title), 0, std::move(fields)};
}

TEST(CardsAsTable, OneRowPerCardOneColumnPerLabel) {
  std::vector<BlockRecord> cards = {
      Card("Ann", {{"Home", "Phone", "1", ""},
                   {"Work", "Phone", "2", ""},
                   {"Work", "E-mail", "a@b.test", ""},
                   {"", "Website", "ann.example", "https://ann.example/"},
                   {"", "Name", "Not the title", ""}}),
      Card("Bo", {{"", "Email", "bo@b.test", ""},
                  {"Work", "City", "Oslo", ""},
                  {"", "Phone", "3", ""}}),
  };
  // "Phone" occurs twice on Ann's card, so each gets its section in the header. On Bo's card it
  // occurs once and opens a plain "Phone" column. "E-mail" and "Email" share a column under the
  // spelling seen first. The blank name header turns into "Name", and Ann's field of that name is
  // dropped so that it cannot alter the title.
  CardTable t = CardsAsTableWithSections(cards, "  ");
  EXPECT_EQ(t.headers,
            (Row{"Name", "Home \xE2\x80\x94 Phone", "Work \xE2\x80\x94 Phone",
                 "E-mail", "Website", "Website (link)", "City", "Phone"}));
  EXPECT_EQ(t.sections, (std::vector<std::string>{"", "Home", "Work", "Work",
                                                  "", "", "Work", ""}));
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.rows[0], (Row{"Ann", "1", "2", "a@b.test", "ann.example",
                            "https://ann.example/", "", ""}));
  EXPECT_EQ(t.rows[1], (Row{"Bo", "", "", "bo@b.test", "", "", "Oslo", "3"}));
  EXPECT_EQ(CardTableColumns(cards, ""), t.headers.size());
}

TEST(CardsAsTable, ARepeatedLabelKeepsEveryValue) {
  std::vector<BlockRecord> cards = {
      Card("Ann", {{"", "Phone", "1", ""},
                   {"", "Phone", "2", ""},
                   {"", "phone", "1", ""},
                   {"", "Site", "a", "https://a.example/"},
                   {"", "Site", "b", "https://b.example/"}}),
  };
  // These fields have no section to tell them apart, so they share a column. The third phone
  // repeats the value "1" and adds no line, although its label is spelled differently.
  CardTable t = CardsAsTableWithSections(cards, "Who");
  EXPECT_EQ(t.headers, (Row{"Who", "Phone", "Site", "Site (link)"}));
  ASSERT_EQ(t.rows.size(), 1u);
  EXPECT_EQ(t.rows[0], (Row{"Ann", "1\n2", "a\nb",
                            "https://a.example/\nhttps://b.example/"}));
  EXPECT_TRUE(LabelRepeats(cards[0], "PHONE"));
  // Punctuation and case do not count when labels are compared.
  EXPECT_TRUE(LabelRepeats(cards[0], "Site!"));
  EXPECT_FALSE(LabelRepeats(cards[0], "Email"));
}

TEST(CardsAsTable, NoCardsNoTable) {
  // Without cards even the title column is left out.
  CardTable t = CardsAsTableWithSections({}, "Name");
  EXPECT_TRUE(t.headers.empty());
  EXPECT_TRUE(t.rows.empty());
  EXPECT_TRUE(t.sections.empty());
}

}  // namespace
}  // namespace orvane::csvload
