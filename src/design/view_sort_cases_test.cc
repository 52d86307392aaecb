// The orders of testdata/view_sort_cases.json: each case sorts its values,
// held by records in the order given, under one key of its field. The page's
// own sort of loaded rows is run over the same file, so both order alike.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/json.h"
#include "design/field.h"
#include "design/form.h"
#include "design/view_sort.h"
#include "model/document.h"

namespace orvane::design {
namespace {

TEST(ViewSortCases, SharedWithThePage) {
  std::ifstream in(std::string(ORVANE_TEST_SRCDIR) +
                   "/testdata/view_sort_cases.json");
  std::stringstream text;
  text << in.rdbuf();
  auto cases = json::Parse(text.str());
  ASSERT_TRUE(cases.has_value() && cases->is_array());
  ASSERT_FALSE(cases->as_array().empty());
  for (const json::Value& c : cases->as_array()) {
    SCOPED_TRACE(c.Find("name")->as_string());
    // A null field is a key that names no field of the form.
    Form form;
    if (const json::Value* f = c.Find("field"); !f->is_null()) {
      auto field = FieldFromJson(*f);
      ASSERT_TRUE(field.has_value()) << field.error().message();
      form.fields.push_back(*field);
    }
    const json::Array& values = c.Find("values")->as_array();
    std::vector<model::Document> docs;
    for (size_t i = 0; i < values.size(); ++i) {
      model::Document d;
      d.title = std::to_string(i);
      json::Object payload;
      payload.Set("v", values[i]);
      d.payload = std::move(payload);
      docs.push_back(std::move(d));
    }
    const json::Value* desc = c.Find("desc");
    SortViewDocsIn(docs, {{"v", desc != nullptr && desc->as_bool()}}, &form);
    std::vector<std::string> got;
    for (const model::Document& d : docs) got.push_back(d.title);
    std::vector<std::string> want;
    for (const json::Value& i : c.Find("order")->as_array())
      want.push_back(WriteCompact(i));
    EXPECT_EQ(got, want);
  }
}

}  // namespace
}  // namespace orvane::design
