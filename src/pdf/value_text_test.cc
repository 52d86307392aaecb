/*
 * Runs a table of cases through FieldValueString: field and value are written as JSON, parsed,
 * printed and compared with the wanted text. Since that function falls back to the choice and
 * plain-value rules, the table exercises those too without calling them directly. GroupThousands
 * has a separate test with plain strings.
 */
#include "pdf/value_text.h"

#include <gtest/gtest.h>

#include <optional>

#include "design/test_json.h"

namespace orvane::pdf {
namespace {

using design::test_json::J;

struct Case {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores, as GoogleTest requires.
  const char* name;
  const char* field;  // JSON of the design field; null: no field
  // A null pointer passes no value at all, while the text "null" passes a JSON null. A string
  // value needs its own quotes inside the literal: "12" is a number, "\"12\"" is text.
  const char* value;  // JSON of the stored value; null: no value
  const char* want;
};

class FieldValueStringTest : public ::testing::TestWithParam<Case> {};

TEST_P(FieldValueStringTest, PrintsTheValue) {
  const Case& c = GetParam();
  // The optionals own the parsed objects for the whole test, so the pointers handed to
  // FieldValueString stay valid during the call.
  std::optional<design::Field> field;
  if (c.field != nullptr) {
    auto f = design::FieldFromJson(J(c.field));
    // ASSERT, not EXPECT: it leaves the test here, before a failed result is dereferenced.
    ASSERT_TRUE(f.has_value()) << f.error().message();
    field = *f;
  }
  std::optional<json::Value> value;
  if (c.value != nullptr) value = J(c.value);
  EXPECT_EQ(
      FieldValueString(field ? &*field : nullptr, value ? &*value : nullptr),
      c.want);
}

constexpr const char* kKg =
    R"({"name":"w","type":"number","decimals":2,"unit":"kg"})";
// With 0 decimals the unit alone selects the number rule, which then keeps the stored digits.
constexpr const char* kKgWhole =
    R"({"name":"w","type":"number","decimals":0,"unit":"kg"})";
constexpr const char* kDate = R"({"name":"d","type":"date"})";
// The value "b" is listed twice, first with an empty label, so "Beta" appears only if the lookup
// goes on past the unlabelled option.
constexpr const char* kChoices =
    R"({"name":"s","type":"multiselect","options":[
        {"value":"a","label":"Alpha"},{"value":"b","label":""},
        {"value":"b","label":"Beta"},{"value":"c","label":"Gamma"}]})";

INSTANTIATE_TEST_SUITE_P(
    Rules, FieldValueStringTest,
    ::testing::Values(
        // Numbers with decimals and unit: fixed, grouped, unit right after.
        Case{"grouped_decimals_unit", kKg, "1234.5", "1,234.50kg"},
        Case{"rounded", kKg, "2.345678", "2.35kg"},
        Case{"negative_grouped", kKg, "-1234567.891", "-1,234,567.89kg"},
        Case{"rounds_to_zero_without_sign", kKg, "-0.001", "0.00kg"},
        Case{"number_text_trimmed", kKg, "\" 12 \"", "12.00kg"},
        Case{"no_decimals_keeps_stored_digits", kKgWhole, "1234.5", "1234.5kg"},
        Case{"not_a_number_falls_through", kKg, "\"heavy\"", "heavy"},
        Case{"infinity_is_no_number", kKg, "\"inf\"", "inf"},
        Case{"decimals_held_at_twenty",
             R"({"name":"w","type":"number","decimals":1000000000})", "1.5",
             "1.50000000000000000000"},
        Case{"number_without_settings", R"({"name":"n","type":"number"})",
             "1234.5", "1234.5"},
        // Money.
        Case{"currency", R"({"name":"m","type":"currency","currency":"EUR"})",
             "1234.5", "\u20AC1,234.50"},
        // Dates.
        Case{"date", kDate, "\"2024-03-05\"", "Mar 5, 2024"},
        Case{"date_trimmed", kDate, "\" 2024-12-31 \"", "Dec 31, 2024"},
        Case{"date_without_year", kDate, "\"0000-12-24\"", "Dec 24"},
        Case{"leap_day_without_year", kDate, "\"0000-02-29\"", "Feb 29"},
        Case{"impossible_date", kDate, "\"2023-02-29\"", "2023-02-29"},
        Case{"date_time_is_not_a_date", kDate, "\"2024-03-05T10:00:00Z\"",
             "2024-03-05T10:00:00Z"},
        Case{"no_date_trimmed", kDate, "\"  soon \"", "soon"},
        // Choices: the first option with a label; unknown values stay.
        Case{"multiselect_labels", kChoices, R"(["a","b"])", "Alpha, Beta"},
        Case{"unknown_choice_kept", kChoices, R"(["a","zz",3,""])",
             "Alpha, zz, 3"},
        Case{"single_choice", kChoices, "\"c\"", "Gamma"},
        Case{"retired_option",
             R"({"name":"t","type":"text","shelvedOptions":[
                 {"value":"x","label":"Ex"}]})",
             "\"x\"", "Ex"},
        // Plain values.
        Case{"checkbox_true", R"({"name":"c","type":"checkbox"})", "true",
             "Yes"},
        Case{"checkbox_false", R"({"name":"c","type":"checkbox"})", "false",
             "No"},
        Case{"no_field_number_as_stored", nullptr, "1.50", "1.50"},
        Case{"no_value", kKg, nullptr, ""}, Case{"null", nullptr, "null", ""},
        Case{"text_trimmed", nullptr, "\"\\t hi \\n\"", "hi"},
        Case{"list_skips_empty", nullptr, R"(["a", "", null, ["b", true]])",
             "a, b, Yes"},
        Case{"object_values_in_key_order", nullptr,
             R"({"zip":"75001","city":"Paris","blank":" "})", "Paris, 75001"}),
    [](const ::testing::TestParamInfo<Case>& info) {
      // Shows the case's name in test output in place of its index.
      return std::string(info.param.name);
    });

// 999 and 1000 sit on either side of the first comma. The last input has exactly six whole digits
// after a minus sign, so a sign counted as a digit would give "-,123,456", and its four decimals
// must stay ungrouped.
TEST(GroupThousandsTest, GroupsTheWholePart) {
  EXPECT_EQ(GroupThousands("0"), "0");
  EXPECT_EQ(GroupThousands("999"), "999");
  EXPECT_EQ(GroupThousands("1000"), "1,000");
  EXPECT_EQ(GroupThousands("-123456.7890"), "-123,456.7890");
}

}  // namespace
}  // namespace orvane::pdf
