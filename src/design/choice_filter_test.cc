/*
 * Runs filters written as JSON through WithStoredChoices and compares the result with the expected
 * filter, also as JSON. One form with a select, a multiselect and a text field serves every case.
 * The last checks compare pointers, to show that an unchanged filter is handed back rather than
 * copied.
 */
#include "design/choice_filter.h"

#include <gtest/gtest.h>

#include "design/test_json.h"

namespace orvane::design {
namespace {

using test_json::Obj;

TEST(ChoiceFilterTest, LabelsAndLooseSpellingsBecomeStoredValues) {
  // The label Café and the value cafe differ by case and accent, so CAFE and café both lead to
  // cafe.
  auto form = ParseForm(Obj(R"({"documentType":"task","fields":[
    {"name":"status","type":"select","options":[{"value":"done","label":"Done"},{"value":"in_progress","label":"In Progress"},{"value":"cafe","label":"Café"}]},
    {"name":"tags","type":"multiselect","options":[{"value":"a1","label":"Urgent"},{"value":"b2","label":"Later"}]},
    {"name":"note","type":"text"}]})"));
  ASSERT_TRUE(form.has_value());
  // Someday matches no option and stays as written. In the tags list, urgent becomes a1 by its
  // label, b2 is already a value, and the number 3 passes through in its place. The text field
  // note keeps Done even though status has such a label.
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"({"field":"status","op":"eq","value":"Done"})",
       R"({"field":"status","op":"eq","value":"done"})"},
      {R"({"field":"status","op":"neq","value":"in progress"})",
       R"({"field":"status","op":"neq","value":"in_progress"})"},
      {R"({"field":"status","op":"eq","value":"CAFE"})",
       R"({"field":"status","op":"eq","value":"cafe"})"},
      {R"({"field":"status","op":"eq","value":"café"})",
       R"({"field":"status","op":"eq","value":"cafe"})"},
      {R"({"field":"status","op":"eq","value":"done"})",
       R"({"field":"status","op":"eq","value":"done"})"},
      {R"({"field":"status","op":"eq","value":"Someday"})",
       R"({"field":"status","op":"eq","value":"Someday"})"},
      {R"({"field":"tags","op":"in","value":["urgent","b2",3]})",
       R"({"field":"tags","op":"in","value":["a1","b2",3]})"},
      {R"({"field":"note","op":"eq","value":"Done"})",
       R"({"field":"note","op":"eq","value":"Done"})"},
      {R"({"kind":"and","children":[{"field":"note","op":"empty"},{"kind":"or","children":[{"field":"status","op":"eq","value":"DONE"}]}]})",
       R"({"kind":"and","children":[{"field":"note","op":"empty"},{"kind":"or","children":[{"field":"status","op":"eq","value":"done"}]}]})"},
  };
  for (const Case& c : cases) {
    auto in = FilterFromJson(json::Value(Obj(c.in)));
    auto want = FilterFromJson(json::Value(Obj(c.want)));
    ASSERT_TRUE(in.has_value() && want.has_value()) << c.in;
    FilterPtr got = WithStoredChoices(*in, &*form);
    // Both sides go through FilterToJson, so differences in how the table spells its JSON do not
    // matter.
    EXPECT_EQ(json::WriteCompact(FilterToJson(got)),
              json::WriteCompact(FilterToJson(*want)))
        << c.in;
  }
  auto same = FilterFromJson(
      json::Value(Obj(R"({"field":"status","op":"eq","value":"done"})")));
  EXPECT_EQ(WithStoredChoices(*same, &*form), *same)
      << "unchanged trees are kept";
  EXPECT_EQ(WithStoredChoices(*same, nullptr), *same);
}

}  // namespace
}  // namespace orvane::design
