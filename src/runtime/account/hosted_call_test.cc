#include "runtime/account/hosted_call.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/log.h"
#include "base/uuid.h"
#include "crypto/credentials.h"
#include "fake_hosted.h"
#include "net/http_client.h"
#include "runtime/test_util.h"

namespace orvane::runtime {
namespace {

using base::ErrorKind;

struct OriginCase {
  std::string typed;
  std::string origin;  // empty: an error is expected
  std::string error;
};

TEST(NormalizeOriginTest, Cases) {
  const std::string kInsecure =
      "refusing an insecure http:// server address; use https";
  const std::string kRequired = "a server address is required";
  const OriginCase cases[] = {
      {" https://forms.example.com/ ", "https://forms.example.com", ""},
      {"forms.example.com", "https://forms.example.com", ""},
      {"forms.example.com:8443//", "https://forms.example.com:8443", ""},
      {"HTTPS://Forms.Example.com/v1/apps?x=1#top", "https://forms.example.com",
       ""},
      {"https://forms.example.com:443/", "https://forms.example.com", ""},
      {"forms.example.com:0443", "https://forms.example.com", ""},
      {"https://forms.example.com:80", "https://forms.example.com:80", ""},
      {"http://LocalHost:80", "http://localhost", ""},
      {"http://[::1]:0080", "http://[::1]", ""},
      {"https://[2001:DB8::1]:443", "https://[2001:db8::1]", ""},
      {"https://user:secret@forms.example.com", "https://forms.example.com",
       ""},
      {"http://localhost:8080", "http://localhost:8080", ""},
      {"http://127.0.0.1:3000/", "http://127.0.0.1:3000", ""},
      {"http://[::1]:9000", "http://[::1]:9000", ""},
      {"https://[2001:db8::1]", "https://[2001:db8::1]", ""},
      {"", "", kRequired},
      {" \t ", "", kRequired},
      {"///", "", kRequired},
      {"http://forms.example.com", "", kInsecure},
      {"http://127.0.0.2", "", kInsecure},
      {"http://localhost.example.com", "", kInsecure},
      {"ftp://forms.example.com", "",
       "invalid server address \"ftp://forms.example.com\""},
      {"https://forms example.com", "",
       "invalid server address \"https://forms example.com\""},
      {"https://forms\texample.com", "",
       "invalid server address \"https://forms\\texample.com\""},
      {"https://forms.example.com:http", "",
       "invalid server address \"https://forms.example.com:http\""},
      {"https://forms.example.com:99999", "",
       "invalid server address \"https://forms.example.com:99999\""},
      {"https://forms.example.com:", "",
       "invalid server address \"https://forms.example.com:\""},
      {"https://:443", "", "invalid server address \"https://:443\""},
      {"https://[zz::1]", "", "invalid server address \"https://[zz::1]\""},
      {"://forms.example.com", "",
       "invalid server address \"://forms.example.com\""},
  };
  for (const auto& c : cases) {
    auto got = NormalizeOrigin(c.typed);
    if (c.origin.empty()) {
      ASSERT_FALSE(got.has_value()) << c.typed << " gave " << *got;
      EXPECT_TRUE(got.error().Is(ErrorKind::kInvalidArgument)) << c.typed;
      EXPECT_EQ(got.error().message(), c.error) << c.typed;
    } else {
      ASSERT_TRUE(got.has_value()) << c.typed << ": " << got.error().message();
      EXPECT_EQ(*got, c.origin) << c.typed;
    }
  }
}

constexpr char kToken[] = "hosted-bearer-token";

class HostedDoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto hosted = fakes::FakeHosted::Start(kToken);
    ASSERT_TRUE(hosted.has_value()) << hosted.error().message();
    hosted_ = std::move(*hosted);
  }

  base::Status CreateApp(std::string_view token, json::Value* answer) {
    json::Value body = json::Object{{"name", json::Value("Orders")},
                                    {"description", json::Value("")},
                                    {"icon", json::Value("box")}};
    return HostedDo(client_, {}, "POST", hosted_->Origin(), "/v1/apps", token,
                    &body, answer);
  }

  net::HttpClient client_;
  std::unique_ptr<fakes::FakeHosted> hosted_;
};

