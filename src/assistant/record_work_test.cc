// The basic record work a proposal has until a fuller one is installed:
// proposed records checked against their forms and previewed, "me" as the
// asker in a person condition and any other name left to match nobody.
#include "assistant/record_work.h"

#include <gtest/gtest.h>

#include "assistant/test_support.h"

namespace orvane::assistant {
namespace {

using testing::J;
using testing::JobsBundle;

// Of five rows two survive: the missing name, the status "maybe" and the type "nowhere" each cost
// a row.
TEST(BasicRecordWorkTest, ProposedRecordsAndTheirPreview) {
  BasicRecordWork work;
  auto b = JobsBundle();
  std::vector<DataUpdate> rows = {
      {"", "task", "", J(R"({"name":"Fix","status":"open"})").as_object()},
      {"", "task", "", J(R"({"status":"open"})").as_object()},  // no name
      {"", "task", "", J(R"({"name":"X","status":"maybe"})").as_object()},
      {"", "nowhere", "", J(R"({"name":"X"})").as_object()},
      {"", "contact", "  ", J(R"({"name":"Ada"})").as_object()}};
  // The deriver returns a fixed text, so a title of "Derived" proves that it was called for that
  // row.
  auto kept = work.ValidateDataRows(
      b.get(), rows,
      [](std::string_view, const json::Object&) { return "Derived"; });
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].title, "Derived");
  EXPECT_EQ(kept[1].title, "  ");  // only spaces is a title
  // The counts cover the kept rows, not the five proposed, and the types follow row order.
  EXPECT_EQ(
      json::WriteCompact(work.DataPreview(kept)),
      R"({"documentType":"task","count":2,"types":[{"documentType":"task","count":1},{"documentType":"contact","count":1}],"examples":[{"name":"Fix","status":"open"},{"name":"Ada"}]})");
}

TEST(BasicRecordWorkTest, PersonNamesNeverWidenACondition) {
  BasicRecordWork work;
  auto b = JobsBundle();
  PeopleSources people;
  // Knows just "me"; any other name gives an empty list, which is the case that must leave the
  // condition as written.
  people.members_named = [](std::string_view name) {
    return name == "me" ? std::vector<std::string>{"user:u1"}
                        : std::vector<std::string>{};
  };
  // The third condition puts "me" in a field that is not a person, to show that the field's type
  // decides and not the value.
  auto filter = design::FilterFromJson(J(R"({"kind":"or","children":[
      {"field":"assignee","op":"eq","value":"me"},
      {"field":"assignee","op":"eq","value":"Bob"},
      {"field":"name","op":"eq","value":"me"}]})"))
                    .value();
  // A null lister is fine here because this implementation never calls it.
  auto resolved =
      work.ResolvePersonFilters(b.get(), "task", filter, nullptr, people);
  EXPECT_EQ(
      json::WriteCompact(design::FilterToJson(resolved)),
      R"({"kind":"or","children":[{"field":"assignee","op":"eq","value":"user:u1"},{"field":"assignee","op":"eq","value":"Bob"},{"field":"name","op":"eq","value":"me"}]})");
  // An unresolved name matches no record.
  json::Object someone{{"assignee", json::Value("user:u2")}};
  // Child 1 is the "Bob" condition. Had the unresolved name been dropped, the condition could have
  // matched this record of another person.
  EXPECT_FALSE(design::EvalFilter(resolved->children[1], {"", 0, 0, &someone}));
}

// Covers both repairs in one record: the title "Acme Ltd" is no UUID, so the customer link goes,
// and the required host is absent, so the creator fills it.
TEST(BasicRecordWorkTest, ExampleRecordsOfANewApp) {
  BasicRecordWork work;
  auto form = design::ParseForm(J(R"({"documentType":"visit","fields":[
      {"name":"customer","type":"reference","reference":{"targetType":"customer"}},
      {"name":"host","type":"person","required":true}]})")
                                    .as_object())
                  .value();
  // An empty Application is enough, as the linker is built from the forms and the creator alone.
  auto linker = work.NewSampleLinker(design::Application{}, {form}, "user:u1");
  json::Object out = linker->Resolve(
      "visit", "V", J(R"({"customer":"Acme Ltd"})").as_object());
  EXPECT_EQ(json::WriteCompact(out), R"({"host":"user:u1"})");
}

}  // namespace
}  // namespace orvane::assistant
