/*
 * Runs a local runtime server in front of a fake hosted server and checks what a client gets for
 * an application that has no local copy. The fake starts first because its origin is what the
 * "remote" app is registered under; the runtime is then served on a port the system picks. Most
 * tests send a raw request through Call and compare the answer with what the fake was scripted to
 * send, echoed or counted. ClientFetchCapsTheBody calls the fake directly through HttpClient, and
 * the event stream test reads its own socket to see data before the answer ends.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/json.h"
#include "crypto/credentials.h"
#include "fake_hosted.h"
#include "runtime/server.h"
#include "runtime/test_util.h"

namespace orvane::runtime {
namespace {

using testing::MemoryKeyStore;
using testing::RawRequest;
using testing::RawRoundTrip;
using testing::TempDir;

constexpr char kHostedToken[] = "hosted-secret";

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto hosted = fakes::FakeHosted::Start(kHostedToken);
    ASSERT_TRUE(hosted.has_value()) << hosted.error().message();
    hosted_ = std::move(*hosted);
    rt_ = testing::NewTestRuntime(
        {.dir = dir_.path(), .keystore = ks_, .skip_local_auth = true});
    ASSERT_NE(rt_, nullptr);
    Register("remote", hosted_->Origin(), true);
    ServeOptions so;
    // This text would appear in the body if the request were answered here instead of being
    // forwarded.
    so.handlers[HandlerId::kGetApp] = [](ApiHost&, ResponseWriter& w,
                                         Request&) {
      (void)w.Write("local handler");
    };
    auto s = Server::Serve(rt_, "127.0.0.1:0", so);
    ASSERT_TRUE(s.has_value());
    server_ = std::move(*s);
    port_ = static_cast<uint16_t>(std::stoi(
        server_->Address().substr(server_->Address().rfind(':') + 1)));
  }

  // A failed ASSERT in here leaves only this helper; the calling test is marked as failed but goes
  // on.
  void Register(const std::string& uuid, const std::string& origin,
                bool signed_in) {
    profile::AppReg reg;
    reg.app_uuid = uuid;
    reg.name = "Stock " + uuid;
    reg.server_origin = origin;
    reg.encryption_mode = "none";
    ASSERT_TRUE(rt_->Profile().RegisterApp(reg).has_value());
    ASSERT_TRUE(rt_->Profile().SetAppLocal(uuid, false).has_value());
    if (signed_in) {
      // Both times lie ahead, by one hour and by two, so the session cannot run out during a test.
      ASSERT_TRUE(rt_->Profile()
                      .SaveSession(origin, "u1", NowMillis() + 3'600'000,
                                   NowMillis() + 7'200'000)
                      .has_value());
      // The stored token is the one the fake was started with, so forwarded calls for this origin
      // can be accepted.
      ASSERT_TRUE(
          crypto::SaveAccessToken(*ks_, origin, kHostedToken).has_value());
    }
  }

  // Sends the local server's own token with each call. `extra` is pasted in after that header, so
  // each header line in it must end with "\r\n". The last argument marks a HEAD request, whose
  // answer has no body to read.
  testing::RawResponse Call(std::string_view method, std::string_view target,
                            std::string_view extra = "",
                            std::string_view body = "") {
    return RawRoundTrip(port_,
                        RawRequest(method, target, port_,
                                   "Authorization: Bearer " + server_->token() +
                                       "\r\n" + std::string(extra),
                                   body),
                        method == "HEAD");
  }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value; a body that does
  // not parse is reported and read as a null value.
  static json::Value Parse(const std::string& body) {
    auto v = json::Parse(body);
    EXPECT_TRUE(v.has_value()) << body;
    return v ? *v : json::Value();
  }

  // Members are destroyed from the last to the first: the server goes before the runtime it
  // serves, then the fake, and the directory goes last.
  TempDir dir_;
  std::shared_ptr<MemoryKeyStore> ks_ = std::make_shared<MemoryKeyStore>();
  std::unique_ptr<fakes::FakeHosted> hosted_;
  std::shared_ptr<Runtime> rt_;
  std::unique_ptr<Server> server_;
  uint16_t port_ = 0;
};

TEST_F(ProxyTest, AppDetailIsStampedWithExactNumbers) {
  auto r = Call("GET", "/api/apps/remote");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.GetOr("Content-Type"), "application/json");
  EXPECT_FALSE(r.headers.Has("Content-Encoding"));
  // The total has 23 significant digits, more than a double can hold, so it comes out unchanged
  // only if the number is never converted to one. The keys are expected in lexical order.
  EXPECT_EQ(r.body,
            "{\"local\":false,\"name\":\"Hosted "
            "app\",\"total\":123456789012345678901.25,\"uuid\":\"remote\"}");
  EXPECT_EQ(hosted_->Count("detail"), 1);
}

TEST_F(ProxyTest, StampedRouteRelaysOtherAnswersUnchanged) {
  hosted_->FailNext("detail", 404);
  auto r = Call("GET", "/api/apps/remote");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "{\"error\":\"scripted\"}\n");
  // The scripted 404 covers one request only, so this call gets the new body. It is a list, not an
  // object, so there is nowhere to put a stamp and it must pass as it is.
  hosted_->SetDetailBody("[1,2]");
  EXPECT_EQ(Call("GET", "/api/apps/remote").body, "[1,2]");
}

TEST_F(ProxyTest, OversizedStampedAnswerIs502NotCut) {
  // 9 << 20 is 9,437,184 letters, too much for an answer that is to be stamped. The client must
  // get a plain failure, not the first part of a JSON text under status 200.
  hosted_->SetDetailBody("{\"x\":\"" + std::string(9 << 20, 'a') + "\"}");
  auto r = Call("GET", "/api/apps/remote");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, "");
}

TEST_F(ProxyTest, ForwardedRequestCarriesHostedTokenOnly) {
  // Local credentials go out in three places here: the Authorization header added by Call, the
  // token parameter (given twice) and the cookie.
  auto r = Call(
      "POST",
      "/api/apps/remote/docs?token=" + server_->token() + "&x=%20y&token=other",
      "Cookie: orvane_token=abc\r\nContent-Type: application/json\r\nX-Custom: "
      "1\r\n",
      "{\"a\":1}");
  ASSERT_EQ(r.status, 200) << r.body;
  json::Value echo = Parse(r.body);
  EXPECT_EQ(echo.Find("method")->as_string(), "POST");
  // Both token parameters are gone and the rest of the query keeps its exact spelling: "%20" is
  // neither decoded nor rewritten as "+".
  EXPECT_EQ(echo.Find("target")->as_string(), "/api/apps/remote/docs?x=%20y");
  EXPECT_EQ(echo.Find("body")->as_string(), "{\"a\":1}");
  const json::Value* h = echo.Find("headers");
  EXPECT_EQ(h->Find("Authorization")->as_string(),
            std::string("Bearer ") + kHostedToken);
  EXPECT_EQ(h->Find("Cookie"), nullptr);
  EXPECT_EQ(h->Find("X-Custom")->as_string(), "1");
  // The hosted server's own cookie passes; one for the local session does not.
  auto cookies = r.headers.Values("Set-Cookie");
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_EQ(cookies[0], "hosted_session=1; Path=/");
}

TEST_F(ProxyTest, EscapedPathRedirectAndLargeAnswer) {
  // "%2F" must stay escaped on the way through: decoded, "a%2Fb" would become two path segments
  // and name another document.
  json::Value echo = Parse(Call("GET", "/api/apps/remote/docs/a%2Fb").body);
  EXPECT_EQ(echo.Find("target")->as_string(), "/api/apps/remote/docs/a%2Fb");

  auto redirect = Call("GET", "/api/apps/remote/search?q=1");
  // The redirect is handed to the client, not followed by the proxy.
  EXPECT_EQ(redirect.status, 302);
  EXPECT_EQ(redirect.headers.GetOr("Location"),
            hosted_->Origin() + "/elsewhere");

  hosted_->SetLargeSize(3 << 20);
  auto large = Call("GET", "/api/apps/remote/attachments/att1");
  EXPECT_EQ(large.status, 200);
  EXPECT_EQ(large.body.size(), size_t{3} << 20);
  EXPECT_EQ(hosted_->Count("large"), 1);
}

TEST_F(ProxyTest, ClientFetchCapsTheBody) {
  HttpClient client;
  hosted_->SetLargeSize(200'000);
  ClientRequest req;
  req.url = hosted_->Origin() + "/api/apps/a/attachments/x";
  req.headers.Set("Authorization", std::string("Bearer ") + kHostedToken);
  auto small = client.Fetch(req, 100'000);
  ASSERT_FALSE(small.has_value());
  EXPECT_TRUE(small.error().Is(base::ErrorKind::kTooLarge));
  // The cap is inclusive: 200,000 bytes pass under a cap of 200,000, while the same body failed
  // under 100,000.
  auto whole = client.Fetch(req, 200'000);
  ASSERT_TRUE(whole.has_value()) << whole.error().message();
  EXPECT_EQ(whole->first.status, 200);
  EXPECT_EQ(whole->second.size(), 200'000u);

  // The token is cancelled before the call starts, so a request that has just succeeded must now
  // fail with kCancelled.
  base::CancelSource cancel;
  cancel.Cancel();
  req.cancel = cancel.token();
  auto cancelled = client.Fetch(req, 200'000);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_TRUE(cancelled.error().Is(base::ErrorKind::kCancelled));
}

TEST_F(ProxyTest, EventStreamIsRelayedAsItArrives) {
  namespace http = boost::beast::http;
  boost::asio::io_context ioc;
  {
    // The socket lives only in this block; its destruction at the closing brace is how the client
    // hangs up.
    boost::asio::ip::tcp::socket s(ioc);
    s.connect({boost::asio::ip::make_address("127.0.0.1"), port_});
    boost::asio::write(
        s, boost::asio::buffer(RawRequest(
               "GET", "/api/apps/remote/events", port_,
               "Authorization: Bearer " + server_->token() + "\r\n")));
    boost::beast::flat_buffer buf;
    http::response_parser<http::string_body> p;
    // Only the header is read, as the stream has no end to wait for. `buf` may already hold the
    // first body bytes, so the reads below must go on with the same buffer and parser.
    http::read_header(s, buf, p);
    EXPECT_EQ(p.get().result_int(), 200);
    EXPECT_EQ(p.get()[http::field::content_type], "text/event-stream");
    // The three frames arrive while the hosted stream is still open.
    std::string got;
    while (got.find("\"cursor\":3") == std::string::npos) {
      http::read_some(s, buf, p);
      got = p.get().body();
    }
    EXPECT_NE(got.find("event: change\ndata: {\"cursor\":1}\n\n"),
              std::string::npos);
    EXPECT_EQ(hosted_->OpenStreams(), 1);
  }
  // The page went away: the forwarded stream is cancelled too.
  for (int i = 0; i < 200 && hosted_->OpenStreams() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(hosted_->OpenStreams(), 0);
}

TEST_F(ProxyTest, FailuresBeforeForwarding) {
  // Each app fails for a different reason: no session for its server, a session but nothing
  // expected to listen on port 1, and no server origin at all.
  Register("signed-out", "http://127.0.0.1:9", false);
  Register("offline", "http://127.0.0.1:1", true);
  Register("no-server", "", false);
  struct Case {
    std::string app;
    int status;
    std::string body;
  } cases[] = {
      {"signed-out", 401,
       "{\"appUuid\":\"signed-out\",\"code\":\"signed_out_no_local_copy\","
       "\"error\":\"Sign in to "
       "http://127.0.0.1:9 to open “Stock signed-out” — it has no local copy "
       "on this "
       "device.\",\"serverOrigin\":\"http://127.0.0.1:9\"}\n"},
      {"offline", 503,
       "{\"appUuid\":\"offline\",\"code\":\"offline_no_local_copy\",\"error\":"
       "\"“Stock offline” has no local "
       "copy on this device and http://127.0.0.1:1 could not be reached, so it "
       "cannot be opened right now. "
       "Reconnect, or download a local copy while you are "
       "online.\",\"serverOrigin\":\"http://127.0.0.1:1\"}\n"},
      {"no-server", 409,
       "{\"appUuid\":\"no-server\",\"code\":\"no_local_copy\",\"error\":"
       "\"“Stock no-server” has no local copy "
       "and no server to read it from.\"}\n"},
  };
  for (const Case& c : cases) {
    auto r = Call("GET", "/api/apps/" + c.app + "/docs/d1");
    EXPECT_EQ(r.status, c.status) << c.app;
    EXPECT_EQ(r.body, c.body) << c.app;
  }
  // The "remote" app is signed in and its server is up, yet this route is refused, because it
  // works only on a local copy.
  auto needs = Call("GET", "/api/apps/remote/verify");
  EXPECT_EQ(needs.status, 409);
  EXPECT_EQ(needs.body,
            "{\"appUuid\":\"remote\",\"code\":\"needs_local_copy\",\"error\":"
            "\"“Stock remote” has no local copy on "
            "this device, and this needs one. Download the app again to use "
            "it.\"}\n");
  EXPECT_EQ(Call("DELETE", "/api/apps/remote").status,
            501);  // local only: its own handler
  // None of the calls above may have reached the fake without a token it accepts.
  EXPECT_EQ(hosted_->Count("unauthorized"), 0);
}

}  // namespace
}  // namespace orvane::runtime