TEST_F(HostedDoTest, CreatesAnAppAndReadsTheAnswer) {
  json::Value answer;
  auto st = CreateApp(kToken, &answer);
  ASSERT_TRUE(st.has_value()) << st.error().message();
  const json::Value* uuid = answer.Find("uuid");
  ASSERT_NE(uuid, nullptr);
  EXPECT_TRUE(base::ValidUUID(uuid->GetString().value_or("")));
  EXPECT_EQ(hosted_->CreatedApps(), std::vector<std::string>{"Orders"});
  EXPECT_EQ(hosted_->Count("create-app"), 1);

  // Without an answer to fill, a success is just a success.
  EXPECT_TRUE(CreateApp(kToken, nullptr).has_value());
}

TEST_F(HostedDoTest, SendsJsonWithTheBearerToken) {
  json::Value body = json::Object{{"n", json::Value(1)}};
  json::Value echo;
  ASSERT_TRUE(HostedDo(client_, {}, "PUT", hosted_->Origin(), "/v1/echo?x=1",
                       kToken, &body, &echo)
                  .has_value());
  EXPECT_EQ(echo.Find("method")->as_string(), "PUT");
  EXPECT_EQ(echo.Find("target")->as_string(), "/v1/echo?x=1");
  EXPECT_EQ(echo.Find("body")->as_string(), "{\"n\":1}");
  const json::Value& headers = *echo.Find("headers");
  EXPECT_EQ(headers.Find("Authorization")->as_string(),
            std::string("Bearer ") + kToken);
  EXPECT_EQ(headers.Find("Content-Type")->as_string(), "application/json");
}

struct RefusalCase {
  std::string name;
  int status;                // scripted status; 0: send a wrong token
  std::string body;          // scripted body; empty: the fake's default
  int want_status;           // HostedStatus expected, 0: none
  std::string want_message;  // exact, or a prefix when ending in "..."
};

TEST_F(HostedDoTest, RefusalsAndBrokenAnswers) {
  const RefusalCase cases[] = {
      {"scripted refusal", 403, "", 403, "scripted"},
      {"refusal with an error text", 409,
       "{\"error\":\"an app of that name exists\"}", 409,
       "an app of that name exists"},
      {"refusal without an error text", 500, "<html>oops</html>", 500,
       "server answered 500"},
      {"refusal with an empty error", 503, "{\"error\":\"\"}", 503,
       "server answered 503"},
      {"wrong token", 0, "", 401, "unauthorized"},
      {"answer that does not decode", 200, "not json", 0,
       "decode server response: ..."},
      {"empty answer", 200, " ", 0, "decode server response: ..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.status != 0 && c.body.empty()) {
      hosted_->FailNext("create-app", c.status);
    } else if (c.status != 0) {
      hosted_->FailNextWithBody("create-app", c.status, c.body);
    }
    json::Value answer;
    auto st = CreateApp(c.status == 0 ? "wrong" : kToken, &answer);
    ASSERT_FALSE(st.has_value());
    const auto* status = st.error().Payload<HostedStatus>();
    if (c.want_status == 0) {
      EXPECT_EQ(status, nullptr);
    } else {
      ASSERT_NE(status, nullptr);
      EXPECT_EQ(status->status, c.want_status);
      EXPECT_TRUE(st.error().Is(ErrorKind::kIo));
    }
    if (c.want_message.ends_with("...")) {
      EXPECT_TRUE(st.error().message().starts_with(
          c.want_message.substr(0, c.want_message.size() - 3)))
          << st.error().message();
    } else {
      EXPECT_EQ(st.error().message(), c.want_message);
    }
    EXPECT_EQ(st.error().message().find(kToken), std::string::npos);
  }
  EXPECT_TRUE(hosted_->CreatedApps().empty());
}

// A success without a body (204, or 200 with nothing) is a success: the
// answer it would fill stays as it was, for callers that read nothing from it.
TEST_F(HostedDoTest, AnEmptySuccessIsASuccess) {
  for (int status : {200, 201, 204}) {
    SCOPED_TRACE(status);
    hosted_->FailNextWithBody("create-app", status, "");
    json::Value answer("untouched");
    auto st = CreateApp(kToken, &answer);
    ASSERT_TRUE(st.has_value()) << st.error().message();
    EXPECT_EQ(answer, json::Value("untouched"));
  }
}

