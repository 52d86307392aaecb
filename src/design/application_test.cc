/*
 * Checks the rules for an application design and the JSON written for one. Both tests start from
 * payload text and go through ParseApplication, so they cover reading as well. The first compares
 * whole messages from a table of payloads; the second compares the complete output, key order
 * included.
 */
#include "design/application.h"

#include <gtest/gtest.h>

#include "design/test_json.h"

namespace orvane::design {
namespace {

using test_json::Obj;

TEST(ValidateApplicationTest, Rules) {
  struct Case {
    const char* payload;
    const char* want;
  };
  // An empty expected text means the design is valid. The last row names a view that does not
  // exist, which is allowed.
  const Case cases[] = {
      {R"({"name":" "})", ""},
      {R"({"name":""})", "application: missing name"},
      {R"({"name":"a","documentTypes":[{"name":"task"},{"name":"Task"}]})", ""},
      {R"({"name":"a","documentTypes":[{"name":"task"},{"name":"task"}]})",
       R"(application: duplicate document type "task")"},
      {R"({"name":"a","documentTypes":[{"label":"x"}]})",
       "application: document type without a name"},
      {R"({"name":"a","roles":[{"name":"r"},{"name":""}]})",
       "application: role without a name"},
      {R"({"name":"a","roles":[{"name":"r"},{"name":"r"}]})",
       R"(application: duplicate role "r")"},
      {R"({"name":"a","navigation":[{"label":"Home"}]})",
       "application: navigation item without a view or dashboard reference"},
      {R"({"name":"a","navigation":[{"view":"no such view"},{"dashboard":"d"}]})",
       ""},
  };
  for (const Case& c : cases) {
    auto app = ParseApplication(Obj(c.payload));
    // Faulty designs must still parse: the rules are enforced by the validation step alone.
    ASSERT_TRUE(app.has_value()) << c.payload;
    auto st = ValidateApplication(&*app);
    if (std::string_view(c.want).empty()) {
      EXPECT_TRUE(st.has_value()) << c.payload;
    } else {
      ASSERT_FALSE(st.has_value()) << c.payload;
      EXPECT_EQ(st.error().message(), c.want);
    }
  }
  EXPECT_EQ(ValidateApplication(nullptr).error().message(), "application: nil");
}

// The empty readers list and the empty role label vanish, while the empty search list of "b" stays
// as null. The search types and the display keys come out sorted, and 1.50 is written as 1.5.
TEST(ApplicationTest, WritesOnlyWhatItHolds) {
  auto app =
      ParseApplication(Obj(R"({"name":"a","securityDefaults":{"readers":[]},
      "search":{"task":["title","notes"],"b":[]},"display":{"density":"compact","accent":"#3E6DA6","ratio":1.50},
      "roles":[{"name":"boss","label":""}]})"));
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(
      json::WriteCompact(json::Value(ApplicationPayload(*app))),
      R"({"name":"a","search":{"b":null,"task":["title","notes"]},)"
      R"("roles":[{"name":"boss"}],)"
      R"("display":{"accent":"#3E6DA6","density":"compact","ratio":1.5}})");
  // No types are declared here, so an arbitrary name is known; the second design declares one and
  // then matches by exact case.
  EXPECT_TRUE(app->KnowsDocType("anything"));
  auto typed = ParseApplication(
      Obj(R"({"name":"a","documentTypes":[{"name":"task"}]})"));
  EXPECT_TRUE(typed->KnowsDocType("task"));
  EXPECT_FALSE(typed->KnowsDocType("Task"));
}

}  // namespace
}  // namespace orvane::design
