// Row-per-item files: detection, the cut at apply time, the item key's name
// and the merged result.
#include "csvload/lineitems.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvane::csvload {
namespace {

using ::testing::ElementsAre;

// An order export: order number, customer and date on every row, one product
// and quantity per row.
std::vector<Row> OrderRows(const std::vector<std::string>& keys) {
  std::vector<Row> rows;
  std::map<std::string, int> seen;
  for (size_t i = 0; i < keys.size(); ++i) {
    // Earlier rows with the same key are counted, so Quantity runs 1, 2, 3 within a key and varies
    // as an item column should.
    int n = seen[keys[i]]++;
    // The day depends on how many distinct keys have appeared: rows A1, A1, B2, B2 get days 11,
    // 11, 12, 12. Customer and Date therefore stay constant within a run.
    rows.push_back({keys[i], "Cust " + keys[i],
                    "2024-01-" + std::to_string(10 + seen.size()),
                    "Product " + std::to_string(i), std::to_string(n + 1)});
  }
  return rows;
}
// With OrderRows, Customer and Date are copies and no other parent column is filled, so a cut
// depends on the word "order" in the first header.
const Row kOrderHeaders = {"Order Number", "Customer", "Date", "Product",
                           "Quantity"};

// Varies only the key values, so each refused case comes from the run and key-shape rules in
// SplitOn rather than from the other columns.
TEST(LineItemsTest, DetectionRules) {
  struct Case {
    std::string name;
    std::vector<std::string> keys;
    bool cut;
  };
  // The 65-character key is one over the limit of 64. "KeyReturns" shows that a key may not
  // reappear once another has started, even if it repeated properly before.
  const Case cases[] = {
      {"Runs", {"A1", "A1", "B2", "B2"}, true},
      {"KeyReturns", {"A1", "A1", "B2", "A1"}, false},
      {"SingleKey", {"A1", "A1", "A1"}, false},
      {"NoRepeat", {"A1", "B2", "C3"}, false},
      {"Blank", {"A1", "A1", "", "B2"}, false},
      {"Space", {"A 1", "A 1", "B2", "B2"}, false},
      {"NoDigit", {"AA", "AA", "BB", "BB"}, false},
      {"TooLong",
       {std::string(65, '1'), std::string(65, '1'), "B2", "B2"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PreparedLines p = PrepareLineItems(kOrderHeaders, OrderRows(c.keys));
    EXPECT_EQ(p.cut.has_value(), c.cut);
  }
  // The accepted case again, now checking where each column goes: the key heads the parent table
  // but is left out of the cut's item columns.
  PreparedLines p =
      PrepareLineItems(kOrderHeaders, OrderRows({"A1", "A1", "B2", "B2"}));
  ASSERT_TRUE(p.cut);
  EXPECT_EQ(p.cut->key, "Order Number");
  EXPECT_THAT(p.cut->columns, ElementsAre("Product", "Quantity"));
  EXPECT_EQ(p.cut->doc_type, "line_item");
  EXPECT_THAT(p.headers, ElementsAre("Order Number", "Customer", "Date"));
  EXPECT_EQ(p.rows.size(), 2u);
}

// No key repeats as written, so detection reaches the "_" pass, where 1001 covers two rows and
// 1002 one. Customer and Date are copies, and the separator spares the header "Line" from needing
// an order word.
TEST(LineItemsTest, NumberedLinesAndTheirIds) {
  Row headers = {"Line", "Customer", "Date", "Item Name", "Qty"};
  std::vector<Row> rows = {{"1001_1", "Ann", "2024-01-01", "Pen", "1"},
                           {"1001_2", "Ann", "2024-01-01", "Ink", "2"},
                           {"1002_1", "Bob", "2024-01-02", "Pad", "3"}};
  PreparedLines p = PrepareLineItems(headers, rows);
  ASSERT_TRUE(p.cut);
  EXPECT_EQ(p.cut->key_split, "_");
  // Taken from the header "Item Name" once "name" is dropped.
  EXPECT_EQ(p.cut->doc_type, "item");
  CutTables t = SplitByLineItems(headers, rows, *p.cut);
  EXPECT_THAT(t.parent.header, ElementsAre("Line", "Customer", "Date"));
  ASSERT_EQ(t.parent.rows.size(), 2u);
  EXPECT_EQ(t.parent.rows[0][0], "1001");
  EXPECT_THAT(t.items.header,
              ElementsAre("Line", "Item ID", "Item Name", "Qty"));
  ASSERT_EQ(t.items.rows.size(), 3u);
  // "1001_2" is divided between the key column and the added "Item ID" column.
  EXPECT_THAT(t.items.rows[1], ElementsAre("1001", "2", "Ink", "2"));
  EXPECT_THAT(t.parent_of, ElementsAre(0, 0, 1));
}

TEST(LineItemsTest, ParentRowsHandlesAndGatheredImages) {
  // The first row of an order holds only the order; the lines follow.
  Row headers = {"Order ID", "Buyer", "Total", "SKU", "Qty"};
  // Buyer and Total are filled on first rows only, which makes two well-filled parent columns. SKU
  // and Qty are filled on all three continuations but blank on both first rows, so those rows
  // count as parent only.
  std::vector<Row> rows = {{"O-1", "Ann", "10", "", ""},
                           {"O-1", "", "", "P1", "1"},
                           {"O-1", "", "", "P2", "2"},
                           {"O-2", "Bob", "5", "", ""},
                           {"O-2", "", "", "P3", "1"}};
  PreparedLines p = PrepareLineItems(headers, rows);
  ASSERT_TRUE(p.cut);
  EXPECT_THAT(p.cut->ident, ElementsAre("SKU", "Qty"));
  CutTables t = SplitByLineItems(headers, rows, *p.cut);
  EXPECT_EQ(t.parent.rows.size(), 2u);
  // Five rows less the two parent-only ones.
  EXPECT_EQ(t.items.rows.size(), 3u);

  // A product export keyed by handle: variants are items, images gather.
  Row ph = {"Handle",        "Title",     "Vendor",       "Variant SKU",
            "Variant Price", "Image Src", "Variant Image"};
  // Two runs and three continuations. Image Src has f1 = 2 and f2 = 2, so 6 < 8 makes it an item
  // column at first; it is moved to the parent because its header has "image" without "variant".
  // Variant Image has both words and stays with the items.
  std::vector<Row> pr = {
      {"shirt", "Shirt", "Acme", "S-1", "10", "a.png", "v1.png"},
      {"shirt", "", "", "S-2", "11", "b.png", "v2.png"},
      {"shirt", "", "", "", "", "c.png", ""},
      {"hat", "Hat", "Acme", "H-1", "5", "d.png", "v3.png"},
      {"hat", "", "", "H-2", "6", "", "v4.png"}};
  PreparedLines prod = PrepareLineItems(ph, pr);
  ASSERT_TRUE(prod.cut);
  EXPECT_EQ(prod.cut->doc_type, "variant");
  EXPECT_THAT(prod.cut->gather, ElementsAre("Image Src"));
  CutTables pt = SplitByLineItems(ph, pr, *prod.cut);
  ASSERT_EQ(pt.parent.rows.size(), 2u);
  EXPECT_THAT(pt.parent.header,
              ElementsAre("Handle", "Title", "Vendor", "Image Src"));
  ASSERT_EQ(pt.parent.rows[0].size(), 4u);
  // One value from each "shirt" row, in file order and one per line.
  EXPECT_EQ(pt.parent.rows[0][3], "a.png\nb.png\nc.png");
  // The third "shirt" row holds only an image, so five rows give four items.
  EXPECT_EQ(pt.items.rows.size(), 4u);
}

TEST(LineItemsTest, CopiesNeedAnOrderWord) {
  // Fewer than two well-filled parent columns (the buyer and city are
  // repeated on every line): the key must name an order.
  auto rows = [](const std::string&) {
    // Both header sets use the same rows, so the first word of the key header is the only
    // difference between the two outcomes.
    return std::vector<Row>{{"1", "Ann", "Oslo", "A", "1"},
                            {"1", "Ann", "Oslo", "B", "2"},
                            {"2", "Bob", "Rome", "C", "3"},
                            {"2", "Bob", "Rome", "D", "4"}};
  };
  PreparedLines order = PrepareLineItems(
      {"Order Number", "Buyer", "City", "Item", "Qty"}, rows(""));
  ASSERT_TRUE(order.cut);
  // Buyer and City supply the two columns as copies, which sets the flag that lets them count as
  // parent data in SplitByLineItems.
  EXPECT_TRUE(order.cut->copies);
  EXPECT_FALSE(PrepareLineItems(
                   {"Record Number", "Buyer", "City", "Item", "Qty"}, rows(""))
                   .cut);
}

TEST(LineItemsTest, ItemKeyNameMergeAndParentType) {
  LineItems cut;
  cut.key = "Order Number";
  cut.doc_type = "line_item";
  Table items;
  items.header = {"Order Number", "Product"};
  // The plural type is made singular before the label is built. The same cut is reused below, so
  // the merge sees key_as set.
  NameItemKey(cut, "orders", items);
  EXPECT_EQ(cut.key_as, "Order ID");
  EXPECT_THAT(items.header, ElementsAre("Order ID", "Product"));
  LineItems kept = cut;
  kept.key_as.clear();
  Table other;
  other.header = {"Order Number", "order id"};
  // "order id" equals the wanted name apart from case, so the key is not renamed and key_as stays
  // empty.
  NameItemKey(kept, "order", other);
  EXPECT_EQ(kept.key_as, "");

  Result parent;
  parent.doc_type = "order";
  parent.created = 2;
  parent.fields_added = 3;
  parent.problems = {"p"};
  Result item;
  item.doc_type = "line_item";
  item.created = 5;
  item.fields_added = 2;
  // Contains the exact phrase that the merge looks for; the text on either side of it has to
  // survive the replacement.
  item.links = {
      "Linked each Line Item to its Order, using the Order ID column. "
      "To undo this, delete the Order field on Line Item."};
  item.notes = {"n"};
  Result merged = MergeLineItemResults(cut, parent, item);
  // The created count is the parent's 2, not 7, while the added fields are summed, 3 + 2.
  EXPECT_EQ(merged.created, 2);
  EXPECT_EQ(merged.fields_added, 5);
  EXPECT_THAT(merged.problems, ElementsAre("p"));
  EXPECT_THAT(merged.links,
              ElementsAre("Linked each Line Item to its Order, using the "
                          "file's Order Number column, kept on each Line Item "
                          "as Order ID. To undo this, delete the Order field "
                          "on Line Item."));
  EXPECT_THAT(merged.notes,
              ElementsAre("n",
                          "This file lists one row per item, so the items "
                          "went into Line Item (5 of them), and each "
                          "order lists its own."));
  // With no items created the closing note is left out, and the item part's own note still comes
  // through.
  item.created = 0;
  EXPECT_THAT(MergeLineItemResults(cut, parent, item).notes, ElementsAre("n"));
  // Types other than line_item use the second wording, which names the type both in lowercase and
  // as a label.
  cut.doc_type = "variant";
  item.created = 1;
  EXPECT_EQ(MergeLineItemResults(cut, parent, item).notes.back(),
            "This file lists one row per variant, so those went into Variant "
            "(1 of them), and each order lists its own.");

  // The key is still "Order Number", whose word "order" is a part of "order_line" but not of
  // "sales". Without a cut the name is returned untouched.
  EXPECT_EQ(LinedParentType("order_line", cut), "order");
  EXPECT_EQ(LinedParentType("sales", cut), "sales");
  EXPECT_EQ(LinedParentType("order_line", std::nullopt), "order_line");
}

}  // namespace
}  // namespace orvane::csvload
