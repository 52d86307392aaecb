/*
 * Pins down the filter language through its public functions: evaluation, validation, the JSON
 * round trip and the replacement of "@me". Filters are written as JSON text and go through
 * FilterFromJson first, so the reader takes part in the tests of the other functions too. The
 * evaluation and validation tests are tables of cases run in a loop. Window conditions are
 * evaluated against the real clock, so their expected results are ones that hold whatever the day.
 */
#include "design/filter.h"

#include <gtest/gtest.h>

#include "design/test_json.h"

namespace orvane::design {
namespace {

using test_json::J;
using test_json::Obj;

// Parses without calling Validate, so a case can hold a filter that Validate refuses, such as one
// with the operator "like". A failed parse is recorded by EXPECT and then gives nullptr, which
// EvalFilter admits; the recorded failure is the one to look at, not the result that follows from
// it.
FilterPtr F(std::string_view text) {
  auto f = FilterFromJson(J(text));
  EXPECT_TRUE(f.has_value()) << text << ": " << (f ? "" : f.error().message());
  return f ? *f : nullptr;
}

TEST(EvalFilterTest, Conditions) {
  // The payload has its own "title", different from the record's, so that the pseudo-field cases
  // can tell which of the two was read. "code" and "big" are text that also reads as a number:
  // "007" must equal 7 and "1e3" must equal 1000.
  const json::Object payload = Obj(R"({
    "name": "Hello world", "code": "007", "big": "1e3", "word": "Yes", "done": true,
    "tags": ["a", "b"], "amount": 12.5, "empty_text": "", "empty_list": [], "nothing": null,
    "upper": "B", "lower": "a", "when": "2024-03-10", "stamp": "2024-03-10T10:00",
    "title": "payload title", "zero": 0, "no": false, "obj": {}
  })");
  // A created_at of 0 counts as missing, which the "createdAt" case with "empty" relies on. The
  // updated_at value falls in November 2023, so it is later than the operand "2023-01-01". The
  // record only points at `payload`, which must stay alive while the cases run.
  RecordFields record{"Record title", 0, 1700000000000, &payload};
  struct Case {
    const char* filter;
    bool want;
  };
  // Some operands sit right at a boundary. 1710028800001 is one millisecond after midnight UTC on
  // 2024-03-10, so "when" must still be less than it. "B" is less than "a" because upper-case
  // letters have lower byte values. The "not_within" case with "last_90_days" expects false
  // because an unknown window must not turn into "outside the window", while a missing value is
  // outside a known one. "this_year" spans every month and day, so "anniversary" admits any date
  // there.
  const Case cases[] = {
      // Equality: numbers by value, booleans only with booleans or their exact
      // words.
      {R"({"field":"code","op":"eq","value":"7"})", true},
      {R"({"field":"code","op":"eq","value":7})", true},
      {R"({"field":"big","op":"eq","value":1000})", true},
      {R"({"field":"word","op":"eq","value":"yes"})", false},
      {R"({"field":"done","op":"eq","value":true})", true},
      {R"({"field":"done","op":"eq","value":"true"})", true},
      {R"({"field":"done","op":"eq","value":1})", false},
      {R"({"field":"missing","op":"eq","value":false})", false},
      {R"({"field":"missing","op":"eq"})", false},
      {R"({"field":"nothing","op":"eq","value":null})", false},
      {R"({"field":"missing","op":"neq","value":"x"})", true},
      {R"({"field":"word","op":"neq","value":"Yes"})", false},
      // Contains: list elements by equality, text by case-insensitive part.
      {R"({"field":"name","op":"contains","value":"WORLD"})", true},
      {R"({"field":"tags","op":"contains","value":"a"})", true},
      {R"({"field":"tags","op":"contains","value":"A"})", false},
      {R"({"field":"tags","op":"eq","value":"a"})", false},
      {R"({"field":"name","op":"contains","value":""})", false},
      {R"({"field":"missing","op":"contains","value":"x"})", false},
      // In.
      {R"({"field":"tags","op":"in","value":["b","c"]})", true},
      {R"({"field":"word","op":"in","value":["No","Yes"]})", true},
      {R"({"field":"word","op":"in","value":"Yes"})", false},
      {R"({"field":"amount","op":"in","value":[12.5]})", true},
      // Ordering: numbers, then dates, then bytes.
      {R"({"field":"amount","op":"gt","value":12})", true},
      {R"({"field":"amount","op":"lte","value":"12.5"})", true},
      {R"({"field":"upper","op":"lt","value":"a"})", true},
      {R"({"field":"when","op":"gte","value":"2024-03-09T23:00:00Z"})", true},
      {R"({"field":"when","op":"lt","value":1710028800001})", true},
      // A date-time without seconds is plain text: byte order against the date.
      {R"({"field":"stamp","op":"gt","value":"2024-03-10"})", true},
      {R"({"field":"done","op":"gt","value":0})", false},
      {R"({"field":"missing","op":"lt","value":5})", false},
      // Empty.
      {R"({"field":"empty_text","op":"empty"})", true},
      {R"({"field":"empty_list","op":"empty"})", true},
      {R"({"field":"obj","op":"empty"})", true},
      {R"({"field":"nothing","op":"empty"})", true},
      {R"({"field":"zero","op":"empty"})", false},
      {R"({"field":"no","op":"empty"})", false},
      {R"({"field":"tags","op":"not_empty"})", true},
      // Pseudo-fields: the record's own title and times, never the payload
      // keys.
      {R"({"field":"title","op":"eq","value":"Record title"})", true},
      {R"({"field":"title","op":"contains","value":"payload"})", false},
      {R"({"field":"createdAt","op":"empty"})", true},
      {R"({"field":"updatedAt","op":"gt","value":"2023-01-01"})", true},
      {R"({"field":"updatedAt","op":"eq","value":1700000000000})", true},
      // Unknown operators and window names admit nothing.
      {R"({"field":"name","op":"like","value":"x"})", false},
      {R"({"field":"when","op":"within","value":"last_90_days"})", false},
      {R"({"field":"when","op":"not_within","value":"last_90_days"})", false},
      {R"({"field":"missing","op":"not_within","value":"last_30_days"})", true},
      {R"({"field":"when","op":"anniversary","value":"this_year"})", true},
      // Groups.
      {R"({"kind":"and","children":[]})", true},
      {R"({"kind":"or","children":[]})", false},
      {R"({"kind":"or","children":[{"field":"word","op":"eq","value":"No"},{"field":"word","op":"eq","value":"Yes"}]})",
       true},
      {R"({"kind":"and","children":[{"field":"word","op":"eq","value":"Yes"},{"field":"code","op":"eq","value":8}]})",
       false},
      {R"({"kind":"condition","field":"word","op":"eq","value":"Yes"})", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EvalFilter(F(c.filter), record), c.want) << c.filter;
  }
  // No filter at all admits the record, like an empty "and" and unlike an empty "or".
  EXPECT_TRUE(EvalFilter(nullptr, record));
}

// ResolveNode hands a node of unknown kind back unchanged, so its window operator is still there
// after the tree is resolved. Evaluation must then return false instead of trying to resolve the
// same node again without end.
TEST(EvalFilterTest, WindowOnNodeOfUnknownKindEnds) {
  const json::Object payload = Obj(R"({"when":"2024-03-10"})");
  RecordFields record{"", 0, 0, &payload};
  EXPECT_FALSE(EvalFilter(
      F(R"({"kind":"weird","field":"when","op":"within","value":"today"})"),
      record));
}

TEST(ValidateFilterTest, Messages) {
  struct Case {
    const char* filter;
    const char* want;  // "" for valid
  };
  // An operand that is not text, such as 3 for "anniversary", is reported as an empty window name.
  // The "or" case puts the fault in a child to show that children are checked as well, and that
  // the message carries no path to them.
  const Case cases[] = {
      {"null", ""},
      {R"({"kind":"and"})", ""},
      {R"({"kind":"and","children":[null]})", "filter: nil child"},
      {R"({"kind":"or","children":[{"op":"eq"}]})",
       "filter: condition without a field"},
      {R"({"field":"a","op":"like"})", R"(filter: unknown operator "like")"},
      {R"({"field":"a","op":"in","value":"x"})",
       R"(filter: "in" needs a list of values)"},
      {R"({"field":"a","op":"within","value":"last_90_days"})",
       R"(filter: unknown time window "last_90_days")"},
      {R"({"field":"a","op":"anniversary","value":3})",
       R"(filter: unknown time window "")"},
      {R"({"kind":"not","field":"a","op":"eq"})",
       R"(filter: unknown kind "not")"},
      {R"({"kind":"condition","field":"a","op":"not_within","value":"this_week"})",
       ""},
      {R"({"field":"a","op":"empty"})", ""},
  };
  for (const Case& c : cases) {
    auto st = Validate(F(c.filter));
    if (std::string_view(c.want).empty()) {
      EXPECT_TRUE(st.has_value()) << c.filter;
    } else {
      // ASSERT is needed here because the next lines read st.error(), which exists only on a
      // failed status. It also leaves the test, so later cases do not run after such a failure.
      ASSERT_FALSE(st.has_value()) << c.filter;
      EXPECT_EQ(st.error().message(), c.want);
      EXPECT_TRUE(st.error().Is(base::ErrorKind::kValidation));
    }
  }
}

TEST(FilterJsonTest, ReadsNumbersAsDoublesAndDropsUnknownKeys) {
  // The key "Kind" is capitalised on purpose: it must be accepted and written back as "kind". The
  // null child must survive reading, since Validate is what reports it.
  FilterPtr f = F(
      R"({"Kind":"and","extra":1,"children":[{"field":"n","op":"eq","value":1.10,
                      "note":"x"},null]})");
  // The operand 1.10 comes back as 1.1 because it was held as a double, which does not keep the
  // digits as written.
  EXPECT_EQ(
      json::WriteCompact(FilterToJson(f)),
      R"({"kind":"and","children":[{"field":"n","op":"eq","value":1.1},null]})");
  // Each of these has a value of the wrong kind: a number as the field, an object as the children,
  // and text in place of the whole filter.
  EXPECT_FALSE(FilterFromJson(J(R"({"field":3})")).has_value());
  EXPECT_FALSE(FilterFromJson(J(R"({"children":{}})")).has_value());
  EXPECT_FALSE(FilterFromJson(J(R"("text")")).has_value());
}

TEST(ResolveUserValueTest, ReplacesExactMeOnly) {
  // Covers "@me" alone, twice within one list, and in upper case, where the match must fail
  // because it is exact.
  FilterPtr f = F(R"({"kind":"or","children":[
      {"field":"owner","op":"eq","value":"@me"},
      {"field":"team","op":"in","value":["@me","x","@me"]},
      {"field":"owner","op":"eq","value":"@ME"}]})");
  FilterPtr r = ResolveUserValue(f, "user:u1");
  EXPECT_EQ(
      json::WriteCompact(FilterToJson(r)),
      R"({"kind":"or","children":[{"field":"owner","op":"eq","value":"user:u1"},)"
      R"({"field":"team","op":"in","value":["user:u1","x","user:u1"]},)"
      R"({"field":"owner","op":"eq","value":"@ME"}]})");
  // The input tree is left as it was.
  EXPECT_EQ(f->children[0]->value->as_string(), "@me");
  // An absent tree stays absent instead of becoming an empty filter, which would be a condition
  // without a field.
  EXPECT_EQ(ResolveUserValue(nullptr, "u"), nullptr);
}

}  // namespace
}  // namespace orvane::design
