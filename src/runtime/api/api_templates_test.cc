// The template side of the catalogue endpoints: the template list, and an app
// created from a template, seeded before anyone else can reach it and firing
// none of its workflows.
#include <gtest/gtest.h>

#include <set>

#include "design/bundle.h"
#include "runtime/test_util.h"
#include "templates/templates.h"

namespace orvane::runtime {
namespace {

using testing::Answer;

class TemplateApiTest : public testing::ApiTest {
 protected:
  void SetUp() override {
    Start();
    rt_->SetLoopTimingsForTesting({});
  }

  int64_t Count(App& app, std::string_view sql) {
    auto row = app.db->QueryRow(sql);
    EXPECT_TRUE(row && *row) << sql;
    return row && *row ? (*row)->Int64(0) : -1;
  }

  // The stored application items of the app (there must be exactly one).
  json::Object ApplicationPayload(App& app) {
    auto rows = app.db->Query(
        "SELECT head_payload(payload, revision_id) FROM docs WHERE type = "
        "'design:application' AND "
        "deleted_at IS NULL");
    EXPECT_TRUE(rows.has_value());
    EXPECT_EQ(rows ? rows->size() : 0, 1u);
    if (!rows || rows->empty()) return {};
    auto v = json::Parse((*rows)[0].Text(0));
    return v && v->is_object() ? v->as_object() : json::Object();
  }
};

TEST_F(TemplateApiTest, ListsEveryTemplateInRegistryOrderWithItsFourKeys) {
  Answer a = Call("GET", "/api/templates");
  ASSERT_EQ(a.status, 200);
  ASSERT_EQ(a.body.as_object().size(), 1u);
  const json::Value* list = a.body.Find("templates");
  ASSERT_TRUE(list != nullptr && list->is_array());
  std::vector<templates::Template> reg = templates::Registry();
  ASSERT_EQ(list->as_array().size(), reg.size());
  for (size_t i = 0; i < reg.size(); ++i) {
    const json::Value& t = list->as_array()[i];
    EXPECT_EQ(json::WriteCompact(t),
              json::WriteCompact(
                  json::Object{{"description", json::Value(reg[i].description)},
                               {"icon", json::Value(reg[i].icon)},
                               {"id", json::Value(reg[i].id)},
                               {"name", json::Value(reg[i].name)}}));
  }
}

TEST_F(TemplateApiTest, CreatesAnAppFromATemplateNamedAsAsked) {
  struct Case {
    std::string body;
    std::string name;  // of the app and of its application item
    std::string icon;
    std::string description;
    int64_t records;
  };
  const Case cases[] = {
      // Sample data without a template is the customer book.
      {R"({"seedSample":true})", "CRM", "users-teal", "", 25},
      {R"({"template":"crm","seedSample":false})", "CRM", "users-teal", "", 25},
      {R"({"name":"","template":"rent-tracker"})", "Rent Tracker", "home-blue",
       "", 3},
      {R"({"name":"Flats on King St","template":"rent-tracker",
           "description":"Mine","icon":"box"})",
       "Flats on King St", "box", "Mine", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Answer a = Call("POST", "/api/apps", c.body);
    ASSERT_EQ(a.status, 201) << json::WriteCompact(a.body);
    EXPECT_EQ(a.body.Find("local")->as_bool(), true);
    EXPECT_EQ(a.body.Find("icon")->as_string(), c.icon);
    EXPECT_EQ(a.body.Find("manifest")->Find("name")->as_string(), c.name);
    // The template's description is never copied into the app's.
    EXPECT_EQ(a.body.Find("manifest")->Find("description")->as_string(),
              c.description);
    // The app frame draws from the seeded design.
    EXPECT_EQ(a.body.Find("application")->Find("name")->as_string(), c.name);
    EXPECT_FALSE(a.body.Find("views")->as_array().empty());
    const std::string uuid = a.body.Find("uuid")->as_string();
    auto app = rt_->OpenedApp(uuid);
    ASSERT_NE(app, nullptr);
    json::Object application = ApplicationPayload(*app);
    EXPECT_EQ(application.Find("name")->as_string(), c.name);
    auto n = rt_->DocCount(uuid);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, c.records);
  }
}

