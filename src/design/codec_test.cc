// The tolerant reading and writing shared by every design item.
#include "design/codec.h"

#include <gtest/gtest.h>

#include "design/application.h"
#include "design/dashboard.h"
#include "design/form.h"
#include "design/test_json.h"
#include "design/view.h"
#include "design/workflow_item.h"

namespace orvane::design {
namespace {

using test_json::J;
using test_json::Obj;

// A form with an unknown key at every level that keeps them, and inside values
// that drop them.
constexpr const char* kFormPayload = R"({
  "documentType": "job",
  "zFormKey": {"b": 1.50, "a": [1, 2]},
  "fields": [
    {"name": "client", "type": "reference", "fieldKey": "kept",
     "reference": {"targetType": "client", "refKey": 7, "reverse": {"label": "Jobs", "revKey": 1}},
     "options": [{"value": "a", "optKey": 1}],
     "shelvedOptions": ["x", "y"],
     "default": {"z": 1.10, "a": 3}},
    {"name": "price", "type": "number", "min": 1.10, "max": 1e3, "width": 6}
  ],
  "childCollections": [
    {"documentType": "note", "childKey": null,
     "presentation": {"kind": "note", "presKey": "p"}}
  ],
  "access": {"readers": [{"audience": ["role:a"], "ruleKey": 1}], "accessKey": 2}
})";

// One write may change the text, since numbers are shortened, keys sorted and some unknown keys
// dropped. What it gives must then survive another round of parsing and writing byte for byte.
TEST(CodecTest, FormWithUnknownKeysIsStableAfterOneNormalisingWrite) {
  auto form = ParseForm(Obj(kFormPayload));
  ASSERT_TRUE(form.has_value()) << form.error().message();
  const std::string first = json::WriteCompact(json::Value(FormPayload(*form)));
  auto again = ParseForm(Obj(first));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(json::WriteCompact(json::Value(FormPayload(*again))), first);

  json::Value written = J(first);
  // Unknown keys of tolerant items keep their raw values (numbers as written).
  EXPECT_EQ(json::WriteCompact(*written.Find("zFormKey")),
            R"({"b":1.50,"a":[1,2]})");
  const json::Value& client = written.Find("fields")->as_array()[0];
  EXPECT_EQ(client.Find("fieldKey")->as_string(), "kept");
  EXPECT_EQ(json::WriteCompact(*client.Find("shelvedOptions")), R"(["x","y"])");
  // The reference keeps refKey, but reverse inside it loses revKey. Because an unknown key is
  // present, the keys come sorted: refKey, reverse, targetType.
  EXPECT_EQ(json::WriteCompact(*client.Find("reference")),
            R"({"refKey":7,"reverse":{"label":"Jobs"},"targetType":"client"})");
  const json::Value& child = written.Find("childCollections")->as_array()[0];
  // A null under an unknown key is kept, while a null under a known key is skipped by
  // ForEachKnown.
  EXPECT_TRUE(child.Find("childKey")->is_null());
  EXPECT_EQ(child.Find("presentation")->Find("presKey")->as_string(), "p");
  // Values that are not tolerant drop theirs.
  EXPECT_EQ(json::WriteCompact(*client.Find("options")), R"([{"value":"a"}])");
  EXPECT_EQ(json::WriteCompact(*written.Find("access")),
            R"({"readers":[{"audience":["role:a"]}]})");
  // Typed and free-form numbers come back in their shortest form, free objects
  // in key order.
  EXPECT_EQ(json::WriteCompact(*client.Find("default")), R"({"a":3,"z":1.1})");
  const json::Value& price = written.Find("fields")->as_array()[1];
  // price has no unknown keys, so it keeps the order in which a field writes its keys, with width
  // ahead of min and max. 1.10 shrinks to 1.1 and 1e3 is written out as 1000.
  EXPECT_EQ(
      json::WriteCompact(price),
      R"({"name":"price","type":"number","width":6,"min":1.1,"max":1000})");
  // With unknown keys the item is written with its keys in byte order.
  std::vector<std::string> keys;
  for (const auto& [k, v] : written.as_object()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"access", "childCollections",
                                      "documentType", "fields", "zFormKey"}));
}

