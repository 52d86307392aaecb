/*
 * Checks the JSON that ComputeViewDataAt answers for a view: which fields and labels a row
 * carries, how records fall into groups, and what comes back for empty or failing input.
 * TaskBundle supplies one form with fields of many types, Rec makes the records, and Compute runs
 * a view over them at a fixed time. A callback and a Labeler take the place of the store, so each
 * test sets all the data that the view sees. Rows are mostly compared as compact JSON text, which
 * pins the order of members as well as their values.
 */
#include "design/view_compute.h"

#include <gtest/gtest.h>

#include "design/test_json.h"

namespace orvane::design {
namespace {

using test_json::J;
using test_json::Obj;

// Counts every question in `asked`, whatever the answer, so a test can tell whether answers are
// remembered. An empty string means that there is no name to show.
class Labeler : public ViewLabeler {
 public:
  std::string PersonName(std::string_view id) override {
    ++asked;
    return id == "user:me" ? "Me" : "";
  }
  std::string ReferenceTitle(std::string_view uuid) override {
    ++asked;
    return uuid == "c1" ? "Acme" : "";  // "c2" was deleted
  }
  int asked = 0;
};

Field F(std::string name, std::string type, std::vector<Option> options = {}) {
  Field f;
  f.name = std::move(name);
  f.type = std::move(type);
  f.options = std::move(options);
  return f;
}

// The document type's title field is "name", while the form also has a field called "title". The
// cases need both: cards skip the first, and the default columns skip the second. The options of
// "status" are in the order in which the board's lanes are expected.
Bundle TaskBundle() {
  Form form;
  form.document_type = "task";
  form.fields = {F("title", "text"),
                 F("name", "text"),
                 F("status", "select",
                   {{"todo", "To do", "#f00"},
                    {"doing", "Doing", ""},
                    {"done", "Done", ""}}),
                 F("tags", "multiselect", {{"a", "Ay", ""}, {"b", "Bee", ""}}),
                 F("secret", "hidden"),
                 F("grid", "matrix"),
                 F("sig", "signature"),
                 F("file", "attachment"),
                 F("client", "reference"),
                 F("owner", "person"),
                 F("amount", "currency"),
                 F("due", "date"),
                 F("body", "textarea"),
                 F("", "text")};
  Application app;
  DocTypeDef task;
  task.name = "task";
  task.title_field = "name";
  app.document_types = {task};
  return *NewBundle(app, {form}, {});
}

// The title argument becomes the record's own title, apart from a "title" in the payload. The
// fixed updated_at and updated_by come back in the expectation that compares a whole row.
model::Document Rec(std::string uuid, std::string_view payload,
                    std::string title = "") {
  model::Document d;
  d.uuid = std::move(uuid);
  d.type = "task";
  d.title = std::move(title);
  d.updated_at = 5;
  d.updated_by = "u";
  d.payload = Obj(payload);
  return d;
}

// Runs the view as "user:me" and reports a failed computation here, so that callers can look
// straight at the JSON.
json::Value Compute(const View& v, const Bundle* bundle,
                    std::vector<model::Document> docs, Labeler* labeler) {
  // 1710072000000 ms is noon UTC on 2024-03-10. A fixed time keeps the result independent of the
  // day the test runs.
  const ZonedTime now{1710072000000, *LocateZone("UTC")};
  auto data = ComputeViewDataAt(
      &v, bundle, "user:me", now,
      [&](std::string_view type) -> base::Result<std::vector<model::Document>> {
        // The callback must be asked for the view's documentType and for no other type.
        EXPECT_EQ(type, "task");
        return docs;
      },
      labeler);
  EXPECT_TRUE(data.has_value()) << data.error().message();
  return data ? *data : json::Value();
}

View TaskView(std::string_view json) {
  auto v = ViewFromJson(J(json));
  EXPECT_TRUE(v.has_value());
  return *v;
}

// Comparing the written text also catches a number that changes its form: 2.50 has to come back as
// 2.50, not 2.5.
std::string FieldsOf(const json::Value& row) {
  return json::WriteCompact(*row.Find("fields"));
}

TEST(ComputeViewDataTest, RowsCarryTheFieldsThePageNeeds) {
  const Bundle bundle = TaskBundle();
  Labeler labeler;
  // The payload has a value for each form field, the unnamed one included, so a field absent from
  // a row was left out by the view's rules and not for want of a value.
  const std::vector<model::Document> docs = {Rec(
      "r1",
      R"({"title":"T","name":"N","status":"todo","tags":null,"secret":1,"grid":1,"sig":1,"file":1,
          "client":"c1","owner":"user:me","amount":2.50,"due":"2024-03-10","body":"long","":"blank"})",
      "One")};
  struct Case {
    const char* view;
    const char* fields;
    const char* labels;  // "" when the row has none
  };
  const Case cases[] = {
      // Without columns: every form field but "title", hidden, matrix,
      // signature and attachment fields, and the unnamed one.
      {R"({"name":"v","documentType":"task"})",
       R"({"name":"N","status":"todo","tags":null,"client":"c1","owner":"user:me","amount":2.50,"due":"2024-03-10","body":"long"})",
       R"({"client":"Acme","owner":"Me"})"},
      // Columns, then sort, group, card and calendar fields; sort fields get
      // no labels.
      {R"({"name":"v","documentType":"task","columns":[{"field":"amount"},{"field":"title"},{"field":"missing"}],
           "sort":[{"field":"owner"}],"groupBy":{"field":""},"cardLayout":{"subtitle":"client"},
           "calendarLayout":{"start":"due"}})",
       R"({"amount":2.50,"owner":"user:me","client":"c1","due":"2024-03-10"})",
       R"({"client":"Acme"})"},
      // Cards add the extra fields and the snippet; the title field is
      // skipped.
      {R"({"name":"v","documentType":"task","displayMode":"cards","columns":[{"field":"status"}]})",
       R"({"status":"todo","client":"c1","amount":2.50,"owner":"user:me","due":"2024-03-10","body":"long"})",
       R"({"client":"Acme","owner":"Me"})"},
      // A calendar without a start names the first date field.
      {R"({"name":"v","documentType":"task","displayMode":"calendar","columns":[{"field":"status"}]})",
       R"({"status":"todo","due":"2024-03-10"})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.view);
    json::Value data = Compute(TaskView(c.view), &bundle, docs, &labeler);
    const json::Value& row = data.Find("rows")->as_array().at(0);
    EXPECT_EQ(FieldsOf(row), c.fields);
    const json::Value* labels = row.Find("labels");
    EXPECT_EQ(labels ? json::WriteCompact(*labels) : "", c.labels);
    // The row's title is that of the record, "One", although the payload has a "title" of "T".
    EXPECT_EQ(row.Find("title")->as_string(), "One");
    EXPECT_EQ(row.Find("conflictState")->as_string(), "");
  }
  // Without a form: no default columns and no labels.
  json::Value bare = Compute(TaskView(R"({"name":"v","documentType":"task"})"),
                             nullptr, docs, &labeler);
  // The labeler is passed here too, but without a form nothing marks "client" as a reference or
  // "owner" as a person, so the row has no "labels" member at all.
  EXPECT_EQ(
      json::WriteCompact(bare.Find("rows")->as_array().at(0)),
      R"({"uuid":"r1","title":"One","updatedAt":5,"updatedBy":"u","conflictState":"","fields":{}})");
}