TEST_F(HostedDoTest, RedirectsAndOversizedAnswersAre502) {
  // Followed, a redirect would send the bearer token (or a password) on to
  // whatever address the answer names.
  auto st = HostedDo(client_, {}, "GET", hosted_->Origin(),
                     "/api/apps/a/search", kToken, nullptr, nullptr);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(HostedStatusOf(st.error()), 502);
  EXPECT_EQ(st.error().message(), "server answered 302");
  EXPECT_EQ(hosted_->Count("echo"), 0);

  hosted_->SetLargeSize(kHostedAnswerCap + 1);
  json::Value answer;
  st = HostedDo(client_, {}, "GET", hosted_->Origin(),
                "/api/apps/a/attachments/b", kToken, nullptr, &answer);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(HostedStatusOf(st.error()), 502);
  EXPECT_TRUE(st.error().message().starts_with("decode server response: "))
      << st.error().message();
}

TEST(WriteHostedErrorTest, StatusesThePageSees) {
  struct Case {
    std::string name;
    base::Error err;
    bool page_handles_401;
    int want;
  };
  const Case cases[] = {
      {"hosted refusal", HostedError(409, "taken"), false, 409},
      {"hosted 401 where the page takes it", HostedError(401, "wrong"), true,
       401},
      {"hosted 401 elsewhere", HostedError(401, "token revoked"), false, 502},
      {"wrapped hosted error", HostedError(503, "down").Wrap("devices"), false,
       503},
      {"plain error", base::Error(ErrorKind::kIo, "decode server response: x"),
       false, 502},
  };
  for (const Case& c : cases) {
    ResponseRecorder w;
    WriteHostedError(w, c.err, c.page_handles_401);
    EXPECT_EQ(w.code(), c.want) << c.name;
    auto body = json::Parse(w.body());
    ASSERT_TRUE(body.has_value()) << c.name;
    EXPECT_EQ(body->Find("error")->as_string(), c.err.message()) << c.name;
  }
}

TEST_F(HostedDoTest, AnEmptyUuidIsTheCallersToJudge) {
  hosted_->FailNextWithBody("create-app", 200, "{\"uuid\":\"\"}");
  json::Value answer;
  ASSERT_TRUE(CreateApp(kToken, &answer).has_value());
  EXPECT_EQ(answer.Find("uuid")->as_string(), "");
}

TEST_F(HostedDoTest, UnreachableServerIs502) {
  std::string origin = hosted_->Origin();
  hosted_.reset();  // nothing listens there any more
  json::Value answer;
  auto st = HostedDo(client_, {}, "GET", origin, "/api/apps", kToken, nullptr,
                     &answer);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(ErrorKind::kIo));
  ASSERT_NE(st.error().Payload<HostedStatus>(), nullptr);
  EXPECT_EQ(st.error().Payload<HostedStatus>()->status, 502);
  EXPECT_EQ(st.error().message(),
            "Could not reach " + origin +
                " — check the address and your connection.");
  // The status survives the callers' context.
  base::Error wrapped = st.error().Wrap("create app");
  ASSERT_NE(wrapped.Payload<HostedStatus>(), nullptr);
  EXPECT_EQ(wrapped.Payload<HostedStatus>()->status, 502);
}

TEST_F(HostedDoTest, ACancelledCallIsNotBlamedOnTheServer) {
  base::CancelSource cancel;
  cancel.Cancel();
  json::Value answer;
  auto st = HostedDo(client_, cancel.token(), "GET", hosted_->Origin(),
                     "/v1/echo", kToken, nullptr, &answer);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(ErrorKind::kCancelled));
  EXPECT_EQ(st.error().Payload<HostedStatus>(), nullptr);
}

constexpr char kOrigin[] = "https://forms.example.com";
constexpr int64_t kNow = 1'800'000'000'000;
constexpr int64_t kHour = 60 * 60 * 1000;

class HostedSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = profile::Open(dir_.path() + "/profile");
    ASSERT_TRUE(p.has_value()) << p.error().message();
    profile_ = *p;
  }
  void TearDown() override { (void)profile_->Close(); }

  void Store(int64_t expires_at, std::string_view token) {
    ASSERT_TRUE(
        profile_->SaveSession(kOrigin, "user-1", expires_at, 0).has_value());
    if (!token.empty()) {
      ASSERT_TRUE(crypto::SaveAccessToken(keys_, kOrigin, token).has_value());
    }
  }

  testing::TempDir dir_;
  testing::MemoryKeyStore keys_;
  std::shared_ptr<profile::Profile> profile_;
};

