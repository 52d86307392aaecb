/*
 * Exercises the app catalogue, single app, design and local user routes by calling them on a
 * running server and comparing status codes and JSON. The fixture starts the server before each
 * test; the tests then go through HTTP calls or through `rt_`, the runtime behind it, so that what
 * is set one way can be checked the other way. Those that look at the catalogue count on starting
 * with no apps.
 */
#include "runtime/api_apps.h"

#include <gtest/gtest.h>

#include "runtime/test_util.h"

namespace orvane::runtime {
namespace {

using testing::Answer;

class ApiAppsTest : public testing::ApiTest {
 protected:
  void SetUp() override {
    ServeOptions so;
    // This value comes back as "shell" in the answer of /api/me, checked in the last test.
    so.settings.shell_kind = "webview";
    Start(std::move(so));
  }
};

// The compact text is compared whole, so a renamed, added or reordered key fails here just as a
// stray entry does.
TEST_F(ApiAppsTest, EmptyCatalogue) {
  EXPECT_EQ(json::WriteCompact(Call("GET", "/api/apps").body),
            R"({"apps":[],"adopting":false,"arriving":[]})");
  EXPECT_EQ(json::WriteCompact(Call("GET", "/api/templates").body),
            R"({"templates":[]})");
}

TEST_F(ApiAppsTest, CreateAnswersTheDetailAndListsTheApp) {
  Answer created =
      Call("POST", "/api/apps", R"({"name":"Stock","icon":"box","x":1})");
  ASSERT_EQ(created.status, 201) << json::WriteCompact(created.body);
  const json::Value& d = created.body;
  std::string uuid = d.Find("uuid")->as_string();
  EXPECT_TRUE(d.Find("local")->as_bool());
  EXPECT_TRUE(d.Find("standalone")->as_bool());
  EXPECT_EQ(d.Find("icon")->as_string(), "box");
  EXPECT_EQ(d.Find("application")->Find("name")->as_string(), "Stock");
  EXPECT_EQ(d.Find("manifest")->Find("applicationUuid")->as_string(), uuid);
  EXPECT_EQ(d.Find("selfRole")->as_string(), "");
  EXPECT_EQ(json::WriteCompact(*d.Find("sync")), R"({"pending":0})");
  for (const char* key : {"views", "dashboards", "forms"}) {
    EXPECT_TRUE(d.Find(key)->as_array().empty()) << key;
  }
  // The checks above name eleven different keys, from uuid to forms, so this count means the
  // detail holds nothing else. A new key needs the number raised.
  EXPECT_EQ(d.as_object().size(), 11u);

  Answer got = Call("GET", "/api/apps/" + uuid);
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.body.Find("uuid")->as_string(), uuid);

  Answer list = Call("GET", "/api/apps");
  ASSERT_EQ(list.body.Find("apps")->as_array().size(), 1u);
  const json::Value& entry = list.body.Find("apps")->as_array()[0];
  EXPECT_EQ(
      json::WriteCompact(entry),
      R"({"uuid":")" + uuid +
          R"(","name":"Stock","icon":"box","standalone":true,"local":true,"docCount":0,"sync":{"pending":0},"recent":true})");
}