TEST(ComputeViewDataTest, ReferenceLabelsAskOncePerValue) {
  const Bundle bundle = TaskBundle();
  Labeler labeler;
  std::vector<model::Document> docs;
  for (int i = 0; i < 5; ++i)
    docs.push_back(Rec("r" + std::to_string(i), R"({"client":"c2"})"));
  docs.push_back(Rec("x", R"({"client":"c1"})"));
  json::Value data = Compute(
      TaskView(
          R"({"name":"v","documentType":"task","columns":[{"field":"client"}]})"),
      &bundle, docs, &labeler);
  // Six records hold two distinct values, "c2" five times and "c1" once. The answer for "c2" is
  // empty, so the count also shows that empty answers are remembered; asking again for each record
  // would give 6.
  EXPECT_EQ(labeler.asked, 2);
  const json::Array& rows = data.Find("rows")->as_array();
  EXPECT_EQ(rows[0].Find("labels"), nullptr);  // a deleted record: no label
  EXPECT_EQ(json::WriteCompact(*rows[5].Find("labels")),
            R"({"client":"Acme"})");
}

TEST(ComputeViewDataTest, GroupsAndLanes) {
  const Bundle bundle = TaskBundle();
  Labeler labeler;
  // Record 2 has no status and record 4 has one that is not among the options. Record 3 has an
  // empty tag list and record 4 none, and both must land in the blank group.
  const std::vector<model::Document> docs = {
      Rec("1", R"({"status":"doing","tags":["b","a"]})"),
      Rec("2", R"({"tags":["a","b"]})"),
      Rec("3", R"({"status":"doing","tags":[]})"),
      Rec("4", R"({"status":"zzz"})")};
  // Writes each group as key=label:count, then its colour if it has one, then a space. Two records
  // in the lane "doing" give "doing=Doing:2 ", and the blank group with one record gives "=:1 ".
  auto keys = [](const json::Value& data) {
    std::string out;
    for (const json::Value& g : data.Find("groups")->as_array()) {
      out += g.Find("key")->as_string() + "=" + g.Find("label")->as_string() +
             ":" + std::to_string(g.Find("docs")->as_array().size());
      if (const json::Value* c = g.Find("color")) out += c->as_string();
      out += " ";
    }
    return out;
  };
  // A board without grouping is grouped by its first select field, with a
  // lane for every option; empty groups come last.
  EXPECT_EQ(
      keys(Compute(
          TaskView(
              R"({"name":"v","documentType":"task","displayMode":"board"})"),
          &bundle, docs, &labeler)),
      "todo=To do:0 doing=Doing:2 done=Done:0 zzz=zzz:1 =:1 ");
  // A table shows only the values that occur; colours come from the view.
  EXPECT_EQ(keys(Compute(TaskView(R"({"name":"v","documentType":"task",
      "groupBy":{"field":"status","colorMap":{"doing":"#0f0","zzz":""}}})"),
                         &bundle, docs, &labeler)),
            "doing=Doing:2#0f0 zzz=zzz:1 =:1 ");
  // A list value makes its own group, labelled in stored order.
  EXPECT_EQ(
      keys(Compute(
          TaskView(
              R"({"name":"v","documentType":"task","groupBy":{"field":"tags"}})"),
          &bundle, docs, &labeler)),
      R"(["a","b"]=Ay, Bee:1 ["b","a"]=Bee, Ay:1 =:2 )");
  // A board whose grouping was turned off answers rows.
  json::Value off = Compute(
      TaskView(
          R"({"name":"v","documentType":"task","displayMode":"board","groupBy":{"field":""}})"),
      &bundle, docs, &labeler);
  EXPECT_EQ(off.Find("groups"), nullptr);
  // All four records are there, including the one without a status.
  EXPECT_EQ(off.Find("rows")->as_array().size(), 4u);
}

