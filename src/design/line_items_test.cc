/*
 * These tests pin down which fields of a child form LineItemShapeFor turns into columns, which of
 * them is added up, and what LineItemRow then shows for one payload. Each test builds a form from
 * JSON through MakeForm, derives a shape from it and compares names or the exact compact JSON, so
 * key order counts as well as content. The row test feeds the derived shape back into LineItemRow,
 * the way the two functions are used together.
 */
#include "design/line_items.h"

#include <gtest/gtest.h>

#include "design/test_json.h"

namespace orvane::design {
namespace {

using test_json::J;
using test_json::Obj;

// A form that does not parse is reported with EXPECT, which lets the test go on, so an empty form
// is returned instead of reading a result that holds none.
Form MakeForm(std::string_view fields) {
  auto f = FormFromJson(J(std::string(R"({"documentType":"line","fields":)") +
                          std::string(fields) + "}"));
  EXPECT_TRUE(f.has_value()) << (f ? "" : f.error().message());
  return f ? *f : Form{};
}

TEST(LineItemsTest, TotalColumn) {
  struct Case {
    const char* name;
    const char* fields;
    const char* total;
  };
  // In the first case unit_price comes earlier and is a currency too, yet line_total wins by its
  // wording. In the third, price and tax are both currencies and neither speaks of a total, so no
  // column is chosen.
  const Case cases[] = {
      {"a currency column that names a total wins",
       R"([{"name":"qty","type":"number"},
           {"name":"unit_price","type":"currency"},
           {"name":"line_total","label":"Line total","type":"currency"}])",
       "line_total"},
      {"the only currency column", R"([{"name":"qty","type":"number"},
           {"name":"unit_price","type":"currency"}])",
       "unit_price"},
      {"two currency columns, no total word",
       R"([{"name":"price","type":"currency"},
           {"name":"tax","type":"currency"}])",
       ""},
      {"numbers when there is no currency, by label",
       R"([{"name":"qty","type":"number"},
           {"name":"x","label":"Amount due","type":"number"}])",
       "x"},
      {"nothing to add up", R"([{"name":"what","type":"text"}])", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Form form = MakeForm(c.fields);
    EXPECT_EQ(LineItemShapeFor(&form, "", "Line", {}).total_field, c.total);
  }
}

TEST(LineItemsTest, ShapeShowsFourColumnsAndTheTotalLast) {
  Form form = MakeForm(R"([
      {"name":"title","type":"text"},
      {"name":"product","type":"text","label":"Product"},
      {"name":"order","type":"reference","reference":{"targetType":"order"}},
      {"name":"notes","type":"richtext"},
      {"name":"amount","type":"currency"},
      {"name":"qty","type":"number"},
      {"name":"unit_cost","type":"currency"},
      {"name":"shipped","type":"checkbox"},
      {"name":"ship_date","type":"date"},
      {"name":"rating","type":"rating"}])");
  // Here title goes by its name, product as the title field and order by exclusion, while notes
  // shows that richtext does not fit. Amount is the total, so it moves behind qty, unit_cost,
  // shipped and ship_date, and rating finds no place left.
  LineItemShape shape = LineItemShapeFor(&form, "product", "Line", {"order"});
  EXPECT_EQ(json::WriteCompact(LineItemShapeToJson(shape)),
            R"({"titleLabel":"Product","columns":[)"
            R"({"name":"qty","label":"Qty","type":"number"},)"
            R"({"name":"unit_cost","label":"Unit Cost","type":"currency"},)"
            R"({"name":"shipped","label":"Shipped","type":"checkbox"},)"
            R"({"name":"ship_date","label":"Ship Date","type":"date"},)"
            R"({"name":"amount","label":"Amount","type":"currency"}],)"
            R"("totalField":"amount"})");

  // The title column's heading: the title field's words, else the type label,
  // else "Item".
  EXPECT_EQ(LineItemShapeFor(&form, "ship_date", "Line", {}).title_label,
            "Ship Date");
  // No field is called "missing", so the heading falls back to the type label.
  EXPECT_EQ(LineItemShapeFor(&form, "missing", "Order line", {}).title_label,
            "Order line");
  EXPECT_EQ(LineItemShapeFor(&form, "", "", {}).title_label, "Item");
  LineItemShape none = LineItemShapeFor(nullptr, "", "Line", {});
  EXPECT_TRUE(none.columns.empty());
  EXPECT_EQ(json::WriteCompact(LineItemShapeToJson(none)),
            R"({"titleLabel":"","columns":[]})");
}

TEST(LineItemsTest, RowTakesTheShapesColumnsOnly) {
  Form form = MakeForm(R"([
      {"name":"product","type":"reference",
       "reference":{"targetType":"product"}},
      {"name":"qty","type":"number"},
      {"name":"price","type":"currency"},
      {"name":"secret","type":"hidden"}])");
  LineItemShape shape = LineItemShapeFor(&form, "", "Line", {});
  ASSERT_EQ(shape.FieldNames(),
            (std::vector<std::string>{"product", "qty", "price"}));
  // An unknown identifier gets an empty title from this labeler; p1 is the one it knows.
  struct Names : ViewLabeler {
    std::string PersonName(std::string_view) override { return ""; }
    std::string ReferenceTitle(std::string_view id) override {
      return id == "p1" ? "Bolt" : "";
    }
  } names;
  json::Object payload =
      Obj(R"({"product":"p1","qty":"3","price":"","secret":"x"})");
  RowValues row = LineItemRow(&form, shape, &payload, &names);
  ASSERT_TRUE(row.values && row.labels);
  // The empty price is left out rather than shown as "", and secret is absent because a hidden
  // field never became a column.
  EXPECT_EQ(json::WriteCompact(*row.values), R"({"product":"p1","qty":"3"})");
  EXPECT_EQ(json::WriteCompact(*row.labels), R"({"product":"Bolt"})");
  // A shape without columns leaves the values unset, which differs from an empty object.
  EXPECT_FALSE(LineItemRow(&form, LineItemShape{}, &payload, &names).values);
}

}  // namespace
}  // namespace orvane::design
