// The sizes of the card lists in testdata/dashboard_layout_cases.json; the
// page's layout module is run over the same file, so both draw alike.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/json.h"
#include "design/dashboard.h"

namespace orvane::design {
namespace {

TEST(CardLayoutCases, SharedWithThePage) {
  std::ifstream in(std::string(ORVANE_TEST_SRCDIR) +
                   "/testdata/dashboard_layout_cases.json");
  std::stringstream text;
  text << in.rdbuf();
  auto cases = json::Parse(text.str());
  ASSERT_TRUE(cases.has_value() && cases->is_array());
  ASSERT_FALSE(cases->as_array().empty());
  for (const json::Value& c : cases->as_array()) {
    SCOPED_TRACE(c.Find("name")->as_string());
    std::vector<Widget> widgets;
    for (const json::Value& card : c.Find("cards")->as_array()) {
      auto w = WidgetFromJson(card);
      ASSERT_TRUE(w.has_value()) << w.error().message();
      widgets.push_back(*w);
    }
    std::vector<std::string> want;
    for (const json::Value& s : c.Find("sizes")->as_array())
      want.push_back(s.as_string());
    EXPECT_EQ(LayoutWidgetSizes(widgets), want);
  }
}

}  // namespace
}  // namespace orvane::design