TEST_F(TemplateApiTest, ASeededAppHasFiredNothingButItsWorkflowsAreLive) {
  Answer a = Call("POST", "/api/apps", R"({"template":"crm"})");
  ASSERT_EQ(a.status, 201) << json::WriteCompact(a.body);
  auto app = rt_->OpenedApp(a.body.Find("uuid")->as_string());
  ASSERT_NE(app, nullptr);
  // Two sample customers are leads: had their events stayed queued, the
  // lead workflow would have left two notifications in the outbox.
  app->RunWorkflows(base::CancelToken());
  EXPECT_EQ(Count(*app, "SELECT count(*) FROM workflow_queue"), 0);
  EXPECT_EQ(Count(*app, "SELECT count(*) FROM workflow_runs"), 0);
  EXPECT_EQ(Count(*app, "SELECT count(*) FROM document_revisions"),
            Count(*app, "SELECT count(*) FROM docs"));

  model::Document lead;
  lead.app_uuid = app->uuid;
  lead.type = "customer";
  lead.title = "Fresh Lead Co";
  lead.payload = json::Object{{"company", json::Value("Fresh Lead Co")},
                              {"status", json::Value("lead")}};
  ASSERT_TRUE(app->store->Create(lead).has_value());
  app->RunWorkflows(base::CancelToken());
  auto rows = app->db->Query(
      "SELECT payload FROM workflow_queue WHERE trigger_type = 'outbox'");
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_NE((*rows)[0].Text(0).find("New lead added: Fresh Lead Co"),
            std::string::npos)
      << (*rows)[0].Text(0);
}

TEST_F(TemplateApiTest, NobodyReachesTheAppWhileItIsSeeded) {
  // The seed runs inside the creation: the app is not open to other
  // requests, not registered, and has no background task that could drain
  // its queue half-way.
  bool checked = false;
  CreateOptions o;
  o.name = "Shop";
  o.standalone = true;
  o.seed = [&](App& app) {
    EXPECT_EQ(rt_->OpenedApp(app.uuid), nullptr);
    auto reg = rt_->Profile().App(app.uuid);
    EXPECT_FALSE(reg.has_value());
    checked = true;
    std::vector<templates::Template> reg_list = templates::Registry();
    templates::Bundle b = reg_list[0].Build();
    return templates::Seed(app.store.get(), app.db.get(), app.uuid,
                           app.CurrentIdentity().user_uuid, &b);
  };
  auto app = rt_->CreateApp(std::move(o));
  ASSERT_TRUE(app.has_value()) << app.error().message();
  EXPECT_TRUE(checked);
  EXPECT_EQ(rt_->OpenedApp((*app)->uuid), *app);
}

TEST_F(TemplateApiTest, AFailedSeedLeavesNoAppBehind) {
  std::string seen_uuid;
  CreateOptions o;
  o.name = "Shop";
  o.standalone = true;
  o.seed = [&](App& app) {
    seen_uuid = app.uuid;
    templates::Bundle b = templates::Registry()[0].Build();
    // A sample record its form refuses: the customer's company is required.
    b.docs[0].payload->Erase("company");
    return templates::Seed(app.store.get(), app.db.get(), app.uuid,
                           app.CurrentIdentity().user_uuid, &b);
  };
  auto app = rt_->CreateApp(std::move(o));
  ASSERT_FALSE(app.has_value());
  EXPECT_TRUE(app.error().Is(base::ErrorKind::kValidation))
      << app.error().message();
  EXPECT_EQ(app.error().message().rfind("seed template: create customer ", 0),
            0u)
      << app.error().message();
  auto apps = rt_->Apps();
  ASSERT_TRUE(apps.has_value());
  EXPECT_TRUE(apps->empty());
  EXPECT_EQ(rt_->OpenedApp(seen_uuid), nullptr);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir_.path()) /
                                       "apps" / (seen_uuid + ".db")));
}

}  // namespace
}  // namespace orvane::runtime
