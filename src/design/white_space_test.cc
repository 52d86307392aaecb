// Titles, labels and names typed in other languages or pasted from documents
// carry white space beyond ASCII (no-break spaces, ideographic spaces, em
// spaces) and letters beyond ASCII: every place that trims a title or label,
// tests it for blankness or counts its characters treats them alike.
#include <gtest/gtest.h>

#include "design/bundle.h"
#include "design/change.h"
#include "design/change_fixture_test.h"
#include "design/related.h"
#include "design/test_json.h"
#include "design/values.h"

namespace orvane::design {
namespace {

using test_json::Obj;

constexpr char kNbsp[] = "\u00a0";        // no-break space
constexpr char kIdeo[] = "\u3000";        // ideographic space
constexpr char kEm[] = "\u2003";          // em space
constexpr char kNarrowNbsp[] = "\u202f";  // narrow no-break space

std::string S(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}

TEST(WhiteSpaceTest, BlankAndTrimmedText) {
  struct Case {
    std::string text;
    bool blank;
    std::string trimmed;
  } cases[] = {
      {"", true, ""},
      {" \t\n", true, ""},
      {S({kNbsp, kIdeo, kEm}), true, ""},
      {S({kNbsp, "Ann Lee", kIdeo}), false, "Ann Lee"},
      {S({"Zürich", kNarrowNbsp}), false, "Zürich"},
      {"\u200b", false, "\u200b"},  // a zero-width space is not white space
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsBlank(c.text), c.blank);
    EXPECT_EQ(TrimSpace(c.text), c.trimmed);
  }
}

TEST(WhiteSpaceTest, DerivedTitles) {
  // The title field's value is trimmed of every kind of white space.
  Bundle b = fixture::CrmBundle();
  EXPECT_EQ(b.DeriveTitle("company", Obj(R"({"name":"\u00a0Acme\u3000"})")),
            "Acme");

  struct Case {
    std::string title;
    const char* payload;
    bool derived;
  } cases[] = {
      {S({kNbsp, kIdeo}), R"({})", true},
      {S({kNbsp, "Ann Lee", kEm}), R"({"a":"Ann","b":"\u3000Lee\u00a0"})",
       true},
      {"Ann", R"({"a":"\u00a0Ann"})", true},
      {"Ann", R"({"a":"\u00a0\u3000","b":"Bob"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title + " " + c.payload);
    json::Object p = Obj(c.payload);
    EXPECT_EQ(TitleLooksDerived(c.title, &p), c.derived);
  }
}

TEST(WhiteSpaceTest, ViewAndDashboardLabels) {
  Bundle start = fixture::CrmBundle();
  auto blank = ParseChange(Obj(R"({"operations":[{"op":"rename_view",
      "params":{"name":"companies","label":"\u00a0\u3000"}}]})"));
  ASSERT_TRUE(blank.has_value());
  auto refused = ApplyChange(start, *blank);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "apply change: operation 0 (rename_view): rename_view: label is "
            "required");

  auto spaced = ParseChange(Obj(R"({"operations":[{"op":"rename_view",
      "params":{"name":"companies","label":"\u00a0Firms\u3000"}}]})"));
  ASSERT_TRUE(spaced.has_value());
  auto renamed = ApplyChange(start, *spaced);
  ASSERT_TRUE(renamed.has_value()) << renamed.error().message();
  EXPECT_EQ(renamed->bundle.ViewLabel("companies"), "Firms");

  // A navigation label of only white space is blank: the dashboard's own
  // label stands in for it.
  Bundle b = fixture::CrmBundle();
  for (NavItem& n : b.app->navigation) {
    if (n.dashboard == "overview") n.label = S({kNbsp, kIdeo});
  }
  EXPECT_EQ(b.DashboardLabel("overview"), "Overview");
  b.dashboards.at("overview").extra.Set("label", json::Value(kEm));
  EXPECT_EQ(b.DashboardLabel("overview"), "Overview");
}

TEST(WhiteSpaceTest, WordsAndPluralsOfNonEnglishNames) {
  struct Case {
    std::string name;
    std::string words;
  } humanized[] = {
      {"élan_vital", "Élan Vital"},
      {"ölung", "Ölung"},
      {"line_item", "Line Item"},
      {"_x", " X"},
  };
  for (const Case& c : humanized) {
    EXPECT_EQ(HumanizeTypeName(c.name), c.words) << c.name;
  }
  // The "ung" ending counts characters, not bytes: Lösung has six.
  struct Plural {
    std::string label;
    std::string plural;
  } plurals[] = {
      {"Lösung", "Lösungs"},
      {"Prüfung", "Prüfungen"},
      {"Rechnung", "Rechnungen"},
  };
  for (const Plural& c : plurals) {
    EXPECT_EQ(Pluralize(c.label), c.plural) << c.label;
  }
}

}  // namespace
}  // namespace orvane::design
