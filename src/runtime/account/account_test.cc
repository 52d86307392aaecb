// The account endpoints over real sockets against the local account server:
// registration and sign-in, sign-out and the sign-in gate, lapsing and
// renewal, the refusal of a second person and the switch, devices, and the
// browser sign-in with its loopback callback.
#include "runtime/account/account.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "account_server.h"
#include "base/log.h"
#include "base/uuid.h"
#include "crypto/credentials.h"
#include "net/http_client.h"
#include "runtime/account/hosted_call.h"
#include "runtime/api/api_account.h"
#include "runtime/test_util.h"

namespace orvane::runtime {
namespace {

using testing::NewTestRuntime;
using testing::RawRequest;
using testing::RawRoundTrip;
using testing::TempDir;

// Milliseconds, like the clocks and expiry times below. The LL suffix makes the arithmetic 64-bit:
// one day is 86,400,000, but the 30 days used for the refresh time are 2,592,000,000, more than a
// 32-bit int holds.
constexpr int64_t kDay = 24LL * 3600 * 1000;
// The default password of Form, and also the text searched for in the captured log lines, so it
// has to be distinctive enough not to turn up there by chance.
constexpr char kPassword[] = "correct horse battery";

using testing::Str;

// What a browser gets for one request: status, where it is sent next, body.
struct Visit {
  // 0 means that no HTTP answer came at all. Browse returns a default Visit when the fetch fails,
  // and the tests read that as a closed port, as opposed to a 404 from a listener that is still
  // there.
  int status = 0;
  std::string location;
  std::string body;
};

// Two servers run in one process: the hosted account server, and the local API server in front of
// a runtime whose profile is in a temporary directory. Tests talk to the local one through Call
// and Post, steer the hosted one with Script, Count and ReleaseHeld, and move time by storing into
// the two clocks. Browse and Provider play the person's browser.
class AccountTest : public ::testing::Test {
 protected:
  // The order matters: the hosted server comes first because its origin is known only once it
  // listens, then the runtime, then the API server that serves it. A failed ASSERT leaves SetUp
  // early with the later members still empty, so TearDown has to cope with a half-built fixture.
  void SetUp() override {
    hosted::ServerOptions o;
    o.dir = dir_.path() + "/hosted";
    // These two lifetimes are what the tests compute expected ends from: an access token ends at
    // hosted_now_ + kDay and the device credential at hosted_now_ + 30 * kDay.
    o.access_ttl_ms = kDay;
    o.refresh_ttl_ms = 30 * kDay;
    auto h = hosted::HostedServer::Start(o);
    ASSERT_TRUE(h.has_value()) << h.error().message();
    hosted_ = std::move(*h);
    // Both clocks stand still until a test stores a new value, which is why expiry times can be
    // compared for exact equality. They are separate so that a test can let the device's time run
    // on while the server's does not.
    hosted_->SetClockForTesting([this] { return hosted_now_.load(); });
    origin_ = hosted_->Origin();
    rt_ = NewTestRuntime({.dir = dir_.path() + "/profile"});
    ASSERT_NE(rt_, nullptr);
    rt_->SetClockForTesting([this] { return rt_now_.load(); });
    ServeOptions so;
    // The app routes are registered beside the account routes because the sign-in gate is tested
    // through them: a 401 from /api/apps is how a test sees that the gate is shut.
    RegisterAppHandlers(so.handlers);
    // Instead of starting a browser, the handler's hook records the address. It runs while a
    // request is being served, not on the test's own thread, hence the lock.
    RegisterAccountHandlers(so.handlers,
                            {.open_browser = [this](const std::string& url) {
                              std::lock_guard lock(mu_);
                              opened_.push_back(url);
                              return base::Ok();
                            }});
    // Port 0 lets the system pick a free port, so parallel runs do not collide. The real port then
    // has to be read back from the server's address.
    auto s = Server::Serve(rt_, "127.0.0.1:0", std::move(so));
    ASSERT_TRUE(s.has_value()) << s.error().message();
    server_ = std::move(*s);
    port_ = static_cast<uint16_t>(std::stoi(
        server_->Address().substr(server_->Address().rfind(':') + 1)));
  }

  // The API server goes before the runtime is closed, since its handlers use the runtime. It also
  // has to go before mu_ and opened_, which its browser hook captures through this and which are
  // destroyed ahead of server_ in member order. The null check covers a SetUp that stopped early.
  void TearDown() override {
    server_.reset();
    if (rt_) (void)rt_->Close();
  }

  // Sends one authorised request over a new raw connection. The bearer token is that of the local
  // API server, not of the hosted account, so a 401 seen by a test comes from the sign-in gate or
  // from the endpoint and not from a missing page token.
  testing::Answer Call(std::string_view method, std::string_view target,
                       const json::Value* body = nullptr) {
    std::string extra = "Authorization: Bearer " + server_->token() + "\r\n";
    std::string text = body ? json::WriteCompact(*body) : "";
    auto r =
        RawRoundTrip(port_, RawRequest(method, target, port_, extra, text));
    testing::Answer a{r.status, {}};
    // A body that does not parse leaves the null JSON value, so a test can still check the status
    // of an empty or non-JSON answer.
    if (auto parsed = json::Parse(r.body)) a.body = std::move(*parsed);
    return a;
  }
  testing::Answer Post(std::string_view target, json::Value body) {
    return Call("POST", target, &body);
  }
  json::Value Form(std::string email, std::string password = kPassword,
                   std::string name = "") {
    // The same form serves register, login and switch. The name is left out when empty, so a login
    // does not send a blank one. Tests that need another server overwrite serverOrigin afterwards
    // with Set.
    json::Object o{{"serverOrigin", json::Value(origin_)},
                   {"email", json::Value(email)},
                   {"password", json::Value(password)}};
    if (!name.empty()) o.Set("name", json::Value(name));
    return json::Value(std::move(o));
  }
  testing::Answer Register(std::string email, std::string name) {
    return Post("/api/account/register", Form(email, kPassword, name));
  }
  // Reads /api/me, which answers even when nobody is signed in, so it can report a shut gate. The
  // states these tests expect are "unbound", "ok" and "lapsed".
  std::string AuthState() {
    return Str(Call("GET", "/api/me").body, "authState");
  }

