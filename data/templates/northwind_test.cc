// The trading company's bundle as built: the order sums, the links between
// its records and the weekly slide of its order dates.
#include <gtest/gtest.h>

#include <map>

#include "templates/builders.h"
#include "templates/kit.h"
#include "templates/templates.h"

namespace orvane::templates {
namespace {

// Builds the trading company's bundle at fixed UTC instants and checks it from the outside: sums,
// links between records, date slides and identifiers. Each test makes its own bundle and reads
// payload fields through Num and Text, which turn a missing value into a marker that no expected
// value uses. Links are followed by uuid, either through a map of the documents or by their order
// in the bundle. The tests share only constants and helpers, so they can run in any order.
const int64_t kAnchor = kit::UtcMidnightMillis(2026, 7, 28);
// One week is 604,800,000 ms. The 64-bit type matters for the offsets below: 23 weeks come to
// 13,910,400,000 ms, which does not fit in 32 bits.
constexpr int64_t kWeek = 7LL * 24 * 3600 * 1000;

BuildTime AtUtc(int64_t ms) { return BuildTime{ms, date::locate_zone("UTC")}; }

// Returns the first match as a pointer into the bundle's own documents, so the bundle must outlive
// it. No match gives null, which callers assert on before dereferencing.
const model::Document* ByTitle(const Bundle& b, std::string_view type,
                               std::string_view title) {
  for (const model::Document& d : b.docs) {
    if (d.type == type && d.title == title) return &d;
  }
  return nullptr;
}

double Num(const model::Document& d, std::string_view key) {
  const json::Value* v = d.payload->Find(key);
  return v != nullptr ? v->GetDouble().value_or(-1) : -1;
}

// The marker keeps a missing or non-string field apart from one that holds an empty string.
std::string Text(const model::Document& d, std::string_view key) {
  const json::Value* v = d.payload->Find(key);
  return v != nullptr && v->is_string() ? v->as_string() : "<absent>";
}

TEST(NorthwindTest, OrdersSumTheirLinesToTheCent) {
  const Bundle b = BuildNorthwind(AtUtc(kAnchor));
  // Each order's lines follow it directly; the order's total is the sum of
  // their rounded line totals.
  std::map<std::string, double> sums;
  std::map<std::string, std::vector<double>> lines;
  std::string current;
  for (const model::Document& d : b.docs) {
    if (d.type == "order") current = d.uuid;
    if (d.type != "order_line") continue;
    // Stops the test at the first misplaced line, before its amount is added to the wrong order's
    // sum.
    ASSERT_EQ(d.parent_uuid.value_or(""), current) << d.title;
    EXPECT_EQ(Text(d, "order"), current);
    sums[current] += Num(d, "line_total");
    lines[current].push_back(Num(d, "line_total"));
  }
  for (const model::Document& d : b.docs) {
    if (d.type != "order") continue;
    // Half a cent of tolerance absorbs the binary rounding of added doubles. An order without
    // lines compares against 0, because the map creates the missing sum.
    EXPECT_NEAR(Num(d, "total"), sums[d.uuid], 0.005) << d.title;
  }

  const model::Document* o10248 = ByTitle(b, "order", "10248");
  const model::Document* o10250 = ByTitle(b, "order", "10250");
  const model::Document* o10275 = ByTitle(b, "order", "10275");
  ASSERT_TRUE(o10248 && o10250 && o10275);
  EXPECT_EQ(Num(*o10248, "total"), 342);
  EXPECT_EQ(lines[o10248->uuid], (std::vector<double>{252, 90}));
  // 35 at 62.5 less 15 % is 1859.375: halves round away from zero.
  EXPECT_EQ(lines[o10250->uuid], (std::vector<double>{180, 1859.38, 395.25}));
  // 180 + 1859.38 + 395.25 = 2434.63, so the total adds the rounded lines, not the raw 1859.375.
  EXPECT_EQ(Num(*o10250, "total"), 2434.63);
  EXPECT_EQ(Num(*o10275, "total"), 433.2);
  EXPECT_EQ(Text(*o10275, "shipped_date"), "<absent>");
  EXPECT_EQ(Text(*o10248, "shipped_date"), "2026-05-08");
}

TEST(NorthwindTest, RecordsLinkToTheRightTargets) {
  const Bundle b = BuildNorthwind(AtUtc(kAnchor));
  std::map<std::string, const model::Document*> by_id;
  for (const model::Document& d : b.docs) by_id[d.uuid] = &d;
  // A missing field reads as "<absent>", which is no document's uuid, so an absent link and a
  // dangling one both come back as null.
  auto target = [&](const model::Document& d, std::string_view key) {
    auto it = by_id.find(Text(d, key));
    return it == by_id.end() ? nullptr : it->second;
  };

  std::map<std::string, int> reports;  // manager's name -> direct reports
  std::map<std::string, int> status;
  int for_sale = 0;
  for (const model::Document& d : b.docs) {
    // Adds the record's type and title to any failure inside the loop body, where the assertions
    // alone would not say which record broke.
    SCOPED_TRACE(d.type + " " + d.title);
    if (d.type == "employee" && d.payload->Find("reports_to") != nullptr) {
      const model::Document* boss = target(d, "reports_to");
      ASSERT_NE(boss, nullptr);
      ++reports[boss->title];
    } else if (d.type == "order") {
      ++status[Text(d, "status")];
      const model::Document* customer = target(d, "customer");
      ASSERT_NE(customer, nullptr);
      EXPECT_EQ(customer->type, "customer");
      EXPECT_EQ(d.parent_uuid.value_or(""), customer->uuid);
      ASSERT_NE(target(d, "employee"), nullptr);
      EXPECT_EQ(target(d, "employee")->type, "employee");
    } else if (d.type == "order_line") {
      const model::Document* product = target(d, "product");
      ASSERT_NE(product, nullptr);
      EXPECT_EQ(product->title, d.title);
      EXPECT_EQ(Num(d, "unit_price"), Num(*product, "unit_price"));
    } else if (d.type == "product") {
      ASSERT_NE(target(d, "category"), nullptr);
      EXPECT_EQ(target(d, "category")->type, "category");
      ASSERT_NE(target(d, "supplier"), nullptr);
      EXPECT_EQ(target(d, "supplier")->type, "supplier");
      if (!d.payload->Find("discontinued")->as_bool()) ++for_sale;
    } else if (d.type == "customer") {
      EXPECT_EQ(Text(d, "location"),
                Text(d, "city") + ", " + Text(d, "country"));
    }
  }
  // The vice president heads the team: four report to them, one to the
  // sales manager, and they report to nobody.
  const model::Document* vp = nullptr;
  for (const model::Document& d : b.docs) {
    if (d.type == "employee" && Text(d, "job_title") == "Vice President, Sales")
      vp = &d;
  }
  ASSERT_NE(vp, nullptr);
  EXPECT_EQ(vp->payload->Find("reports_to"), nullptr);
  EXPECT_EQ(reports[vp->title], 4);
  EXPECT_EQ(reports.size(), 2u);
  // Comparing whole maps also fails on a status not listed here. The counts add up to 28 orders.
  EXPECT_EQ(status, (std::map<std::string, int>{{"pending", 5},
                                                {"packing", 4},
                                                {"shipped", 6},
                                                {"delivered", 11},
                                                {"cancelled", 2}}));
  EXPECT_EQ(for_sale, 21);
}

TEST(NorthwindTest, OrderDatesSlideByWholeWeeksOnlyForward) {
  struct Case {
    const char* name;
    int64_t now;
    std::string text, want;
  };
  // The slide counts completed weeks: one millisecond short of a week moves nothing, the full week
  // moves seven days. 23 weeks are 161 days, which takes 28 July 2026 to 5 January 2027.
  const Case cases[] = {
      {"on the anchor", kAnchor, "2026-07-28", "2026-07-28"},
      {"an instant before a week", kAnchor + kWeek - 1, "2026-07-28",
       "2026-07-28"},
      {"exactly a week", kAnchor + kWeek, "2026-07-28", "2026-08-04"},
      {"across a year end", kAnchor + 23 * kWeek, "2026-07-28", "2027-01-05"},
      {"before the anchor stays", kAnchor - 3 * kWeek, "2026-05-04",
       "2026-05-04"},
      {"not a date stays", kAnchor + kWeek, "soon", "soon"},
      {"no such day stays", kAnchor + kWeek, "2026-02-30", "2026-02-30"},
      {"empty stays", kAnchor + kWeek, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SlideOrderDate(c.text, c.now), c.want) << c.name;
  }
  // Hire dates are kept as written whatever the slide.
  const Bundle b = BuildNorthwind(AtUtc(kAnchor + 10 * kWeek));
  for (const model::Document& d : b.docs) {
    if (d.type == "employee" &&
        Text(d, "job_title") == "Vice President, Sales") {
      EXPECT_EQ(Text(d, "hire_date"), "2024-03-11");
    }
  }
}

TEST(NorthwindTest, EveryBuildDrawsFreshIdentifiers) {
  const Bundle a = BuildNorthwind(AtUtc(kAnchor));
  const Bundle b = BuildNorthwind(AtUtc(kAnchor));
  // The size checks are assertions because the loop indexes both bundles with one counter.
  ASSERT_EQ(a.docs.size(), 141u);
  ASSERT_EQ(a.docs.size(), b.docs.size());
  for (size_t i = 0; i < a.docs.size(); ++i) {
    EXPECT_NE(a.docs[i].uuid, b.docs[i].uuid);
    EXPECT_EQ(a.docs[i].title, b.docs[i].title);
  }
}

}  // namespace
}  // namespace orvane::templates
