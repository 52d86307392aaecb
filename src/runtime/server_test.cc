/*
 * Runs a real Server on a free loopback port and talks to it over TCP, after a few checks of the
 * address, Host and token helpers without a server. The ServerTest fixture owns the profile
 * directory, the web tree, the runtime and the server; a test fills in ServeOptions, calls Start,
 * then sends requests and compares the answers. Requests are put together as text, so a test can
 * choose the exact Host, Origin, cookie and framing. An API path without a route serves as a
 * probe: 404 means the checks let the request through to the router, 401 or 403 names the check
 * that stopped it.
 */
#include "runtime/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "appdb/appdb.h"
#include "crypto/dbkey.h"
#include "runtime/http/http.h"
#include "runtime/test_util.h"
#include "runtime/web_files.h"

namespace orvane::runtime {
namespace {

using testing::MemoryKeyStore;
using testing::RawRequest;
using testing::RawRoundTrip;
using testing::TempDir;

TEST(SplitLoopbackTest, AcceptsLoopbackOnly) {
  struct Case {
    std::string addr;
    std::string host;  // empty: refused
    std::string port;
    std::string error;
  } cases[] = {
      {"", "127.0.0.1", "0", ""},
      {":0", "127.0.0.1", "0", ""},
      {":8080", "127.0.0.1", "8080", ""},
      {"localhost:0", "localhost", "0", ""},
      {"[::1]:0", "::1", "0", ""},
      {"127.1.2.3:9", "127.1.2.3", "9", ""},
      {"[::ffff:127.0.0.1]:0", "::ffff:127.0.0.1", "0", ""},
      // An empty port is port 0, as for the empty address.
      {"127.0.0.1:", "127.0.0.1", "0", ""},
      {":", "127.0.0.1", "0", ""},
      {"0.0.0.0:0", "", "",
       "runtime serve: refusing non-loopback address \"0.0.0.0:0\""},
      {"192.168.1.4:80", "", "",
       "runtime serve: refusing non-loopback address \"192.168.1.4:80\""},
      {"LOCALHOST:0", "", "",
       "runtime serve: refusing non-loopback address \"LOCALHOST:0\""},
      {"example.com:0", "", "",
       "runtime serve: refusing non-loopback address \"example.com:0\""},
      {"[::]:0", "", "",
       "runtime serve: refusing non-loopback address \"[::]:0\""},
      {"127.0.0.1", "", "",
       "runtime serve: bad address \"127.0.0.1\": address 127.0.0.1: missing "
       "port in address"},
  };
  for (const Case& c : cases) {
    auto r = SplitLoopback(c.addr);
    // The two branches use ASSERT for has_value, because error() needs a failed result and -> a
    // good one; a wrong outcome has to end the test before either is read.
    if (c.host.empty()) {
      ASSERT_FALSE(r.has_value()) << c.addr;
      EXPECT_EQ(r.error().message(), c.error);
    } else {
      ASSERT_TRUE(r.has_value()) << c.addr << ": " << r.error().message();
      EXPECT_EQ(r->first, c.host);
      EXPECT_EQ(r->second, c.port);
    }
  }
}

TEST(HostAllowedTest, NamesALoopbackHostAndThePortListenedOn) {
  struct Case {
    std::string host;  // empty: no Host header
    uint16_t port;
    bool allowed;
  } cases[] = {
      {"127.0.0.1:8080", 8080, true},
      {"localhost:8080", 8080, true},
      {"[::1]:8080", 8080, true},
      {"[::ffff:127.0.0.1]:8080", 8080, true},
      {"127.0.0.1:8081", 8080, false},
      {"evil.example:8080", 8080, false},
      // Without a port the Host names the default port 80.
      {"127.0.0.1", 80, true},
      {"localhost", 80, true},
      {"[::1]", 80, true},
      {"127.0.0.1:80", 80, true},
      {"127.0.0.1", 8080, false},
      {"evil.example", 80, false},
      {"[::1", 80, false},
      {"", 80, false},
      // The page's own name under localhost, and no other.
      {"0a1b.localhost:8080", 8080, true},
      {"0A1B.LOCALHOST:8080", 8080, true},
      {"0a1b.localhost:8081", 8080, false},
      {"other.localhost:8080", 8080, false},
      {"0a1b.localhost.evil.example:8080", 8080, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + " on " + std::to_string(c.port));
    HeaderMap h;
    if (!c.host.empty()) h.Set("Host", c.host);
    Request req("GET", "/", std::move(h));
    EXPECT_EQ(HostAllowed(req, c.port, "0a1b.localhost"), c.allowed);
  }
}

// Looks into the tree built into the program, not the small one the fixture makes up. Find gives a
// null pointer for an absent name, so the pointer is asserted before it is followed.
TEST(EmbeddedWebFilesTest, CarriesThePageDocument) {
  const std::string_view* index = EmbeddedWebFiles().Find("index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_NE(index->find("<title>Orvane Forms</title>"), std::string_view::npos);
}

// Pins the shape of the session's secrets: the token and the cookie are 48 characters long, and
// two tokens or two page hosts must differ. The cookie has to differ from the token, since the
// server accepts them in different places.
TEST(TokenTest, FormatAndComparison) {
  auto a = NewSessionToken();
  auto b = NewSessionToken();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 48u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
  auto s = SessionSecrets::New(true);
  ASSERT_TRUE(s.has_value());
  EXPECT_NE(s->cookie, s->token);
  EXPECT_EQ(s->cookie.size(), 48u);
  // 42 is 32 hexadecimal digits plus the 10 characters of ".localhost"; the digits alone are
  // checked below.
  ASSERT_EQ(s->page_host.size(), 42u);
  EXPECT_TRUE(s->page_host.ends_with(".localhost"));
  EXPECT_EQ(s->page_host.substr(0, 32).find_first_not_of("0123456789abcdef"),
            std::string::npos);
  EXPECT_NE(SessionSecrets::New(true)->page_host, s->page_host);
  EXPECT_EQ(SessionSecrets::New(false)->page_host, "");
  EXPECT_TRUE(TokenEquals(*a, *a));
  // A length that is off by one in either direction must fail, so neither a prefix of the token
  // nor the token with something added counts.
  EXPECT_FALSE(TokenEquals(a->substr(0, 47), *a));
  EXPECT_FALSE(TokenEquals(*a + "0", *a));
  // Two empty strings are equal and still refused: a missing proof must not match a token that was
  // left empty.
  EXPECT_FALSE(TokenEquals("", ""));
}

// A server over a temporary profile with the gate open and a small file tree.
class ServerTest : public ::testing::Test {
 protected:
  // Brings up the runtime and the server for one test. `so` is taken by value and moved on, and
  // its shell_kind is overwritten by `shell`, so a test picks the shell with the third argument
  // and not through the settings. Other settings and the handlers pass through as the caller set
  // them. Tests that add files usually do so before this call, but the runtime gets a pointer to
  // tree_, so later changes are seen too.
  void Start(ServeOptions so = {}, bool skip_auth = true,
             std::string shell = "browser") {
    tree_.files["index.html"] = "<!doctype html><title>Orvane Forms</title>";
    tree_.files["js/app.js"] = "console.log(1)";
    rt_ = testing::NewTestRuntime(
        {.dir = dir_.path(), .frontend = &tree_, .skip_local_auth = skip_auth});
    ASSERT_NE(rt_, nullptr);
    so.settings.shell_kind = shell;
    auto s = Server::Serve(rt_, "127.0.0.1:0", std::move(so));
    ASSERT_TRUE(s.has_value()) << s.error().message();
    server_ = std::move(*s);
    port_ = static_cast<uint16_t>(std::stoi(
        server_->Address().substr(server_->Address().rfind(':') + 1)));
  }

  // `extra` is pasted into the head as it is, so it must consist of complete header lines, each
  // ending in "\r\n". The last argument of RawRoundTrip marks a HEAD request, whose answer may
  // state a Content-Length although no body follows.
  testing::RawResponse Get(std::string_view target, std::string_view extra = "",
                           std::string_view method = "GET") {
    return RawRoundTrip(port_, RawRequest(method, target, port_, extra),
                        method == "HEAD");
  }

  // Ends with its own line break so that it can be joined with further header lines or passed as
  // `extra`.
  std::string Bearer() const {
    return "Authorization: Bearer " + server_->token() + "\r\n";
  }

  // A request addressed to `host` (with this server's port).
  testing::RawResponse At(std::string_view host, std::string_view target,
                          std::string_view extra = "",
                          std::string_view method = "GET") {
    // `host` goes into the Host header alone; the connection is made by port, so a name such as
    // the page's "<hex>.localhost" needs no lookup. "Connection: close" asks the server to end the
    // connection after this one answer.
    std::string raw = std::string(method) + " " + std::string(target) +
                      " HTTP/1.1\r\nHost: " + std::string(host) + ":" +
                      std::to_string(port_) + "\r\nConnection: close\r\n" +
                      std::string(extra) + "\r\n";
    return RawRoundTrip(port_, raw, method == "HEAD");
  }

  // The value of the session cookie the page gets on its own host.
  std::string PageCookie() {
    auto r =
        At(server_->page_host().empty() ? "127.0.0.1" : server_->page_host(),
           "/?token=" + server_->token());
    std::string_view set = r.headers.GetOr("Set-Cookie");
    constexpr std::string_view kName = "orvane_token=";
    // Gives "" when no cookie was set, which callers catch by asserting a length of 48. Otherwise
    // the value runs up to the first semicolon: "orvane_token=ab12; Path=/" gives "ab12".
    if (!set.starts_with(kName)) return "";
    set.remove_prefix(kName.size());
    return std::string(set.substr(0, set.find(';')));
  }

  // The order of these members matters. They are destroyed from the last to the first, so the
  // server goes before the runtime it serves, and the runtime before the tree it points to and the
  // directory its files are in.
  TempDir dir_;
  FileTree tree_;
  std::shared_ptr<Runtime> rt_;
  std::unique_ptr<Server> server_;
  uint16_t port_ = 0;
};

// The refused call shares the runtime of the running server, which must be unaffected: its URL
// still names the port it really got rather than the 0 it was started with.
TEST_F(ServerTest, ServeRefusesNonLoopbackAndNamesTheBoundPort) {
  Start();
  auto bad = Server::Serve(rt_, "0.0.0.0:0");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(),
            "runtime serve: refusing non-loopback address \"0.0.0.0:0\"");
  EXPECT_NE(port_, 0);
  EXPECT_EQ(server_->URL(), "http://127.0.0.1:" + std::to_string(port_) +
                                "/?token=" + server_->token());
}

// Sends one kind of proof per case to a path without a route, so 404 reads as "accepted" and 401
// as "refused". The token counts as bearer or query value on any allowed host. The cookie counts
// on the page's host alone, and there needs a sign that the page itself or the address bar started
// the request. The proofs are alternatives: a wrong bearer token next to a good cookie still
// passes.
TEST_F(ServerTest, TokenProofs) {
  Start();
  const std::string t = server_->token();
  const std::string page = server_->page_host();
  // Fetched once and reused in the cases below, which works because the cookie's value stays the
  // same for the life of the server; the Set-Cookie comparison at the end of the loop relies on
  // that as well.
  const std::string c = PageCookie();
  ASSERT_EQ(c.size(), 48u);
  ASSERT_NE(c, t);
  // An origin includes the port, so the page's own origin is its host name together with this
  // server's port. Another port would make it a different page.
  const std::string own = page + ":" + std::to_string(port_);
  struct Case {
    std::string name;
    std::string host;
    std::string target;
    std::string headers;
    int status;
    bool sets_cookie;
  } cases[] = {
      {"no token", page, "/api/nothing", "", 401, false},
      {"bearer", "127.0.0.1", "/api/nothing",
       "Authorization: Bearer " + t + "\r\n", 404, false},
      {"lower-case bearer", page, "/api/nothing",
       "Authorization: bearer " + t + "\r\n", 401, false},
      {"47 characters", page, "/api/nothing",
       "Authorization: Bearer " + t.substr(1) + "\r\n", 401, false},
      {"49 characters", page, "/api/nothing",
       "Authorization: Bearer " + t + "a\r\n", 401, false},
      {"query on the page's host", page, "/api/nothing?token=" + t, "", 404,
       true},
      // A cookie set for 127.0.0.1 would go to every port of it.
      {"query elsewhere", "127.0.0.1", "/api/nothing?token=" + t, "", 404,
       false},
      {"wrong query", page, "/api/nothing?token=" + std::string(48, 'a'), "",
       401, false},
      {"cookie from the page", page, "/api/nothing",
       "Cookie: a=b; orvane_token=" + c + "\r\nSec-Fetch-Site: same-origin\r\n",
       404, false},
      {"cookie with own origin", page, "/api/nothing",
       "Cookie: orvane_token=" + c + "\r\nOrigin: http://" + own + "\r\n", 404,
       false},
      {"cookie from another local page", page, "/api/nothing",
       "Cookie: orvane_token=" + c +
           "\r\nSec-Fetch-Site: same-site\r\nOrigin: http://127.0.0.1:3000\r\n",
       401, false},
      {"cookie alone", page, "/api/nothing",
       "Cookie: orvane_token=" + c + "\r\n", 401, false},
      // An address the person typed into the address bar: a navigation the
      // browser marks as started by no site.
      {"typed address", page, "/api/nothing",
       "Cookie: orvane_token=" + c + "\r\nSec-Fetch-Site: none\r\n", 404,
       false},
      {"cookie from another site", page, "/api/nothing",
       "Cookie: orvane_token=" + c + "\r\nSec-Fetch-Site: cross-site\r\n", 401,
       false},
      {"wrong bearer, right cookie", page, "/api/nothing",
       "Authorization: Bearer " + std::string(48, 'b') +
           "\r\nCookie: orvane_token=" + c +
           "\r\nSec-Fetch-Site: same-origin\r\n",
       404, false},
      // What another listener could have been handed by a browser is worth
      // nothing: the cookie is no bearer token, and counts on no other host.
      {"cookie as bearer", "127.0.0.1", "/api/nothing",
       "Authorization: Bearer " + c + "\r\n", 401, false},
      {"cookie as query", "127.0.0.1", "/api/nothing?token=" + c, "", 401,
       false},
      {"cookie on another host", "127.0.0.1", "/api/nothing",
       "Cookie: orvane_token=" + c + "\r\nSec-Fetch-Site: same-origin\r\n", 401,
       false},
      {"cookie on localhost", "localhost", "/api/nothing",
       "Cookie: orvane_token=" + c + "\r\nSec-Fetch-Site: none\r\n", 401,
       false},
      {"token as cookie", page, "/api/nothing",
       "Cookie: orvane_token=" + t + "\r\nSec-Fetch-Site: same-origin\r\n", 401,
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = At(k.host, k.target, k.headers);
    EXPECT_EQ(r.status, k.status);
    // Only reading counts as a typed address: any other method with the cookie
    // alone and no page origin is refused.
    if (k.name == "typed address") {
      // GET was sent above and passed. HEAD reads as GET does and must pass too, while the methods
      // that may change something get 401 with exactly the same headers.
      for (std::string_view method : {"HEAD", "POST", "PUT", "DELETE"}) {
        EXPECT_EQ(At(k.host, k.target, k.headers, method).status,
                  method == "HEAD" ? 404 : 401)
            << method;
      }
    }
    auto cookie = r.headers.Get("Set-Cookie");
    // Checked for refused requests too: a 401 must not hand out the cookie.
    EXPECT_EQ(cookie.has_value(), k.sets_cookie);
    // EXPECT does not stop the test, so the cookie is tested again before it is dereferenced.
    if (k.sets_cookie && cookie) {
      // The whole header is compared, because what is absent matters too. Without a Domain
      // attribute the browser returns the cookie to this exact host only, and without an expiry it
      // drops it at the end of the browser session. HttpOnly keeps it from scripts.
      EXPECT_EQ(*cookie,
                "orvane_token=" + c + "; Path=/; HttpOnly; SameSite=Strict");
    }
  }
}

// The printed address leads the browser to the page's own host name, where
// alone its cookie is set: a browser sends a cookie to every port of the host
// it belongs to, and no other local listener is ever asked for that name.
TEST_F(ServerTest, PrintedAddressLeadsToThePagesOwnHost) {
  Start();
  const std::string t = server_->token();
  const std::string page = server_->page_host();
  const std::string own = "http://" + page + ":" + std::to_string(port_);
  // A redirect carries the path and the full query along, token included, because the page's host
  // sets its cookie only when it sees the token itself. The redirecting answer sets none. A
  // missing or wrong token still gets the page with 200, since the page's files need no token, but
  // no Location that would give the host name away.
  struct Case {
    std::string host;
    std::string target;
    int status;
    std::string location;  // on 302
    bool sets_cookie;
  } cases[] = {
      {"127.0.0.1", "/?token=" + t, 302, own + "/?token=" + t, false},
      {"localhost", "/app/x/view/y?token=" + t + "&serverOrigin=z", 302,
       own + "/app/x/view/y?token=" + t + "&serverOrigin=z", false},
      // Without the token nobody learns the name.
      {"127.0.0.1", "/", 200, "", false},
      {"127.0.0.1", "/?token=" + std::string(48, '0'), 200, "", false},
      {page, "/?token=" + t, 200, "", true},
      {page, "/", 200, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + c.target);
    auto r = At(c.host, c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.headers.GetOr("Location"), c.location);
    EXPECT_EQ(r.headers.Has("Set-Cookie"), c.sets_cookie);
    // The Location holds the token. "no-store" keeps the answer out of caches, and "no-referrer"
    // keeps the address from being passed on as a referrer.
    if (c.status == 302) {
      EXPECT_EQ(r.headers.GetOr("Cache-Control"), "no-store");
      EXPECT_EQ(r.headers.GetOr("Referrer-Policy"), "no-referrer");
    }
  }
  EXPECT_EQ(server_->URL(),
            "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + t);
}

// A native shell keeps its cookies to itself: its page stays on the address
// it was given, and the cookie set there is still not the token.
TEST_F(ServerTest, NativeShellKeepsItsAddress) {
  Start({}, true, "webview");
  EXPECT_EQ(server_->page_host(), "");
  const std::string c = PageCookie();
  ASSERT_EQ(c.size(), 48u);
  EXPECT_NE(c, server_->token());
  EXPECT_EQ(
      At("127.0.0.1", "/api/nothing",
         "Cookie: orvane_token=" + c + "\r\nSec-Fetch-Site: same-origin\r\n")
          .status,
      404);
}

// Connections that carry the token or the cookie may use capacity that other
// local programs cannot take.
TEST_F(ServerTest, ConnectionsOfThePersonHaveCapacityKept) {
  ServeOptions so;
  // Of 8 connections 3 are kept back, which leaves 5 for requests without a proof. The sixth such
  // request must get 503 while three with the token still fit: 5 + 3 = 8.
  so.http.max_connections = 8;
  so.http.reserved_connections = 3;
  // Far longer than the test runs, so the idle connections of the first group are not dropped
  // early and keep their places taken.
  so.http.untrusted_idle_timeout = std::chrono::seconds(60);
  Start(std::move(so));
  namespace asio = boost::asio;
  namespace http = boost::beast::http;
  asio::io_context ioc;
  // Keeps the sockets open until the end of the test. Were they closed after their answers, their
  // places would become free and the limit would not be reached.
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> held;
  // A keep-alive request on a fresh connection; gives its status.
  auto ask = [&](std::string_view target, std::string_view extra) {
    auto s = std::make_unique<asio::ip::tcp::socket>(ioc);
    s->connect({asio::ip::make_address("127.0.0.1"), port_});
    // There is no "Connection: close" here, so the connection stays open after the answer and goes
    // on using a place.
    std::string raw = "GET " + std::string(target) +
                      " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                      "\r\n" + std::string(extra) + "\r\n";
    asio::write(*s, asio::buffer(raw));
    boost::beast::flat_buffer buf;
    http::response<http::string_body> res;
    boost::system::error_code ec;
    http::read(*s, buf, res, ec);
    held.push_back(std::move(s));
    // 0 is no HTTP status, so a connection that broke before a full answer shows up as a mismatch
    // in the lists compared below.
    return ec ? 0 : res.result_int();
  };
  std::vector<int> strangers, person;
  // These come first to use up the open places; in the other order the test would not show that
  // the reserve is held back.
  for (int i = 0; i < 6; ++i) strangers.push_back(ask("/js/app.js", ""));
  for (int i = 0; i < 3; ++i) person.push_back(ask("/api/nothing", Bearer()));
  EXPECT_EQ(strangers, (std::vector<int>{200, 200, 200, 200, 200, 503}));
  EXPECT_EQ(person, (std::vector<int>{404, 404, 404}));
}

TEST_F(ServerTest, HostMustNameThisServer) {
  Start();
  for (std::string host :
       std::vector<std::string>{"evil.example:" + std::to_string(port_),
                                "127.0.0.1:1", "127.0.0.1"}) {
    // Written out by hand because At adds the right port to the host, and here the port is part of
    // what is wrong.
    std::string raw = "GET /api/nothing HTTP/1.1\r\nHost: " + host +
                      "\r\nConnection: close\r\n" + Bearer() + "\r\n";
    EXPECT_EQ(RawRoundTrip(port_, raw).status, 403) << host;
  }
  std::string ok =
      "GET /api/nothing HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) +
      "\r\nConnection: close\r\n" + Bearer() + "\r\n";
  EXPECT_EQ(RawRoundTrip(port_, ok).status, 404);
}

// Covers the handler of "/" without any token. A path of the page's own views, such as
// "/apps/x/views/y", gets the page document, but a missing script gets a plain 404, so the browser
// is not handed HTML in place of code. A directory shows the page document and no listing.
TEST_F(ServerTest, FrontendFiles) {
  Start();
  const std::string t = server_->token();
  struct Case {
    std::string method;
    std::string target;
    int status;
    std::string body;      // checked when not empty
    std::string location;  // checked when not empty
  } cases[] = {
      {"GET", "/", 200, "<!doctype html><title>Orvane Forms</title>", ""},
      {"GET", "/apps/x/views/y", 200,
       "<!doctype html><title>Orvane Forms</title>", ""},
      {"GET", "/js/app.js", 200, "console.log(1)", ""},
      {"GET", "/js/missing.js", 404, "404 page not found\n", ""},
      {"GET", "/index.html", 301, "", "./"},
      {"GET", "/js", 301, "", "js/"},
      {"GET", "/js/", 200, "<!doctype html><title>Orvane Forms</title>", ""},
      {"POST", "/", 405, "method not allowed\n", ""},
      {"POST", "/shell/nothing", 405, "method not allowed\n", ""},
      {"PUT", "/shell/save", 405, "method not allowed\n",
       ""},  // only POST has a pattern
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto r = Get(c.target, "", c.method);
    EXPECT_EQ(r.status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body);
    }
    if (!c.location.empty()) {
      // The redirects are relative to the requested address: from "/index.html", "./" leads to
      // "/", and from "/js", "js/" leads to "/js/".
      EXPECT_EQ(r.headers.GetOr("Location"), c.location);
    }
    EXPECT_FALSE(r.headers.Has("Cache-Control"));
  }
  EXPECT_EQ(Get("/js/app.js").headers.GetOr("Content-Type"),
            "text/javascript; charset=utf-8");
  EXPECT_TRUE(
      At(server_->page_host(), "/?token=" + t).headers.Has("Set-Cookie"));
  auto wrong = Get("/?token=" + std::string(48, 'c'));
  EXPECT_EQ(wrong.status, 200);
  EXPECT_FALSE(wrong.headers.Has("Set-Cookie"));
}

TEST_F(ServerTest, PageCarriesAContentSecurityPolicy) {
  // The digest of "document.title='old'" in standard base64.
  Start();
  // Replaced after Start and before the first request. The digest expected below belongs to this
  // inline script, so the policy has to be worked out from the document as it is when served, not
  // from the one Start put in place.
  tree_.files["index.html"] =
      "<!doctype html><script nomodule>document.title='old'</script>";
  for (std::string target : {"/", "/app/x/view/y"}) {
    SCOPED_TRACE(target);
    auto r = Get(target);
    std::string csp(r.headers.GetOr("Content-Security-Policy"));
    // The digest must follow 'self' directly. It lets the document's own inline script run without
    // opening the page to inline scripts in general.
    EXPECT_NE(csp.find("script-src 'self' 'sha256-"), std::string::npos);
    EXPECT_NE(csp.find("object-src 'none'"), std::string::npos);
    EXPECT_NE(csp.find("base-uri 'none'"), std::string::npos);
    EXPECT_NE(csp.find("frame-ancestors 'self'"), std::string::npos);
    EXPECT_NE(csp.find("img-src 'self' data: blob:;"), std::string::npos);
    EXPECT_EQ(csp.find("'unsafe-eval'"), std::string::npos);
    EXPECT_EQ(csp.find("script-src 'self' 'unsafe-inline'"), std::string::npos);
    EXPECT_EQ(r.headers.GetOr("X-Content-Type-Options"), "nosniff");
  }
  std::string csp(Get("/").headers.GetOr("Content-Security-Policy"));
  // The digest covers the exact text between the script tags. A change to that text, even of a
  // space, needs a new value here.
  EXPECT_NE(csp.find("'sha256-58sZa2r/WtPHGr5APulZyyTsika6tvf+wxcyq4Mzy/o='"),
            std::string::npos)
      << csp;
  // The policy belongs to the document; a script file is sent without one.
  EXPECT_FALSE(Get("/js/app.js").headers.Has("Content-Security-Policy"));
}

// The file "console.log(1)" is 14 bytes long, at offsets 0 to 13. Range ends are inclusive, so 0-6
// gives the 7 bytes "console". "-3" means the last three bytes, 11 to 13, and 5-100 is cut off at
// 13. A range starting at 14 lies just past the end and gets 416 with the size alone.
TEST_F(ServerTest, HeadAndRanges) {
  Start();
  auto head = Get("/js/app.js", "", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers.GetOr("Content-Length"), "14");
  EXPECT_EQ(head.body, "");
  struct Case {
    std::string range;
    int status;
    std::string body;
    std::string content_range;
  } cases[] = {
      {"bytes=0-6", 206, "console", "bytes 0-6/14"},
      {"bytes=8-", 206, "log(1)", "bytes 8-13/14"},
      {"bytes=-3", 206, "(1)", "bytes 11-13/14"},
      {"bytes=5-100", 206, "le.log(1)", "bytes 5-13/14"},
      {"bytes=14-", 416, "", "bytes */14"},
      {"bytes=0-1,3-4", 200, "console.log(1)",
       ""},  // several ranges: the whole file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    auto r = Get("/js/app.js", "Range: " + c.range + "\r\n");
    EXPECT_EQ(r.status, c.status);
    // The text of a 416 answer is left open; its status and Content-Range are what count.
    if (c.status != 416) {
      EXPECT_EQ(r.body, c.body);
    }
    EXPECT_EQ(r.headers.GetOr("Content-Range"), c.content_range);
  }
}

TEST_F(ServerTest, DevNoCache) {
  ServeOptions so;
  so.settings.dev_no_cache = true;
  Start(std::move(so));
  // The setting has to reach both the page document and the plain files, which are different
  // answers of the same handler.
  EXPECT_EQ(Get("/").headers.GetOr("Cache-Control"), "no-store");
  EXPECT_EQ(Get("/js/app.js").headers.GetOr("Cache-Control"), "no-store");
}

// The origin of this setting goes into the page's policy, where a semicolon ends a directive and a
// comma ends a policy; values containing these, spaces or quotes are therefore refused.
// "//tiles.example.org/styles/plain" starts like a path, but a browser reads it as another host.
// An https address needs both a host and a path.
TEST_F(ServerTest, MapStyleSettingTakesAPathOrAnHttpsAddressOnly) {
  struct Case {
    const char* style;
    bool valid;
  } cases[] = {
      {"/map/local-style.json", true},
      {"https://tiles.example.org/styles/plain", true},
      {"https://tiles.example.org/s.json?key=a&b=1", true},
      {"http://tiles.example.org/styles/plain", false},
      {"//tiles.example.org/styles/plain", false},
      {"https://tiles.example.org", false},
      {"https:///styles", false},
      {"https://a.example/x; script-src *", false},
      {"https://a.example/x'", false},
      {"https://a.example/x,https://b.example/", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValidMapStyle(c.style), c.valid) << c.style;
  }
}

TEST_F(ServerTest, OwnMapStyleIsServedAndThePolicyAllowsNoOtherOrigin) {
  ServeOptions so;
  so.settings.map_style = "/map/local-style.json";
  tree_.files["map/local-style.json"] = "{\"version\": 8}";
  Start(std::move(so));
  // The page asks for this fixed address whatever the setting is; the server answers with the file
  // that the setting names.
  auto r = Get("/map/style.json");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"version\": 8}");
  EXPECT_EQ(r.headers.GetOr("Content-Type"), "application/json");
  std::string csp(Get("/").headers.GetOr("Content-Security-Policy"));
  // The semicolon belongs to the searched text: it shows that nothing comes after 'self' in the
  // directive.
  EXPECT_NE(csp.find("connect-src 'self';"), std::string::npos) << csp;
}

TEST_F(ServerTest, TileServiceStyleIsSentOnAndItsOriginAllowed) {
  ServeOptions so;
  so.settings.map_style = "https://tiles.example.org/styles/plain";
  Start(std::move(so));
  auto r = Get("/map/style.json");
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.headers.GetOr("Location"),
            "https://tiles.example.org/styles/plain");
  for (std::string target : {"/", "/app/x/view/y"}) {
    std::string csp(Get(target).headers.GetOr("Content-Security-Policy"));
    EXPECT_NE(csp.find("connect-src 'self' https://tiles.example.org;"),
              std::string::npos)
        << csp;
  }
}

TEST_F(ServerTest, EscapedSlashStaysInItsSegmentAndHeadRunsGet) {
  ServeOptions so;
  // Atomic because the handler runs on a thread of the server while the test reads the count on
  // its own.
  std::atomic<int> calls{0};
  so.handlers[HandlerId::kGetApp] = [&](ApiHost&, ResponseWriter& w,
                                        Request& r) {
    ++calls;
    (void)w.Write(std::string("app=") + std::string(r.PathValue("app")));
  };
  Start(std::move(so));
  // The path has to be split into segments before "%2F" is decoded. In the other order "a/b" would
  // be two segments and would not match the route's single app segment.
  auto r = Get("/api/apps/a%2Fb", Bearer());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "app=a/b");
  auto head = Get("/api/apps/xyz", Bearer(), "HEAD");
  EXPECT_EQ(head.status, 200);
  // HEAD ran the GET handler, whose "app=xyz" is 7 bytes: the length is reported though the body
  // is not sent. The count of 2 below confirms that the handler ran both times.
  EXPECT_EQ(head.headers.GetOr("Content-Length"), "7");
  EXPECT_EQ(calls.load(), 2);
}

