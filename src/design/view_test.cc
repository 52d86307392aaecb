/*
 * Runs views through parsing, validation and writing back to JSON, comparing exact error texts and
 * exact output. The first test feeds a table of payloads to ParseView and then ValidateView,
 * against an app with a document type, one without, or none at all. The second parses a payload
 * with its layouts, sort keys and grouping filled in and expects ViewPayload to give back the same
 * text, apart from the colour map's order.
 */
#include "design/view.h"

#include <gtest/gtest.h>

#include "design/application.h"
#include "design/test_json.h"

namespace orvane::design {
namespace {

using test_json::Obj;

TEST(ValidateViewTest, Rules) {
  const Application typed = *ParseApplication(
      Obj(R"({"name":"a","documentTypes":[{"name":"task"}]})"));
  // With no document types declared there is nothing to check a name against, so "note" passes
  // here and with a null app, but fails against typed.
  const Application untyped = *ParseApplication(Obj(R"({"name":"a"})"));
  struct Case {
    const char* payload;
    const Application* app;
    const char* want;
  };
  // The payload with two columns reports the second one: a field the app never declared, such as
  // "ghost", is no error, while a column with just a label is.
  const Case cases[] = {
      {R"({"name":"v","documentType":"task"})", &typed, ""},
      {R"({"documentType":"task"})", &typed, "view: missing name"},
      {R"({"name":"v"})", &typed, "view v: missing document type"},
      {R"({"name":"v","documentType":"note"})", &typed,
       R"(view v: unknown document type "note")"},
      {R"({"name":"v","documentType":"note"})", &untyped, ""},
      {R"({"name":"v","documentType":"note"})", nullptr, ""},
      {R"({"name":"v","documentType":"task","displayMode":"Table"})", &typed,
       R"(view v: unknown display mode "Table")"},
      {R"({"name":"v","documentType":"task","displayMode":"timeline"})", &typed,
       ""},
      {R"({"name":"v","documentType":"task","filter":{"op":"eq","value":1}})",
       &typed, "view v: filter: condition without a field"},
      {R"({"name":"v","documentType":"task","columns":[{"field":"ghost"},{"label":"x"}]})",
       &typed, "view v: column without a field"},
      {R"({"name":"v","documentType":"task","sort":[{"desc":true}]})", &typed,
       "view v: sort key without a field"},
  };
  for (const Case& c : cases) {
    auto view = ParseView(Obj(c.payload));
    // Parsing has to succeed even for payloads that break a rule; refusing them is left to
    // ValidateView.
    ASSERT_TRUE(view.has_value()) << c.payload;
    auto st = ValidateView(&*view, c.app);
    if (std::string_view(c.want).empty()) {
      EXPECT_TRUE(st.has_value()) << c.payload;
    } else {
      ASSERT_FALSE(st.has_value()) << c.payload;
      EXPECT_EQ(st.error().message(), c.want);
    }
  }
  EXPECT_EQ(ValidateView(nullptr, nullptr).error().message(), "view: nil");
}

TEST(ViewTest, FullShapeRoundTrips) {
  const char* payload =
      R"({"name":"Board","documentType":"task","filter":{"field":"a","op":"empty"},)"
      R"("columns":[{"field":"a","label":"A","width":"wide"}],"sort":[{"field":"title","desc":true},{"field":"b"}],)"
      R"("groupBy":{"field":"status","colorMap":{"open":"green","closed":"grey"}},)"
      R"("searchFields":["a"],"displayMode":"board",)"
      R"("cardLayout":{"title":"a","subtitle":"b","highlight":"c","avatar":"d","date":"e"},)"
      R"("calendarLayout":{"start":"s","end":"e","allDay":"ad","color":"c","window":"w"},)"
      R"("colorBy":"status","actions":["x"],"icon":"kanban"})";
  auto view = ParseView(Obj(payload));
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->card_layout->FieldNames(),
            (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(view->calendar_layout->FieldNames(),
            (std::vector<std::string>{"s", "e", "ad", "c", "w"}));
  std::string written = json::WriteCompact(json::Value(ViewPayload(*view)));
  // The colour map is a table: written in key order.
  std::string want = payload;
  // 30 is the length of the two pairs as typed: 14 characters for open, a comma, 15 for closed.
  // The texts are compared whole, so the rest of the payload must already be in the order the
  // writer uses.
  want.replace(want.find(R"("open":"green","closed":"grey")"), 30,
               R"("closed":"grey","open":"green")");
  EXPECT_EQ(written, want);
}

}  // namespace
}  // namespace orvane::design
