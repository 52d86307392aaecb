/*
 * Checks how a form's access rules are validated, turned into reader and author lists for one
 * record, compared, and written back as JSON. The tests make their forms with MakeForm, which
 * joins one shared field list to the rule text of the case, so a rule can only refer to fields in
 * that list unless an unknown field is the point of the case. The two larger tests are tables: a
 * row holds the rules and the expected result, and a loop at the end runs the rows. Messages are
 * compared whole, so a change of wording in the validator needs the same change here.
 */
#include "design/access.h"

#include <gtest/gtest.h>

#include "design/form.h"
#include "design/test_json.h"

namespace orvane::design {
namespace {

using test_json::J;
using test_json::Obj;

// The types are chosen for the rules that treat them differently: three that can grant access,
// three that conditions are tried on, and a text field for the refusal. "status" lists its options
// while "free" has none, so the value "gone" is refused on the first and "any" is accepted on the
// second.
constexpr const char* kFields = R"([
  {"name":"owner","type":"person"},
  {"name":"team","type":"people"},
  {"name":"crew","type":"group"},
  {"name":"status","type":"select","options":["open","closed"]},
  {"name":"free","type":"select"},
  {"name":"private","type":"checkbox"},
  {"name":"notes","type":"text"}])";

// The access text is spliced in unquoted, so it must be valid JSON itself. That also lets a caller
// pass the word null to get a form without rules.
Form MakeForm(const std::string& access) {
  auto f =
      FormFromJson(J(R"({"documentType":"task","fields":)" +
                     std::string(kFields) + R"(,"access":)" + access + "}"));
  EXPECT_TRUE(f.has_value()) << access;
  // A fatal assertion cannot be used in a function that returns a value, so a failed parse is
  // recorded above and an empty form lets the caller carry on.
  return f ? *f : Form{};
}

TEST(ValidateAccessTest, Messages) {
  // A complete group identity, so that the first row shows the three accepted prefixes side by
  // side.
  const char* kG = "group:0e6d4a0c-3f55-4d5e-9a43-1b2c3d4e5f60";
  struct Case {
    std::string access;
    const char* want;
  };
  // An empty expected text means the rules must pass. Rule numbers in the messages start at one
  // and count separately for readers and authors: the second entry of "authors" is reported as
  // "author rule 2".
  const Case cases[] = {
      {R"({"readers":[{"audience":["role:manager","user:u1",")" +
           std::string(kG) +
           R"("]}],"authors":[{"fields":["owner","team","crew"]}]})",
       ""},
      {R"({"readers":[{}]})",
       "form task: reader rule 1: grants nobody \u2014 add people, groups, "
       "roles, or a person field"},
      {R"({"readers":[{"audience":["user:"]}]})",
       "form task: reader rule 1: audience entry \"user:\" is not a user:, "
       "group:, or role: "
       "identity"},
      {R"({"readers":[{"audience":["team:x"]}]})",
       "form task: reader rule 1: audience entry \"team:x\" is not a user:, "
       "group:, or role: "
       "identity"},
      {R"({"authors":[{"audience":["role:a"]},{"fields":["ghost"]}]})",
       "form task: author rule 2: field \"ghost\" does not exist on this form"},
      {R"({"readers":[{"fields":["notes"]}]})",
       "form task: reader rule 1: field \"notes\" is a text field \u2014 only "
       "person, people, "
       "and group fields can grant access"},
      {R"({"readers":[{"audience":["role:a"],"when":{"field":"ghost","values":["x"]}}]})",
       "form task: reader rule 1: condition field \"ghost\" does not exist on "
       "this form"},
      {R"({"readers":[{"audience":["role:a"],"when":{"field":"owner","values":["x"]}}]})",
       "form task: reader rule 1: condition field \"owner\" is a person field "
       "\u2014 conditions "
       "work on select, multiselect, and checkbox fields"},
      {R"({"readers":[{"audience":["role:a"],"when":{"field":"status","values":[]}}]})",
       "form task: reader rule 1: condition on \"status\" has no values"},
      {R"({"readers":[{"audience":["role:a"],"when":{"field":"private","values":["yes"]}}]})",
       "form task: reader rule 1: condition value \"yes\" \u2014 a checkbox is "
       "true or false"},
      {R"({"readers":[{"audience":["role:a"],"when":{"field":"status","values":["gone"]}}]})",
       "form task: reader rule 1: condition value \"gone\" is not an option of "
       "field \"status\""},
      {R"({"readers":[{"audience":["role:a"],"when":{"field":"free","values":["any"]}}]})",
       ""},
  };
  for (const Case& c : cases) {
    Form form = MakeForm(c.access);
    auto st = ValidateAccess(form);
    if (std::string_view(c.want).empty()) {
      EXPECT_TRUE(st.has_value())
          << c.access << ": " << (st ? "" : st.error().message());
    } else {
      // Fatal, because the next line reads the error, which exists only when validation failed.
      ASSERT_FALSE(st.has_value()) << c.access;
      EXPECT_EQ(st.error().message(), c.want);
    }
  }
}

