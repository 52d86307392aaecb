// Headers laid onto the fields of a record type.
#include "csvload/plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include "csvload/test_support.h"

namespace orvane::csvload {
namespace {

using ::testing::ElementsAre;
using testing_util::F;

// "header>field" per column ("header>" without one), then the notes and the
// unfilled fields.
std::string Mapping(const Plan& p) {
  // Holds the columns alone, as in "Part No>sku Name>name"; notes, collisions and unfilled fields
  // are compared separately by the test. Headers go in unescaped, so a space can belong to a
  // header or part two columns.
  std::string out;
  for (const PlanColumn& c : p.columns) {
    if (!out.empty()) out += " ";
    out += c.header + ">" + (c.field ? c.field->name : "");
  }
  return out;
}

// One case: the inputs first, then what the plan must hold. The cases below fill it by position,
// so a new member belongs at the end, or every list has to change with it.
struct PlanCase {
  std::string name;
  std::vector<design::Field> fields;
  Row headers;
  Overrides overrides;
  std::string mapping;
  // Compared word for word, so a change to the sentence BuildPlan writes has to be made in these
  // cases too.
  std::vector<std::string> notes;
  std::vector<std::string> collisions;  // "field: h1, h2"
  // In the sorted order BuildPlan leaves them in, not the order of `fields`.
  std::vector<std::string> unfilled;
};

// GoogleTest finds this by argument type and prints the case's name when a test fails; without it
// the report would show the raw bytes of the struct.
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

// Holds no state of its own; each PlanCase runs as a separate test.
class PlanTable : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanTable, LaysHeadersOntoFields) {
  const PlanCase& c = GetParam();
  // An empty list is passed as a null pointer, so cases without overrides take the path where the
  // plan decides alone.
  Plan p = BuildPlan("thing", c.headers, c.fields,
                     c.overrides.empty() ? nullptr : &c.overrides);
  // These are EXPECT and not ASSERT checks, so a broken rule shows its effect on the mapping,
  // notes, collisions and unfilled fields in one run.
  EXPECT_EQ(Mapping(p), c.mapping);
  EXPECT_EQ(p.notes, c.notes);
  std::vector<std::string> collisions;
  for (const Collision& k : p.collisions) {
    // Flattens a collision to text such as "email: E-mail Email", with the headers parted by
    // spaces and in table order.
    std::string s = k.field + ":";
    for (const auto& h : k.headers) s += " " + h;
    collisions.push_back(s);
  }
  EXPECT_EQ(collisions, c.collisions);
  EXPECT_EQ(p.unfilled, c.unfilled);
}

// Each case pins one rule. In OverrideMissingFieldNoFallback, "Qty" would reach quantity by its
// abbreviation, but the override "nothing" names no field, so the column stays empty and quantity
// is unfilled. In NotFillable, both headers match by name and are then dropped for the field's
// type, and those two fields are not listed as unfilled either. No name generator is given, so the
// tests are numbered in this order and a case put in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Rules, PlanTable,
    ::testing::Values(
        PlanCase{"LabelsBeforeNames",
                 {F("a", "Email"), F("email")},
                 {"E-mail"},
                 {},
                 "E-mail>a",
                 {},
                 {},
                 {"email"}},
        PlanCase{"AbbreviationNote",
                 {F("quantity"), F("name")},
                 {"Qty", "Name"},
                 {},
                 "Qty>quantity Name>name",
                 {"The column \"Qty\" was loaded into the existing field "
                  "\"quantity\" rather than making a new one."},
                 {},
                 {}},
        PlanCase{"LabelWordAmbiguous",
                 {F("home", "Home phone"), F("work", "Work phone")},
                 {"Phone"},
                 {},
                 "Phone>",
                 {},
                 {},
                 {"home", "work"}},
        PlanCase{"LabelWordFound",
                 {F("home", "Home phone"), F("city")},
                 {"Phone"},
                 {},
                 "Phone>home",
                 {"The column \"Phone\" was loaded into the existing field "
                  "\"Home phone\" rather than making a new one."},
                 {},
                 {"city"}},
        PlanCase{"CodeColumn",
                 {F("sku", "Product SKU"), F("name")},
                 {"Part No", "Name"},
                 {},
                 "Part No>sku Name>name",
                 {"The column \"Part No\" was loaded into the existing field "
                  "\"Product SKU\" rather than making a new one."},
                 {},
                 {}},
        PlanCase{"Collision",
                 {F("email")},
                 {"E-mail", "Email", "Other"},
                 {},
                 "E-mail>email Email>email Other>",
                 {},
                 {"email: E-mail Email"},
                 {}},
        PlanCase{
            "NotFillable",
            {F("sig", "", "signature"), F("total", "", "computed"), F("name")},
            {"Sig", "Total"},
            {},
            "Sig> Total>",
            {},
            {},
            {"name"}},
        PlanCase{"OverrideMissingFieldNoFallback",
                 {F("quantity")},
                 {"Qty"},
                 {std::optional<std::string>("nothing")},
                 "Qty>",
                 {},
                 {},
                 {"quantity"}},
        PlanCase{
            "OverrideSkipAndDashName",
            {F("email"), F("-x")},
            {"email", "other"},
            {std::optional<std::string>("-"), std::optional<std::string>("-x")},
            "email> other>-x",
            {},
            {},
            {"email"}},
        // Two headers that normalise alike keep their own choices.
        PlanCase{"OverridesByPosition",
                 {F("first"), F("second")},
                 {"Note", "NOTE"},
                 {std::optional<std::string>("second"),
                  std::optional<std::string>("first")},
                 "Note>second NOTE>first",
                 {},
                 {},
                 {}},
        // Headers of any script match a field by its label as written;
        // headers that normalise to nothing join no field and no other
        // header.
        PlanCase{"HeadersInOtherScripts",
                 {F("name_field", "名前"), F("other", "---")},
                 {"名前", "---", "電話"},
                 {},
                 "名前>name_field ---> 電話>",
                 {},
                 {},
                 {"other"}}));

}  // namespace
}  // namespace orvane::csvload
