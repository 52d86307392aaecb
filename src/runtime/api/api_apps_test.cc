/*
 * Exercises the catalogue endpoints by calling them over the API and comparing status and JSON,
 * then looks into the runtime behind them for effects the answer does not show. ApiAppsTest runs
 * without a hosted server, so its apps are standalone. HostedCreateTest adds a fake server and,
 * through SignIn, a session for it, and HostedFallbackTest repeats one creation for each way the
 * server can fail to supply an app.
 */
#include "runtime/api/api_apps.h"

#include <gtest/gtest.h>

#include "crypto/credentials.h"
#include "fake_hosted.h"
#include "runtime/test_util.h"

namespace orvane::runtime {
namespace {

using testing::Answer;

// The shell kind is set before Start and is expected back from the endpoint for the local user.
class ApiAppsTest : public testing::ApiTest {
 protected:
  void SetUp() override {
    ServeOptions so;
    so.settings.shell_kind = "webview";
    Start(std::move(so));
  }
};

// Empty lists must be sent as arrays and not left out. The text compares keys in sorted order,
// which differs from the order in which the handler adds them.
TEST_F(ApiAppsTest, EmptyCatalogue) {
  EXPECT_EQ(json::WriteCompact(Call("GET", "/api/apps").body),
            R"({"adopting":false,"apps":[],"arriving":[]})");
}

TEST_F(ApiAppsTest, CreateAnswersTheDetailAndListsTheApp) {
  // The extra member "x" shows that unknown fields in the body are ignored.
  Answer created =
      Call("POST", "/api/apps", R"({"name":"Stock","icon":"box","x":1})");
  ASSERT_EQ(created.status, 201) << json::WriteCompact(created.body);
  const json::Value& d = created.body;
  std::string uuid = d.Find("uuid")->as_string();
  EXPECT_TRUE(d.Find("local")->as_bool());
  EXPECT_TRUE(d.Find("standalone")->as_bool());
  EXPECT_EQ(d.Find("icon")->as_string(), "box");
  // No template was asked for, so the application item comes from seed_application and takes the
  // app's name.
  EXPECT_EQ(d.Find("application")->Find("name")->as_string(), "Stock");
  EXPECT_EQ(d.Find("manifest")->Find("applicationUuid")->as_string(), uuid);
  EXPECT_EQ(d.Find("selfRole")->as_string(), "owner");
  EXPECT_EQ(json::WriteCompact(*d.Find("sync")),
            R"({"pending":0,"state":"up_to_date"})");
  for (const char* key : {"views", "dashboards", "forms"}) {
    EXPECT_TRUE(d.Find(key)->as_array().empty()) << key;
  }
  // Counts the keys of AppDetail. The "local" that creation sets replaces an existing key, and
  // "hostedError" must not appear without a server, so the total stays eleven.
  EXPECT_EQ(d.as_object().size(), 11u);

  Answer got = Call("GET", "/api/apps/" + uuid);
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.body.Find("uuid")->as_string(), uuid);

  Answer list = Call("GET", "/api/apps");
  ASSERT_EQ(list.body.Find("apps")->as_array().size(), 1u);
  const json::Value& entry = list.body.Find("apps")->as_array()[0];
  // The full text also proves what is missing: no description key when it is empty. The count is 0
  // although the app already holds its application item, so that item is not counted as a record.
  EXPECT_EQ(
      json::WriteCompact(entry),
      R"({"docCount":0,"icon":"box","local":true,"name":"Stock","recent":true,"standalone":true,"sync":{"pending":0,"state":"up_to_date"},"uuid":")" +
          uuid + R"("})");
}

