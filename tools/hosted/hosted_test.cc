// The local account server over real sockets: accounts, sessions and their
// secrets, devices, the browser sign-in's provider step and scripted faults.
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdlib.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "account_server.h"
#include "base/base64.h"
#include "base/json.h"
#include "base/uuid.h"
#include "net/http_client.h"
#include "secrets.h"

namespace orvane::hosted {
namespace {

constexpr int64_t kStart = 1'800'000'000'000;

// The status and headers of one request sent as written, Host included (the
// program's HTTP client always names the host of its address).
struct RawReply {
  int status = 0;
  std::string nosniff;
};
RawReply RawPost(uint16_t port, std::string_view host, std::string_view path,
                 std::string_view type, std::string_view body) {
  namespace asio = boost::asio;
  namespace http = boost::beast::http;
  asio::io_context ioc;
  asio::ip::tcp::socket s(ioc);
  s.connect({asio::ip::make_address("127.0.0.1"), port});
  const std::string raw =
      "POST " + std::string(path) + " HTTP/1.1\r\nHost: " + std::string(host) +
      "\r\nConnection: close\r\nContent-Type: " + std::string(type) +
      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
      std::string(body);
  asio::write(s, asio::buffer(raw));
  boost::beast::flat_buffer buf;
  http::response<http::string_body> res;
  boost::system::error_code ec;
  http::read(s, buf, res, ec);
  if (ec) return {};
  return {static_cast<int>(res.result_int()),
          std::string(res["X-Content-Type-Options"])};
}

class TempDir {
 public:
  TempDir() {
    std::string t =
        (std::filesystem::temp_directory_path() / "orvane-hosted-XXXXXX")
            .string();
    path_ = mkdtemp(t.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct Reply {
  int status = 0;
  net::HeaderMap headers;
  std::string text;
  json::Value body;
  std::string Str(std::string_view key) const {
    const json::Value* v = body.Find(key);
    return v && v->is_string() ? v->as_string() : "";
  }
  int64_t Int(std::string_view key) const {
    const json::Value* v = body.Find(key);
    return v ? v->GetInt64().value_or(0) : 0;
  }
};

// A device as the program would present itself.
struct TestDevice {
  std::string uuid = base::NewUUID();
  std::string key = base::Base64Encode(std::string(32, 'k'));
  std::string name = "Laptop";
};

class HostedTest : public ::testing::Test {
 protected:
  void SetUp() override { Restart(); }

  void Restart() {
    server_.reset();
    ServerOptions o;
    o.dir = dir_.path() + "/data";
    o.access_ttl_ms = 3'600'000;
    o.refresh_ttl_ms = 86'400'000;
    if (tune_) tune_(o);
    auto s = HostedServer::Start(o);
    ASSERT_TRUE(s.has_value()) << s.error().message();
    server_ = std::move(*s);
    server_->SetClockForTesting([this] { return now_.load(); });
  }

  Reply Call(std::string_view method, std::string_view path,
             std::string_view token = "", const json::Value* body = nullptr,
             std::string raw = "", std::string_view type = "",
             const net::HeaderMap& extra = {}) {
    net::ClientRequest req;
    req.method = std::string(method);
    req.url = server_->Origin() + std::string(path);
    req.headers = extra;
    if (!token.empty())
      req.headers.Set("Authorization", "Bearer " + std::string(token));
    if (body != nullptr) raw = json::WriteCompact(*body);
    std::optional<net::StringBody> src;
    if (body != nullptr || !raw.empty()) {
      req.headers.Set("Content-Type",
                      type.empty() ? "application/json" : std::string(type));
      req.content_length = raw.size();
      src.emplace(raw);
      req.body = &*src;
    }
    Reply r;
    auto got = client_->Fetch(req, 8 << 20);
    if (!got) {
      ADD_FAILURE() << got.error().message();
      return r;
    }
    r.status = got->first.status;
    r.headers = got->first.headers;
    r.text = got->second;
    if (auto p = json::Parse(r.text)) r.body = std::move(*p);
    return r;
  }
  Reply Post(std::string_view path, json::Value body,
             std::string_view token = "") {
    return Call("POST", path, token, &body);
  }

  Reply Register(std::string email, std::string password = "correct horse",
                 std::string name = "Ada") {
    return Post("/v1/accounts",
                json::Object{{"email", json::Value(email)},
                             {"name", json::Value(name)},
                             {"password", json::Value(password)}});
  }
  Reply SignIn(std::string email, const TestDevice& d,
               std::string password = "correct horse") {
    return Post("/v1/sessions",
                json::Object{{"email", json::Value(email)},
                             {"password", json::Value(password)},
                             {"deviceUuid", json::Value(d.uuid)},
                             {"devicePublicKey", json::Value(d.key)},
                             {"deviceName", json::Value(d.name)}});
  }
  Reply Refresh(std::string credential, const TestDevice& d) {
    return Post("/v1/sessions/refresh",
                json::Object{{"refreshToken", json::Value(credential)},
                             {"deviceUuid", json::Value(d.uuid)}});
  }

  // Changes the options of the next Restart.
  std::function<void(ServerOptions&)> tune_;
  TempDir dir_;
  std::atomic<int64_t> now_{kStart};
  // Replaced to drop the connections it keeps.
  std::unique_ptr<net::HttpClient> client_ =
      std::make_unique<net::HttpClient>();
  std::unique_ptr<HostedServer> server_;
};

TEST_F(HostedTest, SessionLifeFromRegistrationToSignOut) {
  Reply reg = Register("  Ada@Example.COM ");
  ASSERT_EQ(reg.status, 201) << reg.text;
  EXPECT_EQ(reg.Str("email"), "ada@example.com");
  EXPECT_TRUE(base::ValidUUID(reg.Str("userUuid")));

  TestDevice laptop;
  Reply s = SignIn("ada@example.com", laptop);
  ASSERT_EQ(s.status, 200) << s.text;
  EXPECT_EQ(s.Str("userUuid"), reg.Str("userUuid"));
  EXPECT_EQ(s.Str("deviceStatus"), "approved");  // the account's first device
  EXPECT_EQ(s.Str("name"), "Ada");
  EXPECT_EQ(s.Int("expiresAt"), kStart + 3'600'000);
  EXPECT_EQ(s.Int("refreshExpiresAt"), kStart + 86'400'000);
  const std::string token = s.Str("token");
  const std::string credential = s.Str("refreshToken");
  ASSERT_FALSE(token.empty());
  ASSERT_FALSE(credential.empty());
  EXPECT_EQ(Call("GET", "/v1/account", token).Str("email"), "ada@example.com");

  // A restart keeps the account, the device and its secrets.
  Restart();
  EXPECT_EQ(Call("GET", "/v1/account", token).status, 200);

  // A refresh gives a new token and restarts the credential's life; the
  // credential itself stays the device's.
  now_ += 1000;
  Reply r = Refresh(credential, laptop);
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_NE(r.Str("token"), token);
  EXPECT_EQ(r.Int("refreshExpiresAt"), now_ + 86'400'000);
  EXPECT_EQ(r.Str("userUuid"), reg.Str("userUuid"));
  EXPECT_EQ(Refresh(credential, laptop).status, 200);
  // An access token runs out at its time.
  now_ = kStart + 3'600'000;
  EXPECT_EQ(Call("GET", "/v1/account", token).status, 401);

  // A second sign-in of the device rotates its credential.
  Reply again = SignIn("ada@example.com", laptop);
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(Refresh(credential, laptop).status, 401);
  EXPECT_EQ(Refresh(again.Str("refreshToken"), laptop).status, 200);

  // Signing out revokes the device's token and credential.
  EXPECT_EQ(Call("DELETE", "/v1/sessions", again.Str("token")).status, 200);
  EXPECT_EQ(Call("GET", "/v1/account", again.Str("token")).status, 401);
  EXPECT_EQ(Refresh(again.Str("refreshToken"), laptop).status, 401);

  // Nothing secret is kept in the clear.
  std::ifstream in(dir_.path() + "/data/" + kDatabaseFile, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  server_.reset();
  std::ifstream wal(dir_.path() + "/data/" + kDatabaseFile + "-wal",
                    std::ios::binary);
  bytes << wal.rdbuf();
  for (const std::string& secret :
       {std::string("correct horse"), token, credential, r.Str("token")}) {
    EXPECT_EQ(bytes.str().find(secret), std::string::npos) << secret;
  }
}

// "Forgot password?" leads to a page that tells the person at this computer
// how to set a new password; the command it names changes the password while
// the server runs.
TEST_F(HostedTest, ForgotPasswordPageAndSettingANewOne) {
  Reply page = Call("GET", "/forgot");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.headers.Get("Content-Type").value_or(""),
            "text/html; charset=utf-8");
  EXPECT_NE(page.text.find("--set-password"), std::string::npos) << page.text;
  EXPECT_NE(page.text.find("--dir &#39;" + dir_.path() + "/data&#39;"),
            std::string::npos)
      << page.text;

  ASSERT_EQ(Register("ada@example.com").status, 201);
  const std::string data = dir_.path() + "/data";
  struct Case {
    std::string name, email, password, error;
  };
  const Case cases[] = {
      {"no such account", "bob@example.com", "a new password",
       "No account here uses bob@example.com."},
      {"too short", "ada@example.com", "short",
       "Use a password of at least 8 characters."},
      {"not an address", "nobody", "a new password",
       "That is not an email address."},
      {"any letter case of the address", " ADA@example.com ", "a new password",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = SetPassword(data, c.email, c.password);
    EXPECT_EQ(st ? "" : st.error().message(), c.error);
  }
  TestDevice laptop;
  EXPECT_EQ(SignIn("ada@example.com", laptop).status, 401);
  EXPECT_EQ(SignIn("ada@example.com", laptop, "a new password").status, 200);
}

TEST_F(HostedTest, Refusals) {
  ASSERT_EQ(Register("ada@example.com").status, 201);
  TestDevice laptop;
  ASSERT_EQ(SignIn("ada@example.com", laptop).status, 200);
  ASSERT_EQ(Register("bob@example.com").status, 201);
  TestDevice bad_key = laptop;
  bad_key.key = base::Base64Encode(std::string(32, 'x'));
  TestDevice short_key;
  short_key.key = base::Base64Encode("short");

  struct Case {
    std::string name;
    std::function<Reply()> call;
    int status;
    std::string error;  // empty: not checked
  };
  const Case cases[] = {
      {"address taken", [&] { return Register("ADA@example.com"); }, 409,
       "An account already uses that email address. Sign in instead."},
      {"short password", [&] { return Register("c@example.com", "1234567"); },
       422, "Use a password of at least 8 characters."},
      {"no address", [&] { return Register("not-an-address"); }, 422, ""},
      {"wrong password",
       [&] { return SignIn("ada@example.com", TestDevice{}, "wrong one!"); },
       401, "Wrong email or password."},
      {"unknown address",
       [&] { return SignIn("nobody@example.com", TestDevice{}); }, 401,
       "Wrong email or password."},
      {"device held by another account",
       [&] { return SignIn("bob@example.com", laptop); }, 409,
       "This device is signed in to a different account."},
      {"device with another key",
       [&] { return SignIn("ada@example.com", bad_key); }, 403, ""},
      {"malformed key", [&] { return SignIn("ada@example.com", short_key); },
       400, ""},
      {"refresh of another device",
       [&] { return Refresh("whatever", TestDevice{}); }, 401,
       "device credential rejected"},
      {"no token", [&] { return Call("GET", "/v1/devices"); }, 401, ""},
      {"made-up token", [&] { return Call("GET", "/v1/devices", "abc"); }, 401,
       ""},
      {"not JSON",
       [&] { return Call("POST", "/v1/accounts", "", nullptr, "{"); }, 400,
       "invalid JSON body"},
  };
  for (const Case& c : cases) {
    Reply r = c.call();
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.text;
    if (!c.error.empty()) {
      EXPECT_EQ(r.Str("error"), c.error) << c.name;
    }
  }
}

TEST_F(HostedTest, DevicesOfAnAccount) {
  ASSERT_EQ(Register("ada@example.com").status, 201);
  TestDevice laptop, phone;
  phone.name = "Phone";
  Reply first = SignIn("ada@example.com", laptop);
  Reply second = SignIn("ada@example.com", phone);
  ASSERT_EQ(second.Str("deviceStatus"), "pending");
  const std::string t1 = first.Str("token"), t2 = second.Str("token");

  Reply list = Call("GET", "/v1/devices", t1);
  ASSERT_EQ(list.status, 200);
  ASSERT_TRUE(list.body.is_array());
  ASSERT_EQ(list.body.as_array().size(), 2u);
  EXPECT_EQ(list.body.as_array()[1].Find("status")->as_string(), "pending");

  // A pending device cannot approve; an approved one can.
  const std::string approve = "/v1/devices/" + phone.uuid + "/approve";
  EXPECT_EQ(Post(approve, json::Object{}, t2).status, 403);
  EXPECT_EQ(Post(approve, json::Object{}, t1).Str("status"), "approved");
  EXPECT_EQ(SignIn("ada@example.com", phone).Str("deviceStatus"), "approved");

  const std::string rename = "/v1/devices/" + phone.uuid + "/rename";
  EXPECT_EQ(Post(rename, json::Object{{"name", json::Value("  ")}}, t1).status,
            422);
  EXPECT_EQ(Post(rename, json::Object{{"name", json::Value("Ada's phone")}}, t1)
                .Str("name"),
            "Ada's phone");
  EXPECT_EQ(Call("GET", "/v1/devices", t1)
                .body.as_array()[1]
                .Find("name")
                ->as_string(),
            "Ada's phone");

  // Another account sees none of them.
  ASSERT_EQ(Register("bob@example.com").status, 201);
  TestDevice bobs;
  std::string tb = SignIn("bob@example.com", bobs).Str("token");
  EXPECT_EQ(Call("DELETE", "/v1/devices/" + phone.uuid, tb).status, 404);

  // Removing a device ends its sessions and frees it for any account.
  EXPECT_EQ(Call("DELETE", "/v1/devices/" + phone.uuid, t1).body,
            json::Value(json::Object{{"removed", json::Value(true)}}));
  EXPECT_EQ(Call("GET", "/v1/devices", t1).body.as_array().size(), 1u);
  EXPECT_EQ(Refresh(second.Str("refreshToken"), phone).status, 401);
  EXPECT_EQ(SignIn("bob@example.com", phone).status, 200);
}

TEST_F(HostedTest, AccountDeletionNeedsPasswordAndAddress) {
  ASSERT_EQ(Register("ada@example.com").status, 201);
  TestDevice laptop;
  std::string token = SignIn("ada@example.com", laptop).Str("token");
  auto del = [&](std::string pw, std::string email) {
    return Post("/v1/account/delete",
                json::Object{{"password", json::Value(pw)},
                             {"confirmEmail", json::Value(email)}},
                token);
  };
  EXPECT_EQ(del("wrong password", "ada@example.com").status, 403);
  EXPECT_EQ(del("correct horse", "someone@example.com").status, 422);
  EXPECT_EQ(del("correct horse", " ADA@example.com ").status, 200);
  EXPECT_EQ(Call("GET", "/v1/account", token).status, 401);
  // The address and the device are free again.
  ASSERT_EQ(Register("ada@example.com").status, 201);
  EXPECT_EQ(SignIn("ada@example.com", laptop).status, 200);
}

// The browser's part of a provider sign-in: the start page, then its form.
class OAuthTest : public HostedTest {
 protected:
  std::string StartQuery(const TestDevice& d, std::string redirect,
                         std::string state = "s1") {
    return "device=" + d.uuid +
           "&name=Laptop&pubkey=" + d.key.substr(0, d.key.size() - 1) +
           "%3D&redirect=" + redirect + "&state=" + state;
  }
  // Submits the provider form and gives the Location it sends the browser to.
  std::string Continue(const TestDevice& d, std::string email,
                       std::string action = "continue",
                       std::string provider = "google") {
    std::string form = StartQuery(d, kRedirect) + "&email=" + email +
                       "&fullName=Ada+Lovelace&action=" + action;
    Reply r = Call("POST", "/v1/oauth/" + provider + "/continue", "", nullptr,
                   form, "application/x-www-form-urlencoded");
    EXPECT_EQ(r.status, 303) << r.text;
    return std::string(r.headers.GetOr("Location"));
  }
  Reply Exchange(const std::string& code, const TestDevice& d,
                 std::string state = "s1") {
    return Post("/v1/sessions/oauth",
                json::Object{{"code", json::Value(code)},
                             {"deviceUuid", json::Value(d.uuid)},
                             {"devicePublicKey", json::Value(d.key)},
                             {"deviceName", json::Value(d.name)},
                             {"state", json::Value(state)}});
  }
  static std::string CodeOf(std::string_view location) {
    size_t at = location.find("code=");
    if (at == std::string_view::npos) return "";
    std::string_view rest = location.substr(at + 5);
    return std::string(rest.substr(0, rest.find('&')));
  }
  static constexpr char kRedirect[] =
      "http%3A%2F%2F127.0.0.1%3A5555%2Foauth%2Fcallback";
};

TEST_F(OAuthTest, StartPageChecksItsLink) {
  TestDevice d;
  Reply page = Call("GET", "/v1/oauth/google/start?" +
                               StartQuery(d, kRedirect, "%22%3E%3Cscript%3E"));
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.text.find("Continue with Google"), std::string::npos);
  // The state travels in the form, escaped.
  EXPECT_EQ(page.text.find("\"><script>"), std::string::npos);
  EXPECT_NE(page.text.find("&quot;&gt;&lt;script&gt;"), std::string::npos);

  for (std::string bad :
       {"https%3A%2F%2Fevil.example%2Foauth%2Fcallback",
        "http%3A%2F%2F127.0.0.1%3A5555%2Felsewhere",
        "http%3A%2F%2F127.0.0.1%3A99999%2Foauth%2Fcallback"}) {
    EXPECT_EQ(
        Call("GET", "/v1/oauth/google/start?" + StartQuery(d, bad)).status, 400)
        << bad;
  }
  EXPECT_EQ(Call("GET", "/v1/oauth/facebook/start?" + StartQuery(d, kRedirect))
                .status,
            400);
  // A link without the program's state could only give a code anyone may
  // exchange.
  EXPECT_EQ(
      Call("GET", "/v1/oauth/google/start?" + StartQuery(d, kRedirect, ""))
          .status,
      400);
}

// The provider form is taken from this server's own page only.
TEST_F(OAuthTest, ProviderFormComesFromItsOwnPage) {
  TestDevice d;
  const std::string own = server_->Origin();
  const std::string form = StartQuery(d, kRedirect) +
                           "&email=ada%40example.com&fullName=Ada&action="
                           "continue";
  struct Case {
    std::string name;
    std::string origin;  // empty: none sent
    std::string site;    // Sec-Fetch-Site; empty: none sent
    int status;
  } cases[] = {
      {"own page", own, "same-origin", 303},
      {"no page", "", "", 303},
      {"another local port", "http://127.0.0.1:1", "same-site", 403},
      {"another site", "http://evil.example", "cross-site", 403},
      {"origin alone", "http://127.0.0.1:1", "", 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    net::HeaderMap extra;
    if (!c.origin.empty()) extra.Set("Origin", c.origin);
    if (!c.site.empty()) extra.Set("Sec-Fetch-Site", c.site);
    Reply r = Call("POST", "/v1/oauth/google/continue", "", nullptr, form,
                   "application/x-www-form-urlencoded", extra);
    EXPECT_EQ(r.status, c.status) << r.text;
  }
}

TEST_F(OAuthTest, CodeWorksOnceForItsDeviceAndState) {
  TestDevice d;
  std::string location = Continue(d, "ada%40example.com");
  ASSERT_TRUE(
      location.starts_with("http://127.0.0.1:5555/oauth/callback?code="))
      << location;
  EXPECT_TRUE(location.ends_with("&state=s1")) << location;
  const std::string code = CodeOf(location);

  EXPECT_EQ(Exchange(code, TestDevice{}).status, 401);  // another device
  // A refused exchange used the code up too.
  EXPECT_EQ(Exchange(code, d).status, 401);

  const std::string fresh = CodeOf(Continue(d, "ada%40example.com"));
  EXPECT_EQ(Exchange(fresh, d, "other-state").status, 401);
  // Leaving the state out does not get round it.
  const std::string stateless = CodeOf(Continue(d, "ada%40example.com"));
  EXPECT_EQ(Exchange(stateless, d, "").status, 401);
  const std::string good = CodeOf(Continue(d, "ada%40example.com"));
  Reply s = Exchange(good, d);
  ASSERT_EQ(s.status, 200) << s.text;
  EXPECT_EQ(s.Str("email"), "ada@example.com");
  EXPECT_EQ(s.Str("name"), "Ada Lovelace");
  EXPECT_EQ(Exchange(good, d).status, 401);  // once only

  // The code expires.
  const std::string late = CodeOf(Continue(d, "ada%40example.com"));
  now_ += 5 * 60 * 1000;
  EXPECT_EQ(Exchange(late, d).status, 401);
}

TEST_F(OAuthTest, ReasonsComeBackWithTheState) {
  ASSERT_EQ(Register("pw@example.com").status, 201);
  TestDevice d;
  EXPECT_EQ(Continue(d, "pw%40example.com"),
            "http://127.0.0.1:5555/oauth/callback?error=taken&state=s1");
  EXPECT_EQ(Continue(d, "", "cancel"),
            "http://127.0.0.1:5555/oauth/callback?error=cancelled&state=s1");
  // An account made with Google is not Apple's.
  ASSERT_FALSE(CodeOf(Continue(d, "g%40example.com")).empty());
  EXPECT_EQ(Continue(d, "g%40example.com", "continue", "apple"),
            "http://127.0.0.1:5555/oauth/callback?error=taken&state=s1");
}

// Pages the browser shows elsewhere reach this server too: one of another
// site whose name resolves to 127.0.0.1 names its own host, and one on
// another local port can post plain text without asking first. Neither may
// register, sign in or post the provider form.
TEST_F(HostedTest, RequestsFromOtherPagesAreRefused) {
  const std::string port = std::to_string(server_->port());
  const json::Value body =
      json::Object{{"email", json::Value("eve@example.com")},
                   {"name", json::Value("Eve")},
                   {"password", json::Value("correct horse")}};
  const std::string text = json::WriteCompact(body);
  struct Case {
    std::string name;
    std::string host;  // empty: as the client sends it
    std::string type;
    int status;
  } cases[] = {
      {"rebound name", "evil.example:" + port, "application/json", 403},
      {"another port", "127.0.0.1:1", "application/json", 403},
      {"plain text", "", "text/plain;charset=UTF-8", 415},
      {"form", "", "application/x-www-form-urlencoded", 415},
      {"JSON by another name", "", "application/jsonp", 415},
      {"localhost", "localhost:" + port, "application/json; charset=utf-8",
       201},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawReply r =
        RawPost(server_->port(), c.host.empty() ? "127.0.0.1:" + port : c.host,
                "/v1/accounts", c.type, text);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.nosniff, "nosniff");
  }
  // Only the last one made the account.
  EXPECT_EQ(Register("eve@example.com").status, 409);
  // A sign-in sent as plain text is not even checked.
  TestDevice d;
  json::Value sign_in = json::Object{{"email", json::Value("eve@example.com")},
                                     {"password", json::Value("correct horse")},
                                     {"deviceUuid", json::Value(d.uuid)},
                                     {"devicePublicKey", json::Value(d.key)},
                                     {"deviceName", json::Value(d.name)}};
  EXPECT_EQ(Call("POST", "/v1/sessions", "", nullptr,
                 json::WriteCompact(sign_in), "text/plain")
                .status,
            415);
}

// Guessing a password gets slower with every wrong guess, for the account
// guessed at and for the client guessing; a right password clears the
// account's count.
TEST_F(HostedTest, WrongPasswordsMakeTheNextTryWait) {
  ASSERT_EQ(Register("ada@example.com").status, 201);
  TestDevice d;
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(SignIn("ada@example.com", d, "wrong guess").status, 401) << i;
  }
  struct Step {
    int64_t advance_ms;
    std::string password;
    int status;
    std::string retry_after;  // checked on 429
  } steps[] = {
      // Past the free tries each failure doubles the wait.
      {0, "correct horse", 429, "1"},
      {1000, "wrong guess", 401, ""},
      {0, "wrong guess", 429, "2"},
      {1000, "correct horse", 429, "1"},
      {1000, "correct horse", 200, ""},
      // The right password started the account afresh.
      {0, "wrong guess", 401, ""},
      {0, "wrong guess", 401, ""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.password + " after " + std::to_string(s.advance_ms));
    now_ += s.advance_ms;
    Reply r = SignIn("ada@example.com", d, s.password);
    EXPECT_EQ(r.status, s.status) << r.text;
    if (s.status == 429) {
      EXPECT_EQ(r.headers.GetOr("Retry-After"), s.retry_after);
      EXPECT_EQ(r.Str("error"),
                "Too many attempts. Try again in " + s.retry_after +
                    (s.retry_after == "1" ? " second." : " seconds."));
    }
  }
  // Deleting the account checks the password under the same count.
  std::string token = SignIn("ada@example.com", d).Str("token");
  ASSERT_FALSE(token.empty());
  auto del = [&](std::string pw) {
    return Post("/v1/account/delete",
                json::Object{{"password", json::Value(pw)},
                             {"confirmEmail", json::Value("ada@example.com")}},
                token);
  };
  for (int i = 0; i < 6; ++i) EXPECT_EQ(del("wrong guess").status, 403) << i;
  EXPECT_EQ(del("correct horse").status, 429);
}

// Wrong passwords sent all at once get no more checks than the same number
// sent one after another: an account's next check starts only once the one
// before it has ended and left its wait. The clock stands still, so a
// steady stream is checked until the account's free tries are spent and then
// waits.
TEST_F(HostedTest, AGuessingBurstGetsNoMoreChecksThanASteadyStream) {
  constexpr int kGuesses = 24;
  const int steady_checks = AttemptPolicy{}.free_failures + 1;
  struct Case {
    std::string name;
    int at_once;
  } cases[] = {{"one at a time", 1}, {"all at once", kGuesses}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string email = std::to_string(c.at_once) + "@example.com";
    ASSERT_EQ(Register(email).status, 201);
    std::atomic<int> next{0}, checked{0}, waited{0}, other{0};
    auto guess = [&] {
      TestDevice d;
      while (next++ < kGuesses) {
        const int status = SignIn(email, d, "wrong guess").status;
        (status == 401 ? checked : status == 429 ? waited : other)++;
      }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < c.at_once; ++i) threads.emplace_back(guess);
    for (auto& t : threads) t.join();
    EXPECT_EQ(other.load(), 0);
    EXPECT_EQ(checked + waited, kGuesses);
    if (c.at_once == 1) {
      EXPECT_EQ(checked.load(), steady_checks);
    } else {
      EXPECT_GE(checked.load(), 1);
      EXPECT_LE(checked.load(), steady_checks);
    }
  }
}

TEST_F(HostedTest, OneClientGuessingAtManyAccountsWaitsToo) {
  tune_ = [](ServerOptions& o) {
    o.client_attempts.free_failures = 3;
    o.client_attempts.max_delay_ms = 4000;
  };
  Restart();
  ASSERT_EQ(Register("ada@example.com").status, 201);
  TestDevice d;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(SignIn("user" + std::to_string(i) + "@example.com", d).status,
              401);
  }
  // A fresh account, but the same client.
  Reply r = SignIn("ada@example.com", d);
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.headers.GetOr("Retry-After"), "1");
  now_ += 1000;
  EXPECT_EQ(SignIn("ada@example.com", d).status, 200);
  // The client's count stays when one of its tries succeeds.
  EXPECT_EQ(SignIn("nobody@example.com", d).status, 401);
  EXPECT_EQ(SignIn("ada@example.com", d).status, 429);
  // It grows no further than its bound, and is forgotten after a quiet while.
  for (int i = 0; i < 5; ++i) {
    now_ += 4000;
    EXPECT_EQ(SignIn("nobody@example.com", d).status, 401);
  }
  EXPECT_EQ(SignIn("ada@example.com", d).headers.GetOr("Retry-After"), "4");
  now_ += 15 * 60 * 1000;
  EXPECT_EQ(SignIn("ada@example.com", d).status, 200);
}

// A client that opens connections and sends half a request on each, as many
// as the server takes, cannot keep people from signing in: their whole
// requests push its half-sent ones out.
TEST_F(HostedTest, HalfSentRequestsCannotKeepASignInOut) {
  tune_ = [](ServerOptions& o) {
    o.http.max_connections = 12;
    o.http.reserved_connections = 4;
  };
  Restart();
  ASSERT_EQ(Register("ada@example.com").status, 201);
  const std::string host =
      "Host: 127.0.0.1:" + std::to_string(server_->port()) + "\r\n";
  const std::string sign_in_head =
      "POST /v1/sessions HTTP/1.1\r\n" + host +
      "Content-Type: application/json\r\nContent-Length: 200\r\n\r\n";
  struct Case {
    std::string name;
    std::string half;  // what each of the flood's connections sends
  } cases[] = {
      {"half a head", "POST /v1/sessions HTTP/1.1\r\n" + host + "Content-Ty"},
      {"a head and half its body", sign_in_head + R"({"email":"ada@exa)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every sign-in on a connection of its own, as the flood's are.
    client_ = std::make_unique<net::HttpClient>();
    namespace asio = boost::asio;
    asio::io_context ioc;
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> flood;
    for (int i = 0; i < 12; ++i) {
      auto s = std::make_unique<asio::ip::tcp::socket>(ioc);
      s->connect({asio::ip::make_address("127.0.0.1"), server_->port()});
      asio::write(*s, asio::buffer(c.half));
      flood.push_back(std::move(s));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    TestDevice d;
    for (int i = 0; i < 3; ++i) {
      client_ = std::make_unique<net::HttpClient>();
      Reply r = SignIn("ada@example.com", d);
      EXPECT_EQ(r.status, 200) << r.text;
    }
  }
}

// Password hashing takes 19 MiB a time: only a few run at once, a few more
// wait their turn, and a request beyond those is turned away at once.
TEST_F(HostedTest, PasswordHashingWaitsInLine) {
  tune_ = [](ServerOptions& o) {
    o.concurrent_hashes = 1;
    o.waiting_hashes = 0;
  };
  Restart();
  ASSERT_EQ(Register("ada@example.com").status, 201);
  TestDevice d;
  {
    auto held = server_->hashing().Enter({});
    ASSERT_TRUE(held.has_value());
    for (Reply r :
         {SignIn("ada@example.com", d), Register("bob@example.com")}) {
      EXPECT_EQ(r.status, 503) << r.text;
      EXPECT_EQ(r.Str("error"),
                "The account server is busy. Try again in a moment.");
      EXPECT_EQ(r.headers.GetOr("Retry-After"), "1");
    }
  }
  EXPECT_EQ(SignIn("ada@example.com", d).status, 200);
  EXPECT_EQ(Register("bob@example.com").status, 201);
}

// What the allocator holds from the system: its arenas, free parts
// included, and the blocks it mapped on their own.
size_t AllocatorHolds() {
  const struct mallinfo2 m = mallinfo2();
  return m.arena + m.hblkhd;
}

// A password hash works in 19 MiB. Sign-ins served on many connections at
// once must not leave that much behind in the allocator for every thread
// that hashed one: after three bursts it holds less than one hash's memory
// more than before them, and the blocks kept for hashing are no more than
// the hashes that may run at once.
TEST_F(HostedTest, SignInBurstsLeaveNoHashMemoryBehind) {
  constexpr int kPeople = 16;
  tune_ = [](ServerOptions& o) { o.waiting_hashes = kPeople; };
  Restart();
  TestDevice d;
  auto email = [](int i) { return std::to_string(i) + "@example.com"; };
  for (int i = 0; i < kPeople; ++i) ASSERT_EQ(Register(email(i)).status, 201);
  ASSERT_EQ(SignIn(email(0), d).status, 200);
  const size_t before = AllocatorHolds();
  for (int burst = 0; burst < 3; ++burst) {
    std::atomic<int> signed_in{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kPeople; ++i) {
      threads.emplace_back([&, i] {
        net::HttpClient own;  // a connection of its own, so a thread of its own
        TestDevice device;
        for (int j = 0; j < 2; ++j) {
          net::ClientRequest req;
          req.method = "POST";
          req.url = server_->Origin() + "/v1/sessions";
          req.headers.Set("Content-Type", "application/json");
          const std::string body = json::WriteCompact(
              json::Object{{"email", json::Value(email(i))},
                           {"password", json::Value("correct horse")},
                           {"deviceUuid", json::Value(device.uuid)},
                           {"devicePublicKey", json::Value(device.key)},
                           {"deviceName", json::Value(device.name)}});
          net::StringBody src(body);
          req.body = &src;
          req.content_length = body.size();
          auto got = own.Fetch(req, 1 << 20);
          if (got && got->first.status == 200) ++signed_in;
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(signed_in.load(), 2 * kPeople) << "burst " << burst;
  }
  EXPECT_LE(HashMemoryBlocks(), ServerOptions{}.concurrent_hashes);
  const size_t after = AllocatorHolds();
  EXPECT_LT(after, before + (size_t{19} << 20))
      << "before " << (before >> 20) << " MiB, after " << (after >> 20)
      << " MiB";
}

TEST(HashQueueTest, HoldersWaitersAndTheTurnedAway) {
  HashQueue q(1, 1);
  auto a = q.Enter({});
  ASSERT_TRUE(a.has_value());
  // A waiter whose client left gives up its place.
  base::CancelSource gone;
  gone.Cancel();
  EXPECT_FALSE(q.Enter(gone.token()).has_value());
  EXPECT_EQ(q.waiting(), 0u);
  std::optional<bool> second;
  std::thread waiter([&] { second = q.Enter({}).has_value(); });
  for (int i = 0; i < 2000 && q.waiting() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(q.waiting(), 1u);
  // The line is full: turned away at once.
  EXPECT_FALSE(q.Enter({}).has_value());
  a.reset();
  waiter.join();
  EXPECT_EQ(second, std::optional<bool>(true));
  EXPECT_EQ(q.running(), 0u);
  EXPECT_EQ(q.waiting(), 0u);
}

TEST_F(HostedTest, ScriptedFaults) {
  server_->Script("register", {.status = 503}, 2);
  EXPECT_EQ(Register("a@example.com").status, 503);
  EXPECT_EQ(Register("a@example.com").Str("error"), "scripted failure");
  EXPECT_EQ(Register("a@example.com").status, 201);

  server_->Script("refresh", {.status = 401});
  EXPECT_EQ(Refresh("x", TestDevice{}).Str("error"), "scripted failure");

  server_->Script("devices", {.redirect = true});
  EXPECT_EQ(Call("GET", "/v1/devices").status, 307);

  server_->Script("devices", {.oversized_bytes = 2 << 20});
  Reply big = Call("GET", "/v1/devices");
  EXPECT_EQ(big.status, 200);
  EXPECT_GT(big.text.size(), size_t{2 << 20});

  // A slow answer is cut short when its client gives up.
  server_->Script("devices", {.delay_ms = 60'000});
  net::ClientRequest req;
  req.url = server_->Origin() + "/v1/devices";
  base::CancelSource cancel =
      base::CancelSource::WithTimeout({}, std::chrono::milliseconds(200));
  req.cancel = cancel.token();
  EXPECT_FALSE(client_->Fetch(req, 1024).has_value());
  EXPECT_EQ(server_->Count("devices"), 3);
}

// A fault kept for one device passes the account's other devices by, and
// stays until that device asks.
TEST_F(HostedTest, ScriptedFaultForOneDevice) {
  ASSERT_EQ(Register("ada@example.com").status, 201);
  TestDevice laptop, phone;
  const std::string on_laptop = SignIn("ada@example.com", laptop).Str("token");
  const std::string on_phone = SignIn("ada@example.com", phone).Str("token");
  ASSERT_FALSE(on_laptop.empty());
  ASSERT_FALSE(on_phone.empty());
  server_->Script("account", {.status = 503, .device = phone.uuid});
  EXPECT_EQ(Call("GET", "/v1/account", on_laptop).status, 200);
  EXPECT_EQ(Call("GET", "/v1/account").status, 401);
  EXPECT_EQ(Call("GET", "/v1/account", on_phone).status, 503);
  EXPECT_EQ(Call("GET", "/v1/account", on_phone).status, 200);
}

TEST(HostedStartTest, FaultsScriptedOverHttpOnlyWhenAllowed) {
  for (bool allowed : {false, true}) {
    TempDir dir;
    ServerOptions o;
    o.dir = dir.path();
    o.scriptable_faults = allowed;
    auto s = HostedServer::Start(o);
    ASSERT_TRUE(s.has_value()) << s.error().message();
    net::HttpClient client;
    auto post = [&](std::string path, std::string body) {
      net::ClientRequest req;
      req.method = "POST";
      req.url = (*s)->Origin() + path;
      net::StringBody src(body);
      req.body = &src;
      req.content_length = body.size();
      req.headers.Set("Content-Type", "application/json");
      auto got = client.Fetch(req, 1 << 16);
      return got ? got->first.status : 0;
    };
    EXPECT_EQ(post("/test/faults", R"({"kind":"register","status":503})"),
              allowed ? 200 : 404);
    EXPECT_EQ(post("/v1/accounts", R"({"email":"a@example.com",)"
                                   R"("password":"long enough"})"),
              allowed ? 503 : 201);
  }
}

TEST(HostedStartTest, ListensOnLoopbackOnly) {
  TempDir dir;
  ServerOptions o;
  o.dir = dir.path();
  o.ip = "0.0.0.0";
  auto s = HostedServer::Start(o);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().Is(base::ErrorKind::kInvalidArgument));
}

}  // namespace
}  // namespace orvane::hosted
