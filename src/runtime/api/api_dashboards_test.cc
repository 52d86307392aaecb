/*
 * Checks the dashboard data endpoint against a running app. The fixture creates the app through
 * the API, then writes its form, two dashboards and a few orders straight into the app's store, so
 * the figures expected below follow from those records. Each test asks for a dashboard by name
 * through Data and reads the cards by position. The main test also computes the same dashboard
 * directly from the store and compares the two results, then adds a record to show that the next
 * answer counts it.
 */
#include "runtime/api/api_dashboards.h"

#include <gtest/gtest.h>

#include "design/dashboard_compute.h"
#include "runtime/test_util.h"

namespace orvane::runtime {
namespace {

using testing::Answer;

class ApiDashboardsTest : public testing::ApiTest {
 protected:
  void SetUp() override {
    // The handlers must be registered before Start, which takes the options by move.
    ServeOptions so;
    RegisterDashboardHandlers(so.handlers);
    Start(std::move(so));
    Answer created = Call("POST", "/api/apps", R"({"name":"Shop"})");
    ASSERT_EQ(created.status, 201);
    uuid_ = created.body.Find("uuid")->as_string();
    auto app = rt_->OpenApp(uuid_);
    ASSERT_TRUE(app.has_value());
    app_ = *app;
    Design("design:form", R"({"documentType":"order","fields":[
        {"name":"status","type":"select","options":["new","paid"]},
        {"name":"amount","type":"currency"},
        {"name":"due","type":"date"}]})");
    // The tests address the cards by their place in this list: 0 is the stat, 1 the bar, 2 the
    // line, 3 the activity and 5 the table.
    Design("design:dashboard", R"({"name":"Main","widgets":[
        {"id":"s","type":"stat","documentType":"order","agg":"sum",
         "field":"amount"},
        {"id":"b","type":"bar","documentType":"order","field":"status"},
        {"id":"l","type":"line","documentType":"order","field":"due",
         "bucket":"month"},
        {"id":"a","type":"activity","documentTypes":["order"],"limit":2},
        {"id":"h","type":"heading","title":"Lists"},
        {"id":"t","type":"table","view":"all"}]})");
    Design("design:dashboard", R"({"name":"Empty","widgets":[]})");
    // The amounts mix text and a number, and o3 has neither amount nor due date, so the sum has to
    // read both forms and pass over the gap.
    Record("o1", R"({"status":"new","amount":"12.50","due":"2024-01-05"})");
    Record("o2", R"({"status":"paid","amount":3,"due":"2024-03-05"})");
    Record("o3", R"({"status":"paid"})");
    // A trashed record counts nowhere.
    std::string gone = Record("gone", R"({"status":"new","amount":100})");
    // Delete takes the revision it removes, so the record is read back first. Had it counted, its
    // 100 would make the sum 115.5.
    auto doc = app_->store->Get(gone);
    ASSERT_TRUE(app_->store->Delete(gone, doc->revision_id).has_value());
  }

  void Design(const char* type, std::string_view payload) {
    model::Document d;
    d.app_uuid = uuid_;
    d.type = type;
    d.title = "design";
    d.payload = json::Parse(payload)->as_object();
    auto rev = app_->store->Create(d);
    ASSERT_TRUE(rev.has_value()) << rev.error().message();
  }

  // EXPECT is used because ASSERT returns without a value, which a function returning a string
  // does not allow.
  std::string Record(std::string title, std::string_view payload) {
    model::Document d;
    d.app_uuid = uuid_;
    d.type = "order";
    d.title = std::move(title);
    d.payload = json::Parse(payload)->as_object();
    auto rev = app_->store->Create(d);
    EXPECT_TRUE(rev.has_value()) << rev.error().message();
    return d.uuid;
  }

  Answer Data(std::string_view name) {
    // The name goes into the path as it stands, so a test has to pick names that need no
    // percent-encoding.
    return Call("GET", "/api/apps/" + uuid_ + "/dashboards/" +
                           std::string(name) + "/data");
  }

  std::string uuid_;
  std::shared_ptr<App> app_;
};

TEST_F(ApiDashboardsTest, AnswersEveryCardOverReadableLiveRecords) {
  Answer a = Data("Main");
  ASSERT_EQ(a.status, 200) << json::WriteCompact(a.body);
  EXPECT_EQ(a.body.Find("name")->as_string(), "Main");
  const json::Array& cards = a.body.Find("widgets")->as_array();
  ASSERT_EQ(cards.size(), 6u);
  // 12.50 from o1 plus 3 from o2.
  EXPECT_DOUBLE_EQ(*cards[0].Find("value")->GetDouble(), 15.5);
  EXPECT_EQ(json::WriteCompact(*cards[1].Find("series")),
            R"([{"label":"new","value":1},{"label":"paid","value":2}])");
  EXPECT_EQ(cards[2].Find("series")->as_array().size(), 3u);  // Jan to Mar
  const json::Array& items = cards[3].Find("items")->as_array();
  // Three live orders against a limit of 2: the newest two stay and o1 is cut off.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].Find("title")->as_string(), "o3");
  EXPECT_EQ(items[1].Find("title")->as_string(), "o2");
  // Written by the current user, who is named.
  EXPECT_EQ(items[0].Find("verb")->as_string(), "added");
  EXPECT_EQ(items[0].Find("whoName")->as_string(), "You");
  EXPECT_EQ(cards[5].Find("view")->as_string(), "all");

  // The answer equals the computation over every record the store lists.
  auto bundle = app_->Bundle();
  const security::Identity me = app_->CurrentIdentity();
  auto listed = design::ComputeDashboardDataAt(
      bundle->dashboards.at("Main"), bundle.get(), "user:" + me.user_uuid,
      design::NowLocal(),
      [&](std::string_view type) { return app_->store->List(type, {}); });
  ASSERT_TRUE(listed.has_value());
  // The endpoint adds whoName on top of the computed data, so it is taken out of a copy before the
  // two are compared.
  json::Array without_names = cards;
  for (json::Value& it : without_names[3].as_object().Find("items")->as_array())
    it.as_object().Erase("whoName");
  // Key order is the writer's business; the content must be the same.
  EXPECT_EQ(json::WriteCanonical(json::Value(*listed)),
            json::WriteCanonical(json::Value(without_names)));

  // A record written after the first answer counts in the next one.
  Record("o4", R"({"status":"new","amount":1})");
  // 15.5 plus the new 1 gives 16.5; an answer kept from the first request would still say 15.5.
  Answer again = Data("Main");
  EXPECT_DOUBLE_EQ(
      *again.body.Find("widgets")->as_array()[0].Find("value")->GetDouble(),
      16.5);
}

TEST_F(ApiDashboardsTest, NamesAndEmptyDashboards) {
  Answer empty = Data("Empty");
  ASSERT_EQ(empty.status, 200);
  EXPECT_EQ(json::WriteCompact(empty.body), R"({"name":"Empty","widgets":[]})");
  // Names match by exact case: "Main" exists, "main" does not, and the error repeats the name as
  // it was asked for.
  Answer wrong_case = Data("main");
  EXPECT_EQ(wrong_case.status, 404);
  EXPECT_EQ(wrong_case.body.Find("error")->as_string(),
            "no dashboard named main");
}

}  // namespace
}  // namespace orvane::runtime