TEST(CodecTest, KeysDifferingInCaseFillTheField) {
  auto app = ParseApplication(
      Obj(R"({"Name":"Shop","NAVIGATION":[{"view":"all","pin":true}],
                                      "extraTop":{"k":1}})"));
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(app->name, "Shop");
  EXPECT_EQ(app->extra.size(), 1u);
  // Matched keys are written in their known spelling. The pin inside the navigation entry is
  // dropped, and the top level is sorted because of extraTop.
  EXPECT_EQ(
      json::WriteCompact(json::Value(ApplicationPayload(*app))),
      R"({"extraTop":{"k":1},"name":"Shop","navigation":[{"view":"all"}]})");
  auto plain = ParseApplication(
      Obj(R"({"name":"Shop","icon":"box","description":"d"})"));
  // Without unknown keys the known order applies, so description comes before icon although it was
  // read after it.
  EXPECT_EQ(json::WriteCompact(json::Value(ApplicationPayload(*plain))),
            R"({"name":"Shop","description":"d","icon":"box"})");
}

// One wrong value deep inside is enough to refuse the item; nothing is returned in part.
TEST(CodecTest, WrongKindFailsTheWholeItem) {
  struct Case {
    const char* payload;
    const char* prefix;
  };
  // 1.5 is a number but not a whole one, the text "1" is not converted to a number, and 1e400 is
  // well-formed JSON that no double can hold.
  const Case cases[] = {
      {R"({"documentType":"a","fields":"x"})",
       "parse form: decode design payload: "},
      {R"({"documentType":"a","fields":[{"name":"w","type":"text","width":1.5}]})",
       "parse form: decode design payload: "},
      {R"({"documentType":"a","fields":[{"name":"w","type":"select","options":7}]})",
       "parse form: decode design payload: "},
      {R"({"documentType":"a","fields":[{"name":"w","type":"number","min":"1"}]})",
       "parse form: decode design payload: "},
      {R"({"documentType":"a","fields":[{"name":"w","type":"text","default":1e400}]})",
       "parse form: decode design payload: "},
  };
  for (const Case& c : cases) {
    auto f = ParseForm(Obj(c.payload));
    ASSERT_FALSE(f.has_value()) << c.payload;
    EXPECT_TRUE(f.error().message().starts_with(c.prefix))
        << f.error().message();
  }
  EXPECT_FALSE(ParseApplication(Obj(R"({"name":3})")).has_value());
  EXPECT_FALSE(ParseView(Obj(R"({"name":"v","columns":{}})")).has_value());
  auto d =
      ParseDashboard(Obj(R"({"name":"d","widgets":[{"id":"a","limit":2.5}]})"));
  ASSERT_FALSE(d.has_value());
  EXPECT_TRUE(d.error().message().starts_with(
      "parse dashboard: decode design payload: "));
  // The error of a filter reaches up through the widget that holds it to the dashboard.
  EXPECT_FALSE(ParseDashboard(
      Obj(R"({"name":"d","widgets":[{"id":"a","filter":{"op":1}}]})")));
}

TEST(CodecTest, FormWithoutFieldsWritesNull) {
  auto form = ParseForm(
      Obj(R"({"documentType":"t","fields":null,"sections":[],"access":{}})"));
  ASSERT_TRUE(form.has_value());
  // Three kinds of emptiness differ on writing: fields stays as null, an empty sections list is
  // left out, and an empty access object is kept as {}.
  EXPECT_EQ(json::WriteCompact(json::Value(FormPayload(*form))),
            R"({"documentType":"t","fields":null,"access":{}})");
}

TEST(CodecTest, JsonScalarString) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("done")", "done"},
      {"true", "true"},
      {"false", "false"},
      {"3", "3"},
      {"2.50", "2.5"},
      {"1e21", "1000000000000000000000"},
      {"null", ""},
      {"[1]", ""},
      {"{}", ""},
  };
  for (const auto& [json, want] : cases)
    EXPECT_EQ(JsonScalarString(J(json)), want) << json;
}