  // A request of the browser, which this test plays; redirects are not
  // followed so the test sees each step.
  Visit Browse(std::string_view method, const std::string& url,
               std::string form = "") {
    net::ClientRequest req;
    req.method = std::string(method);
    req.url = url;
    // The request holds just a pointer to this body, so the body is declared in the outer scope,
    // where it lives until Fetch has returned. Inside the if block it would be gone before the
    // request is sent.
    std::optional<net::StringBody> src;
    if (!form.empty()) {
      req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
      req.content_length = form.size();
      src.emplace(form);
      req.body = &*src;
    }
    auto got = browser_.Fetch(req, 1 << 20);
    // A failed connection is turned into status 0 and not into a test failure, because some tests
    // expect the port to be closed.
    if (!got) return {};
    return {got->first.status,
            std::string(got->first.headers.GetOr("Location")), got->second};
  }
  // The provider step of a browser sign-in started at `start_url`: the page,
  // then its form. Gives the address the browser is sent back to.
  std::string Provider(const std::string& start_url, std::string email,
                       std::string action = "continue") {
    EXPECT_EQ(Browse("GET", start_url).status, 200);
    // The query of the start address (device, name, redirect, state) is sent back as the form
    // body, with email and action appended. For an address ending in
    // "/v1/oauth/google/start?device=..." the form goes to "/v1/oauth/google/continue". The email
    // is pasted in as it stands, so callers must pass it already percent-encoded, as in
    // "ada%40example.com".
    const std::string query = start_url.substr(start_url.find('?') + 1);
    const std::string path = start_url.substr(0, start_url.find("/start?"));
    Visit v = Browse("POST", path + "/continue",
                     query + "&email=" + email + "&action=" + action);
    // A cancelled sign-in is expected to redirect too, so the outcome is carried in the returned
    // address and not in this status.
    EXPECT_EQ(v.status, 303) << v.body;
    return v.location;
  }
  std::string LastOpened() {
    std::lock_guard lock(mu_);
    return opened_.empty() ? "" : opened_.back();
  }