// The about dialog's status: this build has no self-updater, so it says so
// and gives the version and the profile's install times.
TEST_F(ApiAppsTest, UpdateStatusNamesTheBuild) {
  Answer a = Call("GET", "/api/update");
  ASSERT_EQ(a.status, 200) << json::WriteCompact(a.body);
  EXPECT_EQ(a.body.Find("state")->as_string(), "unsupported");
  EXPECT_FALSE(a.body.Find("supported")->as_bool());
  EXPECT_EQ(a.body.Find("currentVersion")->as_string(), BuildVersion());
  EXPECT_EQ(a.body.Find("dataDir")->as_string(), rt_->Dir());
  EXPECT_EQ(a.body.Find("os")->as_string(), "linux");
  // The runtime noted its first start on this profile.
  for (const char* key : {"installedAt", "firstRunAt"}) {
    // Must be fatal, because the next line dereferences the same lookup.
    ASSERT_NE(a.body.Find(key), nullptr) << key;
    EXPECT_GT(a.body.Find(key)->GetInt64().value_or(0), 0) << key;
  }
}

// Covers both stages of refusal: 400 for a body that cannot be read or a template that does not
// exist, and 422 from CreateApp's own validation.
TEST_F(ApiAppsTest, CreateRefusals) {
  struct Case {
    std::string body;
    int status;
    // Only a part of the error text, so the wording around it may change.
    std::string error_part;
  };
  // A missing name and an empty one lead to the same refusal, because the handler's string starts
  // out empty. "CRM" checks that template ids are matched with their case.
  const Case cases[] = {
      {R"({})", 422, "name is required"},
      {R"({"name":""})", 422, "validation failed"},
      {R"({"name":"X","template":"no-such-template"})", 400,
       "unknown template: no-such-template"},
      {R"({"name":"X","template":"CRM"})", 400, "unknown template: CRM"},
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
  // Asked of the runtime directly: none of the refused requests may have left an app behind.
  auto apps = rt_->Apps();
  ASSERT_TRUE(apps.has_value());
  EXPECT_TRUE(apps->empty());
}

// Creates both apps through the runtime and not the endpoint, because the endpoint seeds an
// application item or a template and could not produce the bare app.
TEST_F(ApiAppsTest, DesignListsStoredRecordsByKind) {
  CreateOptions o;
  o.name = "Bare";
  auto bare = rt_->CreateApp(o);
  ASSERT_TRUE(bare.has_value());
  // A bare app gives null for the application and four empty arrays. The optional keys for related
  // tabs and follow-ups must be absent, which the exact text checks as well.
  EXPECT_EQ(
      json::WriteCompact(
          Call("GET", "/api/apps/" + (*bare)->uuid + "/design").body),
      R"({"application":null,"dashboards":[],"forms":[],"views":[],"workflows":[]})");

  o.name = "Seeded";
  o.seed_application = true;
  auto seeded = rt_->CreateApp(o);
  ASSERT_TRUE(seeded.has_value());
  Answer a = Call("GET", "/api/apps/" + (*seeded)->uuid + "/design");
  ASSERT_EQ(a.status, 200);
  const json::Value* app = a.body.Find("application");
  ASSERT_TRUE(app != nullptr && app->is_object());
  // The title is kept on the record itself and the name inside its payload; both come from the
  // app's name.
  EXPECT_EQ(app->Find("title")->as_string(), "Seeded");
  EXPECT_EQ(app->Find("payload")->Find("name")->as_string(), "Seeded");
  EXPECT_EQ(app->Find("revisionId")->as_string().empty(), false);
}

// The app has no server, so this follows the plain deletion path, and the second DELETE shows that
// repeating it is answered with 404 and not with success.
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
  // A fixed device name keeps the expected value independent of the machine that runs the test.
  ASSERT_TRUE(rt_->Profile().SetSetting("device_name", "Desk").has_value());
  Answer a = Call("POST", "/api/me", R"({"name":"Ann","email":"ann@x.test"})");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.body.Find("user")->Find("name")->as_string(), "Ann");
  EXPECT_EQ(a.body.Find("user")->Find("email")->as_string(), "ann@x.test");
  EXPECT_EQ(a.body.Find("device")->Find("name")->as_string(), "Desk");
  EXPECT_EQ(a.body.Find("device")->Find("uuid")->as_string(),
            rt_->Device()->uuid);
  EXPECT_EQ(a.body.Find("shell")->as_string(), "webview");
  // The state is "ok" although no account is bound, which is why "bound" is checked separately.
  EXPECT_EQ(a.body.Find("authState")->as_string(), "ok");
  EXPECT_FALSE(a.body.Find("bound")->as_bool());

  // Empty strings are valid input that clears the user. The following GET shows that the cleared
  // value was stored and not just echoed.
  Answer cleared = Call("POST", "/api/me", R"({"name":"","email":""})");
  EXPECT_EQ(cleared.body.Find("user")->Find("name")->as_string(), "");
  EXPECT_EQ(
      Call("GET", "/api/me").body.Find("user")->Find("email")->as_string(), "");
  EXPECT_EQ(Call("POST", "/api/me", "nope").status, 400);
}