TEST_F(ServerTest, AppFromAnswersForUnknownAndRemoteApps) {
  ServeOptions so;
  so.handlers[HandlerId::kGetDesign] = [](ApiHost& s, ResponseWriter& w,
                                          Request& r) {
    // A null app means that AppFrom has already written the answer, so a handler has to return
    // without writing anything more.
    if (auto app = s.AppFrom(w, r)) (void)w.Write("opened");
  };
  Start(std::move(so));
  profile::AppReg reg;
  reg.app_uuid = "remote-1";
  reg.name = "Remote";
  reg.local = false;
  reg.encryption_mode = "none";
  ASSERT_TRUE(rt_->Profile().RegisterApp(reg).has_value());
  ASSERT_TRUE(rt_->Profile().SetAppLocal(reg.app_uuid, false).has_value());
  auto missing = Get("/api/apps/nope/design", Bearer());
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "{\"error\":\"application not found\"}\n");
  ResponseRecorder w;
  // Called directly with a recorder, so the answer seen is that of OpenAppByUUID itself, with no
  // route check in between. An app that is registered but not local gives 409 with a code the page
  // can tell apart from the 404 for an unknown app.
  EXPECT_EQ(server_->OpenAppByUUID(w, "remote-1"), nullptr);
  EXPECT_EQ(w.code(), 409);
  EXPECT_EQ(w.body(),
            "{\"appUuid\":\"remote-1\",\"code\":\"no_local_copy\",\"error\":"
            "\"this app has no local copy on "
            "this device — download it again to use this\"}\n");
}

