// Usage events reported to the local account server.
#include "desktop_events.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>

#include "account_server.h"
#include "base/base64.h"
#include "base/json.h"
#include "base/uuid.h"
#include "net/http_client.h"

namespace orvane::hosted {
namespace {

// Runs a real server on a fresh temporary directory for each test and talks to it over HTTP, so a
// case passes through the router, the sign-in check and the tally together.
class DesktopEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t =
        (std::filesystem::temp_directory_path() / "orvane-hosted-ev-XXXXXX")
            .string();
    // mkdtemp writes the chosen name over the X's, so it needs the writable buffer of a local
    // string.
    dir_ = ::mkdtemp(t.data());
    ServerOptions o;
    o.dir = dir_ + "/data";
    auto s = HostedServer::Start(o);
    // A fatal failure here makes gtest skip the test body, which would otherwise use a null
    // server_.
    ASSERT_TRUE(s.has_value()) << s.error().message();
    server_ = std::move(*s);
  }
  void TearDown() override {
    // The server goes first because its data directory lies inside the one removed next.
    server_.reset();
    std::filesystem::remove_all(dir_);
  }

  // The status of a POST with a JSON body (raw text) and a bearer token.
  std::pair<int, std::string> Post(std::string_view path, std::string body,
                                   std::string_view token = "",
                                   std::string type = "application/json") {
    net::ClientRequest req;
    req.method = "POST";
    req.url = server_->Origin() + std::string(path);
    // An empty token sends no Authorization header at all, which is a different case from a wrong
    // token.
    if (!token.empty()) {
      req.headers.Set("Authorization", "Bearer " + std::string(token));
    }
    req.headers.Set("Content-Type", type);
    // The request only points at src, so src has to live until Fetch returns.
    net::StringBody src(body);
    req.body = &src;
    req.content_length = body.size();
    auto got = client_.Fetch(req, 1 << 20);
    // Status 0 stands for a request that got no reply, with the error text in place of the body;
    // it equals none of the expected statuses, so the comparison fails.
    if (!got) return {0, got.error().message()};
    return {got->first.status, got->second};
  }

  // An access token of a new account's device.
  std::string SignedIn() {
    // EXPECT and not ASSERT, since gtest's ASSERT macros need a function that returns void.
    EXPECT_EQ(
        Post(
            "/v1/accounts",
            R"({"email":"ada@example.com","name":"Ada","password":"correct horse"})")
            .first,
        201);
    auto [status, text] =
        Post("/v1/sessions",
             json::WriteCompact(json::Object{
                 {"email", json::Value("ada@example.com")},
                 {"password", json::Value("correct horse")},
                 {"deviceUuid", json::Value(base::NewUUID())},
                 {"devicePublicKey",
                  json::Value(base::Base64Encode(std::string(32, 'k')))},
                 {"deviceName", json::Value("Laptop")}}));
    EXPECT_EQ(status, 200) << text;
    auto body = json::Parse(text);
    return body ? std::string(body->Find("token")->as_string()) : "";
  }

  std::string dir_;
  net::HttpClient client_;
  std::unique_ptr<HostedServer> server_;
};

TEST_F(DesktopEventTest, CountsAllowListedEventsOfSignedInDevices) {
  const std::string token = SignedIn();
  ASSERT_FALSE(token.empty());
  struct Case {
    std::string body;
    std::string token;
    std::string type;
    int status;
  };
  // Five rows name app_list_shown, but only the first two are accepted. The 401 and 415 rows
  // repeat that name so that the final count of 2 also shows that refused reports add nothing.
  const Case cases[] = {
      {R"({"event":"app_list_shown"})", token, "application/json", 200},
      {R"({"event":"app_list_shown"})", token, "application/json", 200},
      {R"({"event":"app_create_route_sheet"})", token, "application/json", 200},
      {R"({"event":"app_list_shown"})", "", "application/json", 401},
      {R"({"event":"app_list_shown"})", "not-a-token", "application/json", 401},
      {R"({"event":"app_list_shown"})", token, "text/plain", 415},
      {R"({"event":"someone@example.com"})", token, "application/json", 400},
      {R"({"event":""})", token, "application/json", 400},
      {R"({"event":7})", token, "application/json", 400},
      {"[]", token, "application/json", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body + " " + c.type);
    EXPECT_EQ(Post("/v1/desktop-event", c.body, c.token, c.type).first,
              c.status);
  }
  EXPECT_EQ(server_->DesktopEvents("app_list_shown"), 2);
  EXPECT_EQ(server_->DesktopEvents("app_create_route_sheet"), 1);
  // A refused name has no entry in the tally, and looking it up gives 0.
  EXPECT_EQ(server_->DesktopEvents("someone@example.com"), 0);
}

}  // namespace
}  // namespace orvane::hosted