// Creation while the device names a hosted server: the app is made there
// first when a session allows it, else on this device with a sentence and a
// mark to upload itself later.
class HostedCreateTest : public testing::ApiTest {
 protected:
  // Given to the fake server at its start and stored by SignIn as the access token; the two must
  // match for a request to be accepted.
  static constexpr char kToken[] = "hosted-secret";
  // The user of the saved session, expected later as the identity of the created app.
  static constexpr char kUser[] = "0190a5e2-0000-7000-8000-00000000000a";

  // The server starts first because its origin is needed for the profile setting. No session is
  // saved here, so a test that does not call SignIn runs as configured but signed out.
  void SetUp() override {
    auto hosted = fakes::FakeHosted::Start(kToken);
    ASSERT_TRUE(hosted.has_value()) << hosted.error().message();
    hosted_ = std::move(*hosted);
    Start();
    rt_->SetLoopTimingsForTesting({});
    ASSERT_TRUE(rt_->Profile()
                    .SetSetting(profile::kSettingServerOrigin, Origin())
                    .has_value());
  }
  virtual std::string Origin() const { return hosted_->Origin(); }
  // Signing in takes two stores: the session in the profile and the token in the key store. The
  // two times lie 24 and 48 hours ahead (86,400,000 and 172,800,000 ms), well past the end of a
  // test. A failed ASSERT leaves only this helper, not the test that called it.
  void SignIn() {
    ASSERT_TRUE(rt_->Profile()
                    .SaveSession(Origin(), kUser, NowMillis() + 86'400'000,
                                 NowMillis() + 172'800'000)
                    .has_value());
    ASSERT_TRUE(
        crypto::SaveAccessToken(rt_->KeyStore(), Origin(), kToken).has_value());
  }
  // Also false when the app has no registry row, so a false result alone does not prove that the
  // app exists.
  bool UploadPending(const std::string& uuid) {
    auto reg = rt_->Profile().App(uuid);
    return reg && reg->upload_pending;
  }

  // GoogleTest builds a new fixture object for each test, so request counts and scripted answers
  // do not carry over.
  std::unique_ptr<fakes::FakeHosted> hosted_;
};

TEST_F(HostedCreateTest, SignedInCreatesTheAppOnTheServerFirst) {
  SignIn();
  Answer a = Call("POST", "/api/apps", R"({"name":"Fleet","icon":"truck"})");
  ASSERT_EQ(a.status, 201) << json::WriteCompact(a.body);
  // Exactly one request: creating the local copy must not make a second app on the server.
  EXPECT_EQ(hosted_->Count("create-app"), 1);
  EXPECT_EQ(hosted_->CreatedApps(), std::vector<std::string>{"Fleet"});
  const std::string uuid = a.body.Find("uuid")->as_string();
  EXPECT_FALSE(a.body.Find("standalone")->as_bool());
  EXPECT_TRUE(a.body.Find("local")->as_bool());
  EXPECT_EQ(a.body.Find("hostedError"), nullptr);
  EXPECT_EQ(a.body.Find("manifest")->Find("serverOrigin")->as_string(),
            Origin());
  auto app = rt_->OpenedApp(uuid);
  ASSERT_NE(app, nullptr);
  // The app acts as the session's user, which HostApp passed on, and not as the local profile's
  // user.
  EXPECT_EQ(app->CurrentIdentity().user_uuid, kUser);
  // Its creator may design it before any sync has named a role.
  EXPECT_EQ(a.body.Find("selfRole")->as_string(), "owner");
  // Asked again with a GET, to show that the role does not exist only in the creation answer.
  EXPECT_EQ(Call("GET", "/api/apps/" + uuid).body.Find("selfRole")->as_string(),
            "owner");
  // A hosted app syncs through its loop from the start, so it must not also be waiting for an
  // upload.
  EXPECT_TRUE(rt_->Loops().Has(uuid));
  EXPECT_FALSE(UploadPending(uuid));
  // The adoption claim lasted only as long as the request.
  EXPECT_FALSE(rt_->Adoption().Claimed(uuid));
}