TEST(ComputeViewDataTest, NothingAdmittedAndFailures) {
  const Bundle bundle = TaskBundle();
  json::Value none = Compute(
      TaskView(
          R"({"name":"v","documentType":"task","filter":{"field":"name","op":"eq","value":"x"}})"),
      &bundle, {Rec("1", "{}")}, nullptr);
  // When the filter admits no record, "rows" is still an empty array and not null.
  EXPECT_EQ(json::WriteCompact(*none.Find("rows")), "[]");

  const ZonedTime now{0, *LocateZone("UTC")};
  // The callback and the labeler are null as well, so the missing view has to be noticed before
  // either is called.
  auto nil = ComputeViewDataAt(nullptr, &bundle, "", now, nullptr, nullptr);
  ASSERT_FALSE(nil.has_value());
  EXPECT_EQ(nil.error().message(), "compute view: nil view");
  View v = TaskView(R"({"name":"v","documentType":"task"})");
  auto failed = ComputeViewDataAt(
      &v, &bundle, "", now,
      [](std::string_view) -> base::Result<std::vector<model::Document>> {
        return base::Fail(base::ErrorKind::kIo, "list documents: disk");
      },
      nullptr);
  ASSERT_FALSE(failed.has_value());
  // The callback's error comes through with its kind and its words as they were, without a prefix.
  EXPECT_EQ(failed.error().message(), "list documents: disk");
  EXPECT_TRUE(failed.error().Is(base::ErrorKind::kIo));
}

}  // namespace
}  // namespace orvane::design
