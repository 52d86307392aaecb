/*
 * Runs the shell endpoints against a real test server with both outer ends replaced: a fake hosted
 * server counts the events forwarded to it, and a fake opener records addresses and starts no
 * browser. SetUp wires both in before the server starts. The event tests then name the server and
 * sign in step by step, because forwarding depends on that state, while the address test reads
 * what the opener recorded under a mutex.
 */
#include "runtime/api/api_shell.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "crypto/credentials.h"
#include "fake_hosted.h"
#include "profile/profile.h"
#include "runtime/test_util.h"

namespace orvane::runtime {
namespace {

using testing::Answer;

// Forwarding happens apart from the answer, so tests poll for it. It checks 1000 times with 10 ms
// pauses, about ten seconds at most.
bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One more check, since the condition may have come true during the last pause.
  return done();
}

class ApiShellTest : public testing::ApiTest {
 protected:
  // The fake server is started with this token and SignIn stores the same one, so forwarded events
  // count as authorised.
  static constexpr char kToken[] = "hosted-secret";
  static constexpr char kUser[] = "0190a5e2-0000-7000-8000-00000000000a";

  void SetUp() override {
    auto hosted = fakes::FakeHosted::Start(kToken);
    ASSERT_TRUE(hosted.has_value()) << hosted.error().message();
    hosted_ = std::move(*hosted);
    ServeOptions so;
    RegisterShellHandlers(so.handlers,
                          {.open_browser = [this](const std::string& url) {
                            // The opener may run on another thread than the test body, so the list
                            // is shared under the mutex.
                            std::lock_guard lock(mu_);
                            opened_.push_back(url);
                            // The address is recorded before the result is returned, so a failing
                            // opener still shows that it was called.
                            return open_result_;
                          }});
    Start(std::move(so));
  }
  // Kept apart from SignIn so a test can stand in the state where a server is named but nobody is
  // signed in.
  void NameServer() {
    ASSERT_TRUE(
        rt_->Profile()
            .SetSetting(profile::kSettingServerOrigin, hosted_->Origin())
            .has_value());
  }
  void SignIn() {
    // Signing in takes two parts, the session in the profile and the token in the key store, both
    // under the same server address. The two times lie one and two days ahead, so neither has
    // passed during the test.
    ASSERT_TRUE(rt_->Profile()
                    .SaveSession(hosted_->Origin(), kUser,
                                 NowMillis() + 86'400'000,
                                 NowMillis() + 172'800'000)
                    .has_value());
    ASSERT_TRUE(
        crypto::SaveAccessToken(rt_->KeyStore(), hosted_->Origin(), kToken)
            .has_value());
  }
  int Forwarded() { return hosted_->Count("echo"); }

  std::unique_ptr<fakes::FakeHosted> hosted_;
  std::mutex mu_;
  std::vector<std::string> opened_;
  base::Status open_result_ = base::Ok();
};

TEST_F(ApiShellTest, TakesOnlyAllowListedEventNames) {
  struct Case {
    std::string body;
    int status;
    std::string answer;
  };
  // The name is allowed and the second row below shows that extra keys are accepted, so only the
  // size of this body can cause its 400.
  const std::string padded =
      R"({"event":"app_list_shown","pad":")" + std::string(1024, 'x') + "\"}";
  // A body that is too long, not an object or without a text as event is a bad event. An absent or
  // empty name, or one not on the list, is an unknown event, and case counts.
  const Case cases[] = {
      {R"({"event":"app_list_shown"})", 200, R"({"ok":true})"},
      {R"({"event":"app_create_blank_bare","other":1})", 200, R"({"ok":true})"},
      {padded, 400, R"({"error":"bad event"})"},
      {"not json", 400, R"({"error":"bad event"})"},
      {"", 400, R"({"error":"bad event"})"},
      {R"(["app_list_shown"])", 400, R"({"error":"bad event"})"},
      {R"({"event":7})", 400, R"({"error":"bad event"})"},
      {R"({})", 400, R"({"error":"unknown event"})"},
      {R"({"event":""})", 400, R"({"error":"unknown event"})"},
      {R"({"event":"APP_LIST_SHOWN"})", 400, R"({"error":"unknown event"})"},
      {R"({"event":"record_opened"})", 400, R"({"error":"unknown event"})"},
  };
  for (const Case& c : cases) {
    // Cut to 60 characters so the padded body does not flood a failure message.
    SCOPED_TRACE(c.body.substr(0, 60));
    Answer a = Call("POST", "/shell/event", c.body);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(json::WriteCompact(a.body), c.answer);
  }
}

