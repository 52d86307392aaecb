#include "design/view_fields.h"

#include <gtest/gtest.h>

#include "design/change.h"
#include "design/change_fixture_test.h"
#include "design/test_json.h"

namespace orvane::design {
namespace {

using fixture::CrmBundle;
using test_json::Obj;

// A view that names a field its form lacks is refused by the design change
// that writes it, whatever names the field (grouping, sort, filter,
// columns); record fields, address parts and fields added by the same
// change pass, and a stored view no operation writes is left alone.
TEST(ViewFieldsTest, AChangeWritingAViewHoldsItsFieldsToTheForm) {
  struct Case {
    std::string name;
    std::string operations;
    std::string missing;  // the field refused, "" when the change applies
    std::string use;
  } cases[] = {
      {"a board grouped by a field the form lacks",
       R"([{"op":"add_view","params":{"view":{"name":"by_priority","documentType":"deal","displayMode":"board","groupBy":{"field":"priority_level"}}}}])",
       "priority_level", "group by"},
      {"grouped by one of its fields",
       R"([{"op":"add_view","params":{"view":{"name":"by_stage","documentType":"deal","groupBy":{"field":"stage"}}}}])",
       "", ""},
      {"grouped by a record time, whose lanes a board shows",
       R"([{"op":"add_view","params":{"view":{"name":"by_made","documentType":"deal","groupBy":{"field":"createdAt"}}}}])",
       "", ""},
      {"sorted by a missing field",
       R"([{"op":"add_view","params":{"view":{"name":"s","documentType":"deal","sort":[{"field":"createdAt"},{"field":"due"}]}}}])",
       "due", "sort by"},
      {"a missing field deep in the filter",
       R"([{"op":"add_view","params":{"view":{"name":"f","documentType":"deal","filter":{"kind":"and","children":[{"field":"title","op":"contains","value":"x"},{"kind":"or","children":[{"field":"stage","op":"eq","value":"won"},{"field":"owner","op":"eq","value":"@me"}]}]}}}}])",
       "owner", "filter on"},
      {"a column of a missing field",
       R"([{"op":"add_view","params":{"view":{"name":"c","documentType":"deal","columns":[{"field":"title"},{"field":"updatedAt"},{"field":"probability"}]}}}])",
       "probability", "show"},
      {"an update grouped by a missing field",
       R"([{"op":"update_view","params":{"name":"deal_board","view":{"name":"deal_board","documentType":"deal","displayMode":"board","groupBy":{"field":"priority"}}}}])",
       "priority", "group by"},
      {"fields added by the same change, after the view, and an address part",
       R"([{"op":"add_view","params":{"view":{"name":"by_priority","documentType":"company","groupBy":{"field":"priority"},"columns":[{"field":"name"},{"field":"priority"}],"filter":{"field":"site.city","op":"eq","value":"Oslo"}}}},
          {"op":"add_field","params":{"documentType":"company","field":{"name":"priority","type":"select","options":[{"value":"high"}]}}},
          {"op":"add_field","params":{"documentType":"company","field":{"name":"site","type":"address"}}}])",
       "", ""},
      {"a part of a field that is no address",
       R"([{"op":"add_view","params":{"view":{"name":"p","documentType":"company","filter":{"field":"city.city","op":"eq","value":"Oslo"}}}}])",
       "city.city", "filter on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto change = ParseChange(
        Obj(R"({"summary":"s","operations":)" + c.operations + "}"));
    ASSERT_TRUE(change.has_value()) << change.error().message();
    auto applied = ApplyChange(CrmBundle(), *change);
    if (c.missing.empty()) {
      EXPECT_TRUE(applied.has_value()) << applied.error().message();
      continue;
    }
    ASSERT_FALSE(applied.has_value());
    EXPECT_TRUE(applied.error().Is(base::ErrorKind::kValidation));
    const auto* m = applied.error().Payload<MissingViewField>();
    ASSERT_NE(m, nullptr) << applied.error().message();
    EXPECT_EQ(m->field, c.missing);
    EXPECT_EQ(m->use, c.use);
  }

  // A stored view grouped by a field that is gone is not the business of a
  // change that does not write it.
  Bundle stale = CrmBundle();
  stale.views.at("deal_board").group_by->field = "gone";
  auto other = ParseChange(Obj(
      R"({"operations":[{"op":"add_field","params":{"documentType":"deal","field":{"name":"x","type":"text"}}}]})"));
  ASSERT_TRUE(other.has_value());
  EXPECT_TRUE(ApplyChange(stale, *other).has_value());
}

}  // namespace
}  // namespace orvane::design