TEST(CodecTest, DoneValueReadsAnyScalarAsText) {
  auto app = ParseApplication(Obj(R"({"name":"a","documentTypes":[
      {"name":"t1","doneValue":true},{"name":"t2","doneValue":1},{"name":"t3","doneValue":null}]})"));
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(app->document_types[0].done_value, "true");
  EXPECT_EQ(app->document_types[1].done_value, "1");
  EXPECT_EQ(app->document_types[2].done_value, "");
  // The values are written back as strings, not in the kind they were read. The null of t3 was
  // skipped as absent, so its key does not return.
  EXPECT_EQ(json::WriteCompact(json::Value(ApplicationPayload(*app))),
            R"({"name":"a","documentTypes":[{"name":"t1","doneValue":"true"},)"
            R"({"name":"t2","doneValue":"1"},{"name":"t3"}]})");
}

TEST(CodecTest, ViewUnknownKeySurvivesAnEdit) {
  auto view = ParseView(
      Obj(R"({"name":"Open","documentType":"task","pinned":{"at":1.50,"by":"u"},
      "columns":[{"field":"a","hint":1}],"filter":{"field":"n","op":"gt","value":1.50,"x":1}})"));
  ASSERT_TRUE(view.has_value());
  view->columns.push_back(Column{"b", "", "wide"});
  // pinned is unknown to the view and keeps 1.50 as written, while the filter's operand is a
  // free-form value inside a known key and becomes 1.5. The column's hint and the filter's x are
  // dropped. The empty middle member of the added column leaves no key.
  EXPECT_EQ(
      json::WriteCompact(json::Value(ViewPayload(*view))),
      R"({"columns":[{"field":"a"},{"field":"b","width":"wide"}],"documentType":"task",)"
      R"("filter":{"field":"n","op":"gt","value":1.5},"name":"Open",)"
      R"("pinned":{"at":1.50,"by":"u"}})");
}

TEST(CodecTest, DashboardAndWidgetKeepUnknownKeys) {
  const char* payload =
      R"({"name":"Home","label":"Start","widgets":[{"id":"w1","type":"stat","agg":"count","documentType":"t","glow":[1]}]})";
  auto d = ParseDashboard(Obj(payload));
  ASSERT_TRUE(d.has_value());
  // Sorting happens per object: label is the dashboard's unknown key and glow the widget's, so
  // each of the two is put in byte order by itself.
  EXPECT_EQ(
      json::WriteCompact(json::Value(DashboardPayload(*d))),
      R"({"label":"Start","name":"Home","widgets":[{"agg":"count","documentType":"t",)"
      R"("glow":[1],"id":"w1","type":"stat"}]})");
  // An empty payload parses; a name is not demanded at this stage.
  EXPECT_TRUE(ParseDashboard(json::Object()).has_value());
}

TEST(CodecTest, WorkflowKeepsEveryNumberText) {
  const json::Object payload =
      Obj(R"({"name":"w","trigger":{"on":"create"},"n":1.10,"x":{"y":1e2}})");
  auto w = ParseWorkflow(&payload);
  ASSERT_TRUE(w.has_value());
  // The workflow holds its payload as raw JSON, so 1.10 and 1e2 must come back unshortened.
  EXPECT_EQ(json::WriteCompact(json::Value(w->raw)),
            json::WriteCompact(json::Value(payload)));
  EXPECT_EQ(ParseWorkflow(nullptr).error().message(),
            "parse workflow: nil payload");
}

TEST(CodecTest, DecodePayload) {
  EXPECT_TRUE(DecodePayload("")->empty());
  auto p = DecodePayload(R"({"a":1.50})");
  ASSERT_TRUE(p.has_value());
  // Decoding alone keeps the exact number text; shortening happens later, in the item readers.
  EXPECT_EQ(p->Find("a")->number_text(), "1.50");
  // A list is valid JSON but not an object, and fails under the same prefix as broken text.
  auto bad = DecodePayload("[1]");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().message().starts_with("decode payload: "));
  EXPECT_FALSE(DecodePayload("{").has_value());
}

}  // namespace
}  // namespace orvane::design