  // Declared first so that it is destroyed last, after the server and runtime that keep their
  // files under it.
  TempDir dir_;
  // The clocks are atomic because server threads read them while a test moves them, and they come
  // before the objects whose clock functions read them, so they outlive those. They take their
  // start values one after the other and may differ slightly, which is why expected ends are
  // computed from hosted_now_, the clock that issues them.
  std::atomic<int64_t> rt_now_{NowMillis()};
  std::atomic<int64_t> hosted_now_{NowMillis()};
  std::unique_ptr<hosted::HostedServer> hosted_;
  std::string origin_;
  std::shared_ptr<Runtime> rt_;
  std::unique_ptr<Server> server_;
  uint16_t port_ = 0;
  net::HttpClient browser_;
  // Guards opened_, which the browser hook fills during a request and LastOpened reads from the
  // test's thread.
  std::mutex mu_;
  std::vector<std::string> opened_;
};

TEST_F(AccountTest, RegisterUseSignOutAndSignInAgain) {
  // Started before the first request so that the lines logged during registration are captured as
  // well.
  base::LogCapture log;
  EXPECT_EQ(AuthState(), "unbound");
  // The gate applies before any account has been bound, not just after a sign-out.
  EXPECT_EQ(Call("GET", "/api/apps").status, 401);

  // The address typed in another case, with a slash: one origin all the same.
  json::Value form = Form(" Ada@Example.COM ", kPassword, "Ada");
  std::string typed = origin_;
  typed.replace(0, 4, "HTTP");
  form.as_object().Set("serverOrigin", json::Value(typed + "/"));
  auto reg = Post("/api/account/register", form);
  ASSERT_EQ(reg.status, 201) << json::WriteCompact(reg.body);
  EXPECT_EQ(Str(reg.body, "serverOrigin"), origin_);
  EXPECT_EQ(Str(reg.body, "email"), "ada@example.com");
  EXPECT_EQ(Str(reg.body, "name"), "Ada");
  EXPECT_EQ(Str(reg.body, "deviceStatus"), "approved");
  // The page learns who is signed in but does not get the hosted token, which stays in the
  // runtime's key store.
  EXPECT_EQ(reg.body.Find("token"), nullptr);
  const std::string user = Str(reg.body, "userUuid");

  auto me = Call("GET", "/api/me").body;
  EXPECT_EQ(Str(me, "authState"), "ok");
  EXPECT_EQ(Str(*me.Find("user"), "uuid"), user);
  EXPECT_EQ(Str(*me.Find("user"), "name"), "Ada");

  // Apps open, and a new one is made on the account's server.
  auto app = Post("/api/apps", json::Object{{"name", json::Value("Orders")}});
  ASSERT_EQ(app.status, 201) << json::WriteCompact(app.body);
  const std::string app_uuid = Str(app.body, "uuid");
  EXPECT_EQ(Str(*app.body.Find("manifest"), "serverOrigin"), origin_);
  EXPECT_EQ(Call("GET", "/api/apps/" + app_uuid).status, 200);
  auto status = Call("GET", "/api/account").body;
  EXPECT_EQ(status.Find("connected")->as_bool(), true);
  EXPECT_EQ(Str(status, "deviceStatus"), "approved");
  EXPECT_EQ(Str(status, "userUuid"), user);

  // Signing out: the gate refuses, the app is closed, the secrets are gone
  // here and revoked on the server.
  auto out = Post("/api/account/logout", json::Object{});
  ASSERT_EQ(out.status, 200);
  // Comparing the whole object also fails on an extra member, so a new field in this answer has to
  // be added here.
  EXPECT_EQ(out.body,
            json::Value(json::Object{{"connected", json::Value(false)},
                                     {"serverOrigin", json::Value(origin_)}}));
  EXPECT_EQ(AuthState(), "unbound");
  auto refused = Call("GET", "/api/apps/" + app_uuid);
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(Str(refused.body, "code"), "local_auth_required");
  // The 401 above shows just that the gate is shut. This checks that the app itself was closed, so
  // that no open database is left behind the gate.
  EXPECT_EQ(rt_->OpenedApp(app_uuid), nullptr);
  // A missing secret reads as an empty string and not as an error, so these lines check both that
  // the key store could be read and that nothing is left in it.
  EXPECT_EQ(*crypto::AccessToken(rt_->KeyStore(), origin_), "");
  EXPECT_EQ(*crypto::DeviceCredential(rt_->KeyStore(), origin_), "");
  EXPECT_EQ(hosted_->Count("sign-out"), 1);
  // After a sign-out the device still remembers the server and the email, which lets the page
  // offer the same account again. The user's uuid and device status are no longer given.
  status = Call("GET", "/api/account").body;
  EXPECT_EQ(status,
            json::Value(json::Object{{"connected", json::Value(false)},
                                     {"serverOrigin", json::Value(origin_)},
                                     {"email", json::Value("ada@example.com")},
                                     {"sessionExpired", json::Value(true)}}));

  // The same account signs in again and finds its app.
  auto again = Post("/api/account/login", Form("ada@example.com"));
  ASSERT_EQ(again.status, 200) << json::WriteCompact(again.body);
  EXPECT_EQ(Str(again.body, "userUuid"), user);
  EXPECT_EQ(Call("GET", "/api/apps/" + app_uuid).status, 200);

  // No password or token ever reached a log line.
  const std::string token = *crypto::AccessToken(rt_->KeyStore(), origin_);
  const std::string cred = *crypto::DeviceCredential(rt_->KeyStore(), origin_);
  // Needed for the scan below to mean anything: find with an empty string matches at position 0 of
  // any line, so an empty token would be reported as leaked everywhere.
  ASSERT_FALSE(token.empty());
  for (const std::string& line : log.Lines()) {
    for (const std::string& secret : {std::string(kPassword), token, cred}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

TEST_F(AccountTest, LapsedDeviceSignsInAgain) {
  ASSERT_EQ(Register("ada@example.com", "Ada").status, 201);
  auto session = rt_->Profile().SessionAny(origin_);
  ASSERT_TRUE(session.has_value());
  // Exact equality works because the server's clock has not moved since the registration.
  EXPECT_EQ(session->refresh_expires_at, hosted_now_ + 30 * kDay);

  // Offline past the credential's end: apps stay shut, the account routes
  // still answer.
  rt_now_ = session->refresh_expires_at;
  EXPECT_EQ(AuthState(), "lapsed");
  auto refused = Call("GET", "/api/apps");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(Str(refused.body, "authState"), "lapsed");
  EXPECT_EQ(Call("GET", "/api/account").body.Find("sessionExpired")->as_bool(),
            true);

  // The server must catch up before the new sign-in. With its old time it would issue a credential
  // ending at the old hosted_now_ + 30 days, which is exactly rt_now_, and the device would still
  // be lapsed.
  hosted_now_ = rt_now_.load();
  ASSERT_EQ(Post("/api/account/login", Form("ada@example.com")).status, 200);
  EXPECT_EQ(AuthState(), "ok");
  EXPECT_EQ(Call("GET", "/api/apps").status, 200);
}

TEST_F(AccountTest, RefreshRenewsAndARefusalSignsTheDeviceOut) {
  ASSERT_EQ(Register("ada@example.com", "Ada").status, 201);
  auto app = Post("/api/apps", json::Object{{"name", json::Value("Orders")}});
  ASSERT_EQ(app.status, 201) << json::WriteCompact(app.body);
  const std::string app_uuid = Str(app.body, "uuid");
  // A create the server was slow to take is uploaded by a background sweep,
  // which closes the app for a moment; what follows needs it settled open.
  for (int i = 0; i < 500; ++i) {
    // Three conditions have to hold together: the app is registered, its upload is done, and it is
    // open. The loop gives up after 500 rounds of 10 ms, about five seconds, and a later ASSERT on
    // OpenedApp reports an app that did not settle.
    auto reg = rt_->Profile().App(app_uuid);
    if (reg && !reg->upload_pending && rt_->OpenedApp(app_uuid)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string first = *crypto::AccessToken(rt_->KeyStore(), origin_);
  const std::string cred = *crypto::DeviceCredential(rt_->KeyStore(), origin_);

  // Fresh for more than six hours: no call.
  ASSERT_TRUE(rt_->EnsureFreshSession({}, origin_).has_value());
  EXPECT_EQ(hosted_->Count("refresh"), 0);

  // Within six hours of its end the token is renewed; the credential stays.
  rt_now_ += kDay - 6 * 3600 * 1000 + 1;
  hosted_now_ = rt_now_.load();
  auto s = rt_->EnsureFreshSession({}, origin_);
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ(hosted_->Count("refresh"), 1);
  EXPECT_NE(s->token, first);
  // The new life is counted from the moment of renewal, not added to the old end.
  EXPECT_EQ(s->expires_at, hosted_now_ + kDay);
  EXPECT_EQ(*crypto::DeviceCredential(rt_->KeyStore(), origin_), cred);
  // The credential itself is unchanged, but its end moves forward with each such renewal, so a
  // device that keeps renewing does not lapse after its first 30 days.
  EXPECT_EQ(rt_->Profile().SessionAny(origin_)->refresh_expires_at,
            hosted_now_ + 30 * kDay);

  // An answer without the credential's end keeps the stored one (instead of
  // storing 0, which would lock every app).
  const int64_t kept = rt_->Profile().SessionAny(origin_)->refresh_expires_at;
  hosted_->Script("refresh",
                  {.body = "{\"token\":\"t2\",\"expiresAt\":" +
                           std::to_string(hosted_now_ + kDay) + "}"});
  ASSERT_TRUE(rt_->Accounts().RefreshSession({}, origin_).has_value());
  EXPECT_EQ(*crypto::AccessToken(rt_->KeyStore(), origin_), "t2");
  EXPECT_EQ(rt_->Profile().SessionAny(origin_)->refresh_expires_at, kept);
  EXPECT_EQ(AuthState(), "ok");

  // Answers that cannot be used change nothing.
  for (std::string body : {std::string("{\"token\":\"\",\"expiresAt\":") +
                               std::to_string(hosted_now_ + kDay) + "}",
                           std::string("{\"token\":\"t3\",\"expiresAt\":1}")}) {
    // One answer has an empty token with a good expiry, the other a good token that ended 1 ms
    // after the epoch. Each is wrong in one way, so both checks are exercised separately.
    hosted_->Script("refresh", {.body = body});
    auto st = rt_->Accounts().RefreshSession({}, origin_);
    ASSERT_FALSE(st.has_value()) << body;
    // The server did answer, but unusably, so the error carries 502 as for a bad gateway. The
    // stored token must still be "t2" because the answer is checked before it is written.
    EXPECT_EQ(HostedStatusOf(st.error()), 502);
    EXPECT_EQ(*crypto::AccessToken(rt_->KeyStore(), origin_), "t2");
  }

  // A server error leaves the device as it was.
  hosted_->Script("refresh", {.status = 503});
  EXPECT_FALSE(rt_->Accounts().RefreshSession({}, origin_).has_value());
  EXPECT_EQ(*crypto::AccessToken(rt_->KeyStore(), origin_), "t2");
  EXPECT_EQ(AuthState(), "ok");

  // A refused credential signs the device out here and closes its apps.
  ASSERT_NE(rt_->OpenedApp(app_uuid), nullptr);
  hosted_->Script("refresh", {.status = 401});
  EXPECT_FALSE(rt_->Accounts().RefreshSession({}, origin_).has_value());
  EXPECT_EQ(*crypto::AccessToken(rt_->KeyStore(), origin_), "");
  EXPECT_EQ(*crypto::DeviceCredential(rt_->KeyStore(), origin_), "");
  EXPECT_EQ(rt_->OpenedApp(app_uuid), nullptr);
  EXPECT_EQ(AuthState(), "unbound");
  // With no credential left there is nothing to renew.
  const int calls = hosted_->Count("refresh");
  // Without a credential the renewal is a success that does nothing, so callers need not check for
  // a session first. The unchanged call count shows that the server was not asked.
  EXPECT_TRUE(rt_->Accounts().RefreshSession({}, origin_).has_value());
  EXPECT_EQ(hosted_->Count("refresh"), calls);
}

TEST_F(AccountTest, ConcurrentRefreshesShareOneCall) {
  ASSERT_EQ(Register("ada@example.com", "Ada").status, 201);
  // The server counts the held request on arrival but keeps back its answer until ReleaseHeld,
  // which keeps one renewal in flight for as long as the test needs.
  hosted_->Script("refresh", {.hold = true});
  std::atomic<int> joined{0};
  rt_->Accounts().SetJoinHookForTesting([&] { ++joined; });
  auto refresh = [this] { return rt_->Accounts().RefreshSession({}, origin_); };
  std::vector<std::future<base::Status>> callers;
  callers.push_back(std::async(std::launch::async, refresh));
  // The first caller must own the call before the others start, otherwise it would be unclear
  // which of them is joining which.
  while (hosted_->Count("refresh") == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (int i = 0; i < 3; ++i) {
    callers.push_back(std::async(std::launch::async, refresh));
  }
  while (joined < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Released only after the hook has counted three joins. Released earlier, a slow caller could
  // find no call in flight and start its own, and the count below would be 2.
  hosted_->ReleaseHeld();
  // Each caller gets the result of the shared call, not just the one that made it.
  for (auto& c : callers) EXPECT_TRUE(c.get().has_value());
  EXPECT_EQ(hosted_->Count("refresh"), 1);
}

TEST_F(AccountTest, ALateRefreshNeverOutlivesASignOut) {
  ASSERT_EQ(Register("ada@example.com", "Ada").status, 201);
  hosted_->Script("refresh", {.hold = true});
  auto refresh = std::async(std::launch::async, [this] {
    return rt_->Accounts().RefreshSession({}, origin_);
  });
  // Waits until the renewal has reached the server, so that the sign-out falls between its request
  // and its answer. That is the case in which a late token could be written back.
  while (hosted_->Count("refresh") == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // This returns while the renewal is still held, so a sign-out does not wait for one that is
  // under way.
  ASSERT_EQ(Post("/api/account/logout", json::Object{}).status, 200);
  hosted_->ReleaseHeld();
  // The caller sees a success although the new token was dropped, so a success from RefreshSession
  // does not promise that a session exists afterwards.
  EXPECT_TRUE(refresh.get().has_value());
  // The renewal answered for a session that is gone: nothing came back.
  EXPECT_EQ(*crypto::AccessToken(rt_->KeyStore(), origin_), "");
  EXPECT_FALSE(rt_->Profile().SessionAny(origin_).has_value());
  EXPECT_EQ(AuthState(), "unbound");
}

TEST_F(AccountTest, SignInAnswersAreCheckedBeforeAnythingIsStored) {
  ASSERT_EQ(Register("ada@example.com", "Ada").status, 201);
  // The account exists but its session is gone, so a token or session found after one of the
  // answers below can only have come from that answer.
  ASSERT_EQ(Post("/api/account/logout", json::Object{}).status, 200);
  const std::string later = std::to_string(hosted_now_ + kDay);
  // Each body breaks one rule: no token, no user, a token already ended, a credential already
  // ended, and no object at all. The ends of 5 are 5 ms after the epoch, far behind either clock.
  const std::string bodies[] = {
      "{\"token\":\"\",\"userUuid\":\"u\",\"expiresAt\":" + later + "}",
      "{\"token\":\"t\",\"userUuid\":\"\",\"expiresAt\":" + later + "}",
      "{\"token\":\"t\",\"userUuid\":\"u\",\"expiresAt\":5}",
      "{\"token\":\"t\",\"userUuid\":\"u\",\"expiresAt\":" + later +
          ",\"refreshExpiresAt\":5}",
      "[1,2]",
  };
  for (const std::string& body : bodies) {
    hosted_->Script("sign-in", {.body = body});
    auto a = Post("/api/account/login", Form("ada@example.com"));
    EXPECT_EQ(a.status, 502) << body;
    EXPECT_EQ(*crypto::AccessToken(rt_->KeyStore(), origin_), "") << body;
    // The session row is checked as well as the token, since the two are stored in different
    // places and half a sign-in would leave them disagreeing.
    EXPECT_FALSE(rt_->Profile().SessionAny(origin_).has_value()) << body;
  }
  EXPECT_EQ(AuthState(), "unbound");
}

TEST_F(AccountTest, HostedFailuresAsThePageSeesThem) {
  ASSERT_EQ(Register("ada@example.com", "Ada").status, 201);
  std::string closed_origin;
  {
    // A second server is started just to learn an address and is stopped at the end of this block,
    // which leaves an origin that is well formed but has no listener.
    hosted::ServerOptions o;
    o.dir = dir_.path() + "/gone";
    auto gone = hosted::HostedServer::Start(o);
    ASSERT_TRUE(gone.has_value());
    closed_origin = (*gone)->Origin();
  }
  struct Case {
    std::string name;
    std::function<void()> script;
    std::function<testing::Answer()> call;
    int status;
    std::string error;  // empty: not checked
  };
  auto devices = [this] { return Call("GET", "/api/account/devices"); };
  // The hosted server's status is not simply passed on. A 401 for a wrong password stays 401,
  // since it is about what the person typed, but a 401 for the device list becomes 502, because
  // the page would otherwise take it for the loss of its own access. A 503 stays 503.
  const Case cases[] = {
      {"wrong password is the page's refusal", [] {},
       [&] {
         return Post("/api/account/login", Form("ada@example.com", "nope"));
       },
       401, "Wrong email or password."},
      {"a taken address", [] {},
       [&] { return Register("ada@example.com", "Ada"); }, 409,
       "An account already uses that email address. Sign in instead."},
      {"a revoked token is no lost page token",
       [&] { hosted_->Script("devices", {.status = 401}); }, devices, 502,
       "scripted failure"},
      {"a redirect is not followed",
       [&] { hosted_->Script("devices", {.redirect = true}); }, devices, 502,
       "server answered 307"},
      {"an answer past the cap",
       [&] {
         // One byte more than the limit, the smallest answer that has to be refused.
         hosted_->Script("devices", {.oversized_bytes = kHostedAnswerCap + 1});
       },
       devices, 502, ""},
      {"a server error", [&] { hosted_->Script("devices", {.status = 503}); },
       devices, 503, "scripted failure"},
      {"an unreachable server", [] {},
       [&] {
         json::Value f = Form("ada@example.com");
         f.as_object().Set("serverOrigin", json::Value(closed_origin));
         return Post("/api/account/login", f);
       },
       502,
       "Could not reach " + closed_origin +
           " — check the address and your connection."},
      {"plain http elsewhere", [] {},
       [&] {
         json::Value f = Form("ada@example.com");
         // Plain http is accepted for the loopback origin used throughout these tests, so the
         // refusal depends on the host and not on the scheme alone.
         f.as_object().Set("serverOrigin", json::Value("http://example.com"));
         return Post("/api/account/login", f);
       },
       422, "refusing an insecure http:// server address; use https"},
      {"not JSON", [] {},
       [&] {
         // Built by hand because Call can send only a serialised JSON value, and this case needs
         // text that is cut off.
         auto r = RawRoundTrip(
             port_,
             RawRequest("POST", "/api/account/login", port_,
                        "Authorization: Bearer " + server_->token() + "\r\n",
                        "{"));
         return testing::Answer{r.status, {}};
       },
       400, ""},
  };
  for (const Case& c : cases) {
    // The script is set right before its call so that a prepared failure meets the request it was
    // meant for.
    c.script();
    auto a = c.call();
    EXPECT_EQ(a.status, c.status)
        << c.name << ": " << json::WriteCompact(a.body);
    if (!c.error.empty()) {
      EXPECT_EQ(Str(a.body, "error"), c.error) << c.name;
    }
  }
  // None of it signed the device out.
  EXPECT_EQ(AuthState(), "ok");
}

TEST_F(AccountTest, DevicesListedRenamedRemoved) {
  ASSERT_EQ(Register("ada@example.com", "Ada").status, 201);
  // A second device of the account, signed in elsewhere.
  const std::string phone = base::NewUUID();
  // The second device needs a key pair of its own, because the server is given its public key at
  // sign-in.
  auto other = crypto::NewDeviceIdentity();
  ASSERT_TRUE(other.has_value());
  json::Value sign_in(
      json::Object{{"email", json::Value("ada@example.com")},
                   {"password", json::Value(kPassword)},
                   {"deviceUuid", json::Value(phone)},
                   {"devicePublicKey", json::Value(other->PublicKeyBase64())},
                   {"deviceName", json::Value("Phone")}});
  // Goes straight to the hosted server, past the local API, so the session and identity of this
  // device are not touched. The runtime lends just its HTTP client.
  ASSERT_TRUE(HostedDo(rt_->HostedClient(), {}, "POST", origin_, "/v1/sessions",
                       "", &sign_in, nullptr)
                  .has_value());

  auto list = Call("GET", "/api/account/devices");
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(Str(list.body, "thisDevice"), rt_->Device()->uuid);
  const json::Array& devices = list.body.Find("devices")->as_array();
  ASSERT_EQ(devices.size(), 2u);
  // This device comes first in the list, and the checks by index here rely on that order.
  EXPECT_EQ(Str(devices[0], "uuid"), rt_->Device()->uuid);
  // A further device of an account starts as pending, while the one that registered it was
  // approved at once. The approve call below moves it on.
  EXPECT_EQ(Str(devices[1], "status"), "pending");
  for (const json::Value& d : devices) {
    EXPECT_EQ(d.as_object().size(), 5u);  // only what the page knows
  }

  const std::string base = "/api/account/devices/" + phone;
  EXPECT_EQ(Str(Post(base + "/approve", json::Object{}).body, "status"),
            "approved");
  auto renamed = Post(base + "/rename",
                      json::Object{{"name", json::Value("Ada's phone")}});
  EXPECT_EQ(Str(renamed.body, "name"), "Ada's phone");
  EXPECT_EQ(Post(base + "/rename", json::Object{}).status, 422);  // server's
  // The encoded slash keeps this a single path segment. The id in it is not a UUID, and the answer
  // is 404.
  EXPECT_EQ(Call("DELETE", "/api/account/devices/not%2Fa-device").status, 404);
  EXPECT_EQ(Call("DELETE", base).body,
            json::Value(json::Object{{"removed", json::Value(true)}}));
  list = Call("GET", "/api/account/devices");
  ASSERT_EQ(list.body.Find("devices")->as_array().size(), 1u);

  // Signed out, the device endpoints have no account to ask.
  ASSERT_EQ(Post("/api/account/logout", json::Object{}).status, 200);
  EXPECT_EQ(Call("GET", "/api/account/devices").status, 401);  // the gate
}

TEST_F(AccountTest, SecondPersonIsRefusedThenSwitches) {
  ASSERT_EQ(Register("ada@example.com", "Ada").status, 201);
  // A hosted app (whose seed record waits to be sent: the server takes no
  // push) and one the server could not take, which lives on this device
  // only.
  hosted_->Script("sync-push", {.status = 503}, 1000);
  auto hosted_app = Post("/api/apps", json::Object{{"name", json::Value("A")}});
  ASSERT_EQ(hosted_app.status, 201);
  // (The upload sweep tries it again, and fails the same way.)
  hosted_->Script("create-app", {.status = 503}, 1000);
  auto local_app = Post("/api/apps", json::Object{{"name", json::Value("B")}});
  ASSERT_EQ(local_app.status, 201);
  // The create still answers 201, as the app was made on this device. The server's failure is
  // reported beside it in hostedError.
  ASSERT_NE(local_app.body.Find("hostedError"), nullptr);
  const std::string a_uuid = Str(hosted_app.body, "uuid");
  const std::string b_uuid = Str(local_app.body, "uuid");
  // A copy of the registration taken before the switch, because its path is needed afterwards to
  // look for the files when the entry itself is gone.
  auto a_reg = rt_->Profile().App(a_uuid);
  ASSERT_TRUE(a_reg.has_value());
  const std::string old_device = rt_->Device()->uuid;
  auto pending = rt_->OpenedApp(a_uuid)->db->QueryRow(
      "SELECT count(*) FROM pending_changes");
  ASSERT_TRUE(pending.has_value());
  const int64_t unsent = (*pending)->Int64(0);
  // With nothing unsent, the unsentChanges figure in the refusal could be right by accident.
  ASSERT_GT(unsent, 0);
  // Closed before the other person tries, so the figure in the refusal has to be right for an app
  // that was not left open.
  ASSERT_EQ(rt_->CloseApp(a_uuid).has_value(), true);

  // Bob: registered on the server, refused on this device.
  auto bob = Register("bob@example.com", "Bob");
  EXPECT_EQ(bob.status, 409);
  // The figures follow from the set-up: A and B make localApps 2, B alone was not taken by the
  // server and makes localOnlyApps 1, and unsentChanges is the row count read from A's
  // pending_changes.
  const json::Value refusal(
      json::Object{{"boundEmail", json::Value("ada@example.com")},
                   {"boundName", json::Value("Ada")},
                   {"code", json::Value("device_belongs_to_another_account")},
                   {"error", json::Value(kDeviceOwnedElsewhereText)},
                   {"localApps", json::Value(2)},
                   {"localOnlyApps", json::Value(1)},
                   {"unsentChanges", json::Value(unsent)}});
  EXPECT_EQ(bob.body, refusal);
  EXPECT_EQ(Post("/api/account/login", Form("bob@example.com")).body, refusal);
  EXPECT_EQ(AuthState(), "ok");  // Ada is still signed in

  // The account exists on the server although the registration was refused here, so the switch can
  // sign in with it. The capitals check again that addresses are compared without regard to case.
  auto sw = Post("/api/account/switch", Form("BOB@example.com"));
  ASSERT_EQ(sw.status, 200) << json::WriteCompact(sw.body);
  EXPECT_EQ(sw.body.Find("switched")->as_bool(), true);
  EXPECT_EQ(Str(sw.body, "email"), "bob@example.com");
  // The device gets a new identity with its new owner, so the server cannot tie the two accounts
  // together through one device uuid.
  EXPECT_NE(rt_->Device()->uuid, old_device);
  EXPECT_EQ(AuthState(), "ok");
  EXPECT_EQ(Str(*Call("GET", "/api/me").body.Find("user"), "uuid"),
            Str(sw.body, "userUuid"));

  // Ada's apps, files and keys are gone from the device.
  auto apps = Call("GET", "/api/apps");
  ASSERT_EQ(apps.status, 200) << json::WriteCompact(apps.body);
  EXPECT_TRUE(apps.body.Find("apps")->as_array().empty());
  EXPECT_FALSE(std::filesystem::exists(a_reg->path));
  for (const std::string& uuid : {a_uuid, b_uuid}) {
    // Without its key an encrypted database cannot be read, so the keys are checked apart from the
    // files.
    EXPECT_FALSE(rt_->KeyStore().Get("dbkey-" + uuid).has_value()) << uuid;
  }
  // The new identity is the stored one.
  auto stored = crypto::LoadOrCreateDevice(rt_->KeyStore());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->uuid, rt_->Device()->uuid);

  // A switch to the account already bound erases nothing and retires the
  // throwaway device it signed in with.
  const std::string device = rt_->Device()->uuid;
  auto mine = Post("/api/apps", json::Object{{"name", json::Value("C")}});
  ASSERT_EQ(mine.status, 201);
  auto same = Post("/api/account/switch", Form("bob@example.com"));
  ASSERT_EQ(same.status, 200) << json::WriteCompact(same.body);
  EXPECT_EQ(same.body.Find("switched"), nullptr);
  EXPECT_EQ(rt_->Device()->uuid, device);
  EXPECT_EQ(Call("GET", "/api/apps/" + Str(mine.body, "uuid")).status, 200);
  // The count runs over the whole test, so it also says that the first switch made no such call.
  // The single removal is that of the throwaway device.
  EXPECT_EQ(hosted_->Count("remove"), 1);
  auto devices = Call("GET", "/api/account/devices");
  ASSERT_EQ(devices.status, 200) << json::WriteCompact(devices.body);
  EXPECT_EQ(devices.body.Find("devices")->as_array().size(), 1u);
}

TEST_F(AccountTest, AppsStayShutWhileASwitchErases) {
  ASSERT_EQ(Register("ada@example.com", "Ada").status, 201);
  auto app = Post("/api/apps", json::Object{{"name", json::Value("Orders")}});
  const std::string uuid = Str(app.body, "uuid");
  // With the app closed, the request below would have to open it, which is the step that must be
  // refused.
  ASSERT_TRUE(rt_->CloseApp(uuid).has_value());

  rt_->BeginAccountSwitch();
  auto refused = RawRoundTrip(
      port_, RawRequest("GET", "/api/apps/" + uuid, port_,
                        "Authorization: Bearer " + server_->token() + "\r\n"));
  EXPECT_EQ(refused.status, 503);
  // The refusal is temporary, and the header tells the page to try again in two seconds.
  EXPECT_EQ(refused.headers.GetOr("Retry-After"), "2");
  EXPECT_EQ(
      Post("/api/apps", json::Object{{"name", json::Value("New")}}).status,
      503);
  rt_->EndAccountSwitch();

  // A switch that starts while an app is being opened: the app does not stay
  // open.
  bool once = true;
  rt_->SetOpenHookForTesting([this, &once](std::string_view) {
    // The exchange gives true on the first call and false after it, so the switch begins once.
    // Otherwise the last OpenApp of this test would start another switch and fail as well.
    if (std::exchange(once, false)) rt_->BeginAccountSwitch();
  });
  auto opened = rt_->OpenApp(uuid);
  ASSERT_FALSE(opened.has_value());
  // The same condition that the API reports as 503, here seen directly from the runtime.
  EXPECT_TRUE(opened.error().Is(base::ErrorKind::kUnavailable));
  EXPECT_EQ(rt_->OpenedApp(uuid), nullptr);
  rt_->EndAccountSwitch();
  // The interrupted attempt must leave nothing behind that blocks the app from opening once the
  // switch is over.
  EXPECT_TRUE(rt_->OpenApp(uuid).has_value());
}

TEST_F(AccountTest, StartUpRefreshRenewsTheSession) {
  ASSERT_EQ(Register("ada@example.com", "Ada").status, 201);
  // A start-up renews whatever the token's remaining life.
  rt_->RefreshOnStart();
  // The renewal runs in the background, so the test polls for up to two seconds. The token still
  // has a day to run, and EnsureFreshSession would make no call in that state.
  for (int i = 0; i < 200 && hosted_->Count("refresh") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(hosted_->Count("refresh"), 1);
}

// While the program runs, a token that runs out is renewed by the session
// keeper whether or not anything else calls the server; a credential the
// server refuses signs the device out, and the account status says why in
// words the person can act on until they sign in again.
TEST_F(AccountTest, TheKeeperRenewsTheSessionAndSaysWhenItIsRefused) {
  ASSERT_EQ(Register("ada@example.com", "Ada").status, 201);
  // Polls for about ten seconds at most. The condition is evaluated once more at the end, so a
  // change during the last sleep still counts, and a condition must stay true once it has been
  // met.
  auto wait_for = [](const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  };
  auto connected = [this] {
    auto account = Call("GET", "/api/account").body;
    const json::Value* c = account.Find("connected");
    return c != nullptr && c->as_bool();
  };

  // Past the token's end: the keeper, woken, renews it.
  rt_now_ += kDay + 1;
  hosted_now_ = rt_now_.load();
  // HostedSession gives no session once the token has ended, while SessionAny, used below, still
  // returns the stored one. That difference is what lets an ended session be renewed.
  EXPECT_FALSE(rt_->HostedSession(origin_).has_value());
  rt_->KeepSessionFresh();
  ASSERT_TRUE(wait_for([&] {
    auto s = rt_->Profile().SessionAny(origin_);
    // The end moves to exactly one day after the new server time, which the old token could not
    // have, so this waits for the stored result and not just for the request.
    return s && s->expires_at == hosted_now_ + kDay;
  }));
  EXPECT_EQ(hosted_->Count("refresh"), 1);
  EXPECT_TRUE(connected());

  // Run out again, and the credential refused: reading the account wakes the
  // keeper, whose renewal signs the device out.
  hosted_->Script("refresh", {.status = 401});
  // The token renewed on day 1 ends on day 2, and it is now day 3. The credential has weeks left,
  // so the sign-out that follows comes from the server's refusal and not from a lapse.
  rt_now_ += 2 * kDay;
  hosted_now_ = rt_now_.load();
  ASSERT_TRUE(wait_for([&] {
    // Each round of the poll reads the account, and that reading is also what wakes the keeper, so
    // no explicit KeepSessionFresh call is needed here.
    return Call("GET", "/api/account").body.Find("signedOutReason") != nullptr;
  }));
  auto account = Call("GET", "/api/account").body;
  EXPECT_FALSE(account.Find("connected")->as_bool());
  EXPECT_EQ(Str(account, "signedOutReason"),
            origin_ +
                " no longer accepts this device's sign-in, so the device was "
                "signed out of it. Your apps are still here: sign in again to "
                "sync them.");
  EXPECT_EQ(*crypto::DeviceCredential(rt_->KeyStore(), origin_), "");

  // Signing in again clears it.
  ASSERT_EQ(Post("/api/account/login", Form("ada@example.com")).status, 200);
  account = Call("GET", "/api/account").body;
  EXPECT_TRUE(account.Find("connected")->as_bool());
  EXPECT_EQ(account.Find("signedOutReason"), nullptr);
}

TEST_F(AccountTest, VerificationStatusAndDeletion) {
  auto reg = Register("ada@example.com", "Ada");
  ASSERT_EQ(reg.status, 201);
  const std::string user = Str(reg.body, "userUuid");
  EXPECT_EQ(Post("/api/account/resend-verification", json::Object{}).body,
            json::Value(json::Object{{"ok", json::Value(true)}}));
  // Read straight from the server's store, because the answer to the page says ok and nothing
  // about the account.
  EXPECT_TRUE((*hosted_->store().AccountByUUID(user))->verified);

  // The server out of reach: still signed in, offline.
  hosted_->Script("devices", {.status = 503});
  auto status = Call("GET", "/api/account").body;
  EXPECT_EQ(status.Find("offline")->as_bool(), true);
  EXPECT_EQ(status.Find("deviceStatus"), nullptr);

  // A refusal changes nothing here; whatever is not an object goes as {}.
  auto wrong =
      Post("/api/account/delete",
           json::Object{{"password", json::Value("not it")},
                        {"confirmEmail", json::Value("ada@example.com")}});
  EXPECT_EQ(wrong.status, 403);
  // No body is sent at all. It reaches the server as an empty object and is refused for want of a
  // password, instead of failing here as bad JSON.
  EXPECT_EQ(Call("POST", "/api/account/delete").status, 403);
  EXPECT_EQ(AuthState(), "ok");

  auto deleted =
      Post("/api/account/delete",
           json::Object{{"password", json::Value(kPassword)},
                        {"confirmEmail", json::Value("Ada@Example.com")}});
  ASSERT_EQ(deleted.status, 200) << json::WriteCompact(deleted.body);
  EXPECT_EQ(deleted.body,
            json::Value(json::Object{{"deleted", json::Value(true)},
                                     {"connected", json::Value(false)},
                                     {"serverOrigin", json::Value(origin_)}}));
  EXPECT_EQ(AuthState(), "unbound");
  EXPECT_EQ(*crypto::AccessToken(rt_->KeyStore(), origin_), "");
  // The outer result says that the lookup itself worked, the inner optional that no such account
  // was found. Checking only the outer one would pass for an account that still exists.
  EXPECT_FALSE((*hosted_->store().AccountByUUID(user)).has_value());

  // The device stays bound to the deleted account: another person is refused
  // here even though the server no longer holds the device.
  auto other = Register("bob@example.com", "Bob");
  EXPECT_EQ(other.status, 409);
  EXPECT_EQ(Str(other.body, "code"), "device_belongs_to_another_account");
  EXPECT_EQ(Str(other.body, "boundEmail"), "ada@example.com");
}

// A server that answers a success with no body (204, or 200 with nothing)
// has done what was asked: the page gets a success, and a deleted account
// signs the device out here.
TEST_F(AccountTest, EmptySuccessAnswersAreSuccesses) {
  ASSERT_EQ(Register("ada@example.com", "Ada").status, 201);
  // No device with this uuid exists. That does not matter, as the answers are scripted and only
  // their handling here is tested.
  const std::string device = "/api/account/devices/" + base::NewUUID();
  struct Case {
    const char* kind;
    int status;
    std::string target;
    json::Value body;
  };
  const Case cases[] = {
      {"approve", 204, device + "/approve", json::Object{}},
      {"approve", 200, device + "/approve", json::Object{}},
      {"rename", 204, device + "/rename",
       json::Object{{"name", json::Value("Phone")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.status));
    hosted_->Script(c.kind, {.status = c.status, .empty = true});
    auto got = Post(c.target, c.body);
    EXPECT_EQ(got.status, 200) << json::WriteCompact(got.body);
    // Call leaves the null value both for an empty body and for a literal null, so this checks
    // that no content was made up for the page.
    EXPECT_EQ(got.body, json::Value());
  }
  hosted_->Script("delete", {.empty = true});
  auto deleted =
      Post("/api/account/delete",
           json::Object{{"password", json::Value(kPassword)},
                        {"confirmEmail", json::Value("ada@example.com")}});
  ASSERT_EQ(deleted.status, 200) << json::WriteCompact(deleted.body);
  // Unlike the answer in the test of a full deletion, this one has no "deleted" member. What
  // remains is the state of this device after it was signed out.
  EXPECT_EQ(deleted.body,
            json::Value(json::Object{{"connected", json::Value(false)},
                                     {"serverOrigin", json::Value(origin_)}}));
  EXPECT_EQ(AuthState(), "unbound");
  EXPECT_EQ(Call("GET", "/api/account").body.Find("connected")->as_bool(),
            false);
}

// The callback address of a start URL's "redirect" parameter.
uint16_t CallbackPort(const std::string& url) {
  const std::string key = "redirect=http%3A%2F%2F127.0.0.1%3A";
  size_t at = url.find(key);
  if (at == std::string::npos) return 0;
  // stoi stops at the first character that is not a digit, so "54321%2Foauth" gives 54321 and the
  // rest of the address need not be cut off. The 0 above stands for no loopback callback.
  return static_cast<uint16_t>(std::stoi(url.substr(at + key.size())));
}

TEST_F(AccountTest, BrowserSignInEndToEnd) {
  // The provider is given with spaces and a capital, and the address checked below must contain
  // plain "google".
  auto start = Post("/api/account/oauth/start",
                    json::Object{{"serverOrigin", json::Value(origin_)},
                                 {"provider", json::Value(" Google ")}});
  ASSERT_EQ(start.status, 200) << json::WriteCompact(start.body);
  EXPECT_EQ(Str(start.body, "deliver"), "loopback");
  const std::string url = Str(start.body, "url");
  EXPECT_EQ(url, LastOpened());
  EXPECT_TRUE(url.starts_with(origin_ + "/v1/oauth/google/start?device=" +
                              rt_->Device()->uuid + "&name="))
      << url;
  const uint16_t port = CallbackPort(url);
  ASSERT_NE(port, 0);

  // The await request blocks until the flow ends, so it needs a thread of its own while this one
  // plays the browser.
  auto await = std::async(std::launch::async, [&] {
    return Post(
        "/api/account/oauth/await",
        json::Object{{"flowId", json::Value(Str(start.body, "flowId"))}});
  });
  const std::string callback = Provider(url, "ada%40example.com");
  ASSERT_TRUE(callback.starts_with("http://127.0.0.1:" + std::to_string(port) +
                                   "/oauth/callback?code="))
      << callback;
  // Keeps the leading question mark, so "?code=abc&state=xyz" can be appended to any path. The
  // next line cuts it before "&state=", which leaves "?code=abc".
  const std::string query = callback.substr(callback.find('?'));
  const std::string code_only = query.substr(0, query.find("&state="));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  // Forged callbacks: no state, another state, another method or path. None
  // of them is taken, nor uses the flow up.
  for (const auto& [method, target] :
       std::vector<std::pair<std::string, std::string>>{
           {"GET", "/oauth/callback" + code_only},
           {"GET", "/oauth/callback" + code_only + "&state=00"},
           {"POST", "/oauth/callback" + query},
           {"GET", "/elsewhere" + query}}) {
    EXPECT_EQ(Browse(method, base + target).status, 404) << method << target;
  }
  // The genuine callback comes after the forged ones and must still succeed, which is the proof
  // that none of them consumed the flow.
  Visit page = Browse("GET", callback);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("You're signed in"), std::string::npos);
  EXPECT_EQ(Browse("GET", callback).status, 404);  // once only

  auto done = await.get();
  ASSERT_EQ(done.status, 200) << json::WriteCompact(done.body);
  EXPECT_EQ(Str(done.body, "email"), "ada@example.com");
  EXPECT_EQ(AuthState(), "ok");
  EXPECT_EQ(Str(Call("GET", "/api/account").body, "email"), "ada@example.com");

  // The flow is over: its port is closed and its id unknown.
  EXPECT_EQ(Browse("GET", callback).status, 0);
  EXPECT_EQ(
      Post("/api/account/oauth/await",
           json::Object{{"flowId", json::Value(Str(start.body, "flowId"))}})
          .status,
      404);
}

TEST_F(AccountTest, BrowserSignInRefusalsAndSwitch) {
  ASSERT_EQ(Register("ada@example.com", "Ada").status, 201);
  // Runs one whole sign-in and returns the start address with the answer to the waiting page. The
  // browser is expected to get a 200 page however the sign-in ends, so success or refusal can be
  // read only from the awaited answer.
  auto run = [&](bool switching, std::string email, std::string action) {
    auto start = Post("/api/account/oauth/start",
                      json::Object{{"serverOrigin", json::Value(origin_)},
                                   {"provider", json::Value("apple")},
                                   {"switch", json::Value(switching)}});
    EXPECT_EQ(start.status, 200);
    auto await = std::async(std::launch::async, [&] {
      return Post(
          "/api/account/oauth/await",
          json::Object{{"flowId", json::Value(Str(start.body, "flowId"))}});
    });
    Visit back = Browse("GET", Provider(Str(start.body, "url"), email, action));
    EXPECT_EQ(back.status, 200);
    // Waiting for the answer here also keeps start alive for as long as the other thread refers to
    // it.
    return std::make_pair(Str(start.body, "url"), await.get());
  };

  auto [url1, cancelled] = run(false, "", "cancel");
  EXPECT_EQ(cancelled.status, 401);
  EXPECT_EQ(Str(cancelled.body, "error"), "Sign-in was cancelled.");
  // An account made with a password is not taken over by a provider that reports the same email
  // address.
  auto [url2, taken] = run(false, "ada%40example.com", "continue");
  EXPECT_EQ(Str(taken.body, "error"),
            "An account already uses that email address. Sign in with your "
            "password instead.");

  // Another person through Apple: this device is Ada's.
  auto [url3, refused] = run(false, "eve%40example.com", "continue");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(Str(refused.body, "code"), "device_belongs_to_another_account");

  // In switch mode the flow names a fresh device and ends in the switch.
  const std::string old_device = rt_->Device()->uuid;
  auto [url4, switched] = run(true, "eve%40example.com", "continue");
  EXPECT_EQ(url4.find(old_device), std::string::npos);
  ASSERT_EQ(switched.status, 200) << json::WriteCompact(switched.body);
  EXPECT_EQ(switched.body.Find("switched")->as_bool(), true);
  EXPECT_EQ(Str(switched.body, "email"), "eve@example.com");
  // The device uuid in the start address is the one in use now, so the identity made for the flow
  // became the identity of this device.
  EXPECT_NE(url4.find(rt_->Device()->uuid), std::string::npos);
  EXPECT_EQ(AuthState(), "ok");

  EXPECT_EQ(Post("/api/account/oauth/start",
                 json::Object{{"serverOrigin", json::Value(origin_)},
                              {"provider", json::Value("facebook")}})
                .status,
            400);
  EXPECT_EQ(Post("/api/account/oauth/await",
                 json::Object{{"flowId", json::Value("nope")}})
                .status,
            404);
}

// A cancelled sign-in ends the flow the moment its waiter hears of it, while
// the browser is still being answered: the browser must get the whole page,
// never a cut connection. Run many times, since the two race.
TEST_F(AccountTest, TheCallbackPageOutlivesTheEndOfItsFlow) {
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    auto start = Post("/api/account/oauth/start",
                      json::Object{{"serverOrigin", json::Value(origin_)},
                                   {"provider", json::Value("google")}});
    ASSERT_EQ(start.status, 200);
    auto await = std::async(std::launch::async, [&] {
      return Post(
          "/api/account/oauth/await",
          json::Object{{"flowId", json::Value(Str(start.body, "flowId"))}});
    });
    Visit back = Browse("GET", Provider(Str(start.body, "url"), "", "cancel"));
    EXPECT_EQ(back.status, 200);
    EXPECT_NE(back.body.find("Sign-in didn't finish"), std::string::npos);
    // The closing tag comes at the end of the page, so finding it shows that the answer was not
    // cut short. The heading alone would also be found in a truncated page.
    EXPECT_NE(back.body.find("</html>"), std::string::npos);
    // Collecting the answer in each round ends the other thread before start goes out of scope and
    // the next flow begins.
    EXPECT_EQ(await.get().status, 401);
  }
}

TEST_F(AccountTest, UnderTheAppSchemeNoPortOpensAndNoBrowserStarts) {
  // A second API server over the same runtime, differing in its shell kind. It has its own port
  // and token, so Call, which is tied to server_, cannot be used for it.
  ServeOptions so;
  so.settings.shell_kind = "ios";
  RegisterAccountHandlers(so.handlers, {.open_browser = [](const std::string&) {
                            ADD_FAILURE() << "no browser under the app scheme";
                            return base::Ok();
                          }});
  auto ios = Server::Serve(rt_, "127.0.0.1:0", std::move(so));
  ASSERT_TRUE(ios.has_value());
  const std::string addr = (*ios)->Address();
  const uint16_t port =
      static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1)));
  const std::string body =
      R"({"serverOrigin":")" + origin_ + R"(","provider":"apple"})";
  auto r = RawRoundTrip(
      port,
      RawRequest("POST", "/api/account/oauth/start", port,
                 "Authorization: Bearer " + (*ios)->token() + "\r\n", body));
  ASSERT_EQ(r.status, 200) << r.body;
  auto start = json::Parse(r.body);
  ASSERT_TRUE(start.has_value());
  EXPECT_EQ(Str(*start, "deliver"), "scheme");
  EXPECT_NE(Str(*start, "url")
                .find("&redirect=orvaneforms%3A%2F%2Fauth%2Fcallback&state="),
            std::string::npos)
      << Str(*start, "url");
}

TEST_F(AccountTest, AnAbandonedWaitClosesTheFlow) {
  auto start = Post("/api/account/oauth/start",
                    json::Object{{"serverOrigin", json::Value(origin_)},
                                 {"provider", json::Value("google")}});
  const std::string id = Str(start.body, "flowId");
  // Held until the end of the test, since the flow's state is needed for the last request, after
  // the runtime has forgotten the id.
  auto flow = rt_->Accounts().Flows().Find(id);
  ASSERT_NE(flow, nullptr);
  // The page goes away while it waits.
  HeaderMap headers;
  headers.Set("Authorization", "Bearer " + server_->token());
  // The request is handed to the router directly, without a socket, so that its cancel token can
  // play the part of a page that closed its connection.
  Request r("POST", "/api/account/oauth/await", headers,
            "{\"flowId\":\"" + id + "\"}");
  base::CancelSource gone;
  r.set_cancel(gone.token());
  ResponseRecorder w;
  auto waiting =
      std::async(std::launch::async, [&] { server_->router().Serve(w, r); });
  // This may come before or after the handler has begun to wait, and the request must end in
  // either case. If it did not, get below would hang.
  gone.Cancel();
  waiting.get();
  // Nobody is left to read an answer, so the handler returns without having written even a header.
  EXPECT_FALSE(w.wrote_header());
  EXPECT_EQ(rt_->Accounts().Flows().Find(id), nullptr);
  // The state is the right one, so a listener that was still open would have answered. Status 0
  // shows that the port was closed along with the flow.
  EXPECT_EQ(
      Browse("GET", "http://127.0.0.1:" +
                        std::to_string(CallbackPort(Str(start.body, "url"))) +
                        "/oauth/callback?state=" + flow->state() + "&code=x")
          .status,
      0);
}

}  // namespace
}  // namespace orvane::runtime