// One way for HostApp to give up with a sentence. The status and body script the server's answer,
// and sentence_part is the piece of text that tells this case from the others.
struct FallbackCase {
  std::string name;
  bool signed_in;
  int status;  // scripted answer of the server; 0: none
  std::string body;
  std::string sentence_part;
};

// Each case on a runtime and server of its own: with the apps of earlier cases
// waiting to upload, a sweep's request that the server took up late could
// take the answer scripted for this creation.
class HostedFallbackTest : public HostedCreateTest,
                           public ::testing::WithParamInterface<FallbackCase> {
};

TEST_P(HostedFallbackTest, FallsBackToADeviceOnlyAppWithASentence) {
  const FallbackCase& c = GetParam();
  if (c.signed_in) SignIn();
  // Has to be scripted before the call, as it applies to the next creation request. Despite its
  // name it is also used with status 200, for an answer that succeeds but carries no id.
  if (c.status != 0) hosted_->FailNextWithBody("create-app", c.status, c.body);
  Answer a = Call("POST", "/api/apps", R"({"name":"Fleet"})");
  ASSERT_EQ(a.status, 201) << json::WriteCompact(a.body);
  const json::Value* sentence = a.body.Find("hostedError");
  ASSERT_NE(sentence, nullptr);
  EXPECT_TRUE(sentence->as_string().starts_with(
      "This app was created on this device only — "))
      << sentence->as_string();
  EXPECT_NE(sentence->as_string().find(c.sentence_part), std::string::npos)
      << sentence->as_string();
  // A fallback must leave a complete device-only app: standalone, marked for upload and without a
  // sync loop, since there is nothing on the server to sync with yet.
  EXPECT_TRUE(a.body.Find("standalone")->as_bool());
  const std::string uuid = a.body.Find("uuid")->as_string();
  EXPECT_TRUE(UploadPending(uuid));
  EXPECT_FALSE(rt_->Loops().Has(uuid));
}

// In ServerError the text in brackets is the server's own "error" field, carried through to the
// sentence. NoId succeeds as a request and fails only because the uuid is empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostedFallbackTest,
    ::testing::Values(
        FallbackCase{"NoSession", false, 0, "", "you are not signed in to "},
        FallbackCase{"ServerError", true, 500, R"({"error":"disk full"})",
                     "could not be reached (disk full). It will upload itself "
                     "when the connection comes back."},
        FallbackCase{"NoId", true, 200, R"({"uuid":""})",
                     "did not return an application id."}),
    [](const ::testing::TestParamInfo<FallbackCase>& info) {
      // The name becomes part of the test's name, where GoogleTest allows only letters, digits and
      // underscores.
      return info.param.name;
    });

// SetUp stored an origin, so it is emptied here. The device is still signed in, which leaves the
// missing setting as the only reason why the server is not asked and nothing is queued for upload.
TEST_F(HostedCreateTest, NoServerSettingMeansAStandaloneAppAndNoUpload) {
  ASSERT_TRUE(
      rt_->Profile().SetSetting(profile::kSettingServerOrigin, "").has_value());
  SignIn();
  Answer a = Call("POST", "/api/apps", R"({"name":"Fleet"})");
  ASSERT_EQ(a.status, 201);
  EXPECT_EQ(a.body.Find("hostedError"), nullptr);
  EXPECT_TRUE(a.body.Find("standalone")->as_bool());
  EXPECT_FALSE(UploadPending(a.body.Find("uuid")->as_string()));
  EXPECT_EQ(hosted_->Count("create-app"), 0);
}