TEST_F(ApiAppsTest, CreateRefusals) {
  struct Case {
    std::string body;
    int status;
    std::string error_part;
  };
  // A missing or empty name is answered 422, an unknown template or unreadable JSON 400. The
  // fourth body names no template, yet its error names crm: seedSample alone asks for that
  // template.
  const Case cases[] = {
      {R"({})", 422, "name is required"},
      {R"({"name":""})", 422, "validation failed"},
      {R"({"name":"X","template":"crm"})", 400, "unknown template: crm"},
      {R"({"name":"X","seedSample":true})", 400, "unknown template: crm"},
      {R"({"name":)", 400, "invalid JSON body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Answer a = Call("POST", "/api/apps", c.body);
    EXPECT_EQ(a.status, c.status);
    EXPECT_NE(a.body.Find("error")->as_string().find(c.error_part),
              std::string::npos)
        << a.body.Find("error")->as_string();
  }
  // Asks the runtime and not the route: a refusal that came only after its app was created would
  // leave an entry here.
  auto apps = rt_->Apps();
  ASSERT_TRUE(apps.has_value());
  EXPECT_TRUE(apps->empty());
}

TEST_F(ApiAppsTest, DesignListsStoredRecordsByKind) {
  CreateOptions o;
  o.name = "Bare";
  auto bare = rt_->CreateApp(o);
  ASSERT_TRUE(bare.has_value());
  // Without seed_application there is no application record, and the answer says so with null and
  // empty lists rather than by leaving keys out.
  EXPECT_EQ(
      json::WriteCompact(
          Call("GET", "/api/apps/" + (*bare)->uuid + "/design").body),
      R"({"application":null,"forms":[],"views":[],"dashboards":[],"workflows":[]})");

  o.name = "Seeded";
  o.seed_application = true;
  auto seeded = rt_->CreateApp(o);
  ASSERT_TRUE(seeded.has_value());
  Answer a = Call("GET", "/api/apps/" + (*seeded)->uuid + "/design");
  ASSERT_EQ(a.status, 200);
  const json::Value* app = a.body.Find("application");
  ASSERT_TRUE(app != nullptr && app->is_object());
  EXPECT_EQ(app->Find("title")->as_string(), "Seeded");
  EXPECT_EQ(app->Find("payload")->Find("name")->as_string(), "Seeded");
  EXPECT_EQ(app->Find("revisionId")->as_string().empty(), false);
}

TEST_F(ApiAppsTest, DeleteRemovesTheAppOrAnswersNotFound) {
  CreateOptions o;
  o.name = "Gone";
  auto app = rt_->CreateApp(o);
  ASSERT_TRUE(app.has_value());
  const std::string uuid = (*app)->uuid;
  Answer del = Call("DELETE", "/api/apps/" + uuid);
  EXPECT_EQ(del.status, 200);
  EXPECT_EQ(json::WriteCompact(del.body), R"({"deleted":true})");
  // The registry row is gone, so the route itself now answers not found.
  EXPECT_EQ(Call("DELETE", "/api/apps/" + uuid).status, 404);
  EXPECT_EQ(Call("GET", "/api/apps/" + uuid).status, 404);
}

TEST_F(ApiAppsTest, MeReadsAndStoresTheLocalUser) {
  // Stored through the runtime first, since the request below sends only the user's name and email
  // and the device name must come from this setting.
  ASSERT_TRUE(rt_->Profile().SetSetting("device_name", "Desk").has_value());
  Answer a = Call("POST", "/api/me", R"({"name":"Ann","email":"ann@x.test"})");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.body.Find("user")->Find("name")->as_string(), "Ann");
  EXPECT_EQ(a.body.Find("user")->Find("email")->as_string(), "ann@x.test");
  EXPECT_EQ(a.body.Find("device")->Find("name")->as_string(), "Desk");
  EXPECT_EQ(a.body.Find("device")->Find("uuid")->as_string(),
            rt_->Device()->uuid);
  EXPECT_EQ(a.body.Find("shell")->as_string(), "webview");
  EXPECT_EQ(a.body.Find("authState")->as_string(), "ok");
  EXPECT_FALSE(a.body.Find("bound")->as_bool());

  // Empty strings overwrite the stored values instead of being ignored as absent; the GET that
  // follows shows the email is cleared beyond this one answer.
  Answer cleared = Call("POST", "/api/me", R"({"name":"","email":""})");
  EXPECT_EQ(cleared.body.Find("user")->Find("name")->as_string(), "");
  EXPECT_EQ(
      Call("GET", "/api/me").body.Find("user")->Find("email")->as_string(), "");
  EXPECT_EQ(Call("POST", "/api/me", "nope").status, 400);
}

}  // namespace
}  // namespace orvane::runtime
