/*
 * Runs MemberOf over a table of JSON texts, well formed and broken, and compares each answer with
 * the value's text exactly as written, quotes and brackets included.
 */
#include "appdb/head_payload.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::appdb {
namespace {

// Members found in texts whose strings hold quotes, backslashes and the
// member's name, escaped or not, each against the member as written.
TEST(MemberOfTest, FindsTheMemberPastStringsOfEveryShape) {
  struct Case {
    std::string_view text;
    std::string_view key;
    std::optional<std::string_view> want;
  };
  // A quote ends a string only after an even run of backslashes: in the fourth row three stand
  // before the first inner quote, so it is escaped, while the six in the fifth row pair off and
  // the next quote closes. A key inside a nested object does not count, and a text that breaks
  // off, lacks a comma or is an array gives nullopt.
  const std::vector<Case> cases = {
      {R"({"a":1,"notes":"x"})", R"("notes")", R"("x")"},
      {R"({"a":"say \"notes\":1","notes":2})", R"("notes")", "2"},
      {R"({"a":"ends in a backslash \\","notes":3})", R"("notes")", "3"},
      {R"({"a":"\\\"","notes":4})", R"("notes")", "4"},
      {R"({"a":"\\\\\\","b":"q"})", R"("b")", R"("q")"},
      {R"({"a":{"notes":"inner"},"notes":"outer"})", R"("notes")",
       R"("outer")"},
      {R"({"a":["]","{"],"notes":[1,"}"]})", R"("notes")", R"([1,"}"])"},
      {R"({"no\"tes":1,"notes":5})", R"("notes")", "5"},
      {R"({"a":"unicode é and \u0022","notes":6})", R"("notes")", "6"},
      {R"({"notes":"a long text without an escape in it at all"})",
       R"("notes")", R"("a long text without an escape in it at all")"},
      {R"({"a":"x"})", R"("notes")", std::nullopt},
      {R"({"a":"never closed})", R"("notes")", std::nullopt},
      {R"({"a":"cut after a backslash \)", R"("notes")", std::nullopt},
      {R"({"a":"x" "notes":1})", R"("notes")", std::nullopt},
      {R"(["notes",1])", R"("notes")", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MemberOf(c.text, c.key), c.want);
  }
}

}  // namespace
}  // namespace orvane::appdb