TEST_F(HostedCreateTest, ServerIdAlreadyRegisteredIsRefused) {
  SignIn();
  Answer first = Call("POST", "/api/apps", R"({"name":"Fleet"})");
  ASSERT_EQ(first.status, 201);
  const std::string uuid = first.body.Find("uuid")->as_string();
  // The server is made to hand out the first app's id again. HostApp then succeeds and the claim
  // is taken, so the refusal comes from CreateApp and the claim has to be released on that path.
  hosted_->FailNextWithBody("create-app", 200, R"({"uuid":")" + uuid + R"("})");
  Answer again = Call("POST", "/api/apps", R"({"name":"Fleet 2"})");
  EXPECT_EQ(again.status, 422);
  EXPECT_TRUE(
      again.body.Find("error")->as_string().ends_with("is already registered"))
      << again.body.Find("error")->as_string();
  EXPECT_FALSE(rt_->Adoption().Claimed(uuid));
}

// Checks in one list an app whose server gives a count, one on a server without a session and one
// that is still arriving.
TEST_F(HostedCreateTest, CatalogueCountsAppsWithoutALocalCopyOnTheirServer) {
  SignIn();
  // Registers a row and then marks it as not held on this device. The name ends in the last
  // character of the uuid, so the app ending in "a1" is called "Remote 1".
  auto remote = [&](const std::string& uuid, const std::string& origin) {
    profile::AppReg reg;
    reg.app_uuid = uuid;
    reg.name = "Remote " + uuid.substr(uuid.size() - 1);
    reg.server_origin = origin;
    reg.encryption_mode = "adiantum";
    ASSERT_TRUE(rt_->Profile().RegisterApp(reg).has_value());
    ASSERT_TRUE(rt_->Profile().SetAppLocal(uuid, false).has_value());
  };
  const std::string a = "0190a5e2-0000-7000-8000-0000000000a1";
  const std::string b = "0190a5e2-0000-7000-8000-0000000000b2";
  const std::string c = "0190a5e2-0000-7000-8000-0000000000c3";
  remote(a, Origin());
  remote(b, "https://nobody-signed-in.example.test");  // no session: skipped
  remote(c, Origin());
  hosted_->SetAccountApps({{a, 42}});
  // An app being copied here is listed only as arriving.
  rt_->Adoption().SetRunning(true);
  // The announced name "Remote c" differs from the registered "Remote 3", so the check below shows
  // that arriving entries take their name from the announcement. The empty strings must not appear
  // as keys.
  rt_->Adoption().Announce({c, "Remote c", "", ""});

  Answer list = Call("GET", "/api/apps");
  ASSERT_EQ(list.status, 200);
  EXPECT_TRUE(list.body.Find("adopting")->as_bool());
  EXPECT_EQ(json::WriteCompact(*list.body.Find("arriving")),
            R"([{"name":"Remote c","uuid":")" + c + R"("}])");
  const auto& apps = list.body.Find("apps")->as_array();
  // Three apps are registered but only two are listed, because the arriving one is held back.
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[0].Find("uuid")->as_string(), a);
  EXPECT_EQ(apps[0].Find("docCount")->number_text(), "42");
  EXPECT_FALSE(apps[0].Find("local")->as_bool());
  EXPECT_EQ(apps[1].Find("uuid")->as_string(), b);
  EXPECT_EQ(apps[1].Find("docCount"), nullptr);
  // Two of the apps share this origin, so a single request shows that each server is asked once
  // per listing and not once per app.
  EXPECT_EQ(hosted_->Count("account-apps"), 1);

  // A server that fails leaves its apps without a count.
  hosted_->FailNext("account-apps", 500);
  // The list itself still answers 200, and the earlier count of 42 is not kept from the last
  // request.
  list = Call("GET", "/api/apps");
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(list.body.Find("apps")->as_array()[0].Find("docCount"), nullptr);
}

}  // namespace
}  // namespace orvane::runtime
