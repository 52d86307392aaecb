// The claim test and the access safeguards as tables of texts and changes.
#include "assistant/claims.h"

#include <gtest/gtest.h>

#include "assistant/test_support.h"

namespace orvane::assistant {
namespace {

using testing::J;
using testing::JobsContext;

// Several rows join a phrase that would be a claim on its own with one excuse, so a wrong result
// points at that excuse. The row with a support address holds only while SupportEmail() returns
// that same address.
TEST(ClaimsTest, WhatCountsAsAClaim) {
  struct Case {
    std::string text;
    bool claims;
  };
  const std::vector<Case> cases = {
      {"", false},
      {"I'll add a priority field.", true},
      {"I’ll add a priority field.", true},  // curly apostrophe
      {"I will set the status to done", true},
      {"I'll settle this later", false},  // "set " needs its blank
      {"Here's a proposed layout for the board.", true},
      {"I'll add it if you want.", false},
      {"Let me know and I'll add it.", false},
      {"I'll add it by hand for you.", false},
      {"Write to support@orvaneforms.com and I'll add it.", false},
      {"I'll add nothing: it has not been asked.", false},
      {"I can’t add that, I'll add a note instead? No.", false},
      {"Added a priority field and I think it helps.", true},
      {"- created the view", true},
      {"• Created the view", true},
      {"The field was added to the form.", false},
      {"I'll add it.\nI did not remove anything.", true},  // judged by line
      {"Shall I add a field? I'll add it", true},
      {"I have updated the records", true},
  };
  for (const Case& c : cases) {
    // The text is printed on failure to name the row, and EXPECT lets the remaining rows run.
    EXPECT_EQ(ClaimsAction(c.text), c.claims) << c.text;
  }
}

// Covers the three ways through the splitter: stops and line ends that split, a dot inside a word
// that does not, and a blank text that comes back as it was.
TEST(ClaimsTest, SentencesEndAtStopsAndLines) {
  EXPECT_EQ(SplitSentences("One. Two!\nThree? four"),
            (std::vector<std::string>{"One.", "Two!", "Three?", "four"}));
  EXPECT_EQ(SplitSentences("v1.2 is out"),
            (std::vector<std::string>{"v1.2 is out"}));
  EXPECT_EQ(SplitSentences("   "), (std::vector<std::string>{"   "}));
}

// Rows such as "only the technician can edit jobs" contain none of the access stems, so they pass
// through the word pair alone. "restrict the tasks" and "Who can see these?" are settled by the
// substrings.
TEST(ClaimsTest, SecurityIntentOfAMessage) {
  struct Case {
    std::string message;
    bool intent;
  };
  const std::vector<Case> cases = {
      {"only the technician can edit jobs", true},
      {"just view the list; also rename it", true},  // pair anywhere
      {"only three fields please", false},           // no access verb
      {"only the reviewers", false},                 // "view" only inside
      {"restrict the tasks", true},
      {"make the field roles_count", true},  // "role" as a substring
      {"Who can see these?", true},
      {"nobody should read this", true},
      {"add a due date", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ExplicitSecurityIntent(c.message), c.intent) << c.message;
}

TEST(ClaimsTest, ChangesThatTouchSecurity) {
  auto ctx = JobsContext();
  // Wraps a bare list of operations in the object that ParseChange expects, so that each row holds
  // only its operations.
  auto change = [](std::string_view ops) {
    return design::ParseChange(
               J(std::string(R"({"operations":)") + std::string(ops) + "}")
                   .as_object())
        .value();
  };
  struct Case {
    std::string name;
    std::string ops;
    bool touches;
  };
  // The renamed application counts as harmless only because its roles and security defaults parse
  // equal to those of the application in JobsContext, so giving that sample roles or default
  // readers would turn the row around. The form access row carries no rules at all, as the name of
  // the operation decides.
  const std::vector<Case> cases = {
      {"field with null visibility",
       R"([{"op":"update_field","params":{"documentType":"task","name":"name","field":{"name":"name","type":"text","visibility":null}}}])",
       false},
      {"field with a visibility rule",
       R"([{"op":"add_field","params":{"documentType":"task","field":{"name":"x","type":"text","visibility":{"roles":["role:owner"]}}}}])",
       true},
      {"application renamed",
       R"([{"op":"update_application","params":{"application":{"name":"Other","documentTypes":[{"name":"task"},{"name":"contact"}]}}}])",
       false},
      {"application with a default reader",
       R"([{"op":"update_application","params":{"application":{"name":"Jobs","securityDefaults":{"readers":["role:owner"]}}}}])",
       true},
      {"form access",
       R"([{"op":"update_form_access","params":{"documentType":"task"}}])",
       true},
      {"a view", R"([{"op":"remove_view","params":{"name":"tasks"}}])", false},
  };
  for (const Case& c : cases) {
    // Kept in a variable because ChangeTouchesSecurity takes a pointer.
    design::Change ch = change(c.ops);
    EXPECT_EQ(ChangeTouchesSecurity(ctx.Bundle(), &ch), c.touches) << c.name;
  }
}

// The reader rules cover three cases: a broad role beside another one, a broad role in a rule
// without fields, and a rule with fields but no audience. The author rule shows that a single user
// stays when "role:designer" goes.
TEST(ClaimsTest, NarrowingKeepsRolesOfRulesWithoutFields) {
  json::Object params = J(R"({"access":{
      "readers":[{"audience":["role:editor","role:manager"],"fields":["technician"]},
                 {"audience":["role:editor"]},
                 {"fields":["technician"]}],
      "authors":[{"audience":["role:designer","user:1"],"fields":["x"]}]}})")
                            .as_object();
  NarrowAccessParams(params);
  // Comparing the written text also pins the order of keys. An audience that was already there
  // keeps its place, while the one created for the third reader rule comes after "fields".
  EXPECT_EQ(
      json::WriteCompact(params),
      R"({"access":{"readers":[{"audience":["role:manager"],"fields":["technician"]},{"audience":["role:editor"]},{"fields":["technician"],"audience":[]}],"authors":[{"audience":["user:1"],"fields":["x"]}]}})");
}

TEST(ClaimsTest, GuardHoldsBackOrMarks) {
  auto ctx = JobsContext();
  // Builds a fresh proposal for each half, since GuardSecurity changes the one it is given. The
  // operation counts as touching access whatever the context holds.
  auto proposal = [] {
    Proposal p;
    p.change =
        design::ParseChange(
            J(R"({"operations":[{"op":"update_form_access","params":{"documentType":"task"}}]})")
                .as_object())
            .value();
    return p;
  };
  // The message has no access stem and no word pair, so the change must go and the flag must be
  // set.
  Proposal held = proposal();
  GuardSecurity("tidy the list", held, ctx);
  EXPECT_FALSE(held.change.has_value());
  EXPECT_TRUE(held.access_needs_confirming);
  EXPECT_EQ(held.security_impact,
            "The proposed operations would have changed who can see or edit "
            "documents.");
  // The proposal started without warnings, so the one counted here is the guard's own.
  ASSERT_EQ(held.warnings.size(), 1u);

  Proposal asked = proposal();
  // Set beforehand to show that a requested change keeps its existing warnings and gains no
  // standard one. The impact is left empty, so the guard fills it in.
  asked.warnings = {"model's own"};
  GuardSecurity("hide tasks from editors", asked, ctx);
  EXPECT_TRUE(asked.change.has_value());
  EXPECT_EQ(asked.security_impact,
            "This change affects who can see or edit documents.");
  EXPECT_EQ(asked.warnings, (std::vector<std::string>{"model's own"}));
}

}  // namespace
}  // namespace orvane::assistant