// Waits for a condition set by another thread.
class Latch {
 public:
  // The flag stays set, so a Set that comes before the other thread starts waiting is not lost.
  void Set() {
    std::lock_guard lock(mu_);
    set_ = true;
    cv_.notify_all();
  }
  bool WaitFor(std::chrono::seconds limit) {
    std::unique_lock lock(mu_);
    // The condition guards against wake-ups without a Set. The result is the flag's value when the
    // wait ends, so false means the limit ran out.
    return cv_.wait_for(lock, limit, [&] { return set_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

// After its first flush the handler writes nothing, so no failing write can reveal that the client
// has left; the server has to notice the closed connection by itself and cancel the request.
TEST_F(ServerTest, ClientGoingAwayCancelsTheRequest) {
  ServeOptions so;
  Latch started, cancelled;
  so.handlers[HandlerId::kAppEvents] = [&](ApiHost&, ResponseWriter& w,
                                           Request& r) {
    w.headers().Set("Content-Type", "text/event-stream");
    (void)w.Flush();
    started.Set();
    // Set only when the wait ended by a cancel, not by the time limit. The limit keeps a failing
    // test from leaving the handler waiting for good.
    if (r.cancel().WaitFor(std::chrono::seconds(30))) cancelled.Set();
  };
  Start(std::move(so));
  {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::socket s(ioc);
    s.connect({boost::asio::ip::make_address("127.0.0.1"), port_});
    boost::asio::write(s, boost::asio::buffer(RawRequest(
                              "GET", "/api/apps/a/events", port_, Bearer())));
    // Waits until the handler runs before the socket is closed by the end of the block; otherwise
    // the request might be dropped before there was anything to cancel.
    ASSERT_TRUE(started.WaitFor(std::chrono::seconds(10)));
  }  // the client closes its socket
  EXPECT_TRUE(cancelled.WaitFor(std::chrono::seconds(10)));
}

TEST_F(ServerTest, SlowHeadIsDisconnected) {
  ServeOptions so;
  so.http.header_timeout = std::chrono::milliseconds(50);
  Start(std::move(so));
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket s(ioc);
  s.connect({boost::asio::ip::make_address("127.0.0.1"), port_});
  // The empty line that ends a head is missing, so the request is never complete. Its unsuitable
  // Host plays no part, because the server is still waiting for the rest when the 50 ms run out.
  boost::asio::write(
      s, boost::asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\n")));
  char buf[64];
  boost::system::error_code ec;
  // No bytes together with an error means that the server closed the connection without writing an
  // answer first.
  size_t n = s.read_some(boost::asio::buffer(buf),
                         ec);  // returns when the server closes
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(ec);
}

TEST_F(ServerTest, KeepAliveServesSeveralRequestsAndReadsBodies) {
  ServeOptions so;
  so.handlers[HandlerId::kCreateDoc] = [](ApiHost&, ResponseWriter& w,
                                          Request& r) {
    // The limit of 1 << 20 is 1,048,576 bytes, so the largest body sent below, 300,000 bytes,
    // stays under it.
    auto body = r.ReadAll(1 << 20);
    (void)w.Write(body ? "got " + std::to_string(body->size()) : "error");
  };
  Start(std::move(so));
  namespace http = boost::beast::http;
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket s(ioc);
  s.connect({boost::asio::ip::make_address("127.0.0.1"), port_});
  // Shared by the three reads, since a read may take in more bytes than its own answer needs and
  // these must be there for the next one.
  boost::beast::flat_buffer buf;
  // The three requests go over one connection, so a body has to be consumed to its last byte:
  // leftover 'x' bytes would be taken for the start of the next request. Size 0 checks that the
  // server does not wait for a body that will not come.
  for (size_t size : {size_t{10}, size_t{300'000}, size_t{0}}) {
    std::string req = "POST /api/apps/a/docs HTTP/1.1\r\nHost: 127.0.0.1:" +
                      std::to_string(port_) + "\r\n" + Bearer() +
                      "Content-Length: " + std::to_string(size) + "\r\n\r\n" +
                      std::string(size, 'x');
    boost::asio::write(s, boost::asio::buffer(req));
    http::response<http::string_body> res;
    http::read(s, buf, res);
    EXPECT_EQ(res.result_int(), 200);
    EXPECT_EQ(res.body(), "got " + std::to_string(size));
  }
}

TEST_F(ServerTest, ShutdownEndsFiftyEventStreams) {
  ServeOptions so;
  std::atomic<int> open{0}, ended{0};
  so.handlers[HandlerId::kAppEvents] = [&](ApiHost&, ResponseWriter& w,
                                           Request& r) {
    w.headers().Set("Content-Type", "text/event-stream");
    w.WriteHeader(200);
    (void)w.Write("event: change\ndata: {\"cursor\":1}\n\n");
    // Counted before the flush, so that a client that has read the head can rely on its stream
    // being counted; the test compares `open` with 50 without waiting.
    ++open;
    (void)w.Flush();
    // Without a time limit: these handlers end by cancellation alone, so Shutdown has to cancel
    // them for the test to finish.
    r.cancel().Wait();
    ++ended;
  };
  Start(std::move(so));
  namespace http = boost::beast::http;
  boost::asio::io_context ioc;
  std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> clients;
  std::vector<boost::beast::flat_buffer> bufs(50);
  std::vector<std::unique_ptr<http::response_parser<http::string_body>>>
      parsers;
  for (int i = 0; i < 50; ++i) {
    auto s = std::make_unique<boost::asio::ip::tcp::socket>(ioc);
    s->connect({boost::asio::ip::make_address("127.0.0.1"), port_});
    boost::asio::write(
        *s, boost::asio::buffer(
                "GET /api/apps/a/events HTTP/1.1\r\nHost: 127.0.0.1:" +
                std::to_string(port_) + "\r\n" + Bearer() + "\r\n"));
    parsers.push_back(
        std::make_unique<http::response_parser<http::string_body>>());
    // Reads the head only. The body is an event stream that stays open, and reading a whole
    // response would block until the server closed it.
    http::read_header(*s, bufs[i], *parsers[i]);
    EXPECT_EQ(parsers[i]->get().result_int(), 200);
    EXPECT_EQ(parsers[i]->get()[http::field::transfer_encoding], "chunked");
    clients.push_back(std::move(s));
  }
  EXPECT_EQ(open.load(), 50);
  // The streams do not end by themselves, so the 100 ms grace runs out. The count is read straight
  // afterwards, which requires that the handlers have returned by the time Shutdown does.
  server_->Shutdown(std::chrono::milliseconds(100));
  EXPECT_EQ(ended.load(), 50);
  for (auto& s : clients) {
    // Every stream is closed: reading reaches the end of the connection.
    char buf[4096];
    boost::system::error_code ec;
    while (!ec) s->read_some(boost::asio::buffer(buf), ec);
    // Event data that was not read yet is drained first. Either error then means that the
    // connection has ended; any other would be a real failure.
    EXPECT_TRUE(ec == boost::asio::error::eof ||
                ec == boost::asio::error::connection_reset)
        << ec.message();
  }
}

TEST_F(ServerTest, ShutdownLetsARunningRequestFinish) {
  ServeOptions so;
  Latch entered, release;
  so.handlers[HandlerId::kListApps] = [&](ApiHost&, ResponseWriter& w,
                                          Request&) {
    entered.Set();
    release.WaitFor(std::chrono::seconds(30));
    (void)w.Write("finished");
  };
  Start(std::move(so));
  testing::RawResponse got;
  std::thread client([&] { got = Get("/api/apps", Bearer()); });
  ASSERT_TRUE(entered.WaitFor(std::chrono::seconds(10)));
  // Shutdown waits for the running request, and that request waits for `release`, which this
  // thread sets. Called directly here it would hold up its own release until the handler's limit
  // ran out.
  std::thread stopper([&] { server_->Shutdown(std::chrono::seconds(30)); });
  release.Set();
  // `got` is written by the client thread, so it may be read only after this join.
  client.join();
  stopper.join();
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "finished");
  EXPECT_EQ(got.headers.GetOr("Connection"), "close");
}

}  // namespace
}  // namespace orvane::runtime

namespace orvane::runtime {
namespace {

// A second server on the same runtime, with a port and a token of its own. The test needs a
// machine that has the IPv6 loopback address.
TEST_F(ServerTest, ListensOnIPv6Loopback) {
  Start();
  auto s6 = Server::Serve(rt_, "[::1]:0");
  ASSERT_TRUE(s6.has_value()) << s6.error().message();
  std::string addr = (*s6)->Address();
  ASSERT_TRUE(addr.starts_with("[::1]:")) << addr;
  uint16_t port =
      static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1)));
  namespace http = boost::beast::http;
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket s(ioc);
  s.connect({boost::asio::ip::make_address("::1"), port});
  // The Host repeats the bound address with its brackets, which is the form the Host check expects
  // for IPv6.
  boost::asio::write(
      s, boost::asio::buffer("GET /api/x HTTP/1.1\r\nHost: " + addr +
                             "\r\nAuthorization: Bearer " + (*s6)->token() +
                             "\r\nConnection: close\r\n\r\n"));
  boost::beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(s, buf, res);
  EXPECT_EQ(res.result_int(), 404);
  // Below "/api/" an unknown path is answered in JSON, unlike the plain text the frontend gives
  // for a missing file.
  EXPECT_EQ(res.body(), "{\"error\":\"no such endpoint\"}\n");
}

// The IPv4-mapped loopback and an address with an empty port both listen on
// 127.0.0.1 at a free port.
TEST_F(ServerTest, ListensOnMappedLoopbackAndOnAnEmptyPort) {
  Start();
  for (std::string addr : {"[::ffff:127.0.0.1]:0", "127.0.0.1:"}) {
    SCOPED_TRACE(addr);
    // This server lives for one pass of the loop and is destroyed at its end, while the fixture's
    // server keeps running on the same runtime.
    auto s = Server::Serve(rt_, addr);
    ASSERT_TRUE(s.has_value()) << s.error().message();
    std::string bound = (*s)->Address();
    ASSERT_TRUE(bound.starts_with("127.0.0.1:")) << bound;
    uint16_t port =
        static_cast<uint16_t>(std::stoi(bound.substr(bound.rfind(':') + 1)));
    // The address shows the port that was really bound, so it must not be the 0 that was asked
    // for, written out or left empty.
    ASSERT_NE(port, 0);
    auto r = RawRoundTrip(
        port, RawRequest("GET", "/api/x", port,
                         "Authorization: Bearer " + (*s)->token() + "\r\n"));
    EXPECT_EQ(r.status, 404);
  }
}

TEST_F(ServerTest, ChunkedRequestBodyIsRead) {
  ServeOptions so;
  so.handlers[HandlerId::kCreateDoc] = [](ApiHost&, ResponseWriter& w,
                                          Request& r) {
    auto body = r.ReadAll(1 << 20);
    (void)w.Write(body ? *body : "error: " + body.error().message());
  };
  Start(std::move(so));
  // The body is sent as chunks of 5 and 6 bytes and an empty one that ends it. ReadAll must give
  // the 11 bytes "hello world", without the chunk sizes and line breaks.
  auto r = RawRoundTrip(
      port_, RawRequest("POST", "/api/apps/a/docs", port_,
                        Bearer() + "Transfer-Encoding: chunked\r\n") +
                 "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "hello world");
}

TEST_F(ServerTest, AbortedAnswerNeverLooksComplete) {
  ServeOptions so;
  so.handlers[HandlerId::kListApps] = [](ApiHost&, ResponseWriter& w,
                                         Request&) {
    w.WriteHeader(200);
    (void)w.Write("partial");
    (void)w.Flush();
    // The status 200 and "partial" have already been flushed, so the failure can no longer be told
    // by a status. Abort has to end the connection without the closing chunk.
    w.Abort();
  };
  Start(std::move(so));
  namespace http = boost::beast::http;
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket s(ioc);
  s.connect({boost::asio::ip::make_address("127.0.0.1"), port_});
  boost::asio::write(
      s, boost::asio::buffer(RawRequest("GET", "/api/apps", port_, Bearer())));
  boost::beast::flat_buffer buf;
  http::response<http::string_body> res;
  boost::system::error_code ec;
  http::read(s, buf, res, ec);
  // The client's parser reports a message cut short. Had the closing chunk been sent, the read
  // would have succeeded and "partial" would have passed for the whole answer.
  EXPECT_EQ(ec, http::error::partial_message);
}

// An app with a local copy is opened on first use, with its key from the key
// store, and stays open; an open app is served here whatever the registry says.
TEST_F(ServerTest, OpensAnEncryptedAppOnce) {
  ServeOptions so;
  so.handlers[HandlerId::kGetDesign] = [](ApiHost& s, ResponseWriter& w,
                                          Request& r) {
    if (auto app = s.AppFrom(w, r)) (void)w.Write("opened " + app->name);
  };
  Start(std::move(so));
  const std::string uuid = "0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e6f";
  auto key = crypto::NewDBKey();
  ASSERT_TRUE(key.has_value());
  // The entry's name is "dbkey-" plus the app's id, and its value must be the very key the
  // database is created with below; otherwise the server could not open the file.
  ASSERT_TRUE(rt_->KeyStore().Set("dbkey-" + uuid, *key).has_value());
  std::string path = dir_.path() + "/apps/" + uuid + ".db";
  appdb::Manifest m;
  m.application_uuid = uuid;
  m.name = "Stock";
  auto db = appdb::Create(path, *key, m);
  ASSERT_TRUE(db.has_value()) << db.error().message();
  // The database is closed again before any request, so that the server opens it from the file
  // with the stored key.
  ASSERT_TRUE((*db)->Close().has_value());
  profile::AppReg reg;
  reg.app_uuid = uuid;
  reg.name = "Stock";
  reg.path = path;
  reg.encryption_mode = "adiantum";
  // Not the address of a server in this test, so "opened Stock" below can only come from the
  // handler here and not from a forwarded request.
  reg.server_origin = "http://127.0.0.1:1";
  ASSERT_TRUE(rt_->Profile().RegisterApp(reg).has_value());

  EXPECT_EQ(Get("/api/apps/" + uuid + "/design", Bearer()).body,
            "opened Stock");
  auto first = rt_->OpenedApp(uuid);
  ASSERT_NE(first, nullptr);
  // The registry now says that the app is not local. An app that was not open would be answered
  // with no_local_copy; this one is open, and that comes first.
  ASSERT_TRUE(rt_->Profile().SetAppLocal(uuid, false).has_value());
  EXPECT_EQ(Get("/api/apps/" + uuid + "/design", Bearer()).body,
            "opened Stock");
  // The same pointer as before the second request: the app was reused and not opened anew.
  EXPECT_EQ(rt_->OpenedApp(uuid), first);
  // Closing the runtime must close the databases of open apps. `first` still holds a share of the
  // app, so its state can be asked afterwards.
  ASSERT_TRUE(rt_->Close().has_value());
  EXPECT_TRUE(first->db->IsClosed());
}

}  // namespace
}  // namespace orvane::runtime
