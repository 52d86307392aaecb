/*
 * Checks the short summary of child rows: which form fields it shows, which payload values and
 * names a row gets, and which reference field or task list ties a child to its parent. Forms and
 * payloads are written as JSON, and MakeForm turns form text into a Form. CountingLabeler answers
 * for people and records from a map, and its counter shows how many lookups reached it through
 * ViewLabels.
 */
#include "design/child_summary.h"

#include <gtest/gtest.h>

#include <map>

#include "design/test_json.h"

namespace orvane::design {
namespace {

using test_json::J;
using test_json::Obj;

// A parse failure marks the test as failed, but an empty form is still returned, because a fatal
// ASSERT cannot be used in a function with a return value. The caller goes on, so further failures
// may follow the first.
Form MakeForm(std::string_view json) {
  auto f = FormFromJson(J(json));
  EXPECT_TRUE(f.has_value()) << (f ? "" : f.error().message());
  return f ? *f : Form{};
}

// Names the people and records it was told of, and counts every question.
class CountingLabeler : public ViewLabeler {
 public:
  std::map<std::string, std::string, std::less<>> names;
  int asked = 0;
  std::string PersonName(std::string_view id) override { return Ask(id); }
  std::string ReferenceTitle(std::string_view id) override { return Ask(id); }

 private:
  // The counter goes up before the lookup, so misses count too. An unknown id and an id mapped to
  // empty text give the same answer.
  std::string Ask(std::string_view id) {
    ++asked;
    auto it = names.find(id);
    return it == names.end() ? "" : it->second;
  }
};

TEST(ChildSummaryTest, PicksOneFieldPerKindInFormOrder) {
  constexpr std::string_view kTask = R"({"documentType":"task","fields":[
      {"name":"due","type":"date"},
      {"name":"assignee","type":"person"},
      {"name":"status","type":"select","options":["open","done"]},
      {"name":"notes","type":"text"},
      {"name":"hours","type":"number"},
      {"name":"more_notes","type":"text"},
      {"name":"watchers","type":"people"},
      {"name":"cost","type":"currency"}]})";
  Form task = MakeForm(kTask);
  // due, assignee, status, notes and hours each take their kind's place. more_notes is a second
  // text field and stays out, and so do watchers and cost, which follow a person and a number
  // field.
  EXPECT_EQ(ChildSummaryFields(&task, "", {}),
            (std::vector<std::string>{"due", "assignee", "status", "notes",
                                      "hours"}));

  // A reference field takes the place of the text field.
  Form linked = task;
  Field project;
  project.name = "project";
  project.type = "reference";
  project.reference.emplace();
  project.reference->target_type = "project";
  linked.fields.push_back(project);
  // project stands last because it was appended to the form: the result keeps form order even when
  // a later field pushes out an earlier one.
  EXPECT_EQ(ChildSummaryFields(&linked, "", {}),
            (std::vector<std::string>{"due", "assignee", "status", "hours",
                                      "project"}));
  // The title field and excluded names never count: the next of the kind
  // steps in.
  EXPECT_EQ(ChildSummaryFields(&task, "notes", {"due", "status"}),
            (std::vector<std::string>{"assignee", "hours", "more_notes"}));
  EXPECT_TRUE(ChildSummaryFields(nullptr, "", {}).empty());
}

TEST(ChildSummaryTest, RowValuesLeaveOutEmptiesAndLabelOnlyWhatIsNamed) {
  Form form = MakeForm(R"({"documentType":"task","fields":[
      {"name":"status","type":"select","options":["open"]},
      {"name":"project","type":"reference",
       "reference":{"targetType":"project"}},
      {"name":"hours","type":"number"},
      {"name":"owner","type":"person"},
      {"name":"due","type":"date"}]})");
  CountingLabeler labeler;
  labeler.names = {{"user:me", "You"}, {"p-1", "Roof"}};

  struct Case {
    const char* name;
    const char* payload;
    const char* values;  // "" for none
    const char* labels;  // "" for none
  };
  // Values come in form order, not payload order: the second case gives owner first, yet project
  // is written first. The date there gets no label, and unrelated is dropped since the form has no
  // such field.
  const Case cases[] = {
      {"empties left out, zero stays",
       R"({"status":"","project":[],"hours":0,"owner":null})", R"({"hours":0})",
       ""},
      {"named person and record labelled",
       R"({"owner":"user:me","project":"p-1","due":"2024-05-01"})",
       R"({"project":"p-1","owner":"user:me","due":"2024-05-01"})",
       R"({"project":"Roof","owner":"You"})"},
      {"someone unknown keeps the value without a label",
       R"({"owner":"user:other","status":"open"})",
       R"({"status":"open","owner":"user:other"})", ""},
      {"nothing shown", R"({"unrelated":1})", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Object payload = Obj(c.payload);
    RowValues got = ChildRowSummary(&form, "", &payload, &labeler, {});
    // A missing object is written as empty text, which keeps it apart from a present but empty
    // one, {}.
    EXPECT_EQ(got.values ? json::WriteCompact(*got.values) : "", c.values);
    EXPECT_EQ(got.labels ? json::WriteCompact(*got.labels) : "", c.labels);
  }
  EXPECT_FALSE(ChildRowSummary(&form, "", nullptr, &labeler, {}).values);
  // Without a labeler nothing is named, and the row still shows its values.
  json::Object payload = Obj(R"({"owner":"user:me"})");
  RowValues bare = ChildRowSummary(&form, "", &payload, nullptr, {});
  EXPECT_TRUE(bare.values.has_value());
  EXPECT_FALSE(bare.labels.has_value());
}

