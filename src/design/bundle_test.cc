/*
 * Builds bundles from in-memory rows, with no database, and checks what assembly keeps and how the
 * const operations read it back. Each test passes JSON text through Row into AssembleBundle, then
 * queries the result. The exception is the last test, which calls NewBundle directly because that
 * path reports an error where assembly drops the item.
 */
#include "design/bundle.h"

#include <gtest/gtest.h>

#include "design/test_json.h"

namespace orvane::design {
namespace {

using test_json::Obj;

DesignDoc Row(std::string uuid, std::string_view type, std::string_view json) {
  return {std::move(uuid), std::string(type), "", Obj(json)};
}

TEST(AssembleBundleTest, LaterRowsWinAndBadRowsAreSkipped) {
  Bundle b = AssembleBundle({
      Row("a1", kTypeApplication, R"({"name":"First"})"),
      Row("a2", kTypeApplication, R"({"name":5})"),  // does not parse
      Row("f1", kTypeForm, R"({"documentType":"deal","fields":[]})"),
      Row("f2", kTypeForm,
          R"({"documentType":"deal","fields":[{"name":"x","type":"text"}]})"),
      Row("f3", kTypeForm, R"({})"),
      Row("v1", kTypeView, R"({})"),
      Row("w1", kTypeWorkflow, R"({"name":3})"),
      Row("w2", kTypeWorkflow, R"({"name":""})"),
      Row("w3", kTypeWorkflow, R"({"name":"ok","n":1.10})"),
      Row("c1", kTypeChange, R"({"operations":[]})"),
  });
  // Row a2 is left out whole, so both the name and the record id still come from a1.
  ASSERT_TRUE(b.app.has_value());
  EXPECT_EQ(b.app->name, "First");
  EXPECT_EQ(b.AppDocUUID(), "a1");
  // f1 and f2 share the key "deal": the later row replaces the form and its record id together,
  // and f3 has no key, which leaves one form.
  EXPECT_EQ(b.FormDocUUID("deal"), "f2");
  EXPECT_EQ(b.FormFor("deal")->fields.size(), 1u);
  EXPECT_EQ(b.forms.size(), 1u);
  EXPECT_TRUE(b.views.empty());
  ASSERT_EQ(b.workflows.size(), 1u);
  // A workflow keeps its number text through parse, clone and payload.
  auto copy = b.Clone();
  ASSERT_TRUE(copy.has_value());
  // Compared as text because a round trip through a double would turn 1.10 into 1.1.
  EXPECT_EQ(json::WriteCompact(json::Value(copy->workflows.at("ok").raw)),
            R"({"name":"ok","n":1.10})");
  EXPECT_EQ(copy->WorkflowDocUUID("ok"), "w3");
  // An application from an empty payload loads without a name.
  Bundle empty = AssembleBundle({Row("a", kTypeApplication, "{}")});
  ASSERT_TRUE(empty.app.has_value());
  EXPECT_EQ(empty.app->name, "");
}

TEST(BundleTest, ViewsFollowNavigationThenNames) {
  Bundle b = AssembleBundle({
      Row("a", kTypeApplication,
          R"({"name":"A","navigation":[{"view":"b"},{"view":"zz"},{"view":"a"},{"view":"b"}]})"),
      Row("1", kTypeView, R"({"name":"d","documentType":"t"})"),
      Row("2", kTypeView, R"({"name":"c","documentType":"t"})"),
      Row("3", kTypeView, R"({"name":"b","documentType":"t"})"),
      Row("4", kTypeView, R"({"name":"a","documentType":"t"})"),
  });
  std::string order;
  for (const View* v : b.Views()) order += v->name;
  // Navigation gives b, then a: "zz" names no view and the second b is a repeat. The rest follow
  // by name, c then d, although the rows arrive as d, c, b, a.
  EXPECT_EQ(order, "bacd");
}

TEST(BundleTest, DeriveTitle) {
  Bundle b = AssembleBundle({
      Row("a", kTypeApplication,
          R"({"name":"A","documentTypes":[{"name":"p","titleField":"first","titleSuffixField":"last"}]})"),
      Row("f", kTypeForm,
          R"({"documentType":"p","fields":[{"name":"id","type":"text"},{"name":"note","type":"textarea"},{"name":"email","type":"email"}]})"),
  });
  struct Case {
    const char* payload;
    const char* want;
  };
  // Title and suffix are trimmed and joined first. When both are blank, the form's fields decide:
  // "note" beats "id" although "id" is listed first, so an identifier serves only as the last
  // resort. The number 5 is not text and gives no title.
  const Case cases[] = {
      {R"({"first":"  Ann ","last":"Lee"})", "Ann Lee"},
      {R"({"first":" ","last":"","id":"7","note":"n","email":"e@x"})", "n"},
      {R"({"id":"7","email":"e@x"})", "e@x"},
      {R"({"id":"7"})", "7"},
      {R"({"note":5})", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(b.DeriveTitle("p", Obj(c.payload)), c.want) << c.payload;
  EXPECT_EQ(b.DeriveTitle("unknown", Obj(R"({"id":"7"})")), "");
}

TEST(BundleTest, NewBundleRefusesItemsWithoutKeys) {
  Form f;
  EXPECT_EQ(NewBundle(std::nullopt, {f}, {}).error().message(),
            "new bundle: form without document type");
  View v;
  EXPECT_EQ(NewBundle(std::nullopt, {}, {v}).error().message(),
            "new bundle: view without name");
}

}  // namespace
}  // namespace orvane::design