TEST_F(HostedSessionTest, GivesTheSessionWithItsToken) {
  Store(kNow + kHour, "access-1");
  auto s = HostedSession(*profile_, keys_, kOrigin, kNow);
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ(s->user_uuid, "user-1");
  EXPECT_EQ(s->token, "access-1");
  EXPECT_EQ(s->expires_at, kNow + kHour);
}

TEST_F(HostedSessionTest, NoUsableSessionIsNotFound) {
  struct Case {
    std::string name;
    bool stored;
    int64_t expires_at;
    std::string token;
  };
  const Case cases[] = {
      {"no session row", false, 0, ""},
      {"expires now", true, kNow, "access-1"},
      {"expired", true, kNow - 1, "access-1"},
      {"no access token", true, kNow + kHour, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(profile_->DeleteSession(kOrigin).has_value());
    ASSERT_TRUE(crypto::DeleteCredentials(keys_, kOrigin).has_value());
    if (c.stored) Store(c.expires_at, c.token);
    auto s = HostedSession(*profile_, keys_, kOrigin, kNow);
    ASSERT_FALSE(s.has_value());
    EXPECT_TRUE(s.error().Is(ErrorKind::kProfileNotFound));
    EXPECT_EQ(s.error().message(), "profile: not found");
  }
}

TEST_F(HostedSessionTest, RenewsOnlyWhenTheTokenEndsWithinSixHours) {
  int renewals = 0;
  SessionRenewer renew = [&](const base::CancelToken&, std::string_view o) {
    EXPECT_EQ(o, kOrigin);
    ++renewals;
    return base::Ok();
  };
  Store(kNow + 7 * kHour, "access-1");
  auto s = EnsureFreshSession(*profile_, keys_, {}, kOrigin, kNow, renew);
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ(renewals, 0);

  Store(kNow + 5 * kHour, "access-1");
  s = EnsureFreshSession(*profile_, keys_, {}, kOrigin, kNow, renew);
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ(renewals, 1);
  EXPECT_EQ(s->token, "access-1");

  // Without a renewal function the stored session serves while it lasts.
  s = EnsureFreshSession(*profile_, keys_, {}, kOrigin, kNow, {});
  ASSERT_TRUE(s.has_value());
}

TEST_F(HostedSessionTest, ALapsedSessionIsRenewedBeforeUse) {
  Store(kNow - kHour, "old-token");
  SessionRenewer renew = [&](const base::CancelToken&,
                             std::string_view o) -> base::Status {
    ORVANE_RETURN_IF_ERROR(profile_->SetSessionExpiry(o, kNow + 24 * kHour, 0));
    return crypto::SaveAccessToken(keys_, o, "new-token");
  };
  auto s = EnsureFreshSession(*profile_, keys_, {}, kOrigin, kNow, renew);
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ(s->token, "new-token");
  EXPECT_EQ(s->expires_at, kNow + 24 * kHour);
}

TEST_F(HostedSessionTest, AFailedRenewalIsLoggedAndTheSessionStillServes) {
  Store(kNow + kHour, "access-1");
  SessionRenewer renew = [](const base::CancelToken&, std::string_view) {
    return base::Status(base::Fail(ErrorKind::kIo, "server answered 500"));
  };
  base::LogCapture log;
  auto s = EnsureFreshSession(*profile_, keys_, {}, kOrigin, kNow, renew);
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ(s->token, "access-1");
  ASSERT_EQ(log.Messages().size(), 1u);
  EXPECT_EQ(log.Messages()[0],
            "runtime: refreshing the session for https://forms.example.com "
            "failed (continuing): server answered 500");
}

TEST_F(HostedSessionTest, NoStoredSessionIsReturnedWithoutRenewal) {
  int renewals = 0;
  SessionRenewer renew = [&](const base::CancelToken&, std::string_view) {
    ++renewals;
    return base::Ok();
  };
  auto s = EnsureFreshSession(*profile_, keys_, {}, kOrigin, kNow, renew);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().Is(ErrorKind::kProfileNotFound));
  EXPECT_EQ(renewals, 0);
}

}  // namespace
}  // namespace orvane::runtime