TEST(ChildSummaryTest, LabelContextAsksOncePerValueAndFollowsRetypedFields) {
  Form form = MakeForm(R"({"documentType":"t","fields":[
      {"name":"a","type":"reference","reference":{"targetType":"x"}},
      {"name":"b","type":"reference","reference":{"targetType":"x"}},
      {"name":"was_person","type":"text"},
      {"name":"was_link","type":"text",
       "shelvedReference":{"targetType":"x"}}]})");
  CountingLabeler labeler;
  const std::string id = "0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e6f";
  labeler.names = {{"gone", ""}, {id, "Kept"}, {"user:" + id, "Ann"}};
  ViewLabels labels(&labeler);
  json::Value gone("gone");
  EXPECT_FALSE(labels.FieldLabel(form.FieldByName("a"), &gone));
  // Field b holds the same value as a, so the second call is answered from what the first one
  // learned and the counter stays at 1.
  EXPECT_FALSE(labels.FieldLabel(form.FieldByName("b"), &gone));
  EXPECT_EQ(labeler.asked, 1);  // an empty answer is remembered too

  json::Value person("user:" + id);
  json::Value link(id);
  // The text field was_person has no reference left, yet the user: prefix is enough to recognise a
  // person.
  EXPECT_EQ(labels.FieldLabel(form.FieldByName("was_person"), &person), "Ann");
  // A bare id carries no such mark; here the shelved reference tells that the text is a link.
  EXPECT_EQ(labels.FieldLabel(form.FieldByName("was_link"), &link), "Kept");
  // A plain text field holding a UUID is just text.
  Field plain;
  plain.name = "p";
  plain.type = "text";
  EXPECT_FALSE(labels.FieldLabel(&plain, &link));
  json::Value number = J("5");
  EXPECT_FALSE(labels.FieldLabel(form.FieldByName("a"), &number));
}

TEST(ChildSummaryTest, ReferenceFieldsTargetingAType) {
  Form form = MakeForm(R"({"documentType":"line","fields":[
      {"name":"order","type":"reference","reference":{"targetType":"order"}},
      {"name":"either","type":"reference",
       "reference":{"targetTypes":["quote","order"]}},
      {"name":"product","type":"reference",
       "reference":{"targetType":"product"}},
      {"name":"order_note","type":"text"}]})");
  // either qualifies through one entry of its targetTypes list; order_note is plain text and its
  // name does not help it.
  EXPECT_EQ(ReferenceFieldsTargeting(&form, "order"),
            (std::vector<std::string>{"order", "either"}));
  EXPECT_TRUE(ReferenceFieldsTargeting(&form, "invoice").empty());
  EXPECT_TRUE(ReferenceFieldsTargeting(&form, "").empty());
  EXPECT_TRUE(ReferenceFieldsTargeting(nullptr, "order").empty());
}

TEST(ChildSummaryTest, TaskCollectionIsTheFirstTaskListWithADoneField) {
  auto app = ParseApplication(Obj(R"({"name":"Jobs","documentTypes":[
      {"name":"job"},
      {"name":"chore","kind":"task","doneField":"done"},
      {"name":"step","kind":"task","doneField":"state","doneValue":"Done"},
      {"name":"memo","kind":"note","bodyField":"text"}]})"));
  ASSERT_TRUE(app.has_value()) << app.error().message();
  // Each form made here points at job, which makes its type a child of job. extra is spliced in
  // after that first field, so it must be empty or start with a comma.
  auto form = [](std::string type, std::string extra) {
    return MakeForm(R"({"documentType":")" + type +
                    R"(","fields":[{"name":"job","type":"reference",
                      "reference":{"targetType":"job"}})" +
                    extra + "]}");
  };
  // step comes before chore in this list, so the expected chore shows that the order of the forms
  // does not decide.
  auto bundle = NewBundle(
      *app,
      {MakeForm(R"({"documentType":"job","fields":[{"name":"name",
           "type":"text"}]})"),
       form("memo", ""), form("step", R"(,{"name":"state","type":"select",
           "options":["Open","Done"]})"),
       form("chore", R"(,{"name":"done","type":"checkbox"})")},
      {});
  ASSERT_TRUE(bundle.has_value()) << bundle.error().message();
  // Related lists come by label: Chores, Memos, Steps.
  TaskCollection found = TaskChildCollection(&*bundle, "job");
  ASSERT_TRUE(found.found);
  EXPECT_EQ(found.child_type, "chore");
  EXPECT_EQ(found.via, "job");
  EXPECT_EQ(found.done_field, "done");
  // chore declares a doneField but no doneValue; step would have given Done.
  EXPECT_EQ(found.done_value, "");
  EXPECT_FALSE(TaskChildCollection(&*bundle, "chore").found);
  EXPECT_FALSE(TaskChildCollection(nullptr, "job").found);
}

}  // namespace
}  // namespace orvane::design