TEST_F(ApiShellTest, ForwardsEachNameOncePerRunWhileSignedIn) {
  // Accepted while no server is named, and while signed out: nothing goes
  // out, and a name seen then is not sent later in the run.
  ASSERT_EQ(
      Call("POST", "/shell/event", R"({"event":"app_list_empty"})").status,
      200);
  NameServer();
  ASSERT_EQ(
      Call("POST", "/shell/event", R"({"event":"app_create_started"})").status,
      200);
  SignIn();
  // Three reports of one name must give a single forwarded event.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(
        Call("POST", "/shell/event", R"({"event":"app_list_shown"})").status,
        200);
  }
  ASSERT_TRUE(Eventually([&] { return Forwarded() == 1; }));
  // Three names already seen and one new one, so the count may rise only from 1 to 2.
  for (const char* name : {"app_list_empty", "app_create_started",
                           "app_list_shown", "app_create_route_ai"}) {
    ASSERT_EQ(Call("POST", "/shell/event",
                   std::string(R"({"event":")") + name + "\"}")
                  .status,
              200);
  }
  // Only the one new name travels; the earlier ones never do.
  ASSERT_TRUE(Eventually([&] { return Forwarded() == 2; }));
  // Polling cannot show that nothing more arrives, so a short wait gives a surplus event time to
  // push the count past 2.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Forwarded(), 2);
  EXPECT_EQ(hosted_->Count("unauthorized"), 0);
}

TEST_F(ApiShellTest, OpensOnlyTheProductSite) {
  const std::string site = ORVANE_PRODUCT_HOST;
  struct Case {
    std::string url;
    int status;
    std::string opened;  // "" when nothing may be opened
  };
  // The scheme is matched without regard to case and written back in lower case, while the host
  // must match exactly. Other subdomains, a longer host that merely starts with the site's name, a
  // user name before the host and the site's name inside a query are all refused.
  const std::vector<Case> cases = {
      {"https://" + site + "/help", 200, "https://" + site + "/help"},
      {"https://www." + site + ":8443/a/b?c=d&e#top", 200,
       "https://www." + site + ":8443/a/b?c=d&e#top"},
      {"HTTPS://" + site + "/x", 200, "https://" + site + "/x"},
      {"https://" + site, 200, "https://" + site},
      {"http://" + site + "/", 400, ""},
      {"https://" + std::string("ORVANEFORMS.COM") + "/", 400, ""},
      {"https://evil.example/?u=https://" + site, 400, ""},
      {"https://" + site + ".evil.example/", 400, ""},
      {"https://me@" + site + "/", 400, ""},
      {"https://shop." + site + "/", 400, ""},
      {"javascript:alert(1)", 400, ""},
      {"file:///etc/passwd", 400, ""},
      {"", 400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    {
      // Cleared for each case, so the list holds only what this request opened.
      std::lock_guard lock(mu_);
      opened_.clear();
    }
    Answer a =
        Call("POST", "/api/open-external",
             json::WriteCompact(json::Object{{"url", json::Value(c.url)}}));
    EXPECT_EQ(a.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(json::WriteCompact(a.body), R"({"opened":true})");
    } else {
      EXPECT_EQ(json::WriteCompact(a.body),
                R"({"error":"refusing to open that address"})");
    }
    std::lock_guard lock(mu_);
    // Comparing the whole list also catches an address opened twice, or one opened although the
    // answer was a 400.
    EXPECT_EQ(opened_, c.opened.empty() ? std::vector<std::string>{}
                                        : std::vector<std::string>{c.opened});
  }
  // A body that is not JSON gets its own message, distinct from the refusal of an address.
  Answer bad = Call("POST", "/api/open-external", "nope");
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(
      bad.body.Find("error")->as_string().starts_with("invalid JSON body: "));

  // A browser that cannot be started is the opener's failure, not the
  // address's.
  open_result_ =
      base::Fail(base::ErrorKind::kIo, "exec: \"xdg-open\": not found");
  // The address is an accepted one, so the request reaches the failing opener. The answer is a 502
  // with a fixed text that leaves out the opener's own message.
  Answer failed = Call("POST", "/api/open-external",
                       R"({"url":"https://)" + site + R"(/"})");
  EXPECT_EQ(failed.status, 502);
  EXPECT_EQ(json::WriteCompact(failed.body),
            R"({"error":"could not open the browser"})");
}

}  // namespace
}  // namespace orvane::runtime