TEST(EffectiveSecurityTest, Lists) {
  // Sorts after "role:viewer", since "r" comes before "u"; the row that adds authors to readers
  // depends on that order.
  const char* kU = "user:9b1deb4d-3b7d-4bad-9bdd-2b0d7b3dcb6d";
  struct Case {
    const char* access;
    std::string payload;
    std::vector<std::string> readers;
    std::vector<std::string> authors;
  };
  // An empty readers list means no restriction, while "nobody" means that rules exist but none
  // applied. A checkbox missing from the record counts as false, so the payload {} meets a
  // condition on "false". In the people field the bare prefix "role:" still counts as an identity,
  // although validation refuses "user:" as an audience entry.
  const Case cases[] = {
      // Conditions that hold for no record leave the side to nobody.
      {R"({"readers":[{"audience":["role:a"],"when":{"field":"status","values":["closed"]}}]})",
       R"({"status":"open"})",
       {"nobody"},
       {}},
      // Only author rules: readers stay open to everyone.
      {R"({"authors":[{"fields":["owner"]}]})",
       R"({"owner":")" + std::string(kU) + "\"}",
       {},
       {kU}},
      // Authors are added to readers, sorted.
      {R"({"readers":[{"audience":["role:viewer"]}],"authors":[{"fields":["owner"]}]})",
       R"({"owner":")" + std::string(kU) + "\"}",
       {"role:viewer", kU},
       {kU}},
      // Only identity texts count from a people field.
      {R"({"readers":[{"fields":["team"]}]})",
       R"({"team":["user:a",5,"Alice","group:g1","role:"]})",
       {"group:g1", "role:", "user:a"},
       {}},
      // A checkbox condition holds only for the JSON value true.
      {R"({"readers":[{"audience":["role:a"],"when":{"field":"private","values":["true"]}}]})",
       R"({"private":"true"})",
       {"nobody"},
       {}},
      {R"({"readers":[{"audience":["role:a"],"when":{"field":"private","values":["true"]}}]})",
       R"({"private":true})",
       {"role:a"},
       {}},
      {R"({"readers":[{"audience":["role:a"],"when":{"field":"private","values":["false"]}}]})",
       R"({})",
       {"role:a"},
       {}},
      // A multiselect-like list holds when any text element is listed.
      {R"({"readers":[{"audience":["role:a"],"when":{"field":"status","values":["closed"]}}]})",
       R"({"status":["open","closed"]})",
       {"role:a"},
       {}},
  };
  for (const Case& c : cases) {
    Form form = MakeForm(c.access);
    EffectiveLists lists = EffectiveSecurity(&form, Obj(c.payload));
    // Expected even where the result is "nobody": the flag tells whether the form has rules, not
    // whether one of them matched.
    EXPECT_TRUE(lists.has_rules);
    EXPECT_EQ(lists.readers, c.readers) << c.access << " " << c.payload;
    EXPECT_EQ(lists.authors, c.authors) << c.access << " " << c.payload;
  }
  // Two empty rule lists and a null form must both report no rules, so that neither is mistaken
  // for a form that shuts everyone out.
  Form none = MakeForm(R"({"readers":[],"authors":[]})");
  EXPECT_FALSE(EffectiveSecurity(&none, json::Object()).has_rules);
  EXPECT_FALSE(EffectiveSecurity(nullptr, json::Object()).has_rules);
}

// Also covers a null form, which equals a form whose access is null. Comparison goes rule by rule
// in order, so the same two rules swapped are unequal.
TEST(AccessRulesEqualTest, EmptyEqualsAbsentAndOrderCounts) {
  Form empty = MakeForm(R"({"readers":[],"authors":[]})");
  Form absent = MakeForm("null");
  EXPECT_TRUE(AccessRulesEqual(&empty, &absent));
  EXPECT_TRUE(AccessRulesEqual(&absent, nullptr));
  Form ab = MakeForm(
      R"({"readers":[{"audience":["role:a"]},{"audience":["role:b"]}]})");
  Form ba = MakeForm(
      R"({"readers":[{"audience":["role:b"]},{"audience":["role:a"]}]})");
  // The unknown key "x" must not take part in the comparison, so this form equals the first one.
  Form ab2 = MakeForm(
      R"({"readers":[{"audience":["role:a"],"x":1},{"audience":["role:b"]}]})");
  EXPECT_FALSE(AccessRulesEqual(&ab, &ba));
  EXPECT_TRUE(AccessRulesEqual(&ab, &ab2));
  EXPECT_FALSE(AccessRulesEqual(&ab, &absent));
}

// Unknown keys are dropped at three depths: beside the rule lists, inside a rule and inside its
// condition. The absent authors list must not come back as an empty one.
TEST(FormAccessJsonTest, DropsUnknownKeys) {
  Form form = MakeForm(
      R"({"readers":[{"audience":["role:a"],"extra":1,"when":{"field":"status","values":["open"],"x":2}}],"note":"n"})");
  EXPECT_EQ(
      json::WriteCompact(FormAccessToJson(*form.access)),
      R"({"readers":[{"audience":["role:a"],"when":{"field":"status","values":["open"]}}]})");
  EXPECT_TRUE(HasAccessRules(form));
}

}  // namespace
}  // namespace orvane::design
